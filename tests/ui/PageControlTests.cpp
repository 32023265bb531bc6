/*
 * Checks a page control on its own: the current page stays within the pages there are, the dots
 * are laid out around the middle, and taps move one page at a time. The first two are read
 * directly from a control, while taps go through an event dispatcher and a parent view, with a
 * target recording each reported change.
 */
#include "platform/ui/PageControl.h"

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/dispatch/MainQueue.h"
#include "platform/ui/EventDispatcher.h"

namespace {

using graphics::Rect;
using ui::ControlEvent;
using ui::PageControl;

class PageControlTest : public ::testing::Test {
 protected:
  void SetUp() override { dispatch::main().useVirtualClock(); }
  void TearDown() override { dispatch::main().runUntilIdle(); }
};

TEST_F(PageControlTest, CurrentPageIsClampedToThePages) {
  PageControl control;
  EXPECT_EQ(control.currentPage(), 0);
  control.setNumberOfPages(3);
  for (auto [requested, expected] : {std::pair{-1, 0}, {1, 1}, {2, 2}, {5, 2}}) {
    SCOPED_TRACE(requested);
    control.setCurrentPage(requested);
    EXPECT_EQ(control.currentPage(), expected);
  }
  control.setNumberOfPages(2);
  EXPECT_EQ(control.currentPage(), 1) << "fewer pages pull the current one back";
  // A negative count is treated as zero pages, and the current page then falls back to 0.
  control.setNumberOfPages(-4);
  EXPECT_EQ(control.numberOfPages(), 0);
  EXPECT_EQ(control.currentPage(), 0);
}

TEST_F(PageControlTest, DotsAreCentredAndHideForASinglePage) {
  // Dots are 7 points wide and 9 apart: 3 * 7 + 2 * 9 = 39. In a 100 point control they start at
  // (100 - 39) / 2 = 30.5, and the third is 2 * 16 further on, at 62.5.
  EXPECT_EQ(PageControl::sizeForNumberOfPages(3), (graphics::Size{39, 37}));
  EXPECT_EQ(PageControl::sizeForNumberOfPages(0), (graphics::Size{0, 37}));
  PageControl control({{0, 0}, {100, 37}});
  control.setNumberOfPages(3);
  const auto dots = control.dotFrames();
  ASSERT_EQ(dots.size(), 3u);
  EXPECT_EQ(dots[0], (Rect{{30.5, 15}, {7, 7}}));
  EXPECT_EQ(dots[2], (Rect{{62.5, 15}, {7, 7}}));

  control.setNumberOfPages(1);
  EXPECT_EQ(control.dotFrames().size(), 1u);
  control.setHidesForSinglePage(true);
  EXPECT_TRUE(control.dotFrames().empty());
}

TEST_F(PageControlTest, TapsOnEitherHalfTurnOnePage) {
  auto window = ui::View::make({{0, 0}, {320, 480}});
  auto control = std::make_shared<PageControl>(Rect{{0, 100}, {320, 37}});
  control->setNumberOfPages(3);
  window->addSubview(control);
  ui::EventDispatcher dispatcher(window);
  std::vector<int> reported;
  // The handler reads the page back from the control, so the new page must be set before the event
  // is sent.
  control->addTarget(this, ControlEvent::valueChanged, [&] { reported.push_back(control->currentPage()); });

  struct Step {
    double x;
    int page;
  };
  // The last tap on each side hits the end and reports nothing.
  for (const Step& step : {Step{250, 1}, {250, 2}, {250, 2}, {40, 1}, {40, 0}, {40, 0}}) {
    // The control is 320 points wide, so x 250 is in its right half and x 40 in its left; y 118
    // lies within its 100 to 137.
    dispatcher.tap({step.x, 118});
    EXPECT_EQ(control->currentPage(), step.page) << "after a tap at x " << step.x;
  }
  EXPECT_EQ(reported, (std::vector<int>{1, 2, 1, 0}));
}

}  // namespace
