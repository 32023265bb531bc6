/*
 * Steps a virtual clock through View::animate() blocks and compares the model values, which change
 * at once, with presentation(), which gives the values on screen at that moment. Tests work on
 * view_ inside root_, start a block, advance the main queue by part of the duration and sample.
 * Completions write their flag into an optional, so a test can tell not yet called from called
 * with false. Table-driven tests reuse the same view for their rows, so each round first puts the
 * starting values back.
 */
#include "platform/ui/View.h"

#include <functional>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/dispatch/MainQueue.h"

namespace {

using graphics::Point;
using graphics::Rect;
using ui::AffineTransform;
using ui::View;

// The members are public because the cases in CompletionReportsInterruption reach them through a
// ViewAnimationTest reference, which protected access would not allow from a derived test class.
class ViewAnimationTest : public ::testing::Test {
 public:
  void SetUp() override {
    dispatch::main().useVirtualClock();
    root_->addSubview(view_);
  }
  void TearDown() override { dispatch::main().runUntilIdle(); }

  // The callback keeps a reference, so the optional has to outlive the animation it reports on.
  std::function<void(bool)> record(std::optional<bool>& into) {
    return [&into](bool finished) { into = finished; };
  }

  std::shared_ptr<View> root_ = View::make({{0, 0}, {320, 480}});
  std::shared_ptr<View> view_ = View::make({{0, 0}, {100, 100}});
};

TEST_F(ViewAnimationTest, ModelJumpsAndPresentationFollowsOnTheClock) {
  // Other tests may leave blocks of theirs running on views they keep.
  const std::size_t before = ui::ViewAnimation::runningCount();
  std::optional<bool> done;
  View::animate(
      1.0,
      [&] {
        view_->setAlpha(0);
        view_->setFrame({{100, 200}, {100, 100}});
      },
      record(done));
  EXPECT_EQ(view_->alpha(), 0);
  EXPECT_EQ(view_->frame(), (Rect{{100, 200}, {100, 100}}));
  EXPECT_EQ(view_->presentation().alpha, 1);
  EXPECT_EQ(ui::ViewAnimation::runningCount(), before + 1);

  // Ease in, ease out: a quarter of the time covers 15.625 % of the way, half of it half.
  dispatch::main().advance(0.25);
  // The share 0.15625 is 3t² - 2t³ at t = 0.25, that is 0.1875 - 0.03125.
  EXPECT_NEAR(view_->presentation().alpha, 1 - 0.15625, 1e-9);
  dispatch::main().advance(0.25);
  const View::Presentation half = view_->presentation();
  EXPECT_NEAR(half.alpha, 0.5, 1e-9);
  EXPECT_NEAR(half.frame.origin.x, 50, 1e-9);
  EXPECT_NEAR(half.frame.origin.y, 100, 1e-9);

  dispatch::main().advance(0.49);
  EXPECT_FALSE(done.has_value());
  dispatch::main().advance(0.01);
  EXPECT_EQ(done, true);
  EXPECT_FALSE(view_->hasAnimations());
  EXPECT_EQ(ui::ViewAnimation::runningCount(), before);
  EXPECT_EQ(view_->presentation().alpha, 0);
}

TEST_F(ViewAnimationTest, CompletionReportsInterruption) {
  struct Case {
    std::string name;
    std::function<void(ViewAnimationTest&)> interrupt;
    bool finished;
    double presentedAlphaAfter;  // right after the interruption
  };
  // Alpha runs from 1 to 0 and stands at 0.5 when interrupted. A new animation takes over from
  // 0.5, a direct set shows its 0.2 at once, and leaving the view tree drops the animation, so the
  // model value 0 shows. Animating the centre leaves alpha running.
  const std::vector<Case> cases = {
      {"runs to the end", [](ViewAnimationTest&) {}, true, 0.5},
      {"same property animated again", [](ViewAnimationTest& t) { View::animate(1.0, [&] { t.view_->setAlpha(1); }); },
       false, 0.5},
      {"same property set directly", [](ViewAnimationTest& t) { t.view_->setAlpha(0.2); }, false, 0.2},
      {"another property animated",
       [](ViewAnimationTest& t) { View::animate(1.0, [&] {
                                    t.view_->setCenter({10, 10});
                                  }); }, true, 0.5},
      {"removed from its superview", [](ViewAnimationTest& t) { t.view_->removeFromSuperview(); }, false, 0},
      {"ancestor removed", [](ViewAnimationTest& t) { t.root_->removeFromSuperview(); }, false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    dispatch::main().useVirtualClock();
    // Each round needs a fresh start: root_ must have a superview for the ancestor case to remove
    // it from, and view_ may have been taken out or left at another alpha.
    auto window = View::make({{0, 0}, {320, 480}});
    window->addSubview(root_);
    root_->addSubview(view_);
    view_->setAlpha(1);
    std::optional<bool> done;
    View::animate(
        1.0, [&] { view_->setAlpha(0); }, record(done));
    dispatch::main().advance(0.5);
    c.interrupt(*this);
    EXPECT_NEAR(view_->presentation().alpha, c.presentedAlphaAfter, 1e-9);
    EXPECT_FALSE(done.has_value()) << "never inside the interrupting call";
    dispatch::main().runUntilIdle();
    // An interrupted block reports as soon as the queue is drained; the others are checked once
    // the clock has passed their end.
    if (!c.finished) {
      EXPECT_EQ(done, false);
    }
    dispatch::main().advance(2);
    EXPECT_EQ(done, c.finished);
    root_->removeFromSuperview();
  }
}

TEST_F(ViewAnimationTest, InterruptingAnimationStartsFromWhatIsOnScreen) {
  View::animate(1.0, [&] { view_->setCenter({150, 50}); });  // from (50, 50)
  dispatch::main().advance(0.5);                             // on screen: (100, 50)
  // The model centre is already (150, 50), but the new block starts from the shown (100, 50);
  // halfway to y = 250 that gives (50 + 250) / 2 = 150.
  View::animate(1.0, [&] { view_->setCenter({100, 250}); });
  EXPECT_NEAR(view_->presentation().center.x, 100, 1e-9);
  EXPECT_NEAR(view_->presentation().center.y, 50, 1e-9);
  dispatch::main().advance(0.5);
  EXPECT_NEAR(view_->presentation().center.y, 150, 1e-9);
}

// Scale and angle are blended separately: from 2 to 1 gives 1.5, from 0 to π/2 gives π/4. Blending
// the matrix entries instead would give a scale of about 1.118 and an angle of about 26.6°.
TEST_F(ViewAnimationTest, TurnsStayTurnsHalfWay) {
  view_->setTransform(AffineTransform::makeScale(2, 2));
  View::animate(1.0, [&] { view_->setTransform(AffineTransform::makeRotation(std::numbers::pi / 2)); });
  dispatch::main().advance(0.5);
  const AffineTransform half = view_->presentation().transform;
  EXPECT_NEAR(half.rotation(), std::numbers::pi / 4, 1e-9);
  EXPECT_NEAR(half.xScale(), 1.5, 1e-9);
  EXPECT_NEAR(half.yScale(), 1.5, 1e-9);
}

TEST_F(ViewAnimationTest, NothingToAnimateStillCompletesAfterTheCall) {
  for (double duration : {0.0, 1.0}) {
    SCOPED_TRACE(duration);
    std::optional<bool> done;
    View::animate(
        duration, [&] { view_->setAlpha(view_->alpha()); }, record(done));
    EXPECT_FALSE(done.has_value());
    dispatch::main().runUntilIdle();
    EXPECT_EQ(done, true);
  }
  // A zero-length block changes the model without any animation.
  View::animate(0, [&] { view_->setAlpha(0.3); });
  EXPECT_FALSE(view_->hasAnimations());
  EXPECT_NEAR(view_->presentation().alpha, 0.3, 1e-9);
}

}  // namespace

TEST_F(ViewAnimationTest, DelayAndCurveShapeTheWay) {
  struct Case {
    ui::AnimationCurve curve;
    double quarter;  // the share of the way covered a quarter of the time in
  };
  // With t = 0.25 the shares are t, t² = 0.0625, 1 - 0.75² = 0.4375 and 3t² - 2t³ = 0.15625.
  const Case cases[] = {{ui::AnimationCurve::linear, 0.25},
                        {ui::AnimationCurve::easeIn, 0.0625},
                        {ui::AnimationCurve::easeOut, 0.4375},
                        {ui::AnimationCurve::easeInOut, 0.15625}};
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.curve));
    view_->setAlpha(1);
    std::optional<bool> done;
    View::animate(
        1.0, {.delay = 0.5, .curve = c.curve}, [&] { view_->setAlpha(0); }, record(done));
    dispatch::main().advance(0.5);
    EXPECT_EQ(view_->presentation().alpha, 1);  // still waiting for its start
    dispatch::main().advance(0.25);
    EXPECT_NEAR(view_->presentation().alpha, 1 - c.quarter, 1e-9);
    // The end is at 0.5 + 1.0 = 1.5 seconds: this step stops at 1.49 and the one after it passes
    // to 1.51.
    dispatch::main().advance(0.74);
    EXPECT_FALSE(done.has_value());
    dispatch::main().advance(0.02);
    EXPECT_EQ(done, true);
  }
}

