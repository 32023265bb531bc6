#include "platform/ui/UiApplication.h"

#include <vector>

namespace ui {

Application& Application::shared() {
  static Application application;
  return application;
}

void Application::setIdleTimerDisabled(bool disabled) {
  if (disabled == idleTimerDisabled_) return;
  idleTimerDisabled_ = disabled;
  if (idleTimerHandler_) idleTimerHandler_(disabled);
}

Application::ReceiverToken Application::addRemoteControlReceiver(
    std::function<void(const RemoteControlEvent&)> receiver) {
  const auto token = nextToken_++;
  receivers_.emplace_back(token, std::move(receiver));
  return token;
}

void Application::removeRemoteControlReceiver(ReceiverToken token) {
  std::erase_if(receivers_, [token](const auto& entry) { return entry.first == token; });
}

bool Application::sendRemoteControlEvent(const RemoteControlEvent& event) {
  if (!receivingRemoteControl_ || receivers_.empty()) return false;
  // A copy: the receiver may remove itself while handling the event.
  const auto receiver = receivers_.back().second;
  receiver(event);
  return true;
}

void Application::resetForTesting() {
  idleTimerDisabled_ = false;
  idleTimerHandler_ = nullptr;
  receivingRemoteControl_ = false;
  receivers_.clear();
}

}  // namespace ui
