// Input events carry the time they happened: gestures measure speed and gaps from those stamps,
// not from when the main queue got round to the events, and the window system's stamps map onto
// the main queue's clock.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/dispatch/MainQueue.h"
#include "platform/ui/EventClock.h"
#include "platform/ui/EventDispatcher.h"
#include "platform/ui/EventTime.h"
#include "platform/ui/PageViewController.h"
#include "platform/ui/PanGestureRecognizer.h"
#include "platform/ui/ScrollView.h"
#include "platform/ui/Window.h"
#include "tests/ui/PageList.h"

namespace {

using graphics::Point;
using graphics::Size;
using ui::PageNavigationDirection;
using ui::PageViewController;
using ui::ViewControllerPtr;

constexpr Size windowSize{320, 480};

// One event of a finger: when it happened (seconds after the finger landed) and how far along the
// gesture's axis it was from where it landed. The first lands, the last lifts.
struct Stamped {
  double time;
  double along;
};

// `moves` moves of `step` points, `interval` seconds apart, lifted `interval` after the last.
std::vector<Stamped> stroke(int moves, double step, double interval) {
  std::vector<Stamped> events{{0, 0}};
  for (int i = 1; i <= moves; ++i) events.push_back({i * interval, i * step});
  events.push_back({(moves + 1) * interval, moves * step});
  return events;
}

// How a busy main queue hands over the moves of a stroke: each as it was made, the first alone and
// the rest merged into one (the window system keeps only the last of those that queued), or all
// merged into one.
enum class Merging { none, afterTheFirst, all };

// A finger lands, rests `rest` seconds, then flicks 144 points (less than half a page) in 12 moves
// 8 ms apart and lifts 8 ms after the last, or `restBeforeLift` seconds after it.
std::vector<Stamped> flickAfterRest(double rest, Merging merging, double restBeforeLift = 0.008) {
  constexpr int moves = 12;
  constexpr double step = -12;
  constexpr double interval = 0.008;
  std::vector<Stamped> events{{0, 0}};
  for (int i = 1; i <= moves; ++i) {
    const bool kept = merging == Merging::none || i == moves || (merging == Merging::afterTheFirst && i == 1);
    if (kept) events.push_back({rest + i * interval, i * step});
  }
  events.push_back({rest + moves * interval + restBeforeLift, moves * step});
  return events;
}

// How far a scroll view's content moves on after the finger lifts: not at all, a little (a slow
// drag's glide, less than 50 points) or well on (a flick's).
enum class Glide { none, little, far };

// Pages "0" to "2".
class Pages : public uitest::PageList {
 public:
  Pages() {
    for (const char* name : {"0", "1", "2"}) {
      auto page = std::make_shared<ui::ViewController>();
      page->setTitle(std::string(name));
      list.push_back(page);
    }
  }
};

// Records the stamps and tap counts of the touches it sees.
class TouchRecorder : public ui::View {
 public:
  using View::View;
  void touchesBegan(const ui::TouchSet& touches) override { record(touches); }
  void touchesMoved(const ui::TouchSet& touches) override { record(touches); }
  void touchesEnded(const ui::TouchSet& touches) override { record(touches); }

  std::vector<double> stamps;
  std::vector<int> tapCounts;

