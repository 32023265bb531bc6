#pragma once

#include <functional>
#include <memory>

#include "platform/dispatch/WorkItem.h"

// A restartable repeating timer on the main queue: one interval after `start`, and then one
// interval after each run of the handler ends, the handler runs, until `stop`. The handler runs on
// the main queue. Destroying the timer stops it. Main thread only.
class AsyncTimer {
 public:
  AsyncTimer();
  ~AsyncTimer();
  AsyncTimer(const AsyncTimer&) = delete;
  AsyncTimer& operator=(const AsyncTimer&) = delete;

  // (Re)arms the timer: the count starts from zero with the new interval and handler.
  void start(double interval, std::function<void()> handler);
  void stop();

  bool isRunning() const { return isRunning_; }
  // Writing false makes the next firing neither run the handler nor re-arm.
  void setRunning(bool running) { isRunning_ = running; }

  double interval() const { return interval_; }

 private:
  void schedule();
  void fire(const std::shared_ptr<AsyncTimer*>& self);

  dispatch::WorkItemPtr async_;
  bool isRunning_ = false;
  std::function<void()> handler_;
  double interval_ = 1.0;
  unsigned generation_ = 0;               // counts starts, so a handler that restarts is not re-armed twice
  std::shared_ptr<AsyncTimer*> self_;     // pending firings hold it weakly; null once destroyed
};
