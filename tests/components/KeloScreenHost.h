#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "platform/dispatch/MainQueue.h"
#include "platform/ui/EventDispatcher.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Screen.h"
#include "platform/ui/Window.h"

// A framework screen as the app shows it: the root of a navigation controller in a window of the
// screen's size, touches delivered through an event dispatcher. Main thread; virtual clock.
class KeloScreenHost {
 public:
  ~KeloScreenHost() { close(); }

  void show(const ui::ViewControllerPtr& screen, graphics::Size size = ui::Screen::defaultSize) {
    ui::Screen::main().setSize(size);
    window = ui::Window::make({{0, 0}, size});
    navigation = ui::NavigationController::withRoot(screen);
    ui::setRootViewController(window, navigation);
    window->makeKeyAndVisible();
    settle();
    touches = std::make_unique<ui::EventDispatcher>(window);
  }

  void settle() {
    dispatch::main().runUntilIdle();
    if (window) window->layoutIfNeeded();
  }

  // Runs the clock past presentation and push animations.
  void settleAnimations() {
    dispatch::main().advance(1.0);
    settle();
  }

  void tap(const ui::ViewPtr& view) {
    ASSERT_TRUE(view);
    const auto bounds = view->bounds();
    touches->tap(view->convertPoint({bounds.size.width / 2, bounds.size.height / 2}, nullptr));
    settle();
  }

  void close() {
    if (window) ui::setRootViewController(window, nullptr);
    touches.reset();
    window.reset();
    navigation.reset();
    dispatch::main().runUntilIdle();
    ui::Screen::main().resetForTesting();
  }

  ui::WindowPtr window;
  std::shared_ptr<ui::NavigationController> navigation;
  std::unique_ptr<ui::EventDispatcher> touches;
};
