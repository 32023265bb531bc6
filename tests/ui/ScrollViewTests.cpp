/*
 * Plays finger touches, wheel deltas and zoom calls against a 320 by 480 scroll view and checks
 * where its content ends up and which delegate calls arrive in which order. Touches enter through
 * an event dispatcher on the window view, so they take the path of hit testing and gesture
 * recognition rather than calling the scroll view's own handlers. Time is virtual: decelerations,
 * springs and animations progress when a test advances the main queue, which is why an offset can
 * be read in mid-flight. A recorder set as delegate turns the calls into strings, and tests with
 * several cases reuse one scroll view, resetting by hand what a case depends on.
 */
#include "platform/ui/ScrollView.h"

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/dispatch/MainQueue.h"
#include "platform/ui/Button.h"
#include "platform/ui/EventDispatcher.h"
#include "platform/ui/View.h"

namespace {

using graphics::Point;
using graphics::Rect;
using graphics::Size;
using ui::ScrollView;
using ui::View;

// Records the delegate calls; runs of didScroll (and didZoom) collapse into one entry.
struct Recorder : ui::ScrollViewDelegate {
  std::vector<std::string> log;
  ui::ViewPtr zoomView;
  // When set, this replaces the resting point the scroll view proposes at the lift, through the
  // reference passed to scrollViewWillEndDragging.
  std::optional<Point> forcedTarget;
  double endZoomScale = 0;

  // Only an immediate repeat of "scroll" or "zoom" is dropped, since their number depends on the
  // steps of a movement. A repeat of any other entry is kept, so a call delivered twice fails a
  // log comparison. A "scroll" that comes after another entry starts a new run and is logged
  // again.
  void add(const std::string& entry) {
    if (!log.empty() && log.back() == entry && (entry == "scroll" || entry == "zoom")) return;
    log.push_back(entry);
  }
  void scrollViewDidScroll(ScrollView&) override { add("scroll"); }
  // The suffix captures the view's state at the moment of the call, so comparing the log checks
  // the flags as well as the order.
  void scrollViewWillBeginDragging(ScrollView& s) override {
    add(std::string("willBeginDragging") + (s.isTracking() ? " tracking" : ""));
  }
  void scrollViewWillEndDragging(ScrollView&, Point, Point& target) override {
    add("willEndDragging");
    if (forcedTarget) target = *forcedTarget;
  }
  // The expected logs hold no " dragging" suffix: the flag must already be cleared when this call
  // arrives. The same goes for " decelerating" in the call that ends a deceleration.
  void scrollViewDidEndDragging(ScrollView& s, bool decelerate) override {
    add(std::string("didEndDragging ") + (decelerate ? "true" : "false") + (s.isDragging() ? " dragging" : ""));
  }
  void scrollViewWillBeginDecelerating(ScrollView&) override { add("willBeginDecelerating"); }
  void scrollViewDidEndDecelerating(ScrollView& s) override {
    add(std::string("didEndDecelerating") + (s.isDecelerating() ? " decelerating" : ""));
  }
  void scrollViewDidEndScrollingAnimation(ScrollView&) override { add("didEndScrollingAnimation"); }
  ui::ViewPtr viewForZooming(ScrollView&) override { return zoomView; }
  void scrollViewWillBeginZooming(ScrollView&, const ui::ViewPtr&) override { add("willBeginZooming"); }
  void scrollViewDidZoom(ScrollView&) override { add("zoom"); }
  void scrollViewDidEndZooming(ScrollView&, const ui::ViewPtr& view, double scale) override {
    // A mismatched view gets an entry of its own, so tests that look for "didEndZooming" fail if
    // the wrong view is handed over.
    add(view == zoomView ? "didEndZooming" : "didEndZooming with another view");
    endZoomScale = scale;
  }
};

class ScrollViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dispatch::main().useVirtualClock();
    window_->addSubview(scroll_);
    // Content of 2000 in a view of 480 gives a vertical range of 0 to 1520. The width equals the
    // view's, so there is nothing to scroll sideways.
    scroll_->setContentSize({320, 2000});
    scroll_->setDelegate(recorder_);
  }
  // The main queue is shared between tests, so work still pending is run here, while the fixture's
  // views exist.
  void TearDown() override { dispatch::main().runUntilIdle(); }

  // A finger from `from` to `to` in `steps` moves over `seconds`; it rests `rest` seconds before
  // lifting (a rest longer than the velocity window lifts with no speed).
  void drag(Point from, Point to, int steps, double seconds, double rest = 0) {
    const int id = dispatcher_.touchDown(from);
    Point at = from;
    for (int i = 1; i <= steps; ++i) {
      dispatch::main().advance(seconds / steps);
      // Each point is computed from the start rather than added to the last one, so rounding does
      // not pile up and the final move lands on `to`. From y 400 to 300 in 5 steps over 0.05
      // seconds gives 380, 360, 340, 320 and 300, one every 0.01 seconds: 2000 points a second.
      at = {from.x + (to.x - from.x) * i / steps, from.y + (to.y - from.y) * i / steps};
      dispatcher_.touchMove(id, at);
    }
    if (rest > 0) dispatch::main().advance(rest);
    dispatcher_.touchUp(id, at);
  }

  std::shared_ptr<View> window_ = View::make({{0, 0}, {320, 480}});
  std::shared_ptr<ScrollView> scroll_ = ScrollView::make({{0, 0}, {320, 480}});
  std::shared_ptr<Recorder> recorder_ = std::make_shared<Recorder>();
  // Must stay below window_: members are initialised in the order of their declaration, and the
  // dispatcher is built from the window.
  ui::EventDispatcher dispatcher_{window_};
};

