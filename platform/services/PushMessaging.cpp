/*
 * Holds the messaging state behind one lock and turns JSON text into notifications the user seems
 * to have opened. A local payload passes the size and depth checks, then the parser, then the
 * conversion to property values, and is last posted to the main queue for the notification centre.
 * The checks use no member state, so they run without the lock, which is taken only to number the
 * notification.
 */
#include "platform/services/PushMessaging.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <limits>
#include <utility>

#include "platform/dispatch/MainQueue.h"
#include "platform/services/UserNotificationCenter.h"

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
  // Only the count is kept; the message itself is not looked at.
  ++received_;
}

size_t PushMessaging::receivedMessageCount() const {
  std::lock_guard lock(mutex_);
  return received_;
}

namespace {

using foundation::PropertyValue;

// The deepest nesting of objects and arrays in `text`, counted outside strings; stops counting
// once past `limit`, so that a hostile text is never parsed at all.
int nestingDepth(std::string_view text, int limit) {
  // {"a":[1]} gives 2, while {"a":"[["} gives 1 because the brackets in the string are skipped.
  int depth = 0;
  int deepest = 0;
  bool inString = false;
  bool escaped = false;
  for (char c : text) {
    if (inString) {
      if (escaped) {
        // The character after a backslash is passed over, so an escaped quote does not end the
        // string.
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        inString = false;
      }
      continue;
    }
    if (c == '"') {
      inString = true;
    } else if (c == '{' || c == '[') {
      deepest = std::max(deepest, ++depth);
      // With a limit of 4, the fifth open bracket returns 5 and the rest of the text is not read.
      if (deepest > limit) return deepest;
    } else if (c == '}' || c == ']') {
      // Surplus closing brackets can take the depth below zero. The count is then too low, but the
      // parser refuses such text at the first surplus bracket.
      --depth;
    }
  }
  return deepest;
}

// Absent for null, which a property list cannot hold.
std::optional<PropertyValue> toProperty(const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::boolean:
      return PropertyValue(value.get<bool>());
    case nlohmann::json::value_t::number_integer:
      return PropertyValue(value.get<int64_t>());
    case nlohmann::json::value_t::number_unsigned: {
      const auto number = value.get<uint64_t>();
      // The parser gives integers without a minus sign as unsigned, so 5 comes through here too.
      // 9223372036854775807 still fits an int64_t; one more becomes a double, which may lose its
      // last digits.
      if (number > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
        return PropertyValue(static_cast<double>(number));
      }
      return PropertyValue(static_cast<int64_t>(number));
    }
    case nlohmann::json::value_t::number_float:
      return PropertyValue(value.get<double>());
    case nlohmann::json::value_t::string:
      return PropertyValue(value.get<std::string>());
    case nlohmann::json::value_t::array: {
      PropertyValue::Array array;
      for (const auto& element : value) {
        // Dropping a null closes the gap: [1,null,2] becomes [1,2], so later elements move
        // forward.
        if (auto converted = toProperty(element)) array.push_back(std::move(*converted));
      }
      return PropertyValue(std::move(array));
    }
    case nlohmann::json::value_t::object: {
      PropertyValue::Dictionary dictionary;
      for (const auto& [key, element] : value.items()) {
        if (auto converted = toProperty(element)) dictionary.emplace(key, std::move(*converted));
      }
      return PropertyValue(std::move(dictionary));
    }
    default:
      return std::nullopt;
  }
}

}  // namespace

PushMessaging::LocalPayloadResult PushMessaging::readLocalPayload(std::string_view json,
                                                                  foundation::PropertyValue::Dictionary& payload) {
  // The order sets the answer: a text both too long and too deep is reported as `tooLarge`. Both
  // checks come before the parser, whose work and recursion they bound.
  if (json.size() > kMaxLocalPayloadBytes) return LocalPayloadResult::tooLarge;
  if (nestingDepth(json, kMaxLocalPayloadDepth) > kMaxLocalPayloadDepth) return LocalPayloadResult::tooDeep;
  // The last argument turns exceptions off; malformed text gives a discarded value instead.
  const auto parsed = nlohmann::json::parse(json.begin(), json.end(), nullptr, false);
  if (parsed.is_discarded()) return LocalPayloadResult::notJson;
  if (!parsed.is_object()) return LocalPayloadResult::notObject;
  // The top value is known to be an object here, so the conversion is never absent. `payload` is
  // written only on this path and keeps its old content when the text is refused.
  auto converted = toProperty(parsed);
  payload = *converted->asDictionary();
  return LocalPayloadResult::delivered;
}

PushMessaging::LocalPayloadResult PushMessaging::openLocalPayload(std::string_view json) {
  foundation::PropertyValue::Dictionary payload;
  const auto result = readLocalPayload(json, payload);
  if (result != LocalPayloadResult::delivered) return result;
  UserNotification notification;
  {
    std::lock_guard lock(mutex_);
    // Counted under the lock, so calls on two threads get different identifiers, such as
    // local-push-1 and local-push-2.
    notification.identifier = "local-push-" + std::to_string(++localPayloads_);
  }
  notification.content.userInfo = std::move(payload);
  // The lock is already released, and the block owns its notification. The delegate is looked up
  // when the block runs, so `delivered` means accepted and queued, not yet seen by a delegate.
  dispatch::main().async(
      [notification = std::move(notification)] { UserNotificationCenter::current().open(notification, [] {}); });
  return result;
}

void PushMessaging::resetForTesting() {
  // `localPayloads_` keeps counting, so identifiers do not repeat after a reset.
  std::lock_guard lock(mutex_);
  configured_ = false;
  token_.reset();
  topics_.clear();
  received_ = 0;
}

}  // namespace services
