// A double-click acts once: the second click lands on nothing when the first opened or revealed a
// screen (judged by the window system's stamps), and keeps its own meaning (a double tap) where
// nothing changed. Multi-taps are counted press to press, on one clock: the window system's stamps
// when the presses have them.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/dispatch/MainQueue.h"
#include "platform/ui/Button.h"
#include "platform/ui/EventClock.h"
#include "platform/ui/EventDispatcher.h"
#include "platform/ui/EventTime.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/PopoverMenu.h"
#include "platform/ui/Screen.h"
#include "platform/ui/TapGestureRecognizer.h"
#include "platform/ui/ViewController.h"
#include "platform/ui/Window.h"

namespace {

using graphics::Point;

constexpr graphics::Size kWindowSize{375, 667};
// Every screen's button sits here, so that a second click lands on the next screen's.
constexpr graphics::Rect kButtonFrame{{100, 300}, {175, 60}};
constexpr Point kOnTheButton{150, 320};
// Between the two clicks of a quick double-click.
constexpr double kQuickGap = 0.15;
// Where the window system's clock stands when the main queue's reads zero.
constexpr double kStampClock = 5000;

// A screen with one button, which counts its clicks and then does what the row asks.
class ButtonScreen : public ui::ViewController {
 public:
  std::function<void()> action;
  int clicks = 0;

 protected:
  void viewDidLoad() override {
    auto button = ui::Button::make(ui::ButtonType::custom, kButtonFrame);
    button->addTarget(this, ui::ControlEvent::touchUpInside, [this] {
      ++clicks;
      if (action) action();
    });
    view()->addSubview(button);
  }
};

// Records the tap counts of the presses it sees.
class TapCounts : public ui::View {
 public:
  using View::View;
  void touchesBegan(const ui::TouchSet& touches) override { counts.push_back(touches.front()->tapCount); }
  std::vector<int> counts;
};

class DoubleClickTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dispatch::main().useVirtualClock();
    ui::Screen::main().setSize(kWindowSize);
    window_ = ui::Window::make({{0, 0}, kWindowSize});
    navigation_ = ui::NavigationController::withRoot(home_);
    ui::setRootViewController(window_, navigation_);
    window_->makeKeyAndVisible();
    dispatcher_ = std::make_unique<ui::EventDispatcher>(window_);
    settle();
  }
  void TearDown() override {
    dispatcher_.reset();
    ui::setRootViewController(window_, nullptr);
    window_.reset();
    dispatch::main().runUntilIdle();
    ui::Screen::main().resetForTesting();
  }

  void settle() {
    dispatch::main().advance(1.0);
    window_->layoutIfNeeded();
  }
  // A click at `at`, pressed and let go at once, its press stamped as the window system stamps (on
  // a clock of its own) unless `stamped` is false; the main queue runs `gap` seconds after it.
  void click(Point at, double gap, bool stamped = true) {
    {
      const double now = dispatch::main().now();
      const ui::EventTime::Scope time(now, stamped ? std::optional<double>(now + kStampClock) : std::nullopt);
      dispatcher_->tap(at);
    }
    dispatch::main().advance(gap);
  }

  ui::WindowPtr window_;
  std::shared_ptr<ButtonScreen> home_ = std::make_shared<ButtonScreen>();
  std::shared_ptr<ButtonScreen> other_ = std::make_shared<ButtonScreen>();
  std::shared_ptr<ui::NavigationController> navigation_;
  std::unique_ptr<ui::EventDispatcher> dispatcher_;
};

