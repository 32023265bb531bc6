#pragma once

#include <optional>

namespace ui {

// When the input event that is being delivered happened, on the main queue's clock. The window
// system's layer opens a Scope with the event's own time while it hands that event to the views;
// touches, gestures and the wheel read the time through now(), so that speeds and gaps are
// measured between the moments the user acted, not between the moments the main queue got round
// to the events (a slow first move leaves the later ones queued, all handled at once). Outside a
// Scope (tests, timers) it is the main queue's time. Main thread only.
class EventTime {
 public:
  static double now();

  // Makes `time` the event time until it is destroyed; scopes nest.
  class Scope {
   public:
    explicit Scope(double time);
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

   private:
    std::optional<double> previous_;
  };
};

}  // namespace ui
