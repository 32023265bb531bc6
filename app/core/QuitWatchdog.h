#pragma once

#include <condition_variable>
#include <mutex>
#include <thread>

// Bounds the end of the program. Started when the event loop has ended, it ends the process with
// status 1 (and a line on stderr) unless `finish` comes within its bound: a peer that never
// answers, or anything else that hangs on the way out, cannot keep a quitting program alive.
//
// `start` and `finish` are called on the main thread; `started` and `expire` on any thread.
class QuitWatchdog {
 public:
  static constexpr double kDefaultSeconds = 4.0;

  static QuitWatchdog& shared();

  QuitWatchdog(const QuitWatchdog&) = delete;
  QuitWatchdog& operator=(const QuitWatchdog&) = delete;

  // Starts the countdown; once only.
  void start(double seconds = kDefaultSeconds);
  bool started() const;
  // Ends the process now (a second termination signal while the quit runs).
  [[noreturn]] void expire();
  // The quit is done: the countdown ends and its thread is joined. Nothing when not started.
  void finish();

 private:
  QuitWatchdog() = default;

  mutable std::mutex mutex_;
  std::condition_variable finished_;
  bool started_ = false;
  bool done_ = false;
  std::thread thread_;
};
