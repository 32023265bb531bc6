#pragma once

#include <cstdint>
#include <optional>

namespace ui {

// Maps the window system's event stamps (milliseconds on its own clock) onto the main queue's
// clock, for EventTime. The offset between the clocks is the smallest (now - stamp) seen so far:
// the event that waited least tells it best, so a mapped time never lies after now and the time an
// event waited in the queue is not counted. It starts again from the next stamp when a stamp goes
// backwards or would map more than `resyncAge` seconds into the past (the window system's clock
// wrapped or its server restarted). Mapped times never go backwards. Main thread only; the display
// layer keeps one per window.
class EventClock {
 public:
  static constexpr double resyncAge = 60;

  // The main-queue time at which the event stamped `stampMilliseconds` happened. Zero (an event
  // made in the process, with no stamp) maps to now.
  double map(std::uint64_t stampMilliseconds);

 private:
  std::optional<double> offset_;
  std::uint64_t lastStamp_ = 0;
};

}  // namespace ui
