/*
 * Holds the process-wide application state and the register of background tasks. State changes are
 * announced through the notification centre, while tasks sit in a map under mutex_ until they are
 * ended.
 */
#include "platform/foundation/Application.h"

#include <limits>
#include <utility>
#include <vector>

#include "platform/dispatch/MainQueue.h"
#include "platform/foundation/NotificationCenter.h"

namespace foundation {

Application& Application::shared() {
  static Application application;
  return application;
}

void Application::setState(ApplicationState state) {
  // The exchange stores the new state before anything is posted, so observers that read it see the
  // new value. Setting the same state again posts nothing.
  auto previous = state_.exchange(state);
  if (previous == state) return;

  // What is left is announced before what is entered. Active to background gives
  // will-resign-active, then did-enter-background; background to active gives
  // will-enter-foreground, then did-become-active.
  std::vector<const char*> names;
  if (previous == ApplicationState::active) names.push_back(kApplicationWillResignActiveNotification);
  if (previous == ApplicationState::background) names.push_back(kApplicationWillEnterForegroundNotification);
  if (state == ApplicationState::background) names.push_back(kApplicationDidEnterBackgroundNotification);
  if (state == ApplicationState::active) names.push_back(kApplicationDidBecomeActiveNotification);

  auto& center = NotificationCenter::defaultCenter();
  for (const char* name : names) center.post(name);
}

void Application::terminate() {
  NotificationCenter::defaultCenter().post(kApplicationWillTerminateNotification);
}

Application::BackgroundTaskId Application::beginBackgroundTask(std::function<void()> expirationHandler) {
  std::lock_guard lock(mutex_);
  auto id = nextTaskId_++;
  tasks_.emplace(id, std::move(expirationHandler));
  return id;
}

void Application::endBackgroundTask(BackgroundTaskId id) {
  std::lock_guard lock(mutex_);
  // An unknown or already ended id erases nothing.
  tasks_.erase(id);
}

double Application::backgroundTimeRemaining() const {
  std::lock_guard lock(mutex_);
  // Without an override the time is the largest double, in effect no limit.
  return remainingOverride_.value_or(std::numeric_limits<double>::max());
}

size_t Application::runningBackgroundTaskCount() const {
  std::lock_guard lock(mutex_);
  return tasks_.size();
}

void Application::setBackgroundTimeRemainingForTesting(std::optional<double> seconds) {
  std::lock_guard lock(mutex_);
  remainingOverride_ = seconds;
}

void Application::expireBackgroundTasksForTesting() {
  // Handlers are copied under the lock and queued after it is released. Their tasks stay
  // registered until endBackgroundTask() is called.
  std::vector<std::function<void()>> handlers;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [id, handler] : tasks_) {
      if (handler) handlers.push_back(handler);
    }
  }
  for (auto& handler : handlers) dispatch::main().async(std::move(handler));
}

void Application::resetForTesting() {
  // Posts no notifications. The id counter is not reset, so an id from before cannot end a later
  // task.
  state_.store(ApplicationState::inactive);
  std::lock_guard lock(mutex_);
  tasks_.clear();
  remainingOverride_.reset();
}

}  // namespace foundation
