/*
 * Checks that the app's navigation controller answers rotation questions with the answers of its
 * top controller, and falls back to the platform's defaults when its stack is empty. The first
 * test pushes and pops screens with opposite answers and then asks through a window, where the
 * result shows in whether rotation succeeds.
 */
#include "app/Views/NavigationController.h"

#include <gtest/gtest.h>

#include <memory>

#include "platform/dispatch/MainQueue.h"
#include "platform/ui/ViewController.h"
#include "platform/ui/Window.h"
#include "tests/support/TestSupport.h"

namespace {

using ui::InterfaceOrientation;
using ui::InterfaceOrientationMask;

// Gives fixed rotation answers, so a test can tell which controller on the stack was asked.
class Screen : public ui::ViewController {
 public:
  Screen(InterfaceOrientationMask mask, bool autorotate) : mask_(mask), autorotate_(autorotate) {}
  InterfaceOrientationMask supportedInterfaceOrientations() const override { return mask_; }
  bool shouldAutorotate() const override { return autorotate_; }

 private:
  InterfaceOrientationMask mask_;
  bool autorotate_;
};

class NavigationControllerTest : public testsupport::AppTest {};

// The two screens differ in both mask and autorotate flag, so neither answer can come from the
// wrong one unnoticed.
TEST_F(NavigationControllerTest, RotationAnswersComeFromTheTopController) {
  auto portrait = std::make_shared<Screen>(InterfaceOrientationMask::portrait, false);
  auto landscape = std::make_shared<Screen>(InterfaceOrientationMask::landscape, true);
  auto navigation = NavigationController::withRoot(portrait);
  EXPECT_EQ(navigation->parentVC.lock(), nullptr);
  EXPECT_EQ(navigation->supportedInterfaceOrientations(), InterfaceOrientationMask::portrait);
  EXPECT_FALSE(navigation->shouldAutorotate());

  navigation->push(landscape, false);
  EXPECT_EQ(navigation->supportedInterfaceOrientations(), InterfaceOrientationMask::landscape);
  EXPECT_TRUE(navigation->shouldAutorotate());

  // The window asks its root, so the screen on top decides whether it turns.
  auto window = ui::Window::make({{0, 0}, {375, 667}});
  ui::setRootViewController(window, navigation);
  EXPECT_TRUE(ui::rotateWindow(window, InterfaceOrientation::landscapeLeft));
  navigation->pop(false);
  // Lets work queued by the pop finish before the window is asked again. The portrait screen is
  // then on top and refuses to autorotate, so the turn fails although portrait is in its mask.
  dispatch::main().runUntilIdle();
  EXPECT_FALSE(ui::rotateWindow(window, InterfaceOrientation::portrait));
  ui::setRootViewController(window, nullptr);
}

// Compares with a plain controller instead of fixed values, so the test holds whatever the
// platform defaults are.
TEST_F(NavigationControllerTest, WithoutATopControllerTheDefaultsAnswer) {
  NavigationController empty;
  ui::NavigationController plain;
  EXPECT_EQ(empty.supportedInterfaceOrientations(), plain.supportedInterfaceOrientations());
  EXPECT_EQ(empty.shouldAutorotate(), plain.shouldAutorotate());
}

}  // namespace
