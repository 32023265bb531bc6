#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "tests/support/PeerLimits.h"

namespace testsupport {

// Counts calls made on other threads (a watcher's, a monitor's) and waits for them, bounded.
class CallCounter {
 public:
  void bump() {
    {
      std::lock_guard lock(mutex_);
      ++count_;
    }
    changed_.notify_all();
  }
  // Waits until the count passes `seen`; false when it did not within `limit`.
  bool waitBeyond(int seen, std::chrono::milliseconds limit = peerlimits::kState) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return count_ > seen; });
  }
  int count() {
    std::lock_guard lock(mutex_);
    return count_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int count_ = 0;
};

}  // namespace testsupport
