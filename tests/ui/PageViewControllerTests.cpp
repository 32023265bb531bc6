/*
 * Drives a page view inside a window through moves made in code and through swipes, on a virtual
 * clock. A fixed list supplies the neighbouring pages and also records what the delegate hears,
 * while the pages write their appearance events to a shared log. Each test shows a starting page,
 * which clears that log, then makes its moves, lets the animation end and compares the shown page,
 * the view tree and both records.
 */
#include "platform/ui/PageViewController.h"

#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/dispatch/MainQueue.h"
#include "platform/ui/EventDispatcher.h"
#include "platform/ui/Window.h"
#include "tests/ui/ControllerEventLog.h"
#include "tests/ui/PageList.h"

namespace {

using graphics::Point;
using graphics::Rect;
using testing::ElementsAre;
using ui::PageNavigationDirection;
using ui::PageViewController;
using ui::ViewControllerPtr;
using uitest::appearanceEvents;
using uitest::EventLog;
using uitest::LoggingController;

constexpr double spacing = 10;
// The distance between neighbouring pages: the window's width plus the gap, 330 points. A page one
// place away starts that far to the side.
constexpr double step = 320 + spacing;

// Pages "0" to "2" from a fixed list; records what the delegate hears.
class Pages : public uitest::PageList, public ui::PageViewControllerDelegate {
 public:
  explicit Pages(EventLog& log) {
    for (const char* name : {"0", "1", "2"}) list.push_back(std::make_shared<LoggingController>(name, log));
  }

  void pageViewControllerWillTransition(PageViewController&, const std::vector<ViewControllerPtr>& pending) override {
    // A transition here involves one page on each side, so the first entry tells it all; at()
    // throws if the list is empty.
    heard.push_back("willTransition " + *pending.at(0)->title());
  }
  void pageViewControllerDidFinishAnimating(PageViewController&, bool finished,
                                            const std::vector<ViewControllerPtr>& previous, bool completed) override {
    heard.push_back(std::string("didFinish finished=") + (finished ? "yes" : "no") +
                    " previous=" + *previous.at(0)->title() + " completed=" + (completed ? "yes" : "no"));
  }

  std::vector<std::string> heard;
};

class PageViewControllerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dispatch::main().useVirtualClock();
    window_->makeKeyAndVisible();
    pages_->setDataSource(source_);
    pages_->setDelegate(source_);
  }
  void TearDown() override {
    // Removing the root first lets the queue run whatever the removal leaves behind before the
    // fixture goes.
    ui::setRootViewController(window_, nullptr);
    dispatch::main().runUntilIdle();
  }
  // The page view as the window's root, showing page `index`, its events forgotten.
  void showPage(int index) {
    pages_->setViewControllers({source_->list[index]}, PageNavigationDirection::forward, false);
    ui::setRootViewController(window_, pages_);
    window_->layoutIfNeeded();
    dispatch::main().runUntilIdle();
    // Showing the page logs appearance events too; they are dropped last so that tests see only
    // their own.
    log_.clear();
  }
  void settle() {
    // The small margin carries the clock past the end of the animation, and the queue then runs
    // the completions.
    dispatch::main().advance(PageViewController::pageAnimationDuration + 0.05);
    dispatch::main().runUntilIdle();
  }
  std::string shownTitle() const { return *pages_->viewControllers().at(0)->title(); }

  // Declared before source_, whose initializer passes it on; members are initialized in the order
  // of their declaration.
  EventLog log_;
  ui::WindowPtr window_ = ui::Window::make({{0, 0}, {320, 480}});
  std::shared_ptr<Pages> source_ = std::make_shared<Pages>(log_);
  std::shared_ptr<PageViewController> pages_ = std::make_shared<PageViewController>(
      ui::PageTransitionStyle::scroll, ui::PageNavigationOrientation::horizontal, spacing);
};

