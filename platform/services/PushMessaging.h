#pragma once

#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/foundation/PropertyValue.h"

namespace services {

// The push-messaging client: the device's push token, the topics it listens to and the messages
// handed to it. A desktop has no push service, so nothing arrives from outside; the client keeps
// its state locally, where the app and tests can read it. `configure` sets up the shared object of
// the analytics and messaging clients from the bundle's defaults.
//
// Thread contract: callable from any thread; every member is guarded by one lock.
class PushMessaging {
 public:
  static PushMessaging& shared();

  PushMessaging(const PushMessaging&) = delete;
  PushMessaging& operator=(const PushMessaging&) = delete;

  void configure();
  bool isConfigured() const;

  // The platform's push token, as the system handed it over at registration.
  void setApnsToken(std::vector<uint8_t> token);
  std::optional<std::vector<uint8_t>> apnsToken() const;

  // Fire and forget: subscribing twice or unsubscribing an unknown topic changes nothing.
  void subscribe(const std::string& topic);
  void unsubscribe(const std::string& topic);
  std::set<std::string> topics() const;

  // A remote message the app received, for the client's own delivery statistics.
  void appDidReceiveMessage(const foundation::PropertyValue::Dictionary& message);
  size_t receivedMessageCount() const;

  // --- Tests ---
  // Not configured, no token, no topics, nothing received.
  void resetForTesting();

 private:
  PushMessaging() = default;

  mutable std::mutex mutex_;
  bool configured_ = false;
  std::optional<std::vector<uint8_t>> token_;
  std::set<std::string> topics_;
  size_t received_ = 0;
};

}  // namespace services