// The first click's button changes the screen; the second click of a quick double-click, on the
// same spot, reaches nothing there, unless it came too late or too far to be a double-click.
TEST_F(DoubleClickTest, TheSecondClickDoesNothingOnAScreenTheFirstOpened) {
  struct Case {
    const char* name;
    // Before the double-click: the screen shown first.
    std::function<void()> before;
    // Gives the button that the first click lands on its action.
    std::function<void()> firstClickDoes;
    double gap;
    Point secondClick;
    int homeClicks;
    int otherClicks;
    bool stamped = true;
  };
  const auto none = [] {};
  const auto pushOther = [this] { home_->action = [this] { navigation_->push(other_, true); }; };
  const auto presentOther = [this] {
    other_->setModalPresentationStyle(ui::ModalPresentationStyle::fullScreen);
    navigation_->present(other_, false);
  };
  const std::vector<Case> cases = {
      {"a push", none, pushOther, kQuickGap, kOnTheButton, 1, 0},
      {"a pop", [this] { navigation_->push(other_, false); },
       [this] { other_->action = [this] { navigation_->pop(true); }; }, kQuickGap, kOnTheButton, 0, 1},
      {"a presentation", none,
       [this] {
         other_->setModalPresentationStyle(ui::ModalPresentationStyle::fullScreen);
         home_->action = [this] { navigation_->present(other_, true); };
       },
       kQuickGap, kOnTheButton, 1, 0},
      {"a dismissal", presentOther, [this] { other_->action = [this] { other_->dismiss(true); }; }, kQuickGap,
       kOnTheButton, 0, 1},
      {"the bars hidden", none, [this] { home_->action = [this] { navigation_->setNavigationBarHidden(true, true); }; },
       kQuickGap, kOnTheButton, 1, 0},
      {"the toolbar shown", none, [this] { home_->action = [this] { navigation_->setToolbarHidden(false, true); }; },
       kQuickGap, kOnTheButton, 1, 0},
      {"full screen (the status bar's answers changed)", none,
       [this] { home_->action = [this] { home_->setNeedsStatusBarAppearanceUpdate(); }; }, kQuickGap, kOnTheButton, 1,
       0},
      {"nothing changed: both clicks act", none, none, kQuickGap, kOnTheButton, 2, 0},
      {"a push, the second click after the double-click time", none, pushOther,
       ui::EventDispatcher::multiTapInterval + 0.1, kOnTheButton, 1, 1},
      {"a push, the second click too far from the first",
       none,
       pushOther,
       kQuickGap,
       {kOnTheButton.x + ui::EventDispatcher::multiTapDistance + 10, kOnTheButton.y},
       1,
       1},
      // Their times are when the program handled them, which says nothing of the hand.
      {"a push, presses made in the process without stamps", none, pushOther, kQuickGap, kOnTheButton, 1, 1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    home_ = std::make_shared<ButtonScreen>();
    other_ = std::make_shared<ButtonScreen>();
    navigation_ = ui::NavigationController::withRoot(home_);
    ui::setRootViewController(window_, navigation_);
    settle();
    c.before();
    settle();
    c.firstClickDoes();

    click(kOnTheButton, c.gap, c.stamped);
    click(c.secondClick, 0, c.stamped);
    settle();
    EXPECT_EQ(home_->clicks, c.homeClicks) << "clicks on the first screen's button";
    EXPECT_EQ(other_->clicks, c.otherClicks) << "clicks on the other screen's button";
    navigation_->dismiss(false);
    settle();
    ui::setRootViewController(window_, nullptr);
    settle();
  }
}

// A triple-click on a button that pushes: the new screen takes neither the second nor the third;
// a click after the run acts there.
TEST_F(DoubleClickTest, EveryFurtherClickOfTheRunMissesTheNewScreen) {
  home_->action = [this] { navigation_->push(other_, true); };
  click(kOnTheButton, kQuickGap);
  click(kOnTheButton, kQuickGap);
  click(kOnTheButton, 1);
  EXPECT_EQ(home_->clicks, 1);
  EXPECT_EQ(other_->clicks, 0);
  click(kOnTheButton, 1);
  EXPECT_EQ(other_->clicks, 1) << "a click of its own";
}

// A drop-down opened by the first click is new to the second: the row under it is not chosen. A
// click of its own chooses it.
TEST_F(DoubleClickTest, TheSecondClickChoosesNothingInAMenuTheFirstOpened) {
  int chosen = 0;
  ui::PopoverMenuItem row;
  row.title = "Row";
  row.action = [&chosen] { ++chosen; };
  auto menu = ui::PopoverMenu::make({row});
  home_->action = [this, menu] { menu->showFromRect(kButtonFrame, home_->view()); };
  click(kOnTheButton, kQuickGap);
  click(kOnTheButton, 1);
  EXPECT_TRUE(menu->isOpen()) << "the second click closed the menu";
  EXPECT_EQ(chosen, 0) << "the second click chose the row under it";
  click(kOnTheButton, 1);
  EXPECT_EQ(chosen, 1) << "a click of its own";
  EXPECT_EQ(home_->clicks, 1);
}

// A view's own double tap (a photo's zoom) keeps its meaning; its single tap, which waits for the
// double tap to fail, does not run. A single tap that changes the screen only after the double-tap
// time has passed leaves a later double-click alone.
TEST_F(DoubleClickTest, ADoubleTapOfItsOwnStillRecognizes) {
  auto view = ui::View::make({{0, 0}, kWindowSize});
  int doubles = 0;
  int singles = 0;
  auto doubleTap = std::make_shared<ui::TapGestureRecognizer>();
  doubleTap->setNumberOfTapsRequired(2);
  doubleTap->addTarget(this, [&](ui::GestureRecognizer&) { ++doubles; });
  auto singleTap = std::make_shared<ui::TapGestureRecognizer>();
  singleTap->requireToFail(doubleTap);
  singleTap->addTarget(this, [&](ui::GestureRecognizer&) {
    ++singles;
    // The photo page's single tap: its bars go.
    navigation_->setNavigationBarHidden(!navigation_->isNavigationBarHidden(), true);
  });
  view->addGestureRecognizer(doubleTap);
  view->addGestureRecognizer(singleTap);
  home_->view()->addSubview(view);

  click(kOnTheButton, kQuickGap);
  click(kOnTheButton, 1);
  EXPECT_EQ(doubles, 1);
  EXPECT_EQ(singles, 0);

  click(kOnTheButton, 1);
  EXPECT_EQ(singles, 1) << "a click alone is a single tap";
  click(kOnTheButton, kQuickGap);
  click(kOnTheButton, 1);
  EXPECT_EQ(doubles, 2) << "the bars that went a second before do not stop the next double tap";
}

// The presses of two clicks as the window hands them over: each press stamped (milliseconds on
// the window system's clock) and mapped by the window's event clock, its release mapped within
// its sequence. The second press counts as a repeat by the stamps, whenever the events arrived.
TEST_F(DoubleClickTest, MultiTapsCompareThePressesOnOneClock) {
  struct Event {
    bool press;
    std::uint64_t stamp;  // 0: made in the process
    double arrival;       // on the main queue, seconds after the row began
  };
  struct Case {
    const char* name;
    std::vector<Event> events;
    int tapCount;  // of the last press
  };
  const std::vector<Case> cases = {
      // The first click waited 1.3 s behind a busy queue; the second, made 1.2 s later, came in the
      // same lump: mapped apart, the second press lies before the first one's release.
      {"a click late in a lump, a second 1.2 s later by the stamps",
       {{true, 5000, 1.3}, {false, 5100, 1.3}, {true, 6200, 1.3}, {false, 6250, 1.3}},
       1},
      {"a double-click in a lump", {{true, 5000, 1.3}, {false, 5050, 1.3}, {true, 5200, 1.3}, {false, 5250, 1.3}}, 2},
      {"a double-click arriving in time",
       {{true, 5000, 0}, {false, 5050, 0.05}, {true, 5200, 0.2}, {false, 5250, 0.25}},
       2},
      {"two clicks 0.6 s apart arriving together",
       {{true, 5000, 0.6}, {false, 5050, 0.6}, {true, 5600, 0.6}, {false, 5650, 0.6}},
       1},
      {"a press stamped before the one before (the server's clock went back)",
       {{true, 5000, 0}, {false, 5050, 0.05}, {true, 4900, 0.2}, {false, 4950, 0.25}},
       1},
      {"presses without stamps, close in time", {{true, 0, 0}, {false, 0, 0.05}, {true, 0, 0.2}, {false, 0, 0.25}}, 2},
  };
  auto recorder = std::make_shared<TapCounts>(graphics::Rect{{0, 0}, kWindowSize});
  window_->addSubview(recorder);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    dispatch::main().advance(10);
    recorder->counts.clear();
    ui::EventDispatcher dispatcher(window_);
    ui::EventClock clock;
    const double start = dispatch::main().now();
    int id = 0;
    for (const Event& event : c.events) {
      dispatch::main().advance(std::max(0.0, start + event.arrival - dispatch::main().now()));
      if (event.press) {
        const ui::EventTime::Scope time(clock.map(event.stamp), ui::EventClock::seconds(event.stamp));
        id = dispatcher.touchDown(kOnTheButton);
      } else {
        const ui::EventTime::Scope time(clock.map(event.stamp, true));
        dispatcher.touchUp(id, kOnTheButton);
      }
    }
    ASSERT_EQ(recorder->counts.size(), 2u);
    EXPECT_EQ(recorder->counts.back(), c.tapCount);
  }
}

// The event times alone, when no press has a stamp: a press placed before the one before is no
// repeat, however close.
TEST_F(DoubleClickTest, APressBeforeTheOneBeforeIsNoRepeat) {
  auto recorder = std::make_shared<TapCounts>(graphics::Rect{{0, 0}, kWindowSize});
  window_->addSubview(recorder);
  const double now = dispatch::main().now();
  for (const double time : {now, now - 0.1, now - 0.05}) {
    const ui::EventTime::Scope scope(time);
    dispatcher_->tap(kOnTheButton);
  }
  EXPECT_EQ(recorder->counts, (std::vector<int>{1, 1, 2}));
}

}  // namespace