TEST_F(PageViewControllerTest, SetViewControllersSlidesTheNewPageInFromItsSide) {
  struct Case {
    const char* name;
    PageNavigationDirection direction;
    double enteringFrom;  // x of the new page before the slide
  };
  for (const Case& c : {Case{"forward", PageNavigationDirection::forward, step},
                        Case{"reverse", PageNavigationDirection::reverse, -step}}) {
    SCOPED_TRACE(c.name);
    showPage(1);
    const ViewControllerPtr old = source_->list[1];
    const ViewControllerPtr next = source_->list[c.direction == PageNavigationDirection::forward ? 2 : 0];
    std::vector<bool> completions;
    // No delegate call is expected for this move, so the completion is what tells the caller that
    // it ended.
    pages_->setViewControllers({next}, c.direction, true, [&](bool finished) { completions.push_back(finished); });
    EXPECT_TRUE(pages_->isTransitioning());
    dispatch::main().advance(PageViewController::pageAnimationDuration / 2);
    // Read halfway from the presentation, which holds the position on screen during the slide.
    const double x = next->view()->presentation().frame.origin.x;
    // The product is positive when both have the same sign, so one check serves both directions:
    // for reverse, a negative x times -330 is above zero.
    EXPECT_GT(x * c.enteringFrom, 0) << "still on its side";
    EXPECT_LT(std::abs(x), step) << "moving in";
    EXPECT_TRUE(completions.empty());
    settle();
    EXPECT_THAT(completions, ElementsAre(true));
    EXPECT_THAT(pages_->viewControllers(), ElementsAre(next));
    EXPECT_EQ(next->view()->frame(), (Rect{{0, 0}, {320, 480}}));
    EXPECT_EQ(old->view()->superview(), nullptr);
    EXPECT_EQ(old->parent(), nullptr);
    // The two pages' events interleave: both "will" events come before both "did" events, with the
    // leaving page first each time.
    EXPECT_THAT(appearanceEvents(log_), ElementsAre("1.willDisappear", *next->title() + ".willAppear", "1.didDisappear",
                                                    *next->title() + ".didAppear"));
    EXPECT_TRUE(source_->heard.empty()) << "moves made in code are not reported to the delegate";
  }
}

TEST_F(PageViewControllerTest, AMoveWithoutAnimationCompletesLater) {
  showPage(0);
  std::vector<bool> completions;
  pages_->setViewControllers({source_->list[2]}, PageNavigationDirection::forward, false,
                             [&](bool finished) { completions.push_back(finished); });
  // The shown page changes within the call, but the completion waits for the main queue, so a
  // caller can finish its own work first. The move also skips page 1, as the target need not be a
  // neighbour.
  EXPECT_EQ(shownTitle(), "2");
  EXPECT_FALSE(pages_->isTransitioning());
  EXPECT_TRUE(completions.empty()) << "the completion never runs inside the call";
  dispatch::main().runUntilIdle();
  EXPECT_THAT(completions, ElementsAre(true));
}

TEST_F(PageViewControllerTest, ANewMoveCutsTheRunningOneShort) {
  showPage(0);
  std::vector<std::string> completions;
  pages_->setViewControllers({source_->list[1]}, PageNavigationDirection::forward, true, [&](bool finished) {
    completions.push_back(std::string("1:") + (finished ? "yes" : "no"));
  });
  // Part of the way into the slide, so the first move is still running when the second begins.
  dispatch::main().advance(0.1);
  pages_->setViewControllers({source_->list[2]}, PageNavigationDirection::forward, true, [&](bool finished) {
    completions.push_back(std::string("2:") + (finished ? "yes" : "no"));
  });
  settle();
  // Each completion runs once. The interrupted move reports false, and does so before the second
  // one reports true.
  EXPECT_THAT(completions, ElementsAre("1:no", "2:yes"));
  EXPECT_EQ(shownTitle(), "2");
  // Page 0 was leaving and page 1 arriving when the second move came; both must be released, or
  // their views would pile up in the page view.
  EXPECT_EQ(source_->list[0]->parent(), nullptr);
  EXPECT_EQ(source_->list[1]->parent(), nullptr);
  EXPECT_EQ(pages_->view()->subviews().size(), 1u);
}

