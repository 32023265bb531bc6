#pragma once

#include <cstdint>
#include <optional>

namespace ui {

// Maps the window system's event stamps (milliseconds on its own clock) onto the main queue's
// clock, for EventTime. The offset between the clocks is the smallest (now - stamp) seen so far:
// the event that waited least tells it best, so the time an event waited in the queue is not
// counted and an event that begins a sequence never lies after now. Within a sequence (the moves
// and the release after a press) the offset stays as it was at its first event, so that the
// sequence keeps its stamps' spacing even when its first event waited longer than the rest (the
// first input of the program, arriving in one lump behind a busy main queue); those may lie after
// now by that difference. The clock starts again from the next stamp when a stamp goes backwards
// or would map more than `resyncAge` seconds into the past (the window system's clock wrapped or
// its server restarted). Main thread only; the display layer keeps one per window.
class EventClock {
 public:
  static constexpr double resyncAge = 60;

  // The main-queue time at which the event stamped `stampMilliseconds` happened; `withinSequence`
  // when it continues the sequence of the event before. Zero (an event made in the process, with
  // no stamp) maps to now.
  double map(std::uint64_t stampMilliseconds, bool withinSequence = false);
  // The stamp in seconds on the window system's own clock (EventTime::Scope's `stamp`); absent for
  // zero, an event with no stamp.
  static std::optional<double> seconds(std::uint64_t stampMilliseconds);

 private:
  std::optional<double> offset_;  // the one in use
  double smallestDelay_ = 0;
  std::uint64_t lastStamp_ = 0;
};

}  // namespace ui