 private:
  void record(const ui::TouchSet& touches) {
    stamps.push_back(touches.front()->timestamp);
    if (touches.front()->phase == ui::TouchPhase::began) tapCounts.push_back(touches.front()->tapCount);
  }
};

class EventTimeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dispatch::main().useVirtualClock();
    window_->makeKeyAndVisible();
  }
  void TearDown() override {
    ui::setRootViewController(window_, nullptr);
    dispatch::main().runUntilIdle();
  }

  // Feeds `events` to a finger landing at `start` and moving along `axis` (a unit vector), each
  // event with its stamp and arriving when it happens, except that the main queue is busy for
  // `busy` seconds after the first move (it builds what the drag brings in): what happened
  // meanwhile arrives together after that.
  static void feed(ui::EventDispatcher& dispatcher, Point start, Point axis, const std::vector<Stamped>& events,
                   double busy) {
    const double base = dispatch::main().now();
    const auto at = [&](const Stamped& event) {
      return Point{start.x + axis.x * event.along, start.y + axis.y * event.along};
    };
    int id = 0;
    for (std::size_t i = 0; i < events.size(); ++i) {
      const Stamped& event = events[i];
      dispatch::main().advance(std::max(0.0, base + event.time - dispatch::main().now()));
      const ui::EventTime::Scope time(base + event.time);
      if (i == 0) {
        id = dispatcher.touchDown(at(event));
      } else if (i + 1 < events.size()) {
        dispatcher.touchMove(id, at(event));
      } else {
        dispatcher.touchUp(id, at(event));
      }
      if (i == 1) dispatch::main().advance(busy);
    }
  }

  // A page view as the window's root, showing page "0" of source_.
  std::shared_ptr<PageViewController> showPages() {
    auto pages = std::make_shared<PageViewController>();
    pages->setDataSource(source_);
    pages->setViewControllers({source_->list[0]}, PageNavigationDirection::forward, false);
    ui::setRootViewController(window_, pages);
    window_->layoutIfNeeded();
    dispatch::main().runUntilIdle();
    return pages;
  }

  ui::WindowPtr window_ = ui::Window::make({{0, 0}, windowSize});
  std::shared_ptr<Pages> source_ = std::make_shared<Pages>();
};

