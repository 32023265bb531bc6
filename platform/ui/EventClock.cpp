#include "platform/ui/EventClock.h"

#include <algorithm>

#include "platform/dispatch/MainQueue.h"

namespace ui {

double EventClock::map(std::uint64_t stampMilliseconds) {
  const double now = dispatch::main().now();
  if (stampMilliseconds == 0) return now;
  const double stamp = static_cast<double>(stampMilliseconds) / 1000;
  const double delay = now - stamp;
  // A new smallest delay maps its event to now, later than anything mapped before, so mapped
  // times never go back.
  if (!offset_ || stampMilliseconds < lastStamp_ || stamp + *offset_ < now - resyncAge) {
    offset_ = delay;
  } else {
    offset_ = std::min(*offset_, delay);
  }
  lastStamp_ = stampMilliseconds;
  return stamp + *offset_;
}

}  // namespace ui
