/*
 * Checks a progress bar: how a given value becomes a filled width, how an animated change runs,
 * and where colours and height come from. The value is clamped first, then multiplied by the bar's
 * width to give the filled part's frame. Animations run on the main queue's virtual clock, which
 * the fixture sets up and drains.
 */
#include "platform/ui/ProgressView.h"

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/dispatch/MainQueue.h"
#include "platform/ui/Constraints.h"
#include "platform/ui/LayoutConstraint.h"

namespace {

using graphics::Color;
using graphics::Rect;
using ui::ProgressView;

class ProgressViewTest : public ::testing::Test {
 protected:
  void SetUp() override { dispatch::main().useVirtualClock(); }
  void TearDown() override { dispatch::main().runUntilIdle(); }
};

TEST_F(ProgressViewTest, ProgressIsClampedAndFillsThatShareOfTheWidth) {
  struct Case {
    std::string name;
    double value;
    double progress;
  };
  // Infinity counts as full and not-a-number as empty. The last case shows that a clamped value
  // does not stick, and leaves the bar at 0.5 for the resize after the loop.
  const std::vector<Case> cases = {
      {"inside", 0.3, 0.3},
      {"below", -0.5, 0},
      {"above", 1.7, 1},
      {"infinite", std::numeric_limits<double>::infinity(), 1},
      {"not a number", std::nan(""), 0},
      {"back inside", 0.5, 0.5},
  };
  auto bar = ProgressView::make({{5, 5}, {200, 2}});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    bar->setProgress(c.value);
    EXPECT_EQ(bar->progress(), c.progress);
    // For 0.3 the filled part is 200 * 0.3 = 60 points wide.
    EXPECT_EQ(bar->progressRect(), (Rect{{0, 0}, {200 * c.progress, 2}}));
    EXPECT_EQ(bar->progressBarView()->frame(), bar->progressRect());
  }
  // A new width moves the part done with it.
  bar->setFrame({{5, 5}, {100, 2}});
  // After a change of frame the filled part is placed by layout: half of 100 is 50. In the loop
  // above, setProgress moved it without a layout pass.
  bar->layoutIfNeeded();
  EXPECT_EQ(bar->progressBarView()->frame(), (Rect{{0, 0}, {50, 2}}));
}

TEST_F(ProgressViewTest, AnimatedProgressMovesOnTheClock) {
  auto bar = ProgressView::make({{0, 0}, {200, 2}});
  bar->setProgress(0.2);
  bar->setProgress(0.8, true);
  EXPECT_EQ(bar->progress(), 0.8);
  const auto& done = bar->progressBarView();
  // The frame jumps to the target, 200 * 0.8 = 160, while the presentation still starts from 200 *
  // 0.2 = 40 and passes 100 midway.
  EXPECT_EQ(done->frame().size.width, 160);
  EXPECT_EQ(done->presentation().frame.size.width, 40);
  dispatch::main().advance(ProgressView::progressAnimationDuration / 2);
  EXPECT_NEAR(done->presentation().frame.size.width, 100, 1e-6);  // eased: half way at half time
  dispatch::main().advance(ProgressView::progressAnimationDuration);
  EXPECT_EQ(done->presentation().frame.size.width, 160);
}

TEST_F(ProgressViewTest, TintsDefaultToTheViewTintAndALightTrack) {
  auto parent = ui::View::make({{0, 0}, {300, 100}});
  auto bar = ProgressView::make();
  parent->addSubview(bar);
  EXPECT_EQ(bar->currentProgressTintColor(), ui::View::defaultTintColor);
  EXPECT_EQ(bar->currentTrackTintColor(), ProgressView::defaultTrackTintColor);
  // The bar has no progress tint of its own yet, so it takes the parent's; once set, its own wins.
  parent->setTintColor(Color{1, 0, 0, 1});
  EXPECT_EQ(bar->currentProgressTintColor(), (Color{1, 0, 0, 1}));
  bar->setProgressTintColor(Color{0, 1, 0, 1});
  bar->setTrackTintColor(Color{0, 0, 1, 1});
  EXPECT_EQ(bar->currentProgressTintColor(), (Color{0, 1, 0, 1}));
  EXPECT_EQ(bar->currentTrackTintColor(), (Color{0, 0, 1, 1}));

  // Placed by constraints, the bar takes the phone's height.
  bar->setTranslatesAutoresizingMaskIntoConstraints(false);
  ui::LayoutConstraint::activate({ui::pin(bar, parent, ui::LayoutAttribute::left, 10),
                                  ui::pin(bar, parent, ui::LayoutAttribute::right, -10),
                                  ui::pin(bar, parent, ui::LayoutAttribute::top, 20)});
  bar->setProgress(0.5);
  parent->layoutIfNeeded();
  // Insets of 10 on both sides leave 300 - 20 = 280 points, and half of that is filled. No
  // constraint gives a height, so the bar supplies it.
  EXPECT_EQ(bar->frame(), (Rect{{10, 20}, {280, ProgressView::barHeight}}));
  EXPECT_EQ(bar->progressBarView()->frame(), (Rect{{0, 0}, {140, ProgressView::barHeight}}));
}

}  // namespace