// Each stroke goes to a plain drag, a page view and a scroll view, its events stamped when the
// finger made them but arriving together behind a busy main queue.
TEST_F(EventTimeTest, GesturesMeasureSpeedFromTheStampsNotFromTheArrival) {
  struct Case {
    std::string name;
    std::vector<Stamped> events;
    double busy;
    double minSpeed, maxSpeed;  // of the drag when lifted, points per second
    bool turns;                 // the page view brings in the next page
    Glide glide;                // how far the scroll view's content moves on after the lift
  };
  // What a window system reports when it merges the moves that queued behind a busy first one,
  // or behind a busy landing.
  const std::vector<Stamped> merged{{0, 0}, {0.008, -10}, {0.096, -120}, {0.1, -120}};
  const std::vector<Stamped> allMerged{{0, 0}, {0.12, -120}, {0.122, -120}};
  // 40 points in 8 moves 60 ms apart, the button let go 2 ms after the last: each move with its
  // stamp, or all of them merged into the last behind a stalled main queue.
  std::vector<Stamped> slowForty = stroke(8, -5, 0.06);
  slowForty.back().time = 0.482;
  const std::vector<Stamped> slowFortyMerged{{0, 0}, {0.48, -40}, {0.482, -40}};
  std::vector<Case> cases = {
      {"a flick of 120 points in 0.1 s", stroke(12, -10, 0.008), 0.5, 1100, 1300, true, Glide::far},
      {"the same flick arriving in time", stroke(12, -10, 0.008), 0, 1100, 1300, true, Glide::far},
      {"a flick whose moves were merged", merged, 0.5, 1100, 1300, true, Glide::far},
      // 120 points in 0.12 s, merged into one move: its motion counts as spread over those 0.12 s.
      {"a flick whose moves were all merged", allMerged, 0.5, 900, 1100, true, Glide::far},
      {"a slow drag of 20 points", stroke(10, -2, 0.1), 0.5, 0, 40, false, Glide::none},
      {"a slow drag of 20 points arriving in time", stroke(10, -2, 0.1), 0, 0, 40, false, Glide::none},
      {"a flick of a third of the page arriving late", stroke(11, -10, 0.01), 0.5, 800, 1100, true, Glide::far},
      // About 83 points a second either way: the drag's own pace, not a flick's.
      {"a slow drag of 40 points in 0.48 s arriving late", slowForty, 0.5, 60, 100, false, Glide::little},
      {"a slow drag of 40 points in 0.48 s, its moves merged after a stall", slowFortyMerged, 0.5, 60, 100, false,
       Glide::little},
  };
  // A hand that rests before it flicks: the rest counts for nothing, whether the flick's moves
  // come one by one or arrive together behind a busy main queue, each with its own stamp, or all
  // but the first merged. A rest before the lift leaves no speed.
  //
  // A flick merged whole into one move after a rest has only that move's stamp to say when it
  // moved: its 144 points are spread over the rest and the flick, and of that the last 0.1 s
  // counts, as for the slow drag merged above. It reads as a drag of that pace: 132.48 points a
  // second over the rest's length plus 0.096 s. The window layer keeps every move (the toolkit's
  // merging is off), so a real flick never reaches the gestures that way; the rows say what the
  // rule gives if one did.
  struct Merged {
    double rest;
    double minSpeed, maxSpeed;
    bool turns;
    Glide glide;
  };
  const Merged mergedAfterRest[] = {
      {0.15, 500, 580, true, Glide::far},
      {0.5, 200, 245, false, Glide::far},
      {2, 55, 70, false, Glide::little},
  };
  struct Rest {
    const char* name;
    double seconds;
  };
  struct Merge {
    const char* name;
    Merging merging;
  };
  for (const Rest rest :
       {Rest{"no rest", 0}, Rest{"a rest of 0.15 s", 0.15}, Rest{"a rest of 0.5 s", 0.5}, Rest{"a rest of 2 s", 2}}) {
    for (const Merge merge :
         {Merge{"each move on its own", Merging::none},
          Merge{"the moves after the first merged", Merging::afterTheFirst}, Merge{"all moves merged", Merging::all}}) {
      const std::string name = std::string("a flick of 144 points after ") + rest.name + ", " + merge.name;
      const auto merged = std::find_if(std::begin(mergedAfterRest), std::end(mergedAfterRest), [&](const Merged& m) {
        return merge.merging == Merging::all && m.rest == rest.seconds;
      });
      for (const double busy : {0.0, 0.5}) {
        const std::string row = name + (busy > 0 ? ", arriving late" : "");
        if (merged != std::end(mergedAfterRest)) {
          cases.push_back({row + ": read as a drag", flickAfterRest(rest.seconds, merge.merging), busy,
                           merged->minSpeed, merged->maxSpeed, merged->turns, merged->glide});
        } else {
          cases.push_back({row, flickAfterRest(rest.seconds, merge.merging), busy, 1200, 1500, true, Glide::far});
        }
      }
      cases.push_back({std::string("a flick of 144 points after ") + rest.name +
                           ", then a rest of 0.15 s before the lift, " + merge.name,
                       flickAfterRest(rest.seconds, merge.merging, 0.15), 0.5, 0, 0, false, Glide::none});
    }
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Point start{200, 240};

    // A plain drag: its velocity when it ends.
    {
      auto view = ui::View::make({{0, 0}, windowSize});
      window_->addSubview(view);
      auto pan = std::make_shared<ui::PanGestureRecognizer>();
      double speed = -1;
      pan->addTarget(this, [&](ui::GestureRecognizer& recognizer) {
        if (recognizer.state() == ui::GestureState::ended) speed = std::abs(pan->velocityIn(nullptr).x);
      });
      view->addGestureRecognizer(pan);
      ui::EventDispatcher dispatcher(window_);
      feed(dispatcher, start, {1, 0}, c.events, c.busy);
      EXPECT_GE(speed, c.minSpeed) << "the drag's speed when lifted";
      EXPECT_LE(speed, c.maxSpeed) << "the drag's speed when lifted";
      view->removeFromSuperview();
    }

    // A page view showing page "0": the drag to the left brings in page "1".
    {
      const auto pages = showPages();
      ui::EventDispatcher dispatcher(window_);
      feed(dispatcher, start, {1, 0}, c.events, c.busy);
      dispatch::main().advance(PageViewController::pageAnimationDuration + 0.1);
      dispatch::main().runUntilIdle();
      EXPECT_EQ(*pages->viewControllers().at(0)->title(), c.turns ? "1" : "0") << "the page shown after the stroke";
      ui::setRootViewController(window_, nullptr);
    }

    // A tall scroll view: the stroke upwards, the content following from the move that begins the
    // drag (10 points on), then coming to rest.
    {
      auto scroll = ui::ScrollView::make({{0, 0}, windowSize});
      scroll->setContentSize({windowSize.width, 4000});
      window_->addSubview(scroll);
      ui::EventDispatcher dispatcher(window_);
      feed(dispatcher, {160, 400}, {0, 1}, c.events, c.busy);
      // The content follows from the first move that begins the drag.
      const auto begins = std::find_if(c.events.begin(), c.events.end(), [](const Stamped& event) {
        return std::abs(event.along) >= ui::PanGestureRecognizer::minimumMovement;
      });
      ASSERT_NE(begins, c.events.end());
      const double travel = std::abs(c.events.back().along) - std::abs(begins->along);
      EXPECT_EQ(scroll->isDecelerating(), c.glide != Glide::none);
      dispatch::main().advance(5);
      switch (c.glide) {
        case Glide::far:
          EXPECT_GT(scroll->contentOffset().y, travel + 50) << "the content carries on after the lift";
          break;
        case Glide::little:
          EXPECT_GT(scroll->contentOffset().y, travel) << "the content glides on after the lift";
          EXPECT_LT(scroll->contentOffset().y, travel + 50) << "the content glides on only a little";
          break;
        case Glide::none:
          EXPECT_NEAR(scroll->contentOffset().y, travel, 0.001) << "the content rests under the finger";
          break;
      }
      scroll->removeFromSuperview();
    }
  }
}

