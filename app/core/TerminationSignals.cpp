/*
 * Blocks the signals before the waiter thread starts, so that it inherits the mask sigwait needs,
 * then passes each signal to the handler.
 */
#include "app/core/TerminationSignals.h"

#include <pthread.h>
#include <signal.h>

namespace {

sigset_t waitedSet(const std::vector<int>& also) {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  for (int signal : also) sigaddset(&set, signal);
  return set;
}

}  // namespace

TerminationSignals::TerminationSignals(std::function<void(int signal)> handler, std::vector<int> also)
    : handler_(std::move(handler)), also_(std::move(also)) {
  const sigset_t set = waitedSet(also_);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  waiter_ = std::thread([this] { wait(); });
}

TerminationSignals::~TerminationSignals() {
  // Set before the signal is sent, or the waiter could pass SIGTERM to the handler and wait again,
  // and the join would hang.
  stopping_ = true;
  // Wakes the waiter with a signal it waits for; it sees the flag and leaves.
  pthread_kill(waiter_.native_handle(), SIGTERM);
  waiter_.join();
}

void TerminationSignals::wait() {
  const sigset_t set = waitedSet(also_);
  while (true) {
    int signal = 0;
    if (sigwait(&set, &signal) != 0) continue;
    if (stopping_) return;
    handler_(signal);
  }
}
