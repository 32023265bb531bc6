/*
 * Drives a navigation controller in a window and checks the order of appearance events, the stack,
 * the bars and the area left for content. Screens and the delegate write into one shared log, so a
 * single list shows how their calls interleave. The main queue runs on a virtual clock: an
 * animated change first shows its halfway state, and settle then moves time past the transition to
 * reach the final one. Most tests begin with an installed controller whose own events have been
 * cleared. The last test covers the shared bar appearance and needs no window.
 */
#include "platform/ui/NavigationController.h"

#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/dispatch/MainQueue.h"
#include "platform/foundation/Log.h"
#include "platform/ui/BarButtonItem.h"
#include "platform/ui/NavigationItem.h"
#include "platform/ui/Window.h"

namespace {

using graphics::Rect;
using testing::ElementsAre;
using ui::BarButtonItem;
using ui::NavigationController;
using ui::ViewController;
using ui::ViewControllerPtr;

using Log = std::vector<std::string>;

// Notes its appearance events as "<name>.<event>", with the moving flags that hold during them.
class Screen : public ViewController {
 public:
  // The name doubles as the title, which lets the bar tests and the delegate's log entries
  // identify a screen.
  Screen(std::string name, Log& log) : name_(std::move(name)), log_(log) { setTitle(name_); }

  // A null parent means the controller has left its container.
  void didMove(ViewController* parent) override { note(parent ? "didMove" : "didMove(nil)"); }

 protected:
  // The suffix separates a screen that enters the stack from one that is merely uncovered by a
  // pop.
  void viewWillAppear(bool) override { note("willAppear" + std::string(isMovingToParent() ? " moving" : "")); }
  void viewDidAppear(bool) override { note("didAppear"); }
  // Likewise, the suffix marks a screen that leaves the stack, not one that another screen covers.
  void viewWillDisappear(bool) override { note("willDisappear" + std::string(isMovingFromParent() ? " moving" : "")); }
  void viewDidDisappear(bool) override { note("didDisappear"); }

 private:
  void note(const std::string& event) { log_.push_back(name_ + "." + event); }

  std::string name_;
  // Owned by the fixture and shared by the screens, so it has to outlive them.
  Log& log_;
};

// Writes into the same log as the screens, which makes the order between delegate calls and
// appearance events testable.
class Delegate : public ui::NavigationControllerDelegate {
 public:
  explicit Delegate(Log& log) : log_(log) {}
  void willShow(NavigationController&, ViewController& controller, bool) override {
    log_.push_back("willShow " + controller.title().value_or(""));
  }
  void didShow(NavigationController&, ViewController& controller, bool) override {
    log_.push_back("didShow " + controller.title().value_or(""));
  }

 private:
  Log& log_;
};

class NavigationControllerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dispatch::main().useVirtualClock();
    foundation::setLogHandler(
        [this](foundation::LogLevel, std::string_view, std::string_view line) { warnings_.emplace_back(line); });
    window_->setSafeAreaInsets({20, 0, 34, 0});
    // The window is visible before a root is set, so a controller sends its appearance events as
    // soon as it is installed.
    window_->makeKeyAndVisible();
  }
  void TearDown() override {
    // Taking the root away first lets the work this causes run in the drain below, while the
    // handler still exists.
    ui::setRootViewController(window_, nullptr);
    dispatch::main().runUntilIdle();
    foundation::setLogHandler(nullptr);
  }

  std::shared_ptr<Screen> screen(const std::string& name) { return std::make_shared<Screen>(name, log_); }
  // A navigation controller with root "A" as the window's root, its events forgotten.
  std::shared_ptr<NavigationController> installNavigation() {
    // Replaces root_ on every call, so a test that installs twice compares against the newer "A".
    root_ = screen("A");
    auto navigation = NavigationController::withRoot(root_);
    ui::setRootViewController(window_, navigation);
    // Work left over from the installation must finish before the log is cleared, or its events
    // would turn up in the test's own list.
    dispatch::main().runUntilIdle();
    log_.clear();
    return navigation;
  }
  void settle() {
    // The extra 0.05 carries the clock beyond the end of the transition, so the result does not
    // depend on what happens exactly at the boundary.
    dispatch::main().advance(ViewController::transitionDuration + 0.05);
    dispatch::main().runUntilIdle();
  }

  // Declared before the window and the root screen, so it is destroyed after them and their
  // reference to it stays valid.
  Log log_;
  std::vector<std::string> warnings_;
  ui::WindowPtr window_ = ui::Window::make({{0, 0}, {320, 568}});
  std::shared_ptr<Screen> root_;
};

