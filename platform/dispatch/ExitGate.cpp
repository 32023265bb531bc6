#include "platform/dispatch/ExitGate.h"

#include <cstdlib>
#include <mutex>

namespace dispatch {

namespace {

struct Gate {
  std::mutex mutex;  // held by work that runs, and by the closing
  bool closed = false;
};

// Never destroyed: workers may pass it during exit.
Gate& gate() {
  static Gate* const instance = new Gate;
  return *instance;
}

}  // namespace

bool runUnlessExiting(const std::function<void()>& work) {
  Gate& shared = gate();
  std::lock_guard lock(shared.mutex);
  if (shared.closed) return false;
  work();
  return true;
}

void closeAtExit() {
  static const bool registered = [] {
    gate();
    return std::atexit(detail::closeExitGate) == 0;
  }();
  (void)registered;
}

namespace detail {

void closeExitGate() {
  Gate& shared = gate();
  std::lock_guard lock(shared.mutex);
  shared.closed = true;
}

}  // namespace detail

}  // namespace dispatch
