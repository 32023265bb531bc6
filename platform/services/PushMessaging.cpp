#include "platform/services/PushMessaging.h"

namespace services {

PushMessaging& PushMessaging::shared() {
  static PushMessaging instance;
  return instance;
}

void PushMessaging::configure() {
  std::lock_guard lock(mutex_);
  configured_ = true;
}

bool PushMessaging::isConfigured() const {
  std::lock_guard lock(mutex_);
  return configured_;
}

void PushMessaging::setApnsToken(std::vector<uint8_t> token) {
  std::lock_guard lock(mutex_);
  token_ = std::move(token);
}

std::optional<std::vector<uint8_t>> PushMessaging::apnsToken() const {
  std::lock_guard lock(mutex_);
  return token_;
}

void PushMessaging::subscribe(const std::string& topic) {
  std::lock_guard lock(mutex_);
  topics_.insert(topic);
}

void PushMessaging::unsubscribe(const std::string& topic) {
  std::lock_guard lock(mutex_);
  topics_.erase(topic);
}

std::set<std::string> PushMessaging::topics() const {
  std::lock_guard lock(mutex_);
  return topics_;
}

void PushMessaging::appDidReceiveMessage(const foundation::PropertyValue::Dictionary&) {
  std::lock_guard lock(mutex_);
  ++received_;
}

size_t PushMessaging::receivedMessageCount() const {
  std::lock_guard lock(mutex_);
  return received_;
}

void PushMessaging::resetForTesting() {
  std::lock_guard lock(mutex_);
  configured_ = false;
  token_.reset();
  topics_.clear();
  received_ = 0;
}

}  // namespace services
