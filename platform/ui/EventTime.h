#pragma once

#include <optional>

namespace ui {

// When the input event that is being delivered happened, on the main queue's clock. The window
// system's layer opens a Scope with the event's own time while it hands that event to the views;
// touches, gestures and the wheel read the time through now(), so that speeds and gaps are
// measured between the moments the user acted, not between the moments the main queue got round
// to the events (a slow first move leaves the later ones queued, all handled at once). Outside a
// Scope (tests, timers) it is the main queue's time. Main thread only.
//
// The mapping onto the main queue's clock may shift between two sequences of events (it follows
// the event that waited least, EventClock), so events of different sequences, such as the presses
// of a double-click, are compared by their stamps on the window system's own clock when both have
// one (stamp()).
class EventTime {
 public:
  static double now();
  // The delivered event's time on the window system's clock, in seconds, when it has a stamp;
  // absent outside a Scope and for events made in the process.
  static std::optional<double> stamp();

  // Makes `time` the event time until it is destroyed, and `stamp` the event's time on the window
  // system's clock; scopes nest.
  class Scope {
   public:
    explicit Scope(double time, std::optional<double> stamp = std::nullopt);
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

   private:
    std::optional<double> previous_;
    std::optional<double> previousStamp_;
  };
};

}  // namespace ui
