#include "app/model/AsyncTimer.h"

#include "platform/dispatch/MainQueue.h"

AsyncTimer::AsyncTimer() : self_(std::make_shared<AsyncTimer*>(this)) {}

AsyncTimer::~AsyncTimer() {
  *self_ = nullptr;  // a firing in progress sees that its timer is gone
  stop();
}

void AsyncTimer::start(double interval, std::function<void()> handler) {
  stop();
  handler_ = std::move(handler);
  interval_ = interval;
  isRunning_ = true;
  ++generation_;
  schedule();
}

void AsyncTimer::stop() {
  isRunning_ = false;
  if (async_) async_->cancel();
  async_ = nullptr;
}

void AsyncTimer::schedule() {
  std::weak_ptr<AsyncTimer*> weak = self_;
  async_ = dispatch::main().after(interval_, [weak] {
    auto self = weak.lock();
    if (self && *self) (*self)->fire(self);
  });
}

void AsyncTimer::fire(const std::shared_ptr<AsyncTimer*>& self) {
  async_ = nullptr;
  if (!isRunning_ || !handler_) return;
  unsigned generation = generation_;
  auto handler = handler_;  // the handler may replace or drop itself while it runs
  handler();
  if (*self == nullptr) return;  // the handler released the timer
  if (generation == generation_ && isRunning_ && handler_ && !async_) schedule();
}
