#pragma once

#include <functional>
#include <memory>

#include "platform/dispatch/WorkItem.h"

namespace dispatch {

// Turns a burst of signals into one call on the main queue: the block runs once the signals have
// been quiet for `settle` seconds, and at the latest `maxDelay` seconds after the first signal of
// the burst, so that a signal that never stops still gets an answer.
//
// Thread contract: created, signalled and destroyed on the main queue; the block runs there. A
// signal that arrives while the block runs starts the next burst. Destroying the debouncer
// cancels a pending call.
class Debouncer {
 public:
  Debouncer(double settle, double maxDelay, std::function<void()> block);
  ~Debouncer();
  Debouncer(const Debouncer&) = delete;
  Debouncer& operator=(const Debouncer&) = delete;

  void signal();
  bool isPending() const { return pending_ != nullptr; }

 private:
  void schedule(double delay);

  double settle_;
  double maxDelay_;
  std::function<void()> block_;
  WorkItemPtr pending_;
  double first_ = 0;
  double last_ = 0;
  // Shared with the scheduled work, which must not touch a destroyed debouncer.
  std::shared_ptr<Debouncer*> self_;
};

}  // namespace dispatch
