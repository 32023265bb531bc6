#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

#include "platform/dispatch/WorkItem.h"

namespace dispatch {

// The one main queue and its loop. UI, registry, settings, browse nodes and renderers live on it.
//
// Work can be posted from any thread. It runs in posting order on the thread that drives the loop
// (`run()` in the app, the test thread under the virtual clock). Delayed work runs when its time
// has come, in due-time order, posting order among equal times.
//
// Two clocks: the real clock (the app), and a virtual clock for tests, whose time moves only
// through `advance()`, so that timers are deterministic and no test sleeps.
class MainQueue {
 public:
  using Clock = std::chrono::steady_clock;

  MainQueue();
  MainQueue(const MainQueue&) = delete;
  MainQueue& operator=(const MainQueue&) = delete;

  // Posts work to run as soon as the loop gets to it. Callable from any thread.
  void async(std::function<void()> block);

  // Posts work to run `seconds` from now (negative counts as 0). The returned item cancels it.
  WorkItemPtr after(double seconds, std::function<void()> block);
  void after(double seconds, const WorkItemPtr& item);

  // True on the thread that is running the loop right now.
  bool isCurrent() const;

  // Seconds on this queue's clock (virtual or real), from an arbitrary origin.
  double now() const;

  // --- The loop (real clock) ---
  // Runs until `stop()`; the calling thread becomes the main thread.
  void run();
  void stop();

  // Runs what is due now, without waiting. Returns the seconds until the next delayed item, or a
  // negative value when none is pending. For embedding the queue in another event loop.
  double drain();

  // Called (from any thread) whenever new work arrives, so that a host loop can call `drain()`.
  void setWakeUpHandler(std::function<void()> handler);

  // --- Virtual clock (tests) ---
  // Switches to the virtual clock at time 0 and drops all pending work. Call before the test
  // posts anything.
  void useVirtualClock();
  void useRealClock();
  bool isVirtual() const;

  // Runs every item that is ready at the current virtual time, including items those items post,
  // until nothing is ready. Returns the number of items run.
  size_t runUntilIdle();

  // Moves virtual time forward by `seconds`, running each delayed item at its own due time.
  void advance(double seconds);
  // Moves virtual time forward by `seconds` and runs nothing: the loop stood still (a process
  // stopped, a main thread blocked). What came due meanwhile runs late, at the next runUntilIdle.
  void standStill(double seconds);

  // Runs main-queue work posted by other threads until `done()` is true, waiting up to
  // `realTimeoutSeconds` of real time. Virtual time does not move. Returns `done()`.
  bool runUntil(const std::function<bool()>& done, double realTimeoutSeconds = 5.0);

  // Number of items waiting (ready and delayed, cancelled ones included).
  size_t pendingCount() const;

  // What the queue has run since it was made, for telling from outside whether the app is idle:
  // every item that was not cancelled, and those among them that were posted with a delay (timers,
  // repeating or not). Callable from any thread; reading them does not wake the loop.
  uint64_t itemsRun() const { return itemsRun_.load(std::memory_order_relaxed); }
  uint64_t timersFired() const { return timersFired_.load(std::memory_order_relaxed); }

 private:
  using Key = std::pair<int64_t, uint64_t>;  // due time in ns, sequence
  struct Pending {
    WorkItemPtr item;
    bool timer = false;  // posted with a delay
  };

  int64_t nowNs() const;                 // requires nothing; reads the clock
  void enqueue(int64_t dueNs, WorkItemPtr item, bool timer);
  bool runOneDue(int64_t limitNs);       // runs the first item due at or before limit

  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::map<Key, Pending> items_;
  uint64_t sequence_ = 0;
  bool virtual_ = false;
  int64_t virtualNowNs_ = 0;
  bool stopRequested_ = false;
  std::thread::id loopThread_;
  std::function<void()> wakeUp_;
  Clock::time_point origin_;
  std::atomic<uint64_t> itemsRun_{0};
  std::atomic<uint64_t> timersFired_{0};
};

// The process's main queue.
MainQueue& main();

}  // namespace dispatch
