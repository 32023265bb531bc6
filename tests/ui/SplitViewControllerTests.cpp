/*
 * Checks how a split view places, hides, collapses and restores its two columns. The fixture puts
 * a split with a logging primary and secondary into a window; a test then resizes the window, sets
 * a mode, or sends a click or a key, and reads back frames, display mode, the controllers' event
 * log and what the delegate was told. Layout is forced after a resize, and time moves when a test
 * advances the virtual clock, so slides can be checked midway. A test calls show first if it needs
 * the split on screen.
 */
#include "platform/ui/SplitViewController.h"

#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/dispatch/MainQueue.h"
#include "platform/ui/Control.h"
#include "platform/ui/EventDispatcher.h"
#include "platform/ui/KeyboardCommands.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Window.h"
#include "tests/ui/ControllerEventLog.h"

namespace {

using graphics::Rect;
using graphics::Size;
using testing::ElementsAre;
using ui::SplitDisplayMode;
using ui::SplitViewController;
using ui::ViewControllerPtr;
using uitest::appearanceEvents;
using uitest::EventLog;
using uitest::LoggingController;

// Records what the split reports and answers its questions with the two flags, which a test can
// switch at any point. With both false, as they start, the split does its own default work.
class Delegate : public ui::SplitViewControllerDelegate {
 public:
  void splitViewControllerWillChangeToDisplayMode(SplitViewController& split, SplitDisplayMode mode) override {
    modes.push_back(mode);
    // Asks the split for its mode during the call, which proves that the call comes before the
    // change and not after it.
    modeBefore.push_back(split.displayMode());
  }
  bool splitViewControllerShowDetail(SplitViewController&, const ViewControllerPtr&) override { return takeDetail; }
  bool splitViewControllerCollapseSecondary(SplitViewController&, const ViewControllerPtr& secondary,
                                            const ViewControllerPtr& primary) override {
    collapsed.push_back({secondary, primary});
    return takeSecondary;
  }

  bool takeDetail = false;
  bool takeSecondary = false;
  std::vector<SplitDisplayMode> modes;
  std::vector<SplitDisplayMode> modeBefore;
  std::vector<std::pair<ViewControllerPtr, ViewControllerPtr>> collapsed;
};

class SplitViewControllerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dispatch::main().useVirtualClock();
    window_->makeKeyAndVisible();
    split_->setViewControllers({primary_, secondary_});
    split_->setDelegate(delegate_);
  }
  // Takes the split off the window first, then runs the queued work while the fixture's
  // controllers and log still exist.
  void TearDown() override {
    ui::setRootViewController(window_, nullptr);
    dispatch::main().runUntilIdle();
  }
  // Sets the size before the split becomes the root, so the first layout already has the final
  // width. Clearing the log drops the events of the first appearance; the delegate's records are
  // kept, so a test that reads them may have to clear them itself.
  void show(Size size) {
    ui::resizeWindow(window_, size);
    ui::setRootViewController(window_, split_);
    window_->layoutIfNeeded();
    log_.clear();
  }
  // Unlike show, keeps the log, so the events a collapse or a separation causes can be checked
  // afterwards.
  void resize(Size size) {
    ui::resizeWindow(window_, size);
    window_->layoutIfNeeded();
  }

  // Declared before the controllers that write to it, so it is built before them and destroyed
  // after them.
  EventLog log_;
  ui::WindowPtr window_ = ui::Window::make({{0, 0}, {1024, 768}});
  std::shared_ptr<SplitViewController> split_ = std::make_shared<SplitViewController>();
  std::shared_ptr<LoggingController> primary_ = std::make_shared<LoggingController>("P", log_);
  std::shared_ptr<LoggingController> secondary_ = std::make_shared<LoggingController>("S", log_);
  std::shared_ptr<Delegate> delegate_ = std::make_shared<Delegate>();
};

