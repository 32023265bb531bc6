/*
 * Opens a MediaSplitViewController in a window of a chosen size and checks the width of its
 * primary column, how its columns collapse and come back, and where its display mode button lands.
 * Most tests go through open(), which builds the screen, the window and both columns; they then
 * resize, swipe or swap the detail and read back frames and controller lists. A change shows in
 * the views once settle() has drained the main queue and laid out the window, so it runs between a
 * change and the checks. Screen and storyboard state is shared by the process and reset in
 * teardown.
 */
#include "app/browse/MediaSplitViewController.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "app/browse/MainStoryboard.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/ui/EventDispatcher.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Screen.h"
#include "platform/ui/Storyboard.h"
#include "platform/ui/Window.h"
#include "tests/support/TestSupport.h"

namespace {

using graphics::Size;
using ui::SplitDisplayMode;

// The shorter side gives 768 / 2.4 = 320, which is also the widest column the tests expect: a
// shorter side of 1024 would give 426.7 and still yields 320.
constexpr Size kTablet{1024, 768};

class MediaSplitViewTest : public testsupport::AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    registerMainStoryboard();
  }

  // The touch dispatcher is built on the window and goes first. The root is detached before the
  // queue is drained, so work left by the detaching still runs while window and split view exist.
  // window_ is null in a test that never calls open().
  void TearDown() override {
    touches_.reset();
    if (window_) ui::setRootViewController(window_, nullptr);
    dispatch::main().runUntilIdle();
    window_.reset();
    split_.reset();
    ui::Storyboard::removeAllForTesting();
    ui::Screen::main().resetForTesting();
    AppTest::TearDown();
  }

  // As the home screen makes it: from the storyboard, its own delegate, a navigation controller
  // in the primary column; here with a plain detail beside it, as the window's root.
  void open(Size size) {
    // The screen gets its size before the window and split view are made, because the column width
    // is worked out when the split view's view loads. Mode, delegate and columns are set before
    // the split view becomes the root, so the first layout already has them.
    ui::Screen::main().setSize(size);
    window_ = ui::Window::make({{0, 0}, size});
    window_->makeKeyAndVisible();
    split_ = ui::Storyboard::named("Main")->instantiateViewController<MediaSplitViewController>(
        MediaSplitViewController::sceneIdentifier);
    ASSERT_TRUE(split_);
    library_ = ui::ViewController::make();
    primary_ = ui::NavigationController::withRoot(library_);
    secondary_ = ui::ViewController::make();
    split_->setPreferredDisplayMode(SplitDisplayMode::primaryOverlay);
    split_->setDelegate(split_);
    split_->setViewControllers({primary_, secondary_});
    ui::setRootViewController(window_, split_);
    settle();
    touches_ = std::make_unique<ui::EventDispatcher>(window_);
  }

  // The queue runs first because queued work may change what the layout pass then has to place.
  void settle() {
    dispatch::main().runUntilIdle();
    window_->layoutIfNeeded();
  }

  ui::WindowPtr window_;
  std::shared_ptr<MediaSplitViewController> split_;
  // Root of the primary column, kept so that a test can tell whether expanding leaves it on top
  // again.
  ui::ViewControllerPtr library_;
  std::shared_ptr<ui::NavigationController> primary_;
  ui::ViewControllerPtr secondary_;
  std::unique_ptr<ui::EventDispatcher> touches_;
};

// The width is the shorter side divided by 2.4, at most 320: 744 gives 310 and 375 gives 156.25.
// Minimum and maximum are equal, which pins the column to that one width.
TEST_F(MediaSplitViewTest, PrimaryColumnWidthIsFixedFromTheShorterSideWhenTheViewLoads) {
  struct Case {
    const char* name;
    Size size;
    double width;
  };
  const Case cases[] = {
      {"tablet", kTablet, 320},
      {"large tablet", {1366, 1024}, 320},
      {"small tablet", {744, 1133}, 310},
      {"phone", {375, 667}, 375 / 2.4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    open(c.size);
    EXPECT_FALSE(split_->presentsWithGesture());
    EXPECT_NEAR(split_->minimumPrimaryColumnWidth(), c.width, 1e-9);
    EXPECT_NEAR(split_->maximumPrimaryColumnWidth(), c.width, 1e-9);
    // Each size is shown as opened and then with its sides swapped. The limits must stay as they
    // were at loading. Once collapsed, the primary column fills the window instead of keeping its
    // own width.
    for (const Size shown : {c.size, Size{c.size.height, c.size.width}}) {
      ui::resizeWindow(window_, shown);
      settle();
      EXPECT_NEAR(split_->minimumPrimaryColumnWidth(), c.width, 1e-9) << "turning keeps the width";
      const bool collapsed = shown.width <= ui::SplitViewController::compactWidthLimit;
      ASSERT_EQ(split_->isCollapsed(), collapsed);
      const double expected = collapsed ? shown.width : c.width;
      EXPECT_NEAR(primary_->view()->frame().size.width, expected, 1e-9) << shown.width << " x " << shown.height;
    }
    // Takes the split view out of the old window before the next open() replaces both.
    ui::setRootViewController(window_, nullptr);
    settle();
  }
}

// A window launched at a tablet's size keeps the tablet's split view when the user makes it
// narrow; a split view opened there gets a column as wide as a phone's screen allows, not a
// fraction of the narrow side that cuts every title.
TEST_F(MediaSplitViewTest, InATabletWindowMadeNarrowTheColumnTakesThePhonesWidth) {
  struct Case {
    double width;
    double column;
  };
  // Windows of 560 and 400 get 320 rather than 233.3 and 166.7, and one of 300 gives the column
  // all its width. At 701 the fraction applies again, 701 / 2.4 = 292.1, as 701 is still shorter
  // than the height of 768.
  const Case cases[] = {{560, 320}, {400, 320}, {300, 300}, {701, 701 / 2.4}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.width);
    ui::Screen::main().setSize(kTablet);
    // The idiom is fixed while the screen has the tablet's size, because open() then sets the
    // screen to the narrow size.
    ui::Screen::main().fixIdiom();
    open({c.width, kTablet.height});
    EXPECT_FALSE(split_->isCollapsed());
    EXPECT_NEAR(split_->minimumPrimaryColumnWidth(), c.column, 1e-9);
    EXPECT_NEAR(primary_->view()->frame().size.width, c.column, 1e-9);
    ui::setRootViewController(window_, nullptr);
    settle();
  }
}