TEST_F(NavigationControllerTest, PushAndPopSendEventsInThePlatformOrder) {
  // Both variants must end with the same events in the same order. Animation only delays the
  // second half.
  for (const bool animated : {true, false}) {
    SCOPED_TRACE(animated ? "animated" : "not animated");
    auto navigation = installNavigation();
    auto b = screen("B");

    navigation->push(b, animated);
    // The stack and the parent change at once, even when the slide has yet to run.
    EXPECT_EQ(b->parent(), navigation);
    EXPECT_EQ(navigation->topViewController(), b);
    if (animated) {
      // Halfway, only the "will" events have been sent. The "did" events and didMove wait for the
      // end of the slide.
      EXPECT_THAT(log_, ElementsAre("A.willDisappear", "B.willAppear moving"));
      EXPECT_EQ(root_->view()->superview(), navigation->view()) << "the old view stays during the slide";
      settle();
    }
    EXPECT_THAT(log_,
                ElementsAre("A.willDisappear", "B.willAppear moving", "A.didDisappear", "B.didAppear", "B.didMove"));
    // A is still in the stack, but a covered screen's view is taken out of the hierarchy.
    EXPECT_EQ(root_->view()->superview(), nullptr);
    EXPECT_EQ(b->view()->superview(), navigation->view());
    EXPECT_EQ(b->view()->frame(), navigation->contentFrame());

    log_.clear();
    // The popped controller is returned at once, although it is still a child while the slide
    // runs.
    EXPECT_EQ(navigation->pop(animated), b);
    if (animated) {
      EXPECT_THAT(log_, ElementsAre("B.willDisappear moving", "A.willAppear"));
      EXPECT_EQ(b->parent(), navigation) << "a child until the transition ends";
      settle();
    }
    EXPECT_THAT(
        log_, ElementsAre("B.willDisappear moving", "A.willAppear", "B.didDisappear", "A.didAppear", "B.didMove(nil)"));
    EXPECT_EQ(b->parent(), nullptr);
    EXPECT_EQ(b->navigationController(), nullptr);
    EXPECT_EQ(root_->view()->frame(), navigation->contentFrame());
    EXPECT_EQ(navigation->pop(animated), nullptr) << "the root stays";
    log_.clear();
  }
}

TEST_F(NavigationControllerTest, AStackChangedOffScreenSendsEventsWhenItAppears) {
  auto a = screen("A");
  auto b = screen("B");
  auto navigation = NavigationController::withRoot(a);
  // The animation flag has no effect without a window: didMove arrives straight away and no settle
  // is needed.
  navigation->push(b, true);
  EXPECT_THAT(log_, ElementsAre("A.didMove", "B.didMove"));
  // isViewLoaded asks without creating the view, so the check does not spoil what it measures.
  EXPECT_FALSE(a->isViewLoaded());

  log_.clear();
  ui::setRootViewController(window_, navigation);
  // B is already in the stack when it appears, so there is no "moving" suffix, and A is not told
  // anything.
  EXPECT_THAT(log_, ElementsAre("B.willAppear", "B.didAppear"));
  EXPECT_FALSE(a->isViewLoaded()) << "only the top view is made";
  EXPECT_EQ(a->navigationController(), navigation);
}

TEST_F(NavigationControllerTest, APushDuringASlideFinishesTheSlideFirst) {
  auto navigation = installNavigation();
  auto b = screen("B");
  auto c = screen("C");
  navigation->push(b, true);
  // Time has not moved since the first push, so that slide is cut short: B gets didAppear and
  // didMove before its willDisappear. One settle is then enough for the second slide.
  navigation->push(c, true);
  settle();
  EXPECT_THAT(log_,
              ElementsAre("A.willDisappear", "B.willAppear moving", "A.didDisappear", "B.didAppear", "B.didMove",
                          "B.willDisappear", "C.willAppear moving", "B.didDisappear", "C.didAppear", "C.didMove"));
  // A view left behind by the interrupted slide would show up as a fourth subview.
  EXPECT_EQ(navigation->view()->subviews().size(), 3u) << "content, bar and toolbar only";
}