TEST_F(SplitViewControllerTest, DisplayModesPlaceTheColumns) {
  struct Case {
    const char* name;
    SplitDisplayMode preferred;
    Size size;
    SplitDisplayMode expected;
    Rect primary;
    Rect secondary;
    bool primaryShown;
  };
  // The column is 320 wide here. Beside it the secondary gets the rest, 1024 - 320 = 704 or 768 -
  // 320 = 448; under an overlay or with the column hidden it gets the full width. A hidden column
  // keeps its size and waits at x = -320, just off the left edge.
  const std::vector<Case> cases = {
      {"automatic in landscape",
       SplitDisplayMode::automatic,
       {1024, 768},
       SplitDisplayMode::allVisible,
       {{0, 0}, {320, 768}},
       {{320, 0}, {704, 768}},
       true},
      {"automatic in portrait",
       SplitDisplayMode::automatic,
       {768, 1024},
       SplitDisplayMode::primaryHidden,
       {{-320, 0}, {320, 1024}},
       {{0, 0}, {768, 1024}},
       false},
      {"primary hidden",
       SplitDisplayMode::primaryHidden,
       {1024, 768},
       SplitDisplayMode::primaryHidden,
       {{-320, 0}, {320, 768}},
       {{0, 0}, {1024, 768}},
       false},
      {"all visible in portrait",
       SplitDisplayMode::allVisible,
       {768, 1024},
       SplitDisplayMode::allVisible,
       {{0, 0}, {320, 1024}},
       {{320, 0}, {448, 1024}},
       true},
      {"primary overlay",
       SplitDisplayMode::primaryOverlay,
       {1024, 768},
       SplitDisplayMode::primaryOverlay,
       {{0, 0}, {320, 768}},
       {{0, 0}, {1024, 768}},
       true},
  };
  // Shown once for the whole table, so a case starts from the mode and size the one before it
  // left, and the changes between modes are tested as well.
  show({1024, 768});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    resize(c.size);
    split_->setPreferredDisplayMode(c.preferred);
    window_->layoutIfNeeded();
    EXPECT_EQ(split_->displayMode(), c.expected);
    EXPECT_EQ(static_cast<int>(split_->displayMode()), static_cast<int>(c.expected));
    EXPECT_FALSE(split_->isCollapsed());
    EXPECT_EQ(primary_->view()->frame(), c.primary);
    EXPECT_EQ(secondary_->view()->frame(), c.secondary);
    EXPECT_EQ(primary_->isShown(), c.primaryShown);
    EXPECT_TRUE(secondary_->isShown());
    EXPECT_EQ(split_->view()->subviews().back(), primary_->view()) << "the primary column lies on top";
  }
  // Pins the number behind the name, so adding or moving a mode ahead of this one fails here.
  EXPECT_EQ(static_cast<int>(SplitDisplayMode::primaryOverlay), 3);
}

TEST_F(SplitViewControllerTest, PrimaryColumnWidthFollowsFractionAndLimits) {
  constexpr double automatic = SplitViewController::automaticDimension;
  struct Case {
    const char* name;
    double fraction;
    double minimum;
    double maximum;
    Size size;
    double expected;
  };
  // The fraction is applied first and then limited: 0.5 * 1024 = 512 is cut to 400 by the maximum,
  // and 0.1 * 1024 = 102.4 is lifted to 200 by the minimum. Last comes the view's own width, which
  // cuts 1.2 * 1024 = 1228.8 to 1024. An automatic limit does not restrict anything.
  const std::vector<Case> cases = {
      {"the standard width", automatic, automatic, automatic, {1024, 768}, 320},
      {"a fraction of the width", 0.5, automatic, automatic, {1024, 768}, 512},
      {"the maximum caps the fraction", 0.5, automatic, 400, {1024, 768}, 400},
      {"the minimum lifts the fraction", 0.1, 200, automatic, {1024, 768}, 200},
      {"equal limits fix the width", automatic, 310, 310, {744, 1133}, 310},
      {"never wider than the view", 1.2, automatic, automatic, {1024, 768}, 1024},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new split without window or controllers is enough, since the width follows from the view's
    // frame and the settings.
    auto split = std::make_shared<SplitViewController>();
    split->view()->setFrame({{0, 0}, c.size});
    split->setPreferredPrimaryColumnWidthFraction(c.fraction);
    split->setMinimumPrimaryColumnWidth(c.minimum);
    split->setMaximumPrimaryColumnWidth(c.maximum);
    EXPECT_DOUBLE_EQ(split->primaryColumnWidth(), c.expected);
  }
}

