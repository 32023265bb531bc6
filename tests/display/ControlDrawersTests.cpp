/*
 * Checks how the controls are painted by rendering small view trees to images and reading single
 * pixels. Each test puts one control on a plain canvas and sets colours that are easy to tell
 * apart. It then samples points worked out from the control's frame, both where something must be
 * painted and where the background must still show. The canvas starts at the origin and is
 * rendered at one pixel per point, so frame coordinates serve as image coordinates. Animations run
 * on the main queue's virtual clock, so a test moves them on with advance() and renders again to
 * see the new state.
 */
#include "platform/display/Renderer.h"

#include "platform/dispatch/MainQueue.h"
#include "platform/graphics/Image.h"
#include "platform/ui/ActivityIndicatorView.h"
#include "platform/ui/PageControl.h"
#include "platform/ui/ProgressHUD.h"
#include "platform/ui/ProgressView.h"
#include "platform/ui/SegmentedControl.h"
#include "platform/ui/Slider.h"
#include "platform/ui/Switch.h"
#include "platform/ui/TableViewCell.h"
#include "platform/ui/View.h"

#include <gtest/gtest.h>

#include "tests/display/DisplayTestHelpers.h"

#include <QColor>
#include <QImage>

#include <array>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

namespace {

using namespace displaytest;

using graphics::Color;
using graphics::Rect;
using graphics::Size;

// Only the side effect matters: the initialiser runs before main() and so before a Qt application
// object can pick its platform.
[[maybe_unused]] const bool kHeadless = displaytest::useHeadlessQt();

ui::ViewPtr canvas(Size size, Color color) {
  auto view = ui::View::make({{0, 0}, size});
  view->setBackgroundColor(color);
  return view;
}

class ControlDrawersTest : public ::testing::Test {
 protected:
  // With the virtual clock an animation stands still until the test advances it, so a render in
  // mid-animation gives the same pixels on every run.
  void SetUp() override { dispatch::main().useVirtualClock(); }
  // Drains what the test left on the shared main queue, so that it does not run during the next
  // one.
  void TearDown() override { dispatch::main().runUntilIdle(); }
};

TEST_F(ControlDrawersTest, SliderTracksSplitAtTheThumb) {
  auto root = canvas({220, 50}, kGreen);
  // The frame spans x 10 to 210 and y 10 to 41. Its middle row is 10 + 15.5, pixel row 25, and the
  // value 0.5 puts the thumb's centre at x = 110.
  auto slider = std::make_shared<ui::Slider>(Rect{{10, 10}, {200, 31}});
  slider->setMinimumTrackTintColor(kRed);
  slider->setMaximumTrackTintColor(kBlue);
  slider->setValue(0.5);
  root->addSubview(slider);

  QImage image = display::Renderer().render(*root, {220, 50});
  EXPECT_TRUE(pixelNear(image, 40, 25, kRedPixel));  // the track's middle row, left of the thumb
  EXPECT_TRUE(pixelNear(image, 180, 25, kBluePixel));
  // Seven rows above the track's middle, so the thumb is hit here and not the track.
  EXPECT_TRUE(pixelNear(image, 110, 18, kWhitePixel));  // the thumb
  // Five rows above the middle the track has already ended and the canvas shows, which proves that
  // the track is thinner than the control's frame.
  EXPECT_TRUE(pixelNear(image, 40, 20, kGreenPixel));
  saveSnapshot(*root, {220, 50}, "controls-slider");

  slider->setThumbImage(graphics::Image::solid({20, 20}, kBlue, true), ui::ControlState::normal);
  // At 0 the 20 point wide image lies against the left end, x 10 to 30, which puts its centre at x
  // = 20.
  slider->setValue(0);
  image = display::Renderer().render(*root, {220, 50});
  EXPECT_TRUE(pixelNear(image, 20, 25, kBluePixel));   // the image, at the left end
  EXPECT_TRUE(pixelNear(image, 110, 25, kBluePixel));  // all maximum track now
}

TEST_F(ControlDrawersTest, ProgressBarFillsTheDonePartAndFollowsItsAnimation) {
  auto root = canvas({220, 24}, kGreen);
  // The bar covers x 10 to 210 and y 10 to 14. At 0.25 the fill ends at 10 + 0.25 * 200 = 60, so x
  // = 30 is done and x = 100 is not.
  auto bar = ui::ProgressView::make({{10, 10}, {200, 4}});
  bar->setProgressTintColor(kRed);
  bar->setTrackTintColor(kBlue);
  bar->setProgress(0.25);
  root->addSubview(bar);

  QImage image = display::Renderer().render(*root, {220, 24});
  EXPECT_TRUE(pixelNear(image, 30, 12, kRedPixel));
  EXPECT_TRUE(pixelNear(image, 100, 12, kBluePixel));
  EXPECT_TRUE(pixelNear(image, 100, 6, kGreenPixel));

  // Half way through the animation (eased) the fill reaches the middle.
  bar->setProgress(0.75, true);
  // Easing that is symmetric in time is half way in value at half the time: 0.25 to 0.75 gives
  // 0.5, an edge at x = 110, between the two points sampled.
  dispatch::main().advance(ui::ProgressView::progressAnimationDuration / 2);
  image = display::Renderer().render(*root, {220, 24});
  EXPECT_TRUE(pixelNear(image, 100, 12, kRedPixel));
  EXPECT_TRUE(pixelNear(image, 130, 12, kBluePixel));
  // A whole further duration goes past the end, so the fill must rest at 0.75, x = 160, and not
  // run on.
  dispatch::main().advance(ui::ProgressView::progressAnimationDuration);
  image = display::Renderer().render(*root, {220, 24});
  EXPECT_TRUE(pixelNear(image, 150, 12, kRedPixel));
  EXPECT_TRUE(pixelNear(image, 180, 12, kBluePixel));
  saveSnapshot(*root, {220, 24}, "controls-progress-view");
}

TEST_F(ControlDrawersTest, SwitchTrackShowsTheState) {
  auto root = canvas({71, 51}, kGreen);
  // The size given is zero, yet a track and thumb are expected below, so the control has to supply
  // its own size.
  auto control = std::make_shared<ui::Switch>(Rect{{10, 10}, {0, 0}});
  control->setOnTintColor(kRed);
  root->addSubview(control);

  QImage image = display::Renderer().render(*root, {71, 51});
  EXPECT_TRUE(pixelNear(image, 23, 25, kWhitePixel));              // the thumb on the left
  EXPECT_TRUE(pixelNear(image, 53, 25, {232, 232, 235, 255}, 3));  // the grey track
  control->setOn(true, true);
  // Advancing by exactly the toggle's duration must be enough to finish the move; the thumb is
  // then on the right and the track shows the on colour at the left.
  dispatch::main().advance(ui::Switch::toggleDuration);
  image = display::Renderer().render(*root, {71, 51});
  EXPECT_TRUE(pixelNear(image, 17, 25, kRedPixel));
  EXPECT_TRUE(pixelNear(image, 47, 25, kWhitePixel));
  saveSnapshot(*root, {71, 51}, "controls-switch");
}

TEST_F(ControlDrawersTest, SegmentedControlDrawsTitlesAndTheSelection) {
  auto root = canvas({300, 50}, kWhite);
  auto control = std::make_shared<ui::SegmentedControl>(std::vector<std::string>{"All", "Movies", "TV"});
  // Three equal segments of 100 points: the middle one spans x 100 to 200, and a 3 point stripe at
  // the bottom covers rows 47 to 49.
  control->setFrame({{0, 0}, {300, 50}});
  control->setSelectionStyle(ui::SegmentedControl::SelectionStyle::fullWidthStripe);
  control->setSelectionIndicatorLocation(ui::SegmentedControl::SelectionIndicatorLocation::down);
  control->setSelectionIndicatorHeight(3);
  control->setSelectionIndicatorColor(kRed);
  control->setTitleTextAttributes({graphics::Font::system(16), graphics::Color{0, 0, 0, 1}});
  control->setSelectedSegmentIndex(1);
  root->addSubview(control);

  QImage image = display::Renderer().render(*root, {300, 50});
  EXPECT_TRUE(pixelNear(image, 150, 48, kRedPixel));  // the middle segment's stripe
  EXPECT_TRUE(pixelNear(image, 50, 48, kWhitePixel));
  int dark = 0;
  for (int x = 0; x < 100; ++x) {
    // Only the red channel is tested, so black text counts while the white background and the red
    // indicator, both 255 there, do not.
    for (int y = 10; y < 40; ++y) dark += pixel(image, x, y)[0] < 128 ? 1 : 0;
  }
  EXPECT_GT(dark, 10) << "the first title is drawn";
  saveSnapshot(*root, {300, 50}, "controls-segmented");

  control->setSelectionStyle(ui::SegmentedControl::SelectionStyle::arrow);
  control->setSelectionIndicatorHeight(10);
  image = display::Renderer().render(*root, {300, 50});
  EXPECT_TRUE(pixelNear(image, 150, 47, kRedPixel));  // inside the arrow
  // This point lies under the middle segment, where the full width stripe would be red; the arrow
  // is narrower and leaves it white.
  EXPECT_TRUE(pixelNear(image, 120, 48, kWhitePixel));
}

TEST_F(ControlDrawersTest, ScrolledSegmentedControlDrawsTheRowAtItsOffsetInsideItsBounds) {
  auto root = canvas({300, 50}, kWhite);
  auto control = std::make_shared<ui::SegmentedControl>(std::vector<std::string>{
      "Segment 1", "Segment 2", "Segment 3", "Segment 4", "Segment 5", "Segment 6", "Segment 7", "Segment 8"});
  // The control is inset by 50 points on both sides, so the canvas has room to show anything
  // painted outside the bounds.
  control->setFrame({{50, 0}, {200, 50}});
  control->setSegmentWidthStyle(ui::SegmentedControl::SegmentWidthStyle::dynamic);
  control->setSelectionStyle(ui::SegmentedControl::SelectionStyle::fullWidthStripe);
  control->setSelectionIndicatorLocation(ui::SegmentedControl::SelectionIndicatorLocation::down);
  control->setSelectionIndicatorHeight(3);
  control->setSelectionIndicatorColor(kRed);
  control->setTitleTextAttributes({graphics::Font::system(16), graphics::Color{0, 0, 0, 1}});
  root->addSubview(control);
  control->setSelectedSegmentIndex(7);
  // The pixel checks below rest on these two: only when the row overflows and is scrolled fully to
  // its end does the last segment finish at x = 250.
  ASSERT_TRUE(control->isScrollable());
  ASSERT_EQ(control->scrollOffset(), control->maximumScrollOffset());

  const QImage image = display::Renderer().render(*root, {300, 50});
  // The last segment ends at the control's right edge; nothing is drawn outside the control.
  EXPECT_TRUE(pixelNear(image, 245, 48, kRedPixel));
  EXPECT_TRUE(pixelNear(image, 255, 48, kWhitePixel));
  // Counts dark pixels in columns from `from` up to but not including `to`, over the full height.
  // The red stripe does not count, so this measures the titles alone.
  const auto darkIn = [&](int from, int to) {
    int dark = 0;
    for (int x = from; x < to; ++x) {
      for (int y = 0; y < 50; ++y) dark += pixel(image, x, y)[0] < 128 ? 1 : 0;
    }
    return dark;
  };
  EXPECT_EQ(darkIn(0, 50), 0);
  EXPECT_EQ(darkIn(250, 300), 0);
  EXPECT_GT(darkIn(50, 250), 10) << "titles are drawn";
  saveSnapshot(*root, {300, 50}, "controls-segmented-scrolled");
}

TEST_F(ControlDrawersTest, PageControlDotsShowTheCurrentPage) {
  auto root = canvas({100, 37}, kWhite);
  // Three dots centred on x = 50 and 16 points apart have their middles at 34, 50 and 66; x = 42
  // falls in the gap. Pages count from zero, so page 1 is the middle dot.
  auto control = std::make_shared<ui::PageControl>(Rect{{0, 0}, {100, 37}});
  control->setNumberOfPages(3);
  control->setCurrentPage(1);
  control->setPageIndicatorTintColor(kBlue);
  control->setCurrentPageIndicatorTintColor(kRed);
  root->addSubview(control);
  const QImage image = display::Renderer().render(*root, {100, 37});
  EXPECT_TRUE(pixelNear(image, 34, 18, kBluePixel));
  EXPECT_TRUE(pixelNear(image, 50, 18, kRedPixel));
  EXPECT_TRUE(pixelNear(image, 66, 18, kBluePixel));
  EXPECT_TRUE(pixelNear(image, 42, 18, kWhitePixel));
}

TEST_F(ControlDrawersTest, ActivityIndicatorSpokesTurnWithTheClock) {
  auto root = canvas({37, 37}, kWhite);
  auto indicator = std::make_shared<ui::ActivityIndicatorView>(ui::ActivityIndicatorView::Style::large);
  indicator->setColor(graphics::Color{0, 0, 0, 1});
  root->addSubview(indicator);
  indicator->startAnimating();
  // The middle of spoke 0 (straight up) and of spoke 1 (30 degrees clockwise).
  const double r = 18.5 * 0.7;
  // With r = 12.95 about the centre 18.5, the first point is (18, 5) and the next, 30 degrees on,
  // is (24, 7). The cast drops the fraction, which gives the pixel that contains the point.
  const int upX = 18, upY = int(18.5 - r);
  const int nextX = int(18.5 + r * std::sin(M_PI / 6)), nextY = int(18.5 - r * std::cos(M_PI / 6));
  QImage image = display::Renderer().render(*root, {37, 37});
  // The spokes are black on white, so a low value means a nearly opaque spoke. The trail fades
  // behind the bright spoke, which makes the one just ahead of it the faintest.
  EXPECT_LT(pixel(image, upX, upY)[0], 60) << "the bright spoke";
  EXPECT_GT(pixel(image, nextX, nextY)[0], 150) << "the faintest spoke";
  // Spokes 30 degrees apart make twelve to a turn, and a twelfth of a second moves the bright one
  // on by one.
  dispatch::main().advance(1.0 / 12);
  image = display::Renderer().render(*root, {37, 37});
  EXPECT_LT(pixel(image, nextX, nextY)[0], 60) << "the bright spoke moved on one step";
  saveSnapshot(*root, {37, 37}, "controls-activity-indicator");
}

TEST_F(ControlDrawersTest, HUDDrawsItsBezelAndProgress) {
  auto root = canvas({200, 200}, kWhite);
  auto hud = ui::ProgressHUD::showHUDAddedTo(root, false);
  hud->setBezelColor(kBlue);
  hud->setContentColor(kRed);
  hud->setMode(ui::ProgressHUD::Mode::determinate);
  hud->setProgress(0.5);
  // The rectangles read next come from layout, so it has to run after the mode is set and before
  // they are asked for.
  hud->layoutIfNeeded();
  const graphics::Rect area = hud->indicatorRect();
  const int cx = int(area.origin.x + area.size.width / 2), cy = int(area.origin.y + area.size.height / 2);

  QImage image = display::Renderer().render(*root, {200, 200});
  EXPECT_TRUE(pixelNear(image, int(hud->bezelRect().origin.x) + 6, cy, kBluePixel));
  EXPECT_TRUE(pixelNear(image, 10, 10, kWhitePixel)) << "the HUD itself is clear";
  // The pie fills clockwise from the top, so at 0.5 the right half is filled and the left half
  // still shows the bezel.
  EXPECT_TRUE(pixelNear(image, cx + 8, cy, kRedPixel)) << "the filled half of the pie";
  EXPECT_TRUE(pixelNear(image, cx - 8, cy, kBluePixel));
  saveSnapshot(*root, {200, 200}, "controls-hud-pie");

  hud->setMode(ui::ProgressHUD::Mode::determinateHorizontalBar);
  hud->setLabelText("Downloading");
  // The new mode and label change the layout, so the earlier indicator rectangle no longer holds
  // and is fetched again.
  hud->layoutIfNeeded();
  const graphics::Rect bar = hud->indicatorRect();
  const int barY = int(bar.origin.y + bar.size.height / 2);
  image = display::Renderer().render(*root, {200, 200});
  // Progress is still 0.5, so the quarter point of the bar lies in the filled part and the
  // three-quarter point beyond it.
  EXPECT_TRUE(pixelNear(image, int(bar.origin.x + bar.size.width * 0.25), barY, kRedPixel));
  EXPECT_TRUE(pixelNear(image, int(bar.origin.x + bar.size.width * 0.75), barY, kBluePixel));
  saveSnapshot(*root, {200, 200}, "controls-hud-bar");
}

}  // namespace

