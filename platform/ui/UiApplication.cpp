#include "platform/ui/UiApplication.h"

#include <vector>

#include "platform/ui/View.h"
#include "platform/ui/ViewController.h"

namespace ui {

// Never destroyed: the screens' remote-control receivers and the desktop's screen-saver inhibitor
// it holds must not go during exit.
Application& Application::shared() {
  static auto* const application = new Application;
  return *application;
}

void Application::setIdleTimerDisabled(bool disabled) {
  if (disabled == idleTimerDisabled_) return;
  idleTimerDisabled_ = disabled;
  if (!screenSaverInhibitor_) return;
  // A copy: the inhibitor may be replaced while it is told.
  const auto inhibitor = screenSaverInhibitor_;
  if (disabled) {
    inhibitor->inhibit();
  } else {
    inhibitor->uninhibit();
  }
}

void Application::setScreenSaverInhibitor(std::shared_ptr<ScreenSaverInhibitor> inhibitor) {
  if (inhibitor == screenSaverInhibitor_) return;
  auto old = std::exchange(screenSaverInhibitor_, std::move(inhibitor));
  if (!idleTimerDisabled_) return;
  if (old) old->uninhibit();
  if (screenSaverInhibitor_) screenSaverInhibitor_->inhibit();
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
  if (!receivingRemoteControl_) return false;
  // Held while it handles the event: it may resign or leave its tree meanwhile.
  if (const ViewPtr view = View::firstResponder()) {
    view->remoteControlReceived(event);
    return true;
  }
  if (const ViewControllerPtr controller = ViewController::firstResponder()) {
    controller->remoteControlReceived(event);
    return true;
  }
  return remoteControlReachedEnd(event);
}

bool Application::remoteControlReachedEnd(const RemoteControlEvent& event) {
  if (receivers_.empty()) return false;
  // A copy: the receiver may remove itself while handling the event.
  const auto receiver = receivers_.back().second;
  receiver(event);
  return true;
}

void Application::resetForTesting() {
  idleTimerDisabled_ = false;
  screenSaverInhibitor_ = nullptr;
  receivingRemoteControl_ = false;
  receivers_.clear();
}

}  // namespace ui