TEST_F(SplitViewControllerTest, TheDisplayModeButtonTogglesThePrimaryColumn) {
  split_->setPreferredDisplayMode(SplitDisplayMode::primaryOverlay);
  show({1024, 768});
  // Drops mode changes reported while the split was set up and shown, so the lists below hold the
  // button's changes alone.
  delegate_->modes.clear();
  delegate_->modeBefore.clear();
  const auto& button = split_->displayModeButtonItem();
  EXPECT_EQ(button->title(), "P");

  button->sendAction();
  EXPECT_THAT(delegate_->modes, ElementsAre(SplitDisplayMode::primaryHidden));
  EXPECT_THAT(delegate_->modeBefore, ElementsAre(SplitDisplayMode::primaryOverlay)) << "told before the change";
  EXPECT_EQ(split_->displayMode(), SplitDisplayMode::primaryHidden);
  EXPECT_EQ(split_->preferredDisplayMode(), SplitDisplayMode::primaryHidden);
  // Both events are expected before the clock has moved: the controller counts as gone at once,
  // while its view still slides out.
  EXPECT_THAT(log_, ElementsAre("P.willDisappear", "P.didDisappear"));
  dispatch::main().advance(ui::ViewController::transitionDuration / 2);
  const double midway = primary_->view()->presentation().frame.origin.x;
  EXPECT_LT(midway, 0);
  EXPECT_GT(midway, -320) << "the column slides out";
  dispatch::main().advance(ui::ViewController::transitionDuration);
  EXPECT_EQ(primary_->view()->presentation().frame.origin.x, -320);

  log_.clear();
  button->sendAction();
  EXPECT_EQ(split_->displayMode(), SplitDisplayMode::primaryOverlay) << "back to the mode that last showed it";
  EXPECT_THAT(log_, ElementsAre("P.willAppear", "P.didAppear"));
  EXPECT_THAT(delegate_->modes, ElementsAre(SplitDisplayMode::primaryHidden, SplitDisplayMode::primaryOverlay));
}

// With a navigation controller as primary and a delegate that declines, a collapse pushes the
// secondary onto the navigation stack. Widening the view must take it off again and make the split
// its parent, with the stack back to the list alone.
TEST_F(SplitViewControllerTest, ANarrowViewCollapsesOntoANavigationPrimaryAndSeparatesAgain) {
  auto list = std::make_shared<LoggingController>("L", log_);
  auto navigation = ui::NavigationController::withRoot(list);
  split_->setViewControllers({navigation, secondary_});
  show({1024, 768});
  ASSERT_TRUE(secondary_->isShown());

  resize({600, 800});
  EXPECT_TRUE(split_->isCollapsed());
  ASSERT_EQ(delegate_->collapsed.size(), 1u);
  EXPECT_EQ(delegate_->collapsed[0].first, secondary_);
  EXPECT_EQ(delegate_->collapsed[0].second, navigation);
  EXPECT_THAT(split_->viewControllers(), ElementsAre(navigation));
  EXPECT_THAT(navigation->viewControllers(), ElementsAre(list, secondary_)) << "pushed onto the primary";
  EXPECT_EQ(navigation->view()->frame(), (Rect{{0, 0}, {600, 800}}));
  EXPECT_TRUE(secondary_->isShown());
  EXPECT_FALSE(list->isShown());

  resize({1024, 768});
  EXPECT_FALSE(split_->isCollapsed());
  EXPECT_THAT(split_->viewControllers(), ElementsAre(navigation, secondary_));
  EXPECT_THAT(navigation->viewControllers(), ElementsAre(list));
  EXPECT_EQ(secondary_->parent(), split_);
  EXPECT_EQ(secondary_->view()->frame(), (Rect{{320, 0}, {704, 768}}));
  EXPECT_TRUE(secondary_->isShown());
  EXPECT_TRUE(list->isShown());
}