TEST_F(ScrollViewTest, DragMovesTheContentAndDeceleratesToRestInRange) {
  struct Case {
    std::string name;
    double startY;
    Point from, to;
    int steps;
    double seconds, rest;
    bool decelerates;
    // Equal bounds demand an exact resting place; a wider range is used where the deceleration
    // curve decides how far the content glides.
    double minRest, maxRest;  // where the content comes to rest
    // Cases that leave the rate out get the normal one, so just the fast case names it.
    double rate = ScrollView::normalDecelerationRate;
  };
  const std::vector<Case> cases = {
      // The pan begins after 10 points, so the content follows the remaining 190.
      {"a slow drag stops under the finger", 0, {160, 400}, {160, 200}, 20, 1.0, 0.2, false, 190, 190},
      {"a flick carries on", 0, {160, 400}, {160, 300}, 5, 0.05, 0, true, 500, 1400},
      {"a flick at the fast rate stops sooner",
       0,
       {160, 400},
       {160, 300},
       5,
       0.05,
       0,
       true,
       100,
       400,
       ScrollView::fastDecelerationRate},
      {"a flick towards the end stops at the end", 1300, {160, 400}, {160, 300}, 5, 0.05, 0, true, 1520, 1520},
      {"a flick towards the top stops at the top", 200, {160, 100}, {160, 200}, 5, 0.05, 0, true, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from its own offset, because the case before leaves the content wherever it
    // came to rest.
    scroll_->setContentOffset({0, c.startY});
    scroll_->setDecelerationRate(c.rate);
    recorder_->log.clear();
    drag(c.from, c.to, c.steps, c.seconds, c.rest);
    EXPECT_FALSE(scroll_->isDragging());
    // Read before the clock moves again, so the deceleration must have begun during the lift
    // itself.
    EXPECT_EQ(scroll_->isDecelerating(), c.decelerates);
    dispatch::main().advance(5);
    EXPECT_FALSE(scroll_->isDecelerating());
    // The margin of 0.001 allows for rounding in the cases whose two bounds are equal, such as
    // 1520 and 1520.
    EXPECT_GE(scroll_->contentOffset().y, c.minRest - 0.001);
    EXPECT_LE(scroll_->contentOffset().y, c.maxRest + 0.001);
    EXPECT_EQ(scroll_->contentOffset().x, 0);
  }
}

TEST_F(ScrollViewTest, DragTellsDelegateAndObserversInOrder) {
  std::vector<Point> offsets;
  // Starts as true so that the check at the end also fails if no offset change follows the lift:
  // only a change seen with dragging over can turn it false.
  bool draggingAtFirstChangeAfterLift = true;
  bool lifted = false;
  scroll_->addOffsetObserver([&](Point offset) {
    offsets.push_back(offset);
    if (lifted && offsets.size() > 0 && draggingAtFirstChangeAfterLift) {
      draggingAtFirstChangeAfterLift = scroll_->isDragging();
    }
  });
  const int id = dispatcher_.touchDown({160, 400});
  EXPECT_TRUE(scroll_->isTracking());
  // A finger that is down but has not moved is tracked without dragging; the drag begins once the
  // pan has passed its slop.
  EXPECT_FALSE(scroll_->isDragging());
  for (int i = 1; i <= 5; ++i) {
    dispatch::main().advance(0.01);
    dispatcher_.touchMove(id, {160, 400.0 - 20 * i});
  }
  EXPECT_TRUE(scroll_->isDragging());
  lifted = true;
  dispatcher_.touchUp(id, {160, 300});
  EXPECT_FALSE(scroll_->isTracking());
  dispatch::main().advance(5);

  // "scroll" stands here twice, once for the run under the finger and once for the deceleration,
  // with the calls about the lift between them.
  const std::vector<std::string> expected = {
      "willBeginDragging tracking", "scroll", "willEndDragging",   "didEndDragging true",
      "willBeginDecelerating",      "scroll", "didEndDecelerating"};
  EXPECT_EQ(recorder_->log, expected);
  ASSERT_FALSE(offsets.empty());
  EXPECT_EQ(offsets.back(), scroll_->contentOffset());
  EXPECT_FALSE(draggingAtFirstChangeAfterLift);
  // Strictly increasing offsets rule out a jump back at the lift as well as a notification that
  // repeats the previous offset.
  for (std::size_t i = 1; i < offsets.size(); ++i) EXPECT_GT(offsets[i].y, offsets[i - 1].y) << "at " << i;
}

TEST_F(ScrollViewTest, DelegateChoosesWhereTheContentRests) {
  // The same flick is made twice. The first glides from 0 to the forced 700; the second starts
  // there and asks for 5000, which is cut to 2000 - 480 = 1520.
  recorder_->forcedTarget = Point{0, 700};
  drag({160, 400}, {160, 300}, 5, 0.05);
  dispatch::main().advance(5);
  EXPECT_DOUBLE_EQ(scroll_->contentOffset().y, 700);
  // A target outside the range is clamped.
  recorder_->forcedTarget = Point{0, 5000};
  drag({160, 400}, {160, 300}, 5, 0.05);
  dispatch::main().advance(5);
  EXPECT_DOUBLE_EQ(scroll_->contentOffset().y, 1520);
}

TEST_F(ScrollViewTest, OverscrollRubberBandsAndSpringsBack) {
  struct Case {
    std::string name;
    bool bounces;
    double contentHeight;
    bool alwaysBounceVertical;
    // A negative offset means the content is pulled below its top edge. The finger travels 200
    // points, 10 of which go to the pan's slop, so -190 would be following it fully, while
    // anything above -30 would hardly be following at all.
    double minWhileHeld, maxWhileHeld;
  };
  const std::vector<Case> cases = {
      {"bouncing follows the finger less and less", true, 2000, false, -190, -30},
      {"without bouncing the edge holds", false, 2000, false, 0, 0},
      {"short content does not move", true, 300, false, 0, 0},
      {"short content bounces when told", true, 300, true, -190, -30},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    scroll_->setBounces(c.bounces);
    scroll_->setContentSize({320, c.contentHeight});
    scroll_->setAlwaysBounceVertical(c.alwaysBounceVertical);
    scroll_->setContentOffset({0, 0});
    const int id = dispatcher_.touchDown({160, 100});
    for (int i = 1; i <= 10; ++i) {
      dispatch::main().advance(0.02);
      dispatcher_.touchMove(id, {160, 100.0 + 20 * i});
    }
    // Taken while the finger is still down, so it measures the resistance and not the spring.
    const double held = scroll_->contentOffset().y;
    EXPECT_GE(held, c.minWhileHeld);
    EXPECT_LE(held, c.maxWhileHeld);
    // Resting before the lift takes the speed away, so what follows is the spring back alone.
    dispatch::main().advance(0.2);
    dispatcher_.touchUp(id, {160, 300});
    dispatch::main().advance(2);
    EXPECT_EQ(scroll_->contentOffset().y, 0);
    EXPECT_FALSE(scroll_->isDecelerating());
  }
}

TEST_F(ScrollViewTest, AnInsetSetOnReleaseHoldsTheContent) {
  // A pull-to-refresh header reserves room at the top as soon as the finger lifts, in an
  // animation of its own: the spring back must not undo it.
  scroll_->addOffsetObserver([this](Point offset) {
    // The three conditions pick the moment after the lift at which the content is still pulled
    // further than the header's 64 points. Testing the inset keeps the block from starting again:
    // once it is 64, later offset changes pass by. The inset makes -64 the top of the range, so
    // the offset set after it is a place where the content may rest.
    if (!scroll_->isDragging() && offset.y < -64 && scroll_->contentInset().top == 0) {
      View::animate(0.3, [this] {
        scroll_->setContentInset({64, 0, 0, 0});
        scroll_->setContentOffset({0, -64});
      });
    }
  });
  drag({160, 100}, {160, 400}, 15, 0.3, 0.2);
  dispatch::main().advance(2);
  EXPECT_DOUBLE_EQ(scroll_->contentOffset().y, -64);
}

TEST_F(ScrollViewTest, PagingLandsOnPages) {
  struct Case {
    std::string name;
    double startX;
    // A slow drag has to pass half a page, 160 points, to move on: 100 falls short and 220 gets
    // there, even with the slop taken off. In a flick the speed decides, so 60 points are enough,
    // yet 300 points still advance by a single page.
    double dragBy;  // finger movement, negative to the left
    double seconds, rest;
    double page;
  };
  const std::vector<Case> cases = {
      {"a short slow drag returns", 0, -100, 0.5, 0.2, 0},
      {"a long slow drag moves on", 0, -220, 0.5, 0.2, 1},
      {"a short flick moves on", 0, -60, 0.05, 0, 1},
      {"a long flick still moves one page", 320, -300, 0.05, 0, 2},
      {"a flick back", 640, 60, 0.05, 0, 1},
      {"no page past the last", 1280, -100, 0.05, 0, 4},
  };
  // Five pages of 320 put the last one, page 4, at offset 1280. A height equal to the view's
  // leaves no vertical movement.
  scroll_->setContentSize({320 * 5, 480});
  scroll_->setPagingEnabled(true);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    scroll_->setContentOffset({c.startX, 0});
    drag({200, 200}, {200 + c.dragBy, 200}, 10, c.seconds, c.rest);
    dispatch::main().advance(3);
    EXPECT_DOUBLE_EQ(scroll_->contentOffset().x, c.page * 320);
    EXPECT_EQ(scroll_->contentOffset().y, 0);
  }
}

