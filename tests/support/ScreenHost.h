#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "app/Views/NavigationController.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/ui/EventDispatcher.h"
#include "platform/ui/NavigationBar.h"
#include "platform/ui/Window.h"

namespace testsupport {

// A screen shown as the app shows it, for screen tests: the root of a navigation controller with
// the app's opaque bar in a window of the screen's size, touches delivered through an event
// dispatcher. Main thread; the main queue on the virtual clock.
class ScreenHost {
 public:
  // Shows `screen` pushed as the navigation root (or, without `inNavigation`, as the window's
  // root) in a window of `size`, and lets it settle. The screen's own size is the caller's.
  void show(const ui::ViewControllerPtr& screen, graphics::Size size, bool inNavigation = true) {
    window = ui::Window::make({{0, 0}, size});
    if (inNavigation) {
      navigation = NavigationController::withRoot(screen);
      navigation->navigationBar()->setTranslucent(false);
      ui::setRootViewController(window, navigation);
    } else {
      ui::setRootViewController(window, screen);
    }
    window->makeKeyAndVisible();
    settle();
    touches = std::make_unique<ui::EventDispatcher>(window);
  }

  // Runs what is ready on the main queue, then lays the window out.
  void settle() {
    dispatch::main().runUntilIdle();
    if (window) window->layoutIfNeeded();
  }

  // A tap at the centre of a shown view, then settle.
  void tap(const ui::ViewPtr& view) {
    ASSERT_TRUE(view);
    ASSERT_FALSE(view->isHidden());
    const auto bounds = view->bounds();
    touches->tap(view->convertPoint({bounds.size.width / 2, bounds.size.height / 2}, nullptr));
    settle();
  }

  // The first view of the navigation bar's right (or left) buttons; null without one.
  ui::ViewPtr barButton(bool right) const {
    if (!navigation) return nullptr;
    const auto& views =
        right ? navigation->navigationBar()->rightItemViews() : navigation->navigationBar()->leftItemViews();
    return views.empty() ? nullptr : views.front();
  }

  // The top screen of the navigation controller presented over the shown one, as a T; null when
  // there is none.
  template <typename T>
  std::shared_ptr<T> presented() const {
    auto presenter = navigation ? std::static_pointer_cast<ui::ViewController>(navigation) : nullptr;
    auto shown =
        presenter ? std::dynamic_pointer_cast<ui::NavigationController>(presenter->presentedViewController()) : nullptr;
    return shown ? std::dynamic_pointer_cast<T>(shown->topViewController()) : nullptr;
  }

  // Drops the window and what it shows (and presents: the window list outlives the test), and runs
  // what that leaves on the main queue.
  void close() {
    if (window) ui::setRootViewController(window, nullptr);
    touches.reset();
    window.reset();
    navigation.reset();
    dispatch::main().runUntilIdle();
  }

  ui::WindowPtr window;
  std::shared_ptr<NavigationController> navigation;
  std::unique_ptr<ui::EventDispatcher> touches;
};

}  // namespace testsupport
