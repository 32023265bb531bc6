/*
 * Converts event stamps to main-queue time by adding an offset, which map learns and keeps from
 * call to call.
 */
#include "platform/ui/EventClock.h"

#include <algorithm>

#include "platform/dispatch/MainQueue.h"

namespace ui {

double EventClock::map(std::uint64_t stampMilliseconds, bool withinSequence) {
  const double now = dispatch::main().now();
  if (stampMilliseconds == 0) return now;
  const double stamp = static_cast<double>(stampMilliseconds) / 1000;
  const double delay = now - stamp;
  if (!offset_ || stampMilliseconds < lastStamp_ || stamp + *offset_ < now - resyncAge) {
    offset_ = smallestDelay_ = delay;
  } else {
    // With the offset and smallest delay at 4.0, stamp 1500 handled at 5.7 has delay 4.2, so both
    // stay 4.0 and the event maps to 5.5.
    smallestDelay_ = std::min(smallestDelay_, delay);
    if (!withinSequence) offset_ = smallestDelay_;
  }
  lastStamp_ = stampMilliseconds;
  return stamp + *offset_;
}

std::optional<double> EventClock::seconds(std::uint64_t stampMilliseconds) {
  if (stampMilliseconds == 0) return std::nullopt;
  return static_cast<double>(stampMilliseconds) / 1000;
}

}  // namespace ui