TEST_F(ViewAnimationTest, BackgroundColourFadesFromClearInItsOwnHue) {
  std::optional<bool> done;
  View::animate(
      1.0, {.curve = ui::AnimationCurve::linear},
      [&] {
        view_->setBackgroundColor(graphics::Color{1, 0, 0, 1});
      },
      record(done));
  dispatch::main().advance(0.5);
  const auto shown = view_->presentation().backgroundColor;
  ASSERT_TRUE(shown.has_value());
  // The hue stays full red while alpha grows. Blending from a transparent black would show a red
  // of 0.5 here.
  EXPECT_EQ(*shown, (graphics::Color{1, 0, 0, 0.5}));
  dispatch::main().advance(0.6);
  EXPECT_EQ(done, true);
  EXPECT_EQ(view_->presentation().backgroundColor, (graphics::Color{1, 0, 0, 1}));
}

TEST_F(ViewAnimationTest, SpringSettlesOnTheNewValueAtTheEnd) {
  struct Case {
    std::string name;
    ui::SpringParameters spring;
    bool overshoots;
  };
  // The first parameter is the damping, where values below 1 swing past the target, and the second
  // is the starting velocity.
  const std::vector<Case> cases = {
      {"under-damped, pushed", {0.7, 0.5}, true},
      {"under-damped, at rest", {0.5, 0}, true},
      {"critically damped", {1, 0}, false},
      {"over-damped, pushed", {2, 3}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    view_->setCenter({0, 0});
    view_->setAlpha(0);
    std::optional<bool> done;
    View::animate(
        0.5, {.spring = c.spring},
        [&] {
          view_->setCenter({100, 0});
          view_->setAlpha(1);
        },
        record(done));
    double furthest = 0;
    double previous = 0;
    bool monotonic = true;
    for (int step = 1; step < 50; ++step) {
      dispatch::main().advance(0.01);
      const View::Presentation shown = view_->presentation();
      furthest = std::max(furthest, shown.center.x);
      if (shown.center.x < previous - 1e-9) monotonic = false;
      previous = shown.center.x;
      // Alpha rides on the same spring as the centre, yet has to stay within 0 and 1 even while
      // the centre overshoots.
      EXPECT_GE(shown.alpha, 0);
      EXPECT_LE(shown.alpha, 1);
    }
    EXPECT_EQ(furthest > 100.5, c.overshoots) << "furthest " << furthest;
    EXPECT_EQ(monotonic, !c.overshoots);
    EXPECT_NEAR(previous, 100, 0.2) << "settled just before the end";
    EXPECT_FALSE(done.has_value());
    dispatch::main().advance(0.02);
    EXPECT_EQ(done, true);
    EXPECT_EQ(view_->presentation().center.x, 100);
  }
}

TEST_F(ViewAnimationTest, SpringStartsAtItsInitialVelocity) {
  // Over a short first step the way covered is about velocity × time; a spring at rest barely moves.
  struct Case {
    double velocity;  // shares of the way per second
    double afterFirstStep;
  };
  // The way is 100 points, so 0.5 shares per second are 50 points per second, or 0.05 after a
  // millisecond; 10 gives 1 point.
  const Case cases[] = {{0, 0}, {0.5, 50 * 0.001}, {10, 1000 * 0.001}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.velocity);
    view_->setCenter({0, 0});
    View::animate(1.0, {.spring = ui::SpringParameters{0.7, c.velocity}}, [&] { view_->setCenter({100, 0}); });
    dispatch::main().advance(0.001);
    EXPECT_NEAR(view_->presentation().center.x, c.afterFirstStep, 0.01);
    // Runs the block out before the next round sets the centre back.
    dispatch::main().advance(1);
  }
}