TEST_F(SplitViewControllerTest, ADelegateThatTakesTheSecondaryLeavesItOffScreen) {
  delegate_->takeSecondary = true;
  show({1024, 768});
  resize({375, 667});
  EXPECT_TRUE(split_->isCollapsed());
  EXPECT_THAT(split_->viewControllers(), ElementsAre(primary_));
  EXPECT_EQ(secondary_->view()->superview(), nullptr);
  EXPECT_EQ(primary_->view()->frame(), (Rect{{0, 0}, {375, 667}}));
  // Compares appearance events alone, so the order of parent changes during a collapse is not
  // fixed here.
  EXPECT_THAT(appearanceEvents(log_), ElementsAre("S.willDisappear", "S.didDisappear"));

  log_.clear();
  resize({1024, 768});
  // The delegate took the secondary but put it nowhere, so the split itself must still remember it
  // to bring it back once there is room.
  EXPECT_THAT(split_->viewControllers(), ElementsAre(primary_, secondary_));
  EXPECT_THAT(appearanceEvents(log_), ElementsAre("S.willAppear", "S.didAppear"));
}

TEST_F(SplitViewControllerTest, ShowDetailReplacesTheSecondaryUnlessTheDelegateShowsIt) {
  split_->setPreferredDisplayMode(SplitDisplayMode::allVisible);
  show({1024, 768});
  auto detail = std::make_shared<LoggingController>("D", log_);

  delegate_->takeDetail = true;
  split_->showDetailViewController(detail);
  EXPECT_THAT(split_->viewControllers(), ElementsAre(primary_, secondary_));
  EXPECT_TRUE(log_.empty());

  delegate_->takeDetail = false;
  split_->showDetailViewController(detail);
  EXPECT_THAT(split_->viewControllers(), ElementsAre(primary_, detail));
  // The old controller leaves completely before the new one enters. Its parent change encloses its
  // disappearance, from willMove(nil) to didMove(nil), while the new one has its parent before it
  // starts to appear.
  EXPECT_THAT(log_, ElementsAre("S.willMove(nil)", "S.willDisappear", "S.didDisappear", "S.didMove(nil)", "D.willMove",
                                "D.didMove", "D.willAppear", "D.didAppear"));
  EXPECT_EQ(secondary_->parent(), nullptr);
  EXPECT_EQ(detail->view()->frame(), (Rect{{320, 0}, {704, 768}}));
}

