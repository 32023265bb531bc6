/*
 * Builds a repeating timer from one-shot delayed items on the main queue: each firing runs the
 * block and then arms the next item, unless the timer was invalidated or fires once.
 */
#include "platform/dispatch/RepeatingTimer.h"

#include "platform/dispatch/MainQueue.h"

#include <cmath>

namespace dispatch {

RepeatingTimer::RepeatingTimer(double interval, bool repeats, std::function<void(RepeatingTimer&)> block)
    : interval_(interval > 0.0001 ? interval : 0.0001), repeats_(repeats), block_(std::move(block)) {}

RepeatingTimer::~RepeatingTimer() {
  if (pending_) pending_->cancel();
}

std::shared_ptr<RepeatingTimer> RepeatingTimer::scheduled(double interval, bool repeats,
                                                          std::function<void(RepeatingTimer&)> block) {
  std::shared_ptr<RepeatingTimer> timer(new RepeatingTimer(interval, repeats, std::move(block)));
  timer->arm(main().now() + timer->interval_);
  return timer;
}

void RepeatingTimer::arm(double fireAt) {
  // The queued closure's reference keeps the timer alive until it fires or is dropped.
  auto self = shared_from_this();
  pending_ = main().after(fireAt - main().now(), [self, fireAt] {
    if (!self->valid_) return;
    // Cleared before the block runs, so isValid() is already false inside a one-shot's block.
    if (!self->repeats_) self->valid_ = false;
    self->firing_ = true;
    self->block_(*self);
    self->firing_ = false;
    if (!self->valid_) {
      self->block_ = nullptr;
      self->pending_ = nullptr;
      return;
    }
    // Fixed rate: the next firing keeps to the schedule; missed firings are skipped.
    double next = fireAt + self->interval_;
    double now = main().now();
    // Lands strictly after now: interval 1, fireAt 10 and now 12.5 give next 11, then 13.
    if (next <= now) next += self->interval_ * std::ceil((now - next) / self->interval_ + 1e-9);
    self->arm(next);
  });
}

void RepeatingTimer::invalidate() {
  valid_ = false;
  if (pending_) pending_->cancel();
  pending_ = nullptr;
  // A block that invalidates its own timer is still running; the firing releases it afterwards.
  if (!firing_) block_ = nullptr;
}

}  // namespace dispatch
