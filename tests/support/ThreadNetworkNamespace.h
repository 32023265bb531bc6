#pragma once

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

namespace testsupport {

// Moves the calling thread into a new, empty network namespace and back at the end. Sockets and
// child processes made meanwhile by this thread live in it, so what a test changes or sends there
// (multicast included) touches no real network. Needs root; entered() tells whether it worked.
class ThreadNetworkNamespace {
 public:
  ThreadNetworkNamespace() : original_(::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC)) {
    entered_ = original_ >= 0 && ::unshare(CLONE_NEWNET) == 0;
  }
  ~ThreadNetworkNamespace() {
    if (entered_) ::setns(original_, CLONE_NEWNET);
    if (original_ >= 0) ::close(original_);
  }
  ThreadNetworkNamespace(const ThreadNetworkNamespace&) = delete;
  ThreadNetworkNamespace& operator=(const ThreadNetworkNamespace&) = delete;

  bool entered() const { return entered_; }

 private:
  int original_;
  bool entered_ = false;
};

}  // namespace testsupport
