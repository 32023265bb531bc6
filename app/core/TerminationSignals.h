#pragma once

#include <atomic>
#include <functional>
#include <thread>
#include <vector>

// Turns SIGTERM and SIGINT into a call of `handler` on a thread of its own, so that the program
// can end its main loop in order (will-terminate runs) instead of dying inside a signal handler.
//
// Make it on the main thread before any other thread starts: it blocks both signals for the
// calling thread, and threads started later inherit that. `handler` runs on the waiting thread,
// once per signal; it must only hand the work on (post to the main queue) or read what other
// threads publish atomically. `also` names further signals that take the same way (none by
// default: they keep their default action). Destroying the object stops the waiting thread; the
// signals stay blocked.
class TerminationSignals {
 public:
  explicit TerminationSignals(std::function<void(int signal)> handler, std::vector<int> also = {});
  ~TerminationSignals();
  TerminationSignals(const TerminationSignals&) = delete;
  TerminationSignals& operator=(const TerminationSignals&) = delete;

 private:
  void wait();

  std::function<void(int)> handler_;
  std::vector<int> also_;
  std::atomic<bool> stopping_{false};
  std::thread waiter_;
};
