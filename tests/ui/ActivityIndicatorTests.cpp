/*
 * Checks the activity indicator without painting it: size and colour by style, visibility, how far
 * it has turned, and which repaints it asks for. Time moves only when a test advances the main
 * queue's virtual clock, so the expected phases are plain arithmetic. The repaint tests follow one
 * pattern: clear the display flags, advance the clock by one step, then read the flags again.
 */
#include "platform/ui/ActivityIndicatorView.h"

#include <memory>

#include <gtest/gtest.h>

#include "platform/dispatch/MainQueue.h"

namespace {

using ui::ActivityIndicatorView;
using Style = ActivityIndicatorView::Style;

class ActivityIndicatorTest : public ::testing::Test {
 protected:
  // On the real clock the phase would depend on how fast the test runs, and the exact values below
  // would not hold.
  void SetUp() override { dispatch::main().useVirtualClock(); }
  void TearDown() override { dispatch::main().runUntilIdle(); }
};

TEST_F(ActivityIndicatorTest, StylesSetSizeAndColour) {
  struct Case {
    Style style;
    double side;
    graphics::Color color;
  };
  for (const Case& c : {Case{Style::whiteLarge, 37, {1, 1, 1, 1}}, Case{Style::white, 20, {1, 1, 1, 1}},
                        Case{Style::gray, 20, {0.5, 0.5, 0.5, 1}}, Case{Style::large, 37, {0.24, 0.24, 0.26, 1}}}) {
    SCOPED_TRACE(int(c.style));
    ActivityIndicatorView indicator(c.style);
    EXPECT_EQ(indicator.bounds().size, (graphics::Size{c.side, c.side}));
    EXPECT_EQ(indicator.intrinsicContentSize(), (graphics::Size{c.side, c.side}));
    EXPECT_EQ(indicator.color(), c.color);
    indicator.setColor(graphics::Color{0.3, 0.3, 0.3, 1});
    EXPECT_EQ(indicator.color(), (graphics::Color{0.3, 0.3, 0.3, 1}));
  }
}

TEST_F(ActivityIndicatorTest, ShowsWhileAnimatingAndTurnsWithTheClock) {
  ActivityIndicatorView indicator;
  EXPECT_FALSE(indicator.isAnimating());
  EXPECT_TRUE(indicator.isHidden()) << "hidden until it starts";
  // The clock moves before the start on purpose: a phase counted from the clock's zero instead of
  // from the start would read 0.4 below, not 0.
  dispatch::main().advance(0.4);
  indicator.startAnimating();
  EXPECT_FALSE(indicator.isHidden());
  EXPECT_EQ(indicator.phase(), 0);
  dispatch::main().advance(0.25);
  EXPECT_NEAR(indicator.phase(), 0.25, 1e-9);
  // 0.25 + 0.8 makes 1.05 turns since the start; the whole turn drops out and 0.05 is left.
  dispatch::main().advance(0.8);
  EXPECT_NEAR(indicator.phase(), 0.05, 1e-9) << "a turn per second";
  indicator.stopAnimating();
  EXPECT_TRUE(indicator.isHidden());
  EXPECT_EQ(indicator.phase(), 0);

  // Clearing the flag on a stopped indicator must show it at once, and a later start and stop must
  // not hide it again.
  indicator.setHidesWhenStopped(false);
  EXPECT_FALSE(indicator.isHidden());
  indicator.startAnimating();
  indicator.stopAnimating();
  EXPECT_FALSE(indicator.isHidden());
}

TEST_F(ActivityIndicatorTest, AsksForDisplayOnlyWhileAnimatingInASuperview) {
  auto container = ui::View::make({{0, 0}, {100, 100}});
  auto indicator = std::make_shared<ActivityIndicatorView>();
  // The flag is cleared first, so a true answer comes from the 0.1 s step and not from an earlier
  // change such as addSubview.
  const auto repaintedAfterAStep = [&] {
    indicator->clearNeedsDisplay();
    dispatch::main().advance(0.1);
    return indicator->needsDisplay();
  };
  // Started only once: the moves in and out of the container below must pause and resume the
  // repaints without another start.
  indicator->startAnimating();
  EXPECT_FALSE(repaintedAfterAStep()) << "not in a superview";
  container->addSubview(indicator);
  EXPECT_TRUE(repaintedAfterAStep());
  EXPECT_TRUE(repaintedAfterAStep());
  indicator->removeFromSuperview();
  EXPECT_FALSE(repaintedAfterAStep());
  container->addSubview(indicator);
  EXPECT_TRUE(repaintedAfterAStep());
  indicator->stopAnimating();
  EXPECT_FALSE(repaintedAfterAStep());

  // A running indicator that is dropped leaves no timer behind.
  indicator->startAnimating();
  // The container goes as well, since the indicator was last added to it and a superview keeps its
  // subviews.
  indicator.reset();
  container.reset();
  dispatch::main().advance(1);
  EXPECT_EQ(dispatch::main().pendingCount(), 0u);
}

// A turn changes only the spokes: the window may repaint the indicator's square, no more, while a
// change of its place or look still asks for everything.
TEST_F(ActivityIndicatorTest, ATurnAsksForItsOwnSquareOnly) {
  auto container = ui::View::make({{0, 0}, {300, 300}});
  auto indicator = std::make_shared<ActivityIndicatorView>(Style::whiteLarge);
  indicator->setCenter({150, 150});
  container->addSubview(indicator);
  indicator->startAnimating();
  for (int step = 0; step < 3; ++step) {
    SCOPED_TRACE(step);
    // Both flags are cleared in each round, so the checks see this step alone and not the setup or
    // the step before.
    container->clearNeedsDisplay();
    indicator->clearNeedsDisplay();
    dispatch::main().advance(0.1);
    EXPECT_EQ(indicator->damagedContentRect(), indicator->bounds());
    EXPECT_FALSE(container->needsDisplay());
  }
  // The new style changes the side from 37 to 20, so no partial rectangle may be reported: nullopt
  // stands for the whole view.
  indicator->setStyle(Style::white);
  EXPECT_TRUE(indicator->needsDisplay());
  EXPECT_EQ(indicator->damagedContentRect(), std::nullopt);
  indicator->stopAnimating();
}

}  // namespace
