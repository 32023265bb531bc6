#pragma once

#include "platform/net/SocketStatus.h"

#include <functional>
#include <memory>

namespace net {

// Hears the system's own signals that the network may have changed: IPv4 addresses and routes
// added or removed, links going up or down (rtnetlink), in the network namespace of the thread
// that starts it. It says only "something changed"; what changed is for the caller to read.
//
// Thread contract: `start`, `stop` and the destructor are called from one thread. `onChange` runs
// on the monitor's own thread, one call at a time, once per batch of messages read together
// (a burst may still give several calls); it must return quickly (post to the owner's queue). A
// lost batch (the socket's buffer overran) is reported as a change too. No call runs or starts
// after `stop` returned. The thread is one the program's quit knows (dispatch::startWorkerThread):
// the quit stops it too, also for a monitor that is never destroyed; `stop` after that just
// returns.
class NetworkChangeMonitor {
 public:
  using Handler = std::function<void()>;

  NetworkChangeMonitor();
  ~NetworkChangeMonitor();
  NetworkChangeMonitor(const NetworkChangeMonitor&) = delete;
  NetworkChangeMonitor& operator=(const NetworkChangeMonitor&) = delete;

  // Opens the netlink socket and starts the thread; a failure (no descriptor, no netlink, the quit
  // has begun) leaves the monitor stopped. Starting a running monitor is refused.
  SocketStatus start(Handler onChange);
  void stop();
  bool isRunning() const;

 private:
  struct Worker;
  std::shared_ptr<Worker> worker_;
};

}  // namespace net
