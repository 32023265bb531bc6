/*
 * Runs the countdown on a thread of its own, which sleeps on finished_ until done_ is set or the
 * deadline passes. mutex_ guards both flags, and later calls of start change nothing.
 */
#include "app/core/QuitWatchdog.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>

QuitWatchdog& QuitWatchdog::shared() {
  // Never destroyed: a termination signal may ask for it while static objects go.
  static auto* watchdog = new QuitWatchdog;
  return *watchdog;
}

void QuitWatchdog::start(double seconds) {
  std::lock_guard lock(mutex_);
  if (started_) return;
  started_ = true;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  thread_ = std::thread([this, deadline, seconds] {
    std::unique_lock lock(mutex_);
    if (finished_.wait_until(lock, deadline, [this] { return done_; })) return;
    std::fprintf(stderr, "BeamoraPRO: the quit did not finish within %.1f s; ending the process\n", seconds);
    // Runs no atexit handlers or static destructors, so nothing there can hold the process up.
    std::_Exit(1);
  });
}

bool QuitWatchdog::started() const {
  std::lock_guard lock(mutex_);
  return started_;
}

void QuitWatchdog::expire() {
  std::fprintf(stderr, "BeamoraPRO: ending the process at once\n");
  std::_Exit(1);
}

void QuitWatchdog::finish() {
  {
    std::lock_guard lock(mutex_);
    if (!started_) return;
    done_ = true;
  }
  // Outside the lock, because the waiting thread must take mutex_ again before it can return and
  // be joined.
  finished_.notify_all();
  if (thread_.joinable()) thread_.join();
}
