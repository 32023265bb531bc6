#pragma once

#include <functional>
#include <memory>

#include "platform/dispatch/WorkItem.h"

namespace dispatch {

// A run-loop timer on the main queue: fires every `interval` seconds (fixed rate, a late firing
// does not shift the ones after it) until invalidated, or once when it does not repeat. The block
// runs on the main queue. The timer keeps itself alive while valid, like a scheduled run-loop
// timer; `invalidate()` ends it.
class RepeatingTimer : public std::enable_shared_from_this<RepeatingTimer> {
 public:
  static std::shared_ptr<RepeatingTimer> scheduled(double interval, bool repeats,
                                                   std::function<void(RepeatingTimer&)> block);
  ~RepeatingTimer();

  void invalidate();
  bool isValid() const { return valid_; }
  double interval() const { return interval_; }

 private:
  RepeatingTimer(double interval, bool repeats, std::function<void(RepeatingTimer&)> block);
  void arm(double fireAt);

  double interval_;
  bool repeats_;
  bool valid_ = true;
  bool firing_ = false;
  std::function<void(RepeatingTimer&)> block_;
  WorkItemPtr pending_;
};

}  // namespace dispatch
