/*
 * Keeps posted work in a map ordered by due time and then by sequence number, and runs it one item
 * at a time on the thread that drives the loop. Posting works out a due time on the queue's clock,
 * inserts the item and wakes the loop; run(), drain() and the virtual-clock methods all take items
 * out through runOneDue(). One mutex guards the map, the clock and the loop state, and it is
 * released before an item runs, so a block may itself post or read the clock.
 */
#include "platform/dispatch/MainQueue.h"

#include <algorithm>
#include <cmath>

namespace dispatch {

namespace {

int64_t secondsToNs(double seconds) {
  if (!(seconds > 0)) return 0;  // negative and NaN delays run at once
  // The cap gives 1e18 ns, which leaves room in an int64_t (about 9.2e18) for adding the current
  // time; 0.25 s becomes 250000000.
  if (seconds > 1e9) seconds = 1e9;
  return static_cast<int64_t>(std::llround(seconds * 1e9));
}

}  // namespace

MainQueue::MainQueue() : origin_(Clock::now()) {}

MainQueue& main() {
  // Never destroyed: worker threads may still post to it while the process exits.
  static auto* queue = new MainQueue;
  return *queue;
}

// Callers hold mutex_, since the clock's mode, virtual time and origin change under it.
int64_t MainQueue::nowNs() const {
  if (virtual_) return virtualNowNs_;
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - origin_).count();
}

double MainQueue::now() const {
  std::lock_guard lock(mutex_);
  return static_cast<double>(nowNs()) / 1e9;
}

void MainQueue::enqueue(int64_t dueNs, WorkItemPtr item, bool timer) {
  std::function<void()> wakeUp;
  {
    std::lock_guard lock(mutex_);
    items_.emplace(Key{dueNs, sequence_++}, Pending{std::move(item), timer});
    // Copied under the lock but called after it is released: a handler that calls drain() directly
    // would otherwise lock mutex_ twice.
    wakeUp = wakeUp_;
  }
  cv_.notify_all();
  if (wakeUp) wakeUp();
}

void MainQueue::async(std::function<void()> block) {
  int64_t due;
  {
    std::lock_guard lock(mutex_);
    // Due at the current time, so the block goes behind items that are already overdue.
    due = nowNs();
  }
  enqueue(due, std::make_shared<WorkItem>(std::move(block)), false);
}

WorkItemPtr MainQueue::after(double seconds, std::function<void()> block) {
  auto item = std::make_shared<WorkItem>(std::move(block));
  after(seconds, item);
  return item;
}

void MainQueue::after(double seconds, const WorkItemPtr& item) {
  int64_t due;
  {
    std::lock_guard lock(mutex_);
    due = nowNs() + secondsToNs(seconds);
  }
  // A delay of zero or less is ordinary work and is not counted in timersFired().
  enqueue(due, item, seconds > 0);
}

bool MainQueue::isCurrent() const {
  std::lock_guard lock(mutex_);
  return loopThread_ == std::this_thread::get_id();
}

bool MainQueue::runOneDue(int64_t limitNs) {
  Pending pending;
  {
    std::lock_guard lock(mutex_);
    auto first = items_.begin();
    if (first == items_.end() || first->first.first > limitNs) return false;
    pending = std::move(first->second);
    items_.erase(first);
  }
  // A cancelled item is left out of both counters, yet true is still returned, so runUntilIdle()
  // includes it in its count.
  if (!pending.item->isCancelled()) {
    itemsRun_.fetch_add(1, std::memory_order_relaxed);
    if (pending.timer) timersFired_.fetch_add(1, std::memory_order_relaxed);
  }
  pending.item->perform();
  return true;
}

double MainQueue::drain() {
  {
    std::lock_guard lock(mutex_);
    loopThread_ = std::this_thread::get_id();
  }
  for (;;) {
    int64_t now;
    {
      std::lock_guard lock(mutex_);
      now = nowNs();
    }
    if (!runOneDue(now)) break;
  }
  std::lock_guard lock(mutex_);
  if (items_.empty()) return -1.0;
  // An overdue item gives 0, keeping negative results for an empty queue; due at 1.5 s with the
  // clock at 1.2 s gives 0.3.
  return std::max<int64_t>(0, items_.begin()->first.first - nowNs()) / 1e9;
}

