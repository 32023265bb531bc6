#pragma once

#include <atomic>
#include <functional>
#include <memory>

#include "platform/dispatch/Debouncer.h"
#include "platform/net/NetworkChangeMonitor.h"

// Hears the system's network-change signals (links, IPv4 addresses and routes) while the app
// runs, as a desktop app must: it stays active for hours while the user changes networks or
// resumes from suspend. A burst of signals becomes one call of the reaction, kSettleDelay after
// the last of them and at most kMaxDelay after the first.
//
// Thread contract: made, started, signalled and destroyed on the main queue; the reaction runs
// there. The monitor's thread only posts to the main queue, at most one post waiting at a time,
// so a flood of signals cannot fill the queue.
class NetworkChangeWatcher {
 public:
  // A link coming up, its address and its routes arrive within a fraction of a second; a DHCP
  // lease or a resume can spread them over a few seconds.
  static constexpr double kSettleDelay = 0.5;
  static constexpr double kMaxDelay = 3.0;

  explicit NetworkChangeWatcher(std::function<void()> reaction);
  ~NetworkChangeWatcher();
  NetworkChangeWatcher(const NetworkChangeWatcher&) = delete;
  NetworkChangeWatcher& operator=(const NetworkChangeWatcher&) = delete;

  // Starts hearing the system; false (logged) when its signals cannot be had, and then the
  // network is looked at only by discovery's own timer.
  bool start();
  // One signal, as the monitor gives them; tests call it.
  void signal();

 private:
  struct Link;
  std::shared_ptr<Link> link_;  // shared with the monitor's posts, which may outlive this object
  dispatch::Debouncer debouncer_;
  net::NetworkChangeMonitor monitor_;
};
