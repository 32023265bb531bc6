#pragma once

#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/PropertyValue.h"

namespace services {

// The push-messaging client: the device's push token, the topics it listens to and the messages
// handed to it. A desktop has no push service, so nothing arrives from outside; the client keeps
// its state locally, where the app and tests can read it. `configure` sets up the shared object of
// the analytics and messaging clients from the bundle's defaults.
//
// The local source stands where the push service would deliver: `openLocalPayload` takes a
// payload as JSON text and hands it to the user-notification centre as a remote notification the
// user opened. The text is checked before anything is built from it: at most
// kMaxLocalPayloadBytes, nesting at most kMaxLocalPayloadDepth deep, a JSON object at the top.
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

  enum class LocalPayloadResult { delivered, tooLarge, tooDeep, notJson, notObject };
  static constexpr size_t kMaxLocalPayloadBytes = 4096;
  // Objects and arrays inside each other; the top object counts as 1. A notification's payload
  // is an object holding "aps" (an object) and plain values.
  static constexpr int kMaxLocalPayloadDepth = 4;

  // Checks and reads `json`; when it is accepted, posts its delivery to the main queue, where
  // UserNotificationCenter::current() gives it to its delegate as an opened notification (nulls
  // are dropped, numbers stay integers or doubles). Returns what was decided; anything other than
  // `delivered` delivers nothing.
  LocalPayloadResult openLocalPayload(std::string_view json);
  // The check and the reading alone: the payload, or why it was refused.
  static LocalPayloadResult readLocalPayload(std::string_view json, foundation::PropertyValue::Dictionary& payload);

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
  size_t localPayloads_ = 0;  // numbers the notifications of the local source
};

}  // namespace services
