#pragma once

#include <memory>

#include "platform/ui/NavigationController.h"
#include "platform/ui/ViewController.h"

// The navigation controller that wraps the screens the app presents. The screen on top decides
// about rotation: both rotation questions are answered with its answers (the platform's defaults
// while there is no top screen). Main thread only.
class NavigationController : public ui::NavigationController {
 public:
  NavigationController() = default;
  explicit NavigationController(ui::ViewControllerPtr root) : ui::NavigationController(std::move(root)) {}
  static std::shared_ptr<NavigationController> withRoot(ui::ViewControllerPtr root) {
    return std::make_shared<NavigationController>(std::move(root));
  }

  ui::InterfaceOrientationMask supportedInterfaceOrientations() const override;
  bool shouldAutorotate() const override;

  // The controller that hosts this one (the split view it is the primary pane of), so that the
  // screens inside can close that host. Absent unless set.
  std::weak_ptr<ui::ViewController> parentVC;
};

using NavigationControllerPtr = std::shared_ptr<NavigationController>;