TEST_F(PageViewControllerTest, SwipesTurnThePageOrSnapBack) {
  struct Case {
    const char* name;
    int start;
    double dx;
    bool flick;  // lifted while moving fast, else after a rest
    const char* expectedPage;
    std::vector<std::string> expectedHeard;
  };
  // Half a page is 160 points, so after a rest 200 turns the page and 100 does not. A flick turns
  // it after only 60. An empty list of expected calls marks a side with no neighbour.
  const std::vector<Case> cases = {
      {"past half a page",
       1,
       -200,
       false,
       "2",
       {"willTransition 2", "didFinish finished=yes previous=1 completed=yes"}},
      {"a short drag snaps back",
       1,
       -100,
       false,
       "1",
       {"willTransition 2", "didFinish finished=yes previous=1 completed=no"}},
      {"a short flick turns the page",
       1,
       -60,
       true,
       "2",
       {"willTransition 2", "didFinish finished=yes previous=1 completed=yes"}},
      {"towards the previous page",
       1,
       200,
       false,
       "0",
       {"willTransition 0", "didFinish finished=yes previous=1 completed=yes"}},
      {"nothing before the first page", 0, 200, false, "0", {}},
      {"nothing after the last page", 2, -200, true, "2", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    showPage(c.start);
    source_->heard.clear();
    const ViewControllerPtr from = source_->list[c.start];
    ui::EventDispatcher dispatcher(window_);
    const Point start{160, 240};
    const int id = dispatcher.touchDown(start);
    const double direction = c.dx < 0 ? -1 : 1;
    // Ten points every 0.01 s is 1000 points a second, fast enough for a flick if lifted at once.
    // The distances are multiples of 10, so the last move ends exactly at dx.
    for (double moved = 10; moved <= std::abs(c.dx); moved += 10) {
      dispatch::main().advance(0.01);
      dispatcher.touchMove(id, {start.x + direction * moved, start.y});
    }
    const bool neighbour = !c.expectedHeard.empty();
    // The page has moved by the full dx, including the first points before the drag was
    // recognised. With no neighbour on that side it does not move at all.
    EXPECT_EQ(from->view()->frame().origin.x, neighbour ? c.dx : 0) << "the page follows the finger";
    // The rest takes the speed out of the drag, leaving the distance to decide.
    if (!c.flick) dispatch::main().advance(0.3);
    dispatcher.touchUp(id, {start.x + c.dx, start.y});
    settle();

    EXPECT_EQ(shownTitle(), c.expectedPage);
    EXPECT_EQ(source_->heard, c.expectedHeard);
    // Turned or snapped back, one page view remains, at its resting frame.
    EXPECT_EQ(pages_->view()->subviews().size(), 1u);
    EXPECT_EQ(pages_->viewControllers().at(0)->view()->frame(), (Rect{{0, 0}, {320, 480}}));
    if (!neighbour) {
      // Without a neighbour no transition starts, so no page hears that it is about to appear or
      // disappear.
      EXPECT_TRUE(log_.empty());
      continue;
    }
    const std::string to = c.dx < 0 ? std::to_string(c.start + 1) : std::to_string(c.start - 1);
    const std::string was = std::to_string(c.start);
    if (c.expectedPage == to) {
      EXPECT_THAT(appearanceEvents(log_),
                  ElementsAre(was + ".willDisappear", to + ".willAppear", was + ".didDisappear", to + ".didAppear"));
    } else {
      // In a snap back both pages are first told of the turn, then told the opposite, and the
      // "did" events follow the final outcome: the neighbour disappears and the old page appears
      // again.
      EXPECT_THAT(appearanceEvents(log_), ElementsAre(was + ".willDisappear", to + ".willAppear", to + ".willDisappear",
                                                      was + ".willAppear", to + ".didDisappear", was + ".didAppear"));
      // The neighbour was added for the drag and has to be let go when the turn is called off.
      EXPECT_EQ(source_->list[std::stoi(to)]->parent(), nullptr);
    }
    // Takes the page view out of the window, so the next case puts it in anew, and drops the
    // events this causes.
    ui::setRootViewController(window_, nullptr);
    log_.clear();
  }
}

}  // namespace
