#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/PropertyValue.h"

namespace services {

// The platform's raw option values; combine them with `|` on their integers.
enum class AuthorizationOption : unsigned { badge = 1, sound = 2, alert = 4 };
enum class PresentationOption : unsigned { badge = 1, sound = 2, alert = 4 };

constexpr unsigned operator|(AuthorizationOption a, AuthorizationOption b) {
  return static_cast<unsigned>(a) | static_cast<unsigned>(b);
}
constexpr unsigned operator|(unsigned a, AuthorizationOption b) { return a | static_cast<unsigned>(b); }

struct NotificationContent {
  std::string title;
  std::string body;
  std::optional<int> badge;
  foundation::PropertyValue::Dictionary userInfo;
};

struct UserNotification {
  std::string identifier;
  NotificationContent content;
};

class UserNotificationCenter;

// Told about notifications while the app runs. Called on the main queue.
class UserNotificationCenterDelegate {
 public:
  virtual ~UserNotificationCenterDelegate() = default;
  // A notification arrives while the app is in front: the completion gets the presentation
  // options (a mask of PresentationOption values).
  virtual void userNotificationCenterWillPresent(UserNotificationCenter& center, const UserNotification& notification,
                                                 std::function<void(unsigned options)> completion) = 0;
  // The user opened a notification.
  virtual void userNotificationCenterDidReceive(UserNotificationCenter& center, const UserNotification& notification,
                                                std::function<void()> completion) = 0;
};

// The user-notification centre: permission, the app's badge, the registration for remote
// notifications and the delegate. A desktop session grants permission without asking, and has no
// remote-notification service: a registration is recorded and leads nowhere.
//
// Thread contract: main queue only. The authorization completion runs on the main queue, later,
// never inside the call.
class UserNotificationCenter {
 public:
  using AuthorizationCompletion = std::function<void(bool granted, std::optional<std::string> error)>;

  static UserNotificationCenter& current();

  UserNotificationCenter(const UserNotificationCenter&) = delete;
  UserNotificationCenter& operator=(const UserNotificationCenter&) = delete;

  // `options` is a mask of AuthorizationOption values.
  void requestAuthorization(unsigned options, AuthorizationCompletion completion);
  // The option masks of every request so far, first first.
  const std::vector<unsigned>& authorizationRequests() const { return requests_; }

  // Held weakly.
  void setDelegate(const std::weak_ptr<UserNotificationCenterDelegate>& delegate) { delegate_ = delegate; }
  std::shared_ptr<UserNotificationCenterDelegate> delegate() const { return delegate_.lock(); }

  void registerForRemoteNotifications() { ++registrations_; }
  int remoteNotificationRegistrations() const { return registrations_; }

  // The number on the app's icon; 0 shows none.
  void setApplicationIconBadgeNumber(int number) { badgeNumber_ = number; }
  int applicationIconBadgeNumber() const { return badgeNumber_; }

  // Hands `notification` to the delegate as the system does: `willPresent` when it arrives while
  // the app is in front, `didReceive` when the user opened it. Nothing without a delegate.
  void deliver(const UserNotification& notification, std::function<void(unsigned options)> completion);
  void open(const UserNotification& notification, std::function<void()> completion);

  // --- Tests ---
  // No requests, delegate, registrations or badge.
  void resetForTesting();

 private:
  UserNotificationCenter() = default;

  std::vector<unsigned> requests_;
  std::weak_ptr<UserNotificationCenterDelegate> delegate_;
  int registrations_ = 0;
  int badgeNumber_ = 0;
};

}  // namespace services
