/*
 * Keeps at most one check scheduled per burst; later signals only move last_, and the check
 * reschedules itself until the burst is due.
 */
#include "platform/dispatch/Debouncer.h"

#include <algorithm>
#include <utility>

#include "platform/dispatch/MainQueue.h"

namespace dispatch {

Debouncer::Debouncer(double settle, double maxDelay, std::function<void()> block)
    : settle_(settle),
      maxDelay_(std::max(maxDelay, settle)),
      block_(std::move(block)),
      self_(std::make_shared<Debouncer*>(this)) {}

Debouncer::~Debouncer() {
  if (pending_) pending_->cancel();
  *self_ = nullptr;
}

void Debouncer::signal() {
  last_ = main().now();
  if (pending_) return;  // the pending check looks at the last signal
  first_ = last_;
  schedule(settle_);
}

void Debouncer::schedule(double delay) {
  std::weak_ptr<Debouncer*> weak = self_;
  pending_ = main().after(delay, [weak] {
    auto holder = weak.lock();
    Debouncer* self = holder ? *holder : nullptr;
    if (!self) return;
    const double now = main().now();
    // With settle 1, maxDelay 3, a first signal at 0 s and the last at 2.5 s, this is min(3.5, 3)
    // = 3 s.
    const double due = std::min(self->last_ + self->settle_, self->first_ + self->maxDelay_);
    if (now < due) {
      self->schedule(due - now);
      return;
    }
    // Cleared before the block, or a signal from inside it would schedule nothing.
    self->pending_.reset();
    self->block_();
  });
}

}  // namespace dispatch
