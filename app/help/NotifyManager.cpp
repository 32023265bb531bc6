/*
 * Manages push topics and turns the payload of an opened notification into an action. A payload is
 * first converted to JSON, then reduced to a Content of plain strings; its intent type picks the
 * action, which runs later on the main queue with its own copy of the data. Both ways out, the
 * browser and the in-app page, test the link again before following it, and a store page goes
 * through the browser path. Bad input ends in empty strings or a log line rather than an error
 * passed to the caller.
 */
#include "app/help/NotifyManager.h"

#include "app/Views/ViewHelpers.h"
#include "app/help/MRNotificationWebLink.h"
#include "app/services/AdvancedLogger.h"
#include "app/services/SettingsManager.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/foundation/Locale.h"
#include "platform/foundation/ServiceConfiguration.h"
#include "platform/foundation/Text.h"
#include "platform/foundation/Url.h"
#include "platform/services/PushMessaging.h"
#include "platform/services/UserNotificationCenter.h"
#include "platform/ui/Window.h"

#include <nlohmann/json.hpp>

#include <array>
#include <cctype>
#include <cmath>
#include <optional>

namespace {

using Json = nlohmann::json;
using foundation::PropertyValue;

constexpr const char* kTopicPrefix = "/topics/";
// Must hold every code chosenLanguage can return: subscribeTopics leaves only the channels listed
// here, so one missing from the list would stay subscribed after a change of language.
constexpr std::array<const char*, 4> kLanguageTopics{"EN", "DE", "FR", "ZH"};
// In seconds, counted from the moment the notification is handled.
constexpr double kActionDelay = 1.0;
constexpr const char* kDefaultStoreWebBaseUrl = "https://apps.kelo.example";
constexpr const char* kStorePagePath = "/app/apple-store/id";

// Only values JSON can hold: binary data and non-finite numbers make the payload invalid.
std::optional<Json> toJson(const PropertyValue& value) {
  if (auto flag = std::get_if<bool>(&value.value)) return Json(*flag);
  if (auto number = std::get_if<int64_t>(&value.value)) return Json(*number);
  if (auto real = std::get_if<double>(&value.value)) {
    if (!std::isfinite(*real)) return std::nullopt;
    return Json(*real);
  }
  if (auto text = std::get_if<std::string>(&value.value)) return Json(*text);
  if (auto array = value.asArray()) {
    Json out = Json::array();
    for (const auto& element : *array) {
      auto converted = toJson(element);
      // One value that cannot be converted, however deep, fails the whole payload; no partial JSON
      // is returned.
      if (!converted) return std::nullopt;
      out.push_back(std::move(*converted));
    }
    return out;
  }
  if (auto dictionary = value.asDictionary()) {
    Json out = Json::object();
    for (const auto& [key, element] : *dictionary) {
      auto converted = toJson(element);
      if (!converted) return std::nullopt;
      out[key] = std::move(*converted);
    }
    return out;
  }
  return std::nullopt;
}

bool isWebLink(const std::string& text) {
  return foundation::webAddressWithHost(text).has_value();
}

// A missing member and one that is not a string both give empty text, so callers need only test
// for empty. `object` must be a JSON object.
std::string stringMember(const Json& object, const char* key) {
  auto found = object.find(key);
  return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

std::string chosenLanguage() {
  const std::string code = foundation::toUpperAscii(foundation::Locale::languageCode());
  for (const char* language : {"DE", "FR", "ZH"}) {
    // Only the start is compared, so a longer code such as "zh-Hans", upper-cased to "ZH-HANS",
    // still gives "ZH".
    if (code.starts_with(language)) return language;
  }
  return "EN";
}

}  // namespace

NotifyManager& NotifyManager::shared() {
  static NotifyManager manager;
  return manager;
}

void NotifyManager::subscribeTopics() {
  auto& messaging = services::PushMessaging::shared();
  const std::string test = std::string(kTopicPrefix) + "test";
  if (SettingsManager::shared().hasTestRegistered) {
    messaging.subscribe(test);
  } else {
    // Leaving the topic explicitly also ends a subscription made while the flag was still set.
    messaging.unsubscribe(test);
  }
  for (const char* topic : {"global", "ios", "vudero"}) messaging.subscribe(std::string(kTopicPrefix) + topic);

  const std::string language = chosenLanguage();
  for (const char* entry : kLanguageTopics) {
    // For a German user this leaves EN, FR and ZH, and the line after the loop joins DE. Leaving
    // the others each time clears the channel of a language used before.
    if (!std::string_view(entry).starts_with(language)) messaging.unsubscribe(std::string(kTopicPrefix) + entry);
  }
  messaging.subscribe(kTopicPrefix + language);
}

NotifyManager::Content NotifyManager::analyzeNotification(const Payload& userInfo) {
  auto json = toJson(PropertyValue(userInfo));
  if (!json) {
    advancedLogger.info("the notification is not a valid json object");
    return {};
  }
  advancedLogger.info("Remote message: {}", json->dump());

  Content content;
  if (auto aps = json->find("aps"); aps != json->end() && aps->is_object()) {
    content.contentAvailable = stringMember(*aps, "content-available");
  }
  if (auto message = json->find("message"); message != json->end() && message->is_string()) {
    // With exceptions turned off, text that is not JSON gives a discarded value. That is not an
    // object, so the test below skips it and the four fields stay empty.
    const Json inner = Json::parse(message->get<std::string>(), nullptr, false);
    if (inner.is_object()) {
      content.intentType = stringMember(inner, "IntentType");
      content.message = stringMember(inner, "Message");
      content.title = stringMember(inner, "Title");
      content.intentData = stringMember(inner, "IntentData");
    }
  }
  advancedLogger.info(
      "ReceiveRemoteNotification ----- message: {},  title: {}, intentParameter: {},  intentType: {},  "
      "contentAvailable:{}",
      content.message, content.title, content.intentData, content.intentType, content.contentAvailable);
  return content;
}

void NotifyManager::handleNotificationAction(const Payload& userInfo) {
  const Content content = analyzeNotification(userInfo);
  // Both parts are needed: the type picks the action and the data is its only argument. A type
  // other than "1" to "4" matches no branch below and does nothing.
  if (content.intentType.empty() || content.intentData.empty()) return;
  const std::string data = content.intentData;
  if (content.intentType == "1" || content.intentType == "3") {
    // The text is captured by value because `content` is gone by the time the queue runs this.
    dispatch::main().after(kActionDelay, [data] { NotifyManager::shared().openLink(data); });
  } else if (content.intentType == "2") {
    dispatch::main().after(kActionDelay, [data] { NotifyManager::shared().openAppStorePage(data); });
  } else if (content.intentType == "4") {
    dispatch::main().after(kActionDelay, [data] { NotifyManager::shared().presentWebLink(data); });
  }
}

void NotifyManager::requestAuthorizationAndRegister() {
  auto& center = services::UserNotificationCenter::current();
  using services::AuthorizationOption;
  center.requestAuthorization(AuthorizationOption::badge | AuthorizationOption::sound | AuthorizationOption::alert,
                              [](bool, std::optional<std::string>) {});
  // The delegate is held weakly; if it is unset or already destroyed, the centre's current
  // delegate is left alone. Registration follows either way and does not wait for the user's
  // answer.
  if (auto delegate = notificationCenterDelegate.lock()) center.setDelegate(delegate);
  center.registerForRemoteNotifications();
}

// Links from a push payload come from the network: only web links are followed.
void NotifyManager::openLink(const std::string& urlString) {
  if (!isWebLink(urlString)) {
    advancedLogger.info("push link refused: {}", urlString);
    return;
  }
  // The call that follows is written with a leading "::" because the member of the same name would
  // otherwise hide the free function.
  advancedLogger.info("push link: {}", urlString);
  ::openLink(nullptr, urlString, {"http", "https"});
}

void NotifyManager::openAppStorePage(const std::string& appId) {
  std::string base = foundation::ServiceConfiguration::shared().value(storeWebBaseUrlKey, kDefaultStoreWebBaseUrl);
  while (base.ends_with('/')) base.pop_back();
  // The path starts with a slash, which is why trailing ones were cut from the base. App id "42"
  // gives the path "/app/apple-store/id42?mt=8". Going through the member openLink puts a
  // configured base through the same web-link test.
  openLink(base + kStorePagePath + appId + "?mt=8");
}

// Shown modally over whatever is on top, so that closing it returns there.
void NotifyManager::presentWebLink(const std::string& urlString) {
  if (!isWebLink(urlString)) {
    advancedLogger.info("push web page refused: {}", urlString);
    return;
  }
  auto window = ui::Window::keyWindow();
  // Without a key window there is no root controller to ask for, so `top` stays null and the link
  // is dropped below.
  auto top = window ? topMostViewController(ui::rootViewController(window)) : nullptr;
  if (!top) {
    advancedLogger.info("push web page dropped, nothing on screen: {}", urlString);
    return;
  }
  advancedLogger.info("push web page: {}", urlString);
  auto screen = std::make_shared<MRNotificationWebLink>();
  screen->webLink = urlString;
  presentInAccentNavigation(*top, screen);
}
