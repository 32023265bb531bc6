/*
 * Drives gesture recognizers with synthetic touches on a virtual clock and compares what their
 * targets were told with an expected log. A test attaches recognizers to a view, sends touches
 * through the dispatcher and advances the main queue between them; the targets write the
 * recognizer's state and the time into a log kept by the fixture. Loops that reuse the fixture
 * restart the clock and empty the log, or one round's entries would show up in the next.
 */
#include "platform/ui/GestureRecognizer.h"

#include <cmath>
#include <functional>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/dispatch/MainQueue.h"
#include "platform/ui/EventDispatcher.h"
#include "platform/ui/LongPressGestureRecognizer.h"
#include "platform/ui/PanGestureRecognizer.h"
#include "platform/ui/PinchGestureRecognizer.h"
#include "platform/ui/RotationGestureRecognizer.h"
#include "platform/ui/TapGestureRecognizer.h"
#include "platform/ui/View.h"

namespace {

using graphics::Point;
using ui::EventDispatcher;
using ui::GestureRecognizer;
using ui::GestureState;
using ui::View;

std::string stateName(GestureState state) {
  switch (state) {
    case GestureState::possible:
      return "possible";
    case GestureState::began:
      return "began";
    case GestureState::changed:
      return "changed";
    case GestureState::ended:
      return "ended";
    case GestureState::cancelled:
      return "cancelled";
    case GestureState::failed:
      return "failed";
  }
  return "?";
}

class GestureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dispatch::main().useVirtualClock();
    window_->addSubview(view_);
  }
  // Runs what is still queued while the fixture exists: the targets made by attach() hold a plain
  // this, which a timer firing in a later test would find gone.
  void TearDown() override { dispatch::main().runUntilIdle(); }

  // Records "<name> <state>@<virtual time in ms>" for each call of the recognizer's targets.
  template <typename R>
  std::shared_ptr<R> attach(const std::string& name, const std::shared_ptr<View>& to = nullptr) {
    auto recognizer = std::make_shared<R>();
    (to ? to : view_)->addGestureRecognizer(recognizer);
    // The state is read when the call comes, not when the log is checked. Rounding keeps a sum of
    // fractional steps from showing a millisecond short.
    recognizer->addTarget(this, [this, name](GestureRecognizer& r) {
      log_.push_back(name + " " + stateName(r.state()) + "@" +
                     std::to_string(std::lround(dispatch::main().now() * 1000)));
    });
    return recognizer;
  }

  std::shared_ptr<View> window_ = View::make({{0, 0}, {320, 480}});
  std::shared_ptr<View> view_ = View::make({{0, 0}, {320, 480}});
  // Must stay declared after window_: members are initialised in that order, and this one takes
  // the window.
  EventDispatcher dispatcher_{window_};
  std::vector<std::string> log_;
};

using Log = std::vector<std::string>;

