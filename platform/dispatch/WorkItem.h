#pragma once

#include <atomic>
#include <functional>
#include <memory>

namespace dispatch {

// A block of work that can be cancelled before it runs. Cancelling after it started has no
// effect on the running block. Thread-safe.
class WorkItem {
 public:
  explicit WorkItem(std::function<void()> block) : block_(std::move(block)) {}

  void cancel() { cancelled_.store(true); }
  bool isCancelled() const { return cancelled_.load(); }

  // Runs the block unless cancelled. Called by the queue that owns the item.
  void perform() {
    if (!cancelled_.load() && block_) block_();
  }

 private:
  std::function<void()> block_;
  std::atomic<bool> cancelled_{false};
};

using WorkItemPtr = std::shared_ptr<WorkItem>;

}  // namespace dispatch