// Two taps count as one double tap by when they happened: taps made quickly still count when they
// arrive late, and taps made slowly do not when they arrive together.
TEST_F(EventTimeTest, MultiTapsCompareStamps) {
  struct Case {
    const char* name;
    double secondTap;  // stamp of the second tap's landing after the first tap's lift
    double arrival;    // main-queue time between the first tap's lift and the second's arrival
    int tapCount;
  };
  const std::vector<Case> cases = {
      {"made quickly, arriving late", 0.2, 0.6, 2},
      {"made slowly, arriving together", 0.6, 0, 1},
      {"made quickly, arriving in time", 0.2, 0.2, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    dispatch::main().advance(10);
    auto view = std::make_shared<TouchRecorder>(graphics::Rect{{0, 0}, windowSize});
    window_->addSubview(view);
    ui::EventDispatcher dispatcher(window_);
    const double base = dispatch::main().now();
    {
      const ui::EventTime::Scope time(base);
      dispatcher.tap({100, 100});
    }
    dispatch::main().advance(c.arrival);
    {
      const ui::EventTime::Scope time(base + c.secondTap);
      dispatcher.tap({100, 100});
    }
    ASSERT_EQ(view->tapCounts.size(), 2u);
    EXPECT_EQ(view->tapCounts[1], c.tapCount);
    view->removeFromSuperview();
  }
}

// A stamp earlier than the touch's last one (a clock resynchronised mid-drag) does not move the
// touch back in time; without a stamp the touch takes the main queue's time.
TEST_F(EventTimeTest, ATouchsStampsNeverGoBack) {
  auto view = std::make_shared<TouchRecorder>(graphics::Rect{{0, 0}, windowSize});
  window_->addSubview(view);
  ui::EventDispatcher dispatcher(window_);
  dispatch::main().advance(5);
  int id = 0;
  {
    const ui::EventTime::Scope time(4);
    id = dispatcher.touchDown({100, 100});
  }
  {
    const ui::EventTime::Scope time(3);
    dispatcher.touchMove(id, {110, 100});
  }
  dispatcher.touchUp(id, {120, 100});
  EXPECT_EQ(view->stamps, (std::vector<double>{4, 4, 5}));
}

// A wheel gesture's events belong together by their stamps: events made close together are one
// gesture even when the second arrives after the gap, and turn one page.
TEST_F(EventTimeTest, TheWheelGestureGapComparesStamps) {
  struct Case {
    const char* name;
    double secondStamp;  // seconds after the first notch
    double arrival;      // main-queue time between the two notches' arrival
    const char* page;    // shown at the end
  };
  const std::vector<Case> cases = {
      {"one gesture arriving late turns once", 0.05, PageViewController::wheelGestureGap + 0.2, "1"},
      {"two gestures turn twice", PageViewController::wheelGestureGap + 0.2, PageViewController::wheelGestureGap + 0.2,
       "2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto pages = showPages();
    const double base = dispatch::main().now();
    {
      const ui::EventTime::Scope time(base);
      pages->view()->scrollWheel({160, 240}, {40, 0});
    }
    // The first turn's slide runs meanwhile, so that a second turn could start.
    dispatch::main().advance(c.arrival);
    {
      const ui::EventTime::Scope time(base + c.secondStamp);
      pages->view()->scrollWheel({160, 240}, {40, 0});
    }
    dispatch::main().advance(PageViewController::pageAnimationDuration + 0.1);
    dispatch::main().runUntilIdle();
    EXPECT_EQ(*pages->viewControllers().at(0)->title(), c.page);
    ui::setRootViewController(window_, nullptr);
  }
}

// The window system's stamps (milliseconds) on the main queue's clock.
TEST_F(EventTimeTest, TheEventClockMapsStampsOntoTheMainQueue) {
  struct Step {
    double advance;  // main-queue time that passes before the event arrives
    std::uint64_t stamp;
    bool within;  // continues the sequence of the event before (a move after a press)
    double mapped;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
  };
  // The main queue's clock reads 100 s when each case starts.
  const std::vector<Case> cases = {
      {"the event that waited least sets the offset",
       {{0, 5000, false, 100},
        {0.010, 5010, false, 100.010},
        {0.030, 5020, false, 100.020},
        {0, 5030, false, 100.030}}},
      {"a first event that waited is corrected by a later one",
       {{0, 5000, false, 100}, {0.002, 5100, false, 100.002}, {0.100, 5110, false, 100.012}}},
      {"events that queued behind a busy main queue keep their spacing",
       {{0, 5000, false, 100}, {0.5, 5010, true, 100.010}, {0, 5090, true, 100.090}, {0, 5100, true, 100.100}}},
      {"a sequence that arrived in one lump keeps its spacing; the next starts no later than now",
       {{0, 5000, false, 100},
        {0, 5090, true, 100.090},
        {0, 5100, true, 100.100},
        {0.5, 5700, false, 100.5},
        {0.010, 5710, true, 100.510}}},
      {"an event without a stamp is now", {{0, 5000, false, 100}, {0.5, 0, false, 100.5}}},
      {"a stamp that goes back starts again (the server's clock wrapped)",
       {{0, 90000, false, 100}, {1, 300, true, 101}, {0.1, 400, true, 101.1}}},
      {"a stamp implausibly old starts again (the server's clock restarted)",
       {{0, 5000, false, 100},
        {ui::EventClock::resyncAge + 10, 6000, false, 100 + ui::EventClock::resyncAge + 10},
        {0.1, 6100, false, 100 + ui::EventClock::resyncAge + 10.1}}},
      {"an event that waited long is still placed when it happened",
       {{0, 5000, false, 100}, {10, 15000, false, 110}, {30, 20000, false, 115}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    dispatch::main().useVirtualClock();
    dispatch::main().advance(100);
    ui::EventClock clock;
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      SCOPED_TRACE("event " + std::to_string(i));
      const Step& step = c.steps[i];
      dispatch::main().advance(step.advance);
      const double mapped = clock.map(step.stamp, step.within);
      EXPECT_NEAR(mapped, step.mapped, 1e-6);
      if (!step.within) {
        EXPECT_LE(mapped, dispatch::main().now()) << "a sequence begins no later than now";
      }
    }
  }
}

}  // namespace