TEST_F(ScrollViewTest, ObserversAreCalledUntilRemoved) {
  std::vector<Point> offsets;
  std::vector<Size> sizes;
  // The list is later expected to hold {0, 10} alone, so registering must not report the current
  // offset, and neither setting the same offset again nor setting one after removal may add an
  // entry.
  auto offsetToken = scroll_->addOffsetObserver([&](Point p) { offsets.push_back(p); });
  auto sizeToken = scroll_->addContentSizeObserver([&](Size s) { sizes.push_back(s); });
  // An observer that removes itself on its first call.
  ui::ScrollView::ObserverToken once = 0;
  int onceCalls = 0;
  once = scroll_->addOffsetObserver([&](Point) {
    ++onceCalls;
    scroll_->removeObserver(once);
  });
  scroll_->setContentOffset({0, 10});
  scroll_->setContentOffset({0, 10});  // no change, no call
  scroll_->setContentSize({320, 3000});
  scroll_->removeObserver(offsetToken);
  scroll_->removeObserver(sizeToken);
  scroll_->setContentOffset({0, 20});
  scroll_->setContentSize({320, 4000});
  EXPECT_EQ(offsets, (std::vector<Point>{{0, 10}}));
  EXPECT_EQ(sizes, (std::vector<Size>{{320, 3000}}));
  EXPECT_EQ(onceCalls, 1);
}

