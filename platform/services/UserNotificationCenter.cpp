/*
 * Grants authorization requests, recording their options, and passes notifications straight to the
 * delegate within the call. The delegate is held weakly and nothing is stored for later, so a
 * notification that comes while there is no delegate is dropped.
 */
#include "platform/services/UserNotificationCenter.h"

#include "platform/dispatch/MainQueue.h"

namespace services {

UserNotificationCenter& UserNotificationCenter::current() {
  static UserNotificationCenter center;
  return center;
}

void UserNotificationCenter::requestAuthorization(unsigned options, AuthorizationCompletion completion) {
  requests_.push_back(options);
  if (!completion) return;
  // Posted, so the answer comes after this call has returned.
  dispatch::main().async([completion = std::move(completion)] { completion(true, std::nullopt); });
}

void UserNotificationCenter::deliver(const UserNotification& notification,
                                     std::function<void(unsigned options)> completion) {
  // The locked pointer keeps the delegate alive during the call. Without a delegate, the
  // completion is not called.
  if (auto delegate = delegate_.lock()) {
    delegate->userNotificationCenterWillPresent(*this, notification, std::move(completion));
  }
}

void UserNotificationCenter::open(const UserNotification& notification, std::function<void()> completion) {
  if (auto delegate = delegate_.lock()) {
    delegate->userNotificationCenterDidReceive(*this, notification, std::move(completion));
  }
}

void UserNotificationCenter::resetForTesting() {
  requests_.clear();
  delegate_.reset();
  registrations_ = 0;
  badgeNumber_ = 0;
}

}  // namespace services