namespace {

TEST_F(ControlDrawersTest, CellsDrawTheirAccessoryMarkUnlessTheyHaveAView) {
  // Counts the pixels of the mark in the room at the cell's right.
  const auto markPixels = [](const QImage& image, Rgba colour) {
    int count = 0;
    for (int y = 0; y < 44; ++y) {
      // The wide tolerance also counts smoothed edge pixels, yet keeps the white background out:
      // against the grey mark white differs by 255 - 0xC4 = 59, more than 40.
      for (int x = 282; x < 320; ++x) count += pixelNear(image, x, y, colour, 40) ? 1 : 0;
    }
    return count;
  };
  struct Case {
    ui::TableViewCellAccessoryType type;
    bool customView;
    Rgba colour;
    bool drawn;
  };
  // The third case is the second plus a custom accessory view. That view has no colour set, so any
  // mark pixels found there could only come from the checkmark.
  const Case cases[] = {{ui::TableViewCellAccessoryType::disclosureIndicator, false, {0xC4, 0xC4, 0xC7, 255}, true},
                        {ui::TableViewCellAccessoryType::checkmark, false, {0x00, 0x7A, 0xFF, 255}, true},
                        {ui::TableViewCellAccessoryType::checkmark, true, {0x00, 0x7A, 0xFF, 255}, false},
                        {ui::TableViewCellAccessoryType::none, false, {0xC4, 0xC4, 0xC7, 255}, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.type));
    auto root = canvas({320, 44}, kWhite);
    auto cell = std::make_shared<ui::TableViewCell>();
    cell->setFrame({{0, 0}, {320, 44}});
    cell->setAccessoryType(c.type);
    if (c.customView) cell->setAccessoryView(ui::View::make({{0, 0}, {1, 1}}));
    root->addSubview(cell);
    root->layoutIfNeeded();
    const QImage image = display::Renderer().render(*root, {320, 44});
    // Compares presence and not an exact count, so the mark's shape may change without breaking
    // the test.
    EXPECT_EQ(markPixels(image, c.colour) > 10, c.drawn);
  }
}

}  // namespace