TEST_F(GestureTest, SingleTapWaitsForTheDoubleTapToFail) {
  struct Case {
    std::string name;
    std::vector<double> tapTimes;
    Log log;
  };
  // The single tap can't fire until the double tap has given up, 350 ms after a first tap. In the
  // last case the taps at 0 and 200 ms make the double; the one at 400 ms starts a new count and,
  // with no partner, ends as a single at 400 + 350 = 750.
  const std::vector<Case> cases = {
      {"one tap fires after the double-tap window", {0}, {"single ended@350"}},
      {"two quick taps are a double tap only", {0, 0.2}, {"double ended@200"}},
      {"two slow taps are two single taps", {0, 0.5}, {"single ended@350", "single ended@850"}},
      {"three quick taps: a double, then a single", {0, 0.2, 0.4}, {"double ended@200", "single ended@750"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    dispatch::main().useVirtualClock();
    auto view = View::make({{0, 0}, {320, 480}});
    window_->addSubview(view);
    log_.clear();
    auto single = attach<ui::TapGestureRecognizer>("single", view);
    auto twice = attach<ui::TapGestureRecognizer>("double", view);
    twice->setNumberOfTapsRequired(2);
    single->requireToFail(twice);
    double now = 0;
    for (double at : c.tapTimes) {
      dispatch::main().advance(at - now);
      now = at;
      dispatcher_.tap({100, 100});
    }
    // Outlasts the 350 ms wait after the last tap; checked earlier, the log would miss the late
    // single.
    dispatch::main().advance(2);
    EXPECT_EQ(log_, c.log);
    view->removeFromSuperview();
  }
}

TEST_F(GestureTest, LongPressTimingAndMovement) {
  struct Step {
    double at;
    enum { down, move, up } kind;
    Point point;
  };
  struct Case {
    std::string name;
    std::vector<Step> steps;
    Log log;
  };
  // The press needs 500 ms. Before that a move of (6, 6), about 8.5 points, is tolerated and one
  // of 15 fails it. A press that never began reports nothing, not even its failure, hence the
  // empty logs.
  const std::vector<Case> cases = {
      {"held past the minimum",
       {{0, Step::down, {100, 100}}, {0.7, Step::move, {104, 100}}, {0.9, Step::up, {104, 100}}},
       {"press began@500", "press changed@700", "press ended@900"}},
      {"lifted before the minimum", {{0, Step::down, {100, 100}}, {0.49, Step::up, {100, 100}}}, {}},
      {"small movement is allowed",
       {{0, Step::down, {100, 100}}, {0.2, Step::move, {106, 106}}, {0.6, Step::up, {106, 106}}},
       {"press began@500", "press ended@600"}},
      {"straying fails it",
       {{0, Step::down, {100, 100}}, {0.2, Step::move, {100, 115}}, {0.8, Step::up, {100, 115}}},
       {}},
  };
  // One recognizer serves all the cases, so each must leave it back at possible and ready for the
  // next touch.
  auto press = attach<ui::LongPressGestureRecognizer>("press");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    dispatch::main().useVirtualClock();
    log_.clear();
    double now = 0;
    int id = 0;
    for (const auto& step : c.steps) {
      dispatch::main().advance(step.at - now);
      now = step.at;
      if (step.kind == Step::down) id = dispatcher_.touchDown(step.point);
      if (step.kind == Step::move) dispatcher_.touchMove(id, step.point);
      if (step.kind == Step::up) dispatcher_.touchUp(id, step.point);
    }
    // A timer left behind by a press that was lifted early or failed would fire within this second
    // and add an entry.
    dispatch::main().advance(1);
    EXPECT_EQ(log_, c.log);
    EXPECT_EQ(press->state(), GestureState::possible);
  }
}

// The lift at 600 ms could end a tap too, but the press began at 500 ms and has the touch. The
// quick tap that follows, still at 600 ms, gives the one tap entry: the tap recognizer lost that
// touch only and works for the next.
TEST_F(GestureTest, LongPressBeatsTapOnTheSameView) {
  attach<ui::TapGestureRecognizer>("tap");
  attach<ui::LongPressGestureRecognizer>("press");
  const int id = dispatcher_.touchDown({50, 50});
  dispatch::main().advance(0.6);
  dispatcher_.touchUp(id, {50, 50});
  dispatcher_.tap({50, 50});
  dispatch::main().advance(1);
  EXPECT_EQ(log_, (Log{"press began@500", "press ended@600", "tap ended@600"}));
}

TEST_F(GestureTest, PanTranslationAndVelocity) {
  // A subview scaled by 2: the same finger travel is half as long in its space.
  auto zoomed = View::make({{0, 0}, {100, 100}});
  zoomed->setTransform(ui::AffineTransform::makeScale(2, 2));
  view_->addSubview(zoomed);
  auto pan = attach<ui::PanGestureRecognizer>("pan");

  const int id = dispatcher_.touchDown({100, 100});
  dispatch::main().advance(0.01);
  dispatcher_.touchMove(id, {106, 100});  // under the threshold
  EXPECT_EQ(pan->state(), GestureState::possible);
  dispatch::main().advance(0.01);
  // 50 points from the start, well past the threshold. The translation counts from where the
  // finger came down, so it is (30, 40) and not the (24, 40) since the last move.
  dispatcher_.touchMove(id, {130, 140});
  EXPECT_EQ(pan->state(), GestureState::began);
  EXPECT_EQ(pan->translationIn(nullptr), (Point{30, 40}));
  EXPECT_EQ(pan->translationIn(zoomed.get()), (Point{15, 20}));

  // Restarts the translation in mid-gesture, so the next one counts from (130, 140). The targets
  // aren't called for it, and the velocity still follows the finger's whole path.
  pan->setTranslation({}, nullptr);
  dispatch::main().advance(0.01);
  dispatcher_.touchMove(id, {140, 140});
  EXPECT_EQ(pan->state(), GestureState::changed);
  EXPECT_EQ(pan->translationIn(nullptr), (Point{10, 0}));
  // Over the last 0.1 s the finger went from (100,100) to (140,140) in 0.03 s.
  const Point velocity = pan->velocityIn(nullptr);
  EXPECT_NEAR(velocity.x, 40 / 0.03, 1e-6);
  EXPECT_NEAR(velocity.y, 40 / 0.03, 1e-6);

  // A finger that rests before lifting ends still.
  dispatch::main().advance(0.5);
  dispatcher_.touchUp(id, {140, 140});
  EXPECT_EQ(pan->velocityIn(nullptr), (Point{0, 0}));
  EXPECT_EQ(log_, (Log{"pan began@20", "pan changed@30", "pan ended@530"}));

  // A tap is not a pan.
  log_.clear();
  dispatcher_.tap({10, 10});
  EXPECT_TRUE(log_.empty());
}

TEST_F(GestureTest, PinchAndRotationTogetherOnlyWhenAllowed) {
  for (bool together : {false, true}) {
    SCOPED_TRACE(together ? "allowed together" : "exclusive");
    dispatch::main().useVirtualClock();
    auto view = View::make({{0, 0}, {320, 480}});
    window_->addSubview(view);
    auto pinch = attach<ui::PinchGestureRecognizer>("pinch", view);
    auto rotation = attach<ui::RotationGestureRecognizer>("rotation", view);
    // Set on the pinch alone: the consent of one side is enough for both to run.
    if (together) pinch->setSimultaneousRecognition([](const GestureRecognizer&) { return true; });

    // Two fingers 100 apart on a horizontal line; the second swings a quarter turn clockwise
    // and out to 200.
    const int a = dispatcher_.touchDown({100, 200});
    const int b = dispatcher_.touchDown({200, 200});
    double pinchScale = 0;
    double turned = 0;
    // A second target with the same owner joins the logging one from attach() instead of replacing
    // it. While the rotation is kept out its target doesn't run, and turned stays 0.
    pinch->addTarget(this, [&](GestureRecognizer&) { pinchScale = pinch->scale(); });
    rotation->addTarget(this, [&](GestureRecognizer&) { turned = rotation->rotation(); });
    // Already 200 from the first finger and 0.3 rad round, so both gestures can begin here and the
    // next move arrives as a change. The scale is 200 / 100 = 2; the angle counts from the touch
    // down, so it ends at the full quarter turn, not 0.3 short of it.
    dispatcher_.touchMove(b, {100 + 200 * std::cos(0.3), 200 + 200 * std::sin(0.3)});
    dispatcher_.touchMove(b, {100, 400});
    dispatcher_.touchUp(b, {100, 400});
    dispatcher_.touchUp(a, {100, 200});

    EXPECT_NEAR(pinchScale, 2.0, 1e-9);
    if (together) {
      EXPECT_NEAR(turned, std::numbers::pi / 2, 1e-9);
      EXPECT_EQ(log_, (Log{"pinch began@0", "rotation began@0", "pinch changed@0", "rotation changed@0",
                           "pinch ended@0", "rotation ended@0"}));
    } else {
      EXPECT_EQ(turned, 0);
      EXPECT_EQ(log_, (Log{"pinch began@0", "pinch changed@0", "pinch ended@0"}));
    }
    log_.clear();
    view->removeFromSuperview();
  }
}

TEST_F(GestureTest, RunningGestureIsCancelledWhenItsViewGoes) {
  auto pan = attach<ui::PanGestureRecognizer>("pan");
  const int id = dispatcher_.touchDown({100, 100});
  dispatcher_.touchMove(id, {150, 100});
  view_->removeFromSuperview();
  // The finger goes on after its view has gone: no changed or ended entry may follow the single
  // cancel, and the recognizer must be back at possible.
  dispatcher_.touchMove(id, {180, 100});
  dispatcher_.touchUp(id, {180, 100});
  EXPECT_EQ(log_, (Log{"pan began@0", "pan cancelled@0"}));
  EXPECT_EQ(pan->state(), GestureState::possible);
}

}  // namespace