// A column laid over the secondary is the user's to hide: a click beside it hides it and goes no
// further (the secondary's control under the click does not take it), a click in it leaves it.
// Beside the secondary, or hidden, the column takes nothing of the secondary's clicks. An
// expanded column draws nothing outside itself.
TEST_F(SplitViewControllerTest, AClickBesideAnOverlaidColumnHidesItAndGoesNoFurther) {
  struct Case {
    const char* name;
    SplitDisplayMode mode;
    graphics::Point click;
    SplitDisplayMode after;
    int secondaryClicks;
  };
  // The column covers x from 0 to 320, so 600 is beside it and 100 is in it. The click at 100 must
  // not reach the secondary either, although an overlaid column has the secondary's full-width
  // view beneath it.
  const std::vector<Case> cases = {
      {"beside the overlaid column", SplitDisplayMode::primaryOverlay, {600, 400}, SplitDisplayMode::primaryHidden, 0},
      {"in the overlaid column", SplitDisplayMode::primaryOverlay, {100, 400}, SplitDisplayMode::primaryOverlay, 0},
      {"beside a column shown beside it", SplitDisplayMode::allVisible, {600, 400}, SplitDisplayMode::allVisible, 1},
      {"with the column hidden", SplitDisplayMode::primaryHidden, {600, 400}, SplitDisplayMode::primaryHidden, 1},
  };
  show({1024, 768});
  auto button = std::make_shared<ui::Control>(Rect{{0, 0}, {1024, 768}});
  // Lets the control grow and shrink with the secondary's view, which is 704 or 1024 wide
  // depending on the mode, so a click that gets through to the secondary meets it.
  button->setAutoresizingMask(ui::AutoresizingMask::flexibleWidth | ui::AutoresizingMask::flexibleHeight);
  int clicks = 0;
  button->addTarget(this, ui::ControlEvent::touchUpInside, [&clicks] { ++clicks; });
  secondary_->view()->addSubview(button);
  ui::EventDispatcher touches(window_);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    split_->setPreferredDisplayMode(c.mode);
    window_->layoutIfNeeded();
    // Lets a slide from the mode change finish, so the tap meets the columns at their final
    // places.
    dispatch::main().advance(1.0);
    clicks = 0;
    touches.tap(c.click);
    dispatch::main().advance(1.0);
    window_->layoutIfNeeded();
    EXPECT_EQ(split_->displayMode(), c.after);
    EXPECT_EQ(clicks, c.secondaryClicks) << "the secondary's control under the click";
    EXPECT_TRUE(primary_->view()->clipsToBounds()) << "the column's drop-downs draw outside it";
  }
  // The button brings the column back over the secondary; a click beside it hides it again.
  split_->setPreferredDisplayMode(SplitDisplayMode::primaryOverlay);
  window_->layoutIfNeeded();
  split_->displayModeButtonItem()->sendAction();
  dispatch::main().advance(1.0);
  // An assertion that ends the test, because the steps after it make sense only if the button
  // really hid the column.
  ASSERT_EQ(split_->displayMode(), SplitDisplayMode::primaryHidden);
  split_->displayModeButtonItem()->sendAction();
  dispatch::main().advance(1.0);
  ASSERT_EQ(split_->displayMode(), SplitDisplayMode::primaryOverlay);
  clicks = 0;
  touches.tap({900, 100});
  dispatch::main().advance(1.0);
  EXPECT_EQ(split_->displayMode(), SplitDisplayMode::primaryHidden);
  EXPECT_EQ(clicks, 0);
}

// Escape hides an overlaid column before anything of the secondary under it hears the key (a
// pop-up open there stays for the next press); the column's own drop-down goes first.
TEST_F(SplitViewControllerTest, EscapeHidesAnOverlaidColumnBeforeTheSecondaryHearsIt) {
  split_->setPreferredDisplayMode(SplitDisplayMode::primaryOverlay);
  show({1024, 768});
  int secondaryEscapes = 0;
  auto popUp = ui::View::make({{600, 300}, {200, 100}});
  popUp->setEscapeAction([&secondaryEscapes] { ++secondaryEscapes; });
  secondary_->view()->addSubview(popUp);
  int columnEscapes = 0;
  auto dropDown = ui::View::make({{0, 60}, {320, 200}});
  // Removes the drop-down when it handles the key, so the next press finds the column itself. The
  // pointer is captured by reference: a copy would make the view own itself through its action,
  // while the local keeps it alive during the removal.
  dropDown->setEscapeAction([&columnEscapes, &dropDown] {
    ++columnEscapes;
    dropDown->removeFromSuperview();
  });
  primary_->view()->addSubview(dropDown);

  EXPECT_TRUE(ui::keyboard::escape());
  EXPECT_EQ(columnEscapes, 1) << "the column's drop-down goes first";
  EXPECT_EQ(split_->displayMode(), SplitDisplayMode::primaryOverlay);
  EXPECT_TRUE(ui::keyboard::escape());
  EXPECT_EQ(split_->displayMode(), SplitDisplayMode::primaryHidden) << "then the column";
  EXPECT_EQ(secondaryEscapes, 0) << "the secondary heard the key meant for the column";
  // Lets the column finish sliding out before the third press, which must then reach the pop-up in
  // the secondary.
  dispatch::main().advance(1.0);
  EXPECT_TRUE(ui::keyboard::escape());
  EXPECT_EQ(secondaryEscapes, 1) << "with the column hidden the secondary's pop-up hears it";
}

}  // namespace
