/*
 * The monitor's callback holds the shared Link rather than the watcher, so a post still queued
 * when the watcher is destroyed finds a null owner and does nothing; otherwise the signal goes on
 * to the debouncer.
 */
#include "app/streaming/NetworkChangeWatcher.h"

#include <utility>

#include "app/services/AdvancedLogger.h"
#include "platform/dispatch/MainQueue.h"

struct NetworkChangeWatcher::Link {
  std::atomic<bool> posted{false};
  NetworkChangeWatcher* owner = nullptr;  // main queue only; null once the watcher is gone
};

NetworkChangeWatcher::NetworkChangeWatcher(std::function<void()> reaction)
    : link_(std::make_shared<Link>()), debouncer_(kSettleDelay, kMaxDelay, std::move(reaction)) {
  link_->owner = this;
}

NetworkChangeWatcher::~NetworkChangeWatcher() {
  monitor_.stop();
  link_->owner = nullptr;
}

bool NetworkChangeWatcher::start() {
  auto status = monitor_.start([link = link_] {
    if (link->posted.exchange(true)) return;
    dispatch::main().async([link] {
      // Cleared before signalling, so a change that arrives from here on queues a post of its own.
      link->posted = false;
      if (link->owner) link->owner->signal();
    });
  });
  if (!status) {
    advancedLogger.error("network changes are not heard: {}", status.error);
    return false;
  }
  return true;
}

void NetworkChangeWatcher::signal() {
  debouncer_.signal();
}