TEST_F(NavigationControllerTest, StackOperationsReturnWhatLeft) {
  auto navigation = installNavigation();
  auto b = screen("B");
  auto c = screen("C");
  auto d = screen("D");
  navigation->push(b, false);
  navigation->push(c, false);
  navigation->push(d, false);

  // The controllers above the target come back in stack order, lowest first.
  EXPECT_THAT(navigation->popTo(b, false), ElementsAre(c, d));
  EXPECT_THAT(navigation->viewControllers(), ElementsAre(root_, b));
  // C has just left the stack, so it is no valid target: nothing is popped and a warning is
  // logged.
  EXPECT_TRUE(navigation->popTo(c, false).empty());
  EXPECT_FALSE(warnings_.empty());

  // A controller that was popped can be pushed again.
  navigation->push(c, false);
  EXPECT_THAT(navigation->popToRoot(false), ElementsAre(b, c));
  EXPECT_EQ(c->parent(), nullptr);

  // Pushing what is already there is refused.
  warnings_.clear();
  // A controller may be in the stack only once, so the stack stays as it was and one warning is
  // logged.
  navigation->push(root_, false);
  EXPECT_EQ(warnings_.size(), 1u);
  EXPECT_THAT(navigation->viewControllers(), ElementsAre(root_));

  // Replacing the stack: a new top comes in as a push, a known one as a pop.
  log_.clear();
  // B enters underneath C and is never seen, so it gets didMove but no appearance events.
  navigation->setViewControllers({root_, b, c}, false);
  EXPECT_THAT(log_, ElementsAre("A.willDisappear", "C.willAppear moving", "A.didDisappear", "C.didAppear", "B.didMove",
                                "C.didMove"));
  log_.clear();
  // The order is swapped and A is dropped. C stays in the stack below B, so its willDisappear has
  // no "moving", and the hidden A gets only didMove(nil).
  navigation->setViewControllers({c, b}, false);
  EXPECT_THAT(log_, ElementsAre("C.willDisappear", "B.willAppear", "C.didDisappear", "B.didAppear", "A.didMove(nil)"));
  EXPECT_EQ(root_->parent(), nullptr);
  // The bar's items follow the new stack from bottom to top.
  EXPECT_THAT(navigation->navigationBar()->items(), ElementsAre(c->navigationItem(), b->navigationItem()));
}

TEST_F(NavigationControllerTest, DelegateHearsEachNewTop) {
  auto navigation = installNavigation();
  auto delegate = std::make_shared<Delegate>(log_);
  navigation->setDelegate(delegate);
  auto b = screen("B");
  navigation->push(b, true);
  // The delegate hears of the new top before any screen gets its first event.
  EXPECT_THAT(log_, ElementsAre("willShow B", "A.willDisappear", "B.willAppear moving"));
  settle();
  // didShow closes the transition, after the screens' own didAppear and didMove.
  EXPECT_EQ(log_.back(), "didShow B");
}

TEST_F(NavigationControllerTest, BarShowsTheTopItem) {
  auto navigation = installNavigation();
  const auto& bar = navigation->navigationBar();
  EXPECT_EQ(bar->titleLabel()->text(), "A");
  EXPECT_TRUE(bar->backButton()->isHidden()) << "nothing to go back to";

  auto b = screen("B");
  navigation->push(b, false);
  EXPECT_EQ(bar->titleLabel()->text(), "B");
  EXPECT_FALSE(bar->backButton()->isHidden());
  EXPECT_EQ(bar->backButton()->currentTitle(), "A");

  // The item below decides what the back button says; the top item may hide it or replace it.
  root_->navigationItem()->setBackBarButtonItem(BarButtonItem::withTitle("Home"));
  // The button follows a change to the item without a push, pop or layout call in between.
  EXPECT_EQ(bar->backButton()->currentTitle(), "Home");
  b->navigationItem()->setHidesBackButton(true);
  EXPECT_TRUE(bar->backButton()->isHidden());
  b->navigationItem()->setHidesBackButton(false);
  int closes = 0;
  b->navigationItem()->setLeftBarButtonItem(
      BarButtonItem::withTitle("Close", ui::BarButtonItemStyle::plain, [&](const ui::BarButtonItemPtr&) { ++closes; }));
  // A left item takes the place of the back button even though hiding it is switched off again.
  EXPECT_TRUE(bar->backButton()->isHidden());
  ASSERT_EQ(bar->leftItemViews().size(), 1u);
  // The bar exposes plain views. The cast reaches the button so that a tap can be simulated, and
  // the assertion guards the call that follows.
  auto close = std::dynamic_pointer_cast<ui::Button>(bar->leftItemViews()[0]);
  ASSERT_NE(close, nullptr);
  close->sendActions(ui::ControlEvent::touchUpInside);
  EXPECT_EQ(closes, 1);
  // Gives the left side back to the back button, which is used at the end of the test.
  b->navigationItem()->setLeftBarButtonItem(nullptr);

  // Title changes show at once; a title view takes the title's place.
  b->setTitle("Renamed");
  EXPECT_EQ(bar->titleLabel()->text(), "Renamed");
  auto titleView = ui::View::make({{0, 0}, {100, 30}});
  b->navigationItem()->setTitleView(titleView);
  EXPECT_EQ(bar->shownTitleView(), titleView);
  EXPECT_TRUE(bar->titleLabel()->isHidden());

  // Right items from the right edge; disabled items do nothing.
  auto add = BarButtonItem::withSystemItem(ui::BarButtonSystemItem::add);
  auto edit = BarButtonItem::withSystemItem(ui::BarButtonSystemItem::edit);
  b->navigationItem()->setRightBarButtonItems({add, edit});
  // Item frames are read below, so the layout has to be brought up to date first.
  navigation->view()->layoutIfNeeded();
  ASSERT_EQ(bar->rightItemViews().size(), 2u);
  const Rect first = bar->rightItemViews()[0]->frame();
  const Rect second = bar->rightItemViews()[1]->frame();
  // The first item is the outermost one, 8 from the right edge: 320 - 8 = 312. The second lies to
  // its left with a gap.
  EXPECT_DOUBLE_EQ(first.origin.x + first.size.width, 320 - 8);
  EXPECT_LT(second.origin.x + second.size.width, first.origin.x);
  EXPECT_EQ(add->shownView(), bar->rightItemViews()[0]);
  // The title view stays at the middle of the bar, 320 / 2 = 160, although there are items on the
  // right side alone.
  EXPECT_NEAR(titleView->center().x, 160, 1e-9);

  // The back button pops, animated.
  bar->backButton()->sendActions(ui::ControlEvent::touchUpInside);
  settle();
  EXPECT_THAT(navigation->viewControllers(), ElementsAre(root_));
  EXPECT_EQ(bar->titleLabel()->text(), "A");
  EXPECT_TRUE(bar->backButton()->isHidden());
}