TEST_F(MediaSplitViewTest, AViewLoadedBeforeItIsSizedTakesTheScreensWidth) {
  ui::Screen::main().setSize(kTablet);
  auto split = ui::Storyboard::named("Main")->instantiateViewController<MediaSplitViewController>(
      MediaSplitViewController::sceneIdentifier);
  ASSERT_TRUE(split);
  // Calling view() loads the view outside a window, so its bounds are still empty and the width
  // has to come from the screen: 768 / 2.4 = 320.
  ASSERT_EQ(split->view()->bounds().size.width, 0);
  EXPECT_NEAR(split->minimumPrimaryColumnWidth(), 320, 1e-9) << "never a column of no width";
  EXPECT_NEAR(split->maximumPrimaryColumnWidth(), 320, 1e-9);
}

TEST_F(MediaSplitViewTest, ASwipeFromTheEdgeLeavesAHiddenPrimaryColumnHiddenTheButtonShowsIt) {
  open(kTablet);
  split_->setPreferredDisplayMode(SplitDisplayMode::primaryHidden);
  settle();
  ASSERT_EQ(split_->displayMode(), SplitDisplayMode::primaryHidden);
  // The finger lands one point from the left edge at half height and travels to 500, well past the
  // 320 of the column. The clock then moves on a second, so a reveal that was merely animating
  // would be seen too.
  const int finger = touches_->touchDown({1, 384});
  for (double x : {40.0, 150.0, 300.0, 500.0}) touches_->touchMove(finger, {x, 384});
  touches_->touchUp(finger, {500, 384});
  dispatch::main().advance(1.0);
  settle();
  EXPECT_EQ(split_->displayMode(), SplitDisplayMode::primaryHidden);
  EXPECT_NEAR(primary_->view()->frame().origin.x, -320, 1e-9);

  // The same hidden column must still open through the button. Its origin goes from -320, one
  // column width off the left edge, to 0.
  split_->displayModeButtonItem()->sendAction();
  dispatch::main().advance(1.0);
  settle();
  EXPECT_NE(split_->displayMode(), SplitDisplayMode::primaryHidden);
  EXPECT_NEAR(primary_->view()->frame().origin.x, 0, 1e-9);
}

TEST_F(MediaSplitViewTest, AShownNavigationControllerGetsTheDisplayModeButtonOnItsBar) {
  open(kTablet);
  const auto& button = split_->displayModeButtonItem();
  for (bool wrapped : {true, false}) {
    SCOPED_TRACE(wrapped ? "navigation controller" : "plain screen");
    auto preview = ui::ViewController::make();
    std::shared_ptr<ui::NavigationController> navigation;
    ui::ViewControllerPtr shown = preview;
    if (wrapped) shown = navigation = ui::NavigationController::withRoot(preview);
    split_->showDetailViewController(shown);
    settle();
    EXPECT_EQ(split_->viewControllers().back(), shown) << "the split view shows it its usual way";
    EXPECT_EQ(preview->navigationItem()->leftBarButtonItem(), wrapped ? button : nullptr);
    if (wrapped) {
      // Having the button on the navigation item is not enough: its view must sit inside this
      // controller's bar and inside the window.
      auto drawn = button->shownView();
      ASSERT_TRUE(drawn);
      EXPECT_TRUE(drawn->isDescendantOf(navigation->navigationBar().get()));
      EXPECT_TRUE(drawn->isDescendantOf(window_.get()));
    }
  }
}

TEST_F(MediaSplitViewTest, NarrowingCollapsesTheDetailOntoThePrimaryColumnAndBack) {
  open(kTablet);
  // A tablet's split view keeps both columns in a narrow window; the detail stays where it was.
  ui::resizeWindow(window_, {600, 800});
  settle();
  ASSERT_FALSE(split_->isCollapsed());
  EXPECT_EQ(split_->viewControllers(), (std::vector<ui::ViewControllerPtr>{primary_, secondary_}));
  EXPECT_TRUE(secondary_->view()->isDescendantOf(window_.get()));
  // The detail has the full 600 of the window, so the overlaid primary column takes no width from
  // it.
  EXPECT_EQ(secondary_->view()->frame().size.width, 600);
  ui::resizeWindow(window_, kTablet);
  settle();

  // A phone's collapses.
  foundation::DeviceInfo::setIdiom(foundation::UserInterfaceIdiom::phone);
  // The window has the same size as in the first half; the idiom alone makes the split view
  // collapse now.
  ui::resizeWindow(window_, {600, 800});
  settle();
  ASSERT_TRUE(split_->isCollapsed());
  EXPECT_EQ(primary_->topViewController(), secondary_);
  ui::resizeWindow(window_, kTablet);
  settle();
  EXPECT_FALSE(split_->isCollapsed());
  // Expanding must take the detail off the primary's stack again and put it back as the second
  // column, with the library screen on top of the first.
  EXPECT_EQ(split_->viewControllers(), (std::vector<ui::ViewControllerPtr>{primary_, secondary_}));
  EXPECT_EQ(primary_->topViewController(), library_);
}

}  // namespace
