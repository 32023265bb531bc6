#include "app/core/TerminationSignals.h"

#include <pthread.h>
#include <signal.h>

namespace {

sigset_t terminationSet() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  return set;
}

}  // namespace

TerminationSignals::TerminationSignals(std::function<void(int signal)> handler) : handler_(std::move(handler)) {
  const sigset_t set = terminationSet();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  waiter_ = std::thread([this] { wait(); });
}

TerminationSignals::~TerminationSignals() {
  stopping_ = true;
  // Wakes the waiter with a signal it waits for; it sees the flag and leaves.
  pthread_kill(waiter_.native_handle(), SIGTERM);
  waiter_.join();
}

void TerminationSignals::wait() {
  const sigset_t set = terminationSet();
  while (true) {
    int signal = 0;
    if (sigwait(&set, &signal) != 0) continue;
    if (stopping_) return;
    handler_(signal);
  }
}
