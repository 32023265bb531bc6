#pragma once

#include <memory>
#include <string>

#include "platform/foundation/PropertyValue.h"

namespace services {
class UserNotificationCenterDelegate;
}

// The app's helper for remote notifications that come through the push-messaging client: the
// topics this installation listens to, the content of a received notification, and what an opened
// one asks for (a link, a store page, an in-app web page).
//
// Main thread only; the actions of an opened notification run on the main queue one second later.
class NotifyManager {
 public:
  // What a notification carries; each part empty when absent.
  struct Content {
    std::string message;
    std::string title;
    std::string intentType;
    std::string intentData;
    std::string contentAvailable;
  };

  using Payload = foundation::PropertyValue::Dictionary;

  // Made on first use; lives for the rest of the process.
  static NotifyManager& shared();

  NotifyManager(const NotifyManager&) = delete;
  NotifyManager& operator=(const NotifyManager&) = delete;

  static constexpr const char* storeWebBaseUrlKey = "store.webBaseURL";

  int MAX_RECONNECT_FCM = 3;
  // Set back to 0 whenever the app enters the background.
  int reconnectFCMTimes = 0;

  // Listens to the test channel only when registered for it, always to the global, platform and
  // brand channels, and to exactly one language channel (that of the user's language when it is
  // German, French or Chinese, else English).
  void subscribeTopics();
  // Reads the payload: "aps" -> "content-available", and the JSON object held as text in
  // "message" ("IntentType", "Message", "Title", "IntentData"). Logs what it found.
  Content analyzeNotification(const Payload& userInfo);
  // Acts on an opened notification one second later: intent "1" or "3" opens its data as a link,
  // "2" the store page of that app id, "4" the web page in the app. Nothing without both parts.
  void handleNotificationAction(const Payload& userInfo);

  // The application delegate, which receives the notifications once the user allowed them. Set at
  // launch; `requestAuthorizationAndRegister` hands it to the notification centre.
  std::weak_ptr<services::UserNotificationCenterDelegate> notificationCenterDelegate;

  // Asks for permission to show alerts, play sounds and set the badge (the answer is not used:
  // a refusal is the user's business), makes `notificationCenterDelegate` the centre's delegate
  // when there is one, and registers for remote notifications. The prompt and the About screen's
  // test channel call it when the user opts in.
  void requestAuthorizationAndRegister();

  // Opens a link from a notification in the desktop's browser. Links come from the network: only
  // http and https are followed; anything else, or text that is not a URL, is logged and dropped.
  void openLink(const std::string& urlString);
  // The store's web page of that app ("/app/apple-store/id<ID>?mt=8" on the store's web host,
  // foundation::ServiceConfiguration key `storeWebBaseUrlKey`), opened as `openLink` does.
  void openAppStorePage(const std::string& appId);
  // The web-link screen of a web address (http, https), full screen in a navigation controller
  // with the app's teal bar, over the key window's top-most screen. Other links, and links with
  // nothing on screen, are logged and dropped.
  void presentWebLink(const std::string& urlString);

 private:
  NotifyManager() = default;
};