TEST_F(ScrollViewTest, AnimatedOffsetFinishesOnTheClockAndATouchStopsIt) {
  // With animation the offset stays at 0 until the clock moves. It is under way after 0.15 seconds
  // and has arrived by 0.45.
  scroll_->setContentOffset({0, 600}, true);
  EXPECT_EQ(scroll_->contentOffset().y, 0);
  dispatch::main().advance(0.15);
  EXPECT_GT(scroll_->contentOffset().y, 0);
  EXPECT_LT(scroll_->contentOffset().y, 600);
  dispatch::main().advance(0.3);
  EXPECT_EQ(scroll_->contentOffset().y, 600);
  EXPECT_EQ(recorder_->log, (std::vector<std::string>{"scroll", "didEndScrollingAnimation"}));

  scroll_->setContentOffset({0, 0}, true);
  dispatch::main().advance(0.1);
  // The touch lands 0.1 seconds into the way back. The offset read right after it must still hold
  // a second later, when the animation would have long finished.
  const int id = dispatcher_.touchDown({100, 100});
  const double held = scroll_->contentOffset().y;
  dispatch::main().advance(1);
  EXPECT_EQ(scroll_->contentOffset().y, held);
  dispatcher_.touchUp(id, {100, 100});
}

TEST_F(ScrollViewTest, WheelScrollsWithinRange) {
  struct Case {
    std::string name;
    Point delta;
    Point expected;
  };
  // The cases build on one another, as the offset is not reset: 0 becomes 100, then 100 - 500 is
  // cut to 0, then 5000 is cut to 1520, and the sideways delta leaves that 1520 alone.
  const std::vector<Case> cases = {
      {"down", {0, 100}, {0, 100}},
      {"past the top", {0, -500}, {0, 0}},
      {"past the end", {0, 5000}, {0, 1520}},
      {"sideways on content that fits", {50, 0}, {0, 1520}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    scroll_->scrollWheel({100, 100}, c.delta);
    EXPECT_EQ(scroll_->contentOffset(), c.expected);
  }
  // Scrolling back by 100 would be within the range and give 1420, so an unchanged 1520 shows that
  // the wheel is ignored.
  scroll_->setScrollEnabled(false);
  scroll_->scrollWheel({100, 100}, {0, -100});
  EXPECT_EQ(scroll_->contentOffset(), (Point{0, 1520}));
}

TEST_F(ScrollViewTest, ZoomToRectAndSetZoomScaleStayWithinLimits) {
  recorder_->zoomView = View::make({{0, 0}, {1000, 1000}});
  scroll_->setFrame({{0, 0}, {200, 200}});
  scroll_->addSubview(recorder_->zoomView);
  scroll_->setContentSize({1000, 1000});
  // There is no pinch recognizer as long as the limits leave no room to zoom; setting them apart
  // brings it into being.
  EXPECT_EQ(scroll_->pinchGestureRecognizer(), nullptr);
  scroll_->setMinimumZoomScale(0.2);
  scroll_->setMaximumZoomScale(2);
  EXPECT_NE(scroll_->pinchGestureRecognizer(), nullptr);

  struct Case {
    std::string name;
    Rect rect;
    bool animated;
    double scale;
    Point offset;
  };
  // The scale is the view's 200 points divided by the rect's side, held between 0.2 and 2. A side
  // of 500 gives 0.4 and an offset of 500 * 0.4 = 200. A side of 50 would give 4 and gets 2; the
  // rect's centre, 125, then lies at 250, and centring it in the view gives 250 - 100 = 150.
  const std::vector<Case> cases = {
      {"fit the whole image", {{0, 0}, {1000, 1000}}, false, 0.2, {0, 0}},
      {"a small rect is limited by the maximum", {{100, 100}, {50, 50}}, false, 2, {150, 150}},
      {"a quarter, animated", {{500, 500}, {500, 500}}, true, 0.4, {200, 200}},
      {"a huge rect is limited by the minimum", {{0, 0}, {5000, 5000}}, true, 0.2, {0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    recorder_->log.clear();
    scroll_->zoomToRect(c.rect, c.animated);
    if (c.animated) {
      EXPECT_TRUE(scroll_->isZooming());
      dispatch::main().advance(0.5);
      // Asserted rather than expected, because front() and back() on an empty vector are
      // undefined.
      ASSERT_FALSE(recorder_->log.empty());
      EXPECT_EQ(recorder_->log.front(), "willBeginZooming");
      EXPECT_EQ(recorder_->log.back(), "didEndZooming");
      EXPECT_DOUBLE_EQ(recorder_->endZoomScale, c.scale);
    }
    EXPECT_FALSE(scroll_->isZooming());
    EXPECT_DOUBLE_EQ(scroll_->zoomScale(), c.scale);
    EXPECT_NEAR(scroll_->contentSize().width, 1000 * c.scale, 1e-9);
    EXPECT_NEAR(scroll_->contentOffset().x, c.offset.x, 1e-9);
    EXPECT_NEAR(scroll_->contentOffset().y, c.offset.y, 1e-9);
    EXPECT_NEAR(recorder_->zoomView->frame().size.width, 1000 * c.scale, 1e-9);
    EXPECT_NEAR(recorder_->zoomView->frame().origin.x, 0, 1e-9);
  }
  scroll_->setZoomScale(10);
  EXPECT_DOUBLE_EQ(scroll_->zoomScale(), 2);
  scroll_->setZoomScale(0.01);
  EXPECT_DOUBLE_EQ(scroll_->zoomScale(), 0.2);
}

TEST_F(ScrollViewTest, PinchZoomsWithinLimits) {
  recorder_->zoomView = View::make({{0, 0}, {400, 400}});
  scroll_->setFrame({{0, 0}, {200, 200}});
  scroll_->addSubview(recorder_->zoomView);
  scroll_->setMinimumZoomScale(0.5);
  scroll_->setMaximumZoomScale(3);
  scroll_->setZoomScale(0.5);
  // No content size is set in this test after SetUp's: zooming derives it from the zoomed view,
  // 400 * 0.5 = 200.
  EXPECT_EQ(scroll_->contentSize(), (Size{200, 200}));

  struct Case {
    std::string name;
    // The scale grows with the ratio of the distances. 80 / 40 doubles 0.5 to 1; 400 / 40 would
    // give 5 and stops at 3; 2 / 40 would give 0.025 and stops at 0.5.
    double spreadTo;  // final finger distance from a start of 40
    double scale;
  };
  const std::vector<Case> cases = {
      {"spread doubles", 80, 1.0},
      {"spread far stops at the maximum", 400, 3.0},
      {"pinch far stops at the minimum", 2, 0.5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    scroll_->setZoomScale(0.5);
    recorder_->log.clear();
    const int a = dispatcher_.touchDown({80, 100});
    const int b = dispatcher_.touchDown({120, 100});
    for (int i = 1; i <= 10; ++i) {
      dispatch::main().advance(0.02);
      // Half the current distance, so both fingers move evenly about x = 100 and the pinch's
      // centre stays put. For a spread to 80, step 5 gives 30: fingers at 70 and 130.
      const double half = (40 + (c.spreadTo - 40) * i / 10) / 2;
      dispatcher_.touchMove(a, {100 - half, 100});
      dispatcher_.touchMove(b, {100 + half, 100});
    }
    EXPECT_TRUE(scroll_->isZooming());
    dispatcher_.touchUp(a, {100, 100});
    dispatcher_.touchUp(b, {100, 100});
    dispatch::main().advance(2);
    EXPECT_NEAR(scroll_->zoomScale(), c.scale, 1e-9);
    EXPECT_NEAR(recorder_->endZoomScale, c.scale, 1e-9);
    ASSERT_FALSE(recorder_->log.empty());
    EXPECT_EQ(recorder_->log.front(), "willBeginZooming");
    // The end call has to be in the log but not at its end, since scrolling may still be recorded
    // after it.
    EXPECT_NE(std::find(recorder_->log.begin(), recorder_->log.end(), "didEndZooming"), recorder_->log.end());
    // The content rests inside its range afterwards.
    EXPECT_GE(scroll_->contentOffset().x, 0);
    EXPECT_LE(scroll_->contentOffset().x, scroll_->maximumContentOffset().x + 1e-9);
  }
}

TEST_F(ScrollViewTest, ButtonInsideGetsTapsUnlessTheFingerScrolls) {
  auto button = ui::Button::make(ui::ButtonType::custom, {{10, 10}, {200, 44}});
  scroll_->addSubview(button);
  std::vector<std::string> events;
  button->addTarget(this, ui::ControlEvent::touchUpInside, [&]() { events.push_back("upInside"); });
  button->addTarget(this, ui::ControlEvent::touchCancel, [&]() { events.push_back("cancel"); });

  dispatcher_.tap({50, 30});
  EXPECT_EQ(events, (std::vector<std::string>{"upInside"}));
  EXPECT_EQ(scroll_->contentOffset().y, 0);

  events.clear();
  const int id = dispatcher_.touchDown({50, 30});
  dispatch::main().advance(0.05);
  // Five points up is less than the 10 the pan needs, so no event has reached the button's targets
  // yet.
  dispatcher_.touchMove(id, {50, 25});  // within the pan's slop: still the button's
  EXPECT_TRUE(events.empty());
  dispatch::main().advance(0.05);
  // Now 30 points from the start, the pan begins and takes the touch over, which the button learns
  // as a cancel.
  dispatcher_.touchMove(id, {50, 0});
  EXPECT_EQ(events, (std::vector<std::string>{"cancel"}));
  dispatch::main().advance(0.05);
  dispatcher_.touchMove(id, {50, -30});
  dispatch::main().advance(0.2);
  dispatcher_.touchUp(id, {50, -30});
  EXPECT_GT(scroll_->contentOffset().y, 0);
  // The lift adds nothing: a button whose touch was cancelled must not report a tap afterwards.
  EXPECT_EQ(events, (std::vector<std::string>{"cancel"}));
}

}  // namespace