TEST_F(NavigationControllerTest, BarsDecideTheContentArea) {
  auto navigation = installNavigation();
  const auto& bar = navigation->navigationBar();
  navigation->view()->layoutIfNeeded();
  // The bar sits below the top inset of 20 and is 44 high, so its lower edge is at 64.
  EXPECT_EQ(bar->frame(), (Rect{{0, 20}, {320, 44}}));

  struct Case {
    const char* name;
    bool barHidden;
    bool barTranslucent;
    bool toolbarHidden;
    // The expected frame of the top screen's view, followed by the insets that view itself should
    // report.
    Rect content;
    double safeTop;
    double safeBottom;
  };
  // A bar that content runs under adds to the inset: 20 + 44 = 64 at the top, 34 + 44 = 78 at the
  // bottom. An opaque bar moves the frame instead, leaving 568 - 64 = 504 of height and a top
  // inset of 0. With the bar hidden, the window's 20 remains.
  const std::vector<Case> cases = {
      {"translucent bar: under it, kept clear through the safe area", false, true, true, {{0, 0}, {320, 568}}, 64, 34},
      {"opaque bar: below it", false, false, true, {{0, 64}, {320, 504}}, 0, 34},
      {"hidden bar: the whole view", true, false, true, {{0, 0}, {320, 568}}, 20, 34},
      {"opaque bar and translucent toolbar", false, false, false, {{0, 64}, {320, 504}}, 0, 78},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    // The same controller serves every row, so each row sets all of these flags and inherits none
    // from the one before.
    bar->setTranslucent(row.barTranslucent);
    navigation->toolbar()->setTranslucent(true);
    navigation->setToolbarHidden(row.toolbarHidden, false);
    navigation->setNavigationBarHidden(row.barHidden, false);
    navigation->view()->setNeedsLayout();
    navigation->view()->layoutIfNeeded();
    EXPECT_EQ(root_->view()->frame(), row.content);
    EXPECT_EQ(root_->view()->safeAreaInsets().top, row.safeTop);
    EXPECT_EQ(root_->view()->safeAreaInsets().bottom, row.safeBottom);
    EXPECT_EQ(bar->isHidden(), row.barHidden);
    EXPECT_EQ(navigation->toolbar()->isHidden(), row.toolbarHidden);
  }

  // Hiding animated: the bar slides up and is hidden at the end; the content follows.
  navigation->setNavigationBarHidden(false, false);
  // An opaque bar makes the hiding visible in the content frame, which has to go from 64 back to
  // 0.
  bar->setTranslucent(false);
  navigation->setNavigationBarHidden(true, true);
  EXPECT_FALSE(bar->isHidden());
  // The content already has its final frame while the bar is still sliding. The bar becomes hidden
  // only after the clock has passed barHideDuration.
  EXPECT_EQ(root_->view()->frame(), (Rect{{0, 0}, {320, 568}}));
  dispatch::main().advance(NavigationController::barHideDuration + 0.05);
  EXPECT_TRUE(bar->isHidden());
}