void MainQueue::run() {
  {
    std::lock_guard lock(mutex_);
    loopThread_ = std::this_thread::get_id();
    // A stop() made before this point is forgotten.
    stopRequested_ = false;
  }
  for (;;) {
    {
      std::unique_lock lock(mutex_);
      for (;;) {
        if (stopRequested_) {
          stopRequested_ = false;
          return;
        }
        if (!items_.empty() && items_.begin()->first.first <= nowNs()) break;
        // Virtual time does not pass while waiting, so a timed wait would be pointless there; only
        // a notification can help.
        if (items_.empty() || virtual_) {
          cv_.wait(lock);
        } else {
          auto wait = std::chrono::nanoseconds(items_.begin()->first.first - nowNs());
          cv_.wait_for(lock, wait);
        }
      }
    }
    int64_t now;
    {
      std::lock_guard lock(mutex_);
      now = nowNs();
    }
    // One item per round, so that a stop() made by a block takes effect before the next item.
    runOneDue(now);
  }
}

void MainQueue::stop() {
  {
    std::lock_guard lock(mutex_);
    stopRequested_ = true;
  }
  cv_.notify_all();
}

void MainQueue::setWakeUpHandler(std::function<void()> handler) {
  std::lock_guard lock(mutex_);
  wakeUp_ = std::move(handler);
}

void MainQueue::useVirtualClock() {
  std::map<Key, Pending> dropped;  // destroyed outside the lock: captures may post again
  std::lock_guard lock(mutex_);
  virtual_ = true;
  virtualNowNs_ = 0;
  dropped.swap(items_);
  loopThread_ = std::this_thread::get_id();
}

void MainQueue::useRealClock() {
  // Declared before the lock, so it is destroyed after the lock is released.
  std::map<Key, Pending> dropped;
  std::lock_guard lock(mutex_);
  virtual_ = false;
  origin_ = Clock::now();
  dropped.swap(items_);
}

bool MainQueue::isVirtual() const {
  std::lock_guard lock(mutex_);
  return virtual_;
}

size_t MainQueue::runUntilIdle() {
  {
    std::lock_guard lock(mutex_);
    loopThread_ = std::this_thread::get_id();
  }
  size_t count = 0;
  for (;;) {
    int64_t now;
    {
      std::lock_guard lock(mutex_);
      now = nowNs();
    }
    if (!runOneDue(now)) return count;
    ++count;
  }
}

void MainQueue::standStill(double seconds) {
  std::lock_guard lock(mutex_);
  virtualNowNs_ += secondsToNs(std::max(0.0, seconds));
}

void MainQueue::advance(double seconds) {
  int64_t target;
  {
    std::lock_guard lock(mutex_);
    target = virtualNowNs_ + secondsToNs(seconds);
  }
  // With items due at 0.3 s that repost themselves 0.5 s later, advance(1) from 0 runs them at 0.3
  // and 0.8 and ends at 1.0, leaving the one due at 1.3.
  runUntilIdle();
  for (;;) {
    {
      std::lock_guard lock(mutex_);
      if (items_.empty() || items_.begin()->first.first > target) {
        // The maximum keeps time from going back if a block has already moved it past the target.
        virtualNowNs_ = std::max(virtualNowNs_, target);
        break;
      }
      // Time jumps to the next item's due time, so that work it posts with a delay is measured
      // from the moment it ran.
      virtualNowNs_ = std::max(virtualNowNs_, items_.begin()->first.first);
    }
    runUntilIdle();
  }
  runUntilIdle();
}

bool MainQueue::runUntil(const std::function<bool()>& done, double realTimeoutSeconds) {
  auto deadline = std::chrono::steady_clock::now() +
                  std::chrono::nanoseconds(secondsToNs(realTimeoutSeconds));
  for (;;) {
    runUntilIdle();
    if (done()) return true;
    std::unique_lock lock(mutex_);
    auto ready = [&] { return !items_.empty() && items_.begin()->first.first <= nowNs(); };
    if (!ready()) {
      // Other threads post with notify; the short slice also re-checks `done` for conditions that
      // change without posting to this queue.
      auto slice = std::min(deadline, std::chrono::steady_clock::now() + std::chrono::milliseconds(20));
      cv_.wait_until(lock, slice, ready);
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      // runUntilIdle() locks mutex_ itself; this last pass runs work that arrived just before the
      // deadline.
      lock.unlock();
      runUntilIdle();
      return done();
    }
  }
}

size_t MainQueue::pendingCount() const {
  std::lock_guard lock(mutex_);
  return items_.size();
}

}  // namespace dispatch
