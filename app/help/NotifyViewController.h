#pragma once

#include <memory>

#include "platform/ui/Button.h"
#include "platform/ui/Label.h"
#include "platform/ui/ViewController.h"

// The pop-up that asks whether the app may send notifications: "get notifications", and "not
// now" (or, with `isNeverShow`, "never ask again", which is remembered). A host lays the
// controller's view over its own content, optionally above a dimming view that it hands over as
// `popTransparentView`, and keeps the controller alive while it is shown; a tap records the answer
// in SettingsManager and takes both views away with a short zoom-out.
//
// On a desktop the permission is granted at once, and there is no system settings page of the
// app to send the user to: a second "get notifications" only logs that.
//
// Main thread only.
class NotifyViewController : public ui::ViewController {
 public:
  static constexpr const char* nibName = "NotifyViewController";
  static constexpr double kDismissSeconds = 0.25;
  static constexpr double kDismissScale = 1.3;
  static constexpr double kPanelWidth = 280;
  static constexpr double kPanelHeight = 240;

  NotifyViewController() = default;

  // Removed together with the pop-up; the host sets it before the view loads.
  ui::ViewPtr popTransparentView;
  // The second button offers never to ask again; the host sets it before the view loads.
  bool isNeverShow = false;

  // The interface file's views.
  std::weak_ptr<ui::View> containerView;
  std::weak_ptr<ui::Label> titleLabel;
  std::weak_ptr<ui::Label> questionLabel;
  std::weak_ptr<ui::Button> getNotifyBtn;
  std::weak_ptr<ui::Button> notNowBtn;

  // The first button: the first time it asks for permission and registers for remote
  // notifications, and remembers that the user agreed.
  void tapGetNotification();
  // The second button: remembers "never" when offered.
  void tapNotnow();

 protected:
  void loadView() override;
  void viewDidLoad() override;
  void viewDidLayoutSubviews() override;

 private:
  void dismissPopup();
};