TEST_F(NavigationControllerTest, ToolbarShowsTheTopItemsAndSharesFlexibleSpace) {
  auto navigation = installNavigation();
  navigation->setToolbarHidden(false, false);
  auto play = BarButtonItem::withTitle("Play");
  auto fixed = BarButtonItem::fixedSpace(100);
  auto flexible = BarButtonItem::flexibleSpace();
  auto next = BarButtonItem::withTitle("Next");
  root_->setToolbarItems({fixed, play, flexible, next});
  const auto& toolbar = navigation->toolbar();
  navigation->view()->layoutIfNeeded();
  // The toolbar rests on the bottom inset: 568 - 34 - 44 = 490.
  EXPECT_EQ(toolbar->frame(), (Rect{{0, 568 - 34 - 44}, {320, 44}}));
  // Spaces have views too, so Play is at index 1 and Next at index 3.
  ASSERT_EQ(toolbar->itemViews().size(), 4u);
  const Rect playFrame = toolbar->itemViews()[1]->frame();
  const Rect nextFrame = toolbar->itemViews()[3]->frame();
  // After the margin of 8 and the fixed space of 100, Play starts at 108. Nothing extra is put
  // between neighbouring items.
  EXPECT_DOUBLE_EQ(playFrame.origin.x, 8 + 100);
  EXPECT_DOUBLE_EQ(nextFrame.origin.x + nextFrame.size.width, 320 - 8) << "the flexible space takes the rest";
  // The flexible view fills exactly the stretch from the end of Play to the start of Next.
  EXPECT_DOUBLE_EQ(toolbar->itemViews()[2]->frame().size.width,
                   nextFrame.origin.x - playFrame.origin.x - playFrame.size.width);

  // A pushed controller brings its own items.
  auto b = screen("B");
  navigation->push(b, false);
  // B has no toolbar items, so A's must not linger. They return with the pop.
  EXPECT_TRUE(toolbar->items().empty());
  navigation->pop(false);
  EXPECT_EQ(toolbar->items().size(), 4u);

  // Disabling an item disables its button.
  play->setEnabled(false);
  // The view is looked up again after the push and pop instead of relying on one fetched earlier.
  auto button = std::dynamic_pointer_cast<ui::Button>(toolbar->itemViews()[1]);
  ASSERT_NE(button, nullptr);
  EXPECT_FALSE(button->isEnabled());
}

TEST_F(NavigationControllerTest, VisibleControllerIsWhatItPresents) {
  auto navigation = installNavigation();
  EXPECT_EQ(navigation->visibleViewController(), root_);
  auto modal = screen("M");
  modal->setModalPresentationStyle(ui::ModalPresentationStyle::fullScreen);
  root_->present(modal, false);
  // The root screen presents the modal, yet the navigation controller around it reports the same
  // presented controller.
  EXPECT_EQ(navigation->presentedViewController(), modal);
  EXPECT_EQ(navigation->visibleViewController(), modal);
  // Presenting leaves the stack alone: the top is still the root, and only the visible controller
  // differs.
  EXPECT_EQ(navigation->topViewController(), root_);
}

}  // namespace

namespace {

TEST(NavigationBarAppearanceTest, NewBarsTakeTheAppearanceAndOlderOnesKeepTheirs) {
  // Made before the appearance changes, to show that a bar reads it on creation and does not
  // follow later changes.
  auto before = ui::NavigationBar::make();
  // The appearance is shared by the whole process, so the test starts from the default values.
  ui::NavigationBar::appearance() = {};
  ui::NavigationBar::appearance().translucent = false;
  ui::NavigationBar::appearance().barTintColor = graphics::Color{0.1, 0.2, 0.3, 1};
  auto after = ui::NavigationBar::make();
  EXPECT_FALSE(after->isTranslucent());
  EXPECT_EQ(after->barTintColor(), (graphics::Color{0.1, 0.2, 0.3, 1}));
  EXPECT_TRUE(before->isTranslucent());
  EXPECT_FALSE(before->barTintColor().has_value());
  // Resets the shared values so that bars made by later tests do not inherit them. The checks
  // above do not abort the test on failure, so this line is still reached.
  ui::NavigationBar::appearance() = {};
}

}  // namespace
