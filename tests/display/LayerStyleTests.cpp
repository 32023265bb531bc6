/*
 * Draws small view trees into images and reads single pixels back to check how borders and shadows
 * come out. Each test puts one blue box in a white root, styles it, renders the root and samples
 * points close to the expected edges. The tests share no views, but the border test restyles one
 * box between renders, so properties set earlier still apply later on.
 */
#include "platform/display/Renderer.h"

#include "platform/ui/View.h"

#include <gtest/gtest.h>

#include "tests/display/DisplayTestHelpers.h"

#include <QImage>

#include <string>
#include <vector>

namespace {

using namespace displaytest;

using graphics::Color;
using graphics::Rect;

[[maybe_unused]] const bool kHeadless = displaytest::useHeadlessQt();

constexpr Color kBlack{0, 0, 0, 1};
constexpr Rgba kBlackPixel{0, 0, 0, 255};

ui::ViewPtr coloured(const Rect& frame, Color color) {
  auto view = ui::View::make(frame);
  view->setBackgroundColor(color);
  return view;
}

int grey(const QImage& image, int x, int y) {
  return pixel(image, x, y)[0];
}

TEST(LayerStyle, BorderLiesInsideTheBoundsOverTheSubviewsAndFollowsTheCorners) {
  auto root = coloured({{0, 0}, {60, 60}}, kWhite);
  auto box = coloured({{10, 10}, {40, 40}}, kBlue);
  // The subview fills the box, so red rather than green at the edges proves that the border is
  // drawn after it.
  box->addSubview(coloured({{0, 0}, {40, 40}}, kGreen));
  box->setBorderWidth(4);
  box->setBorderColor(kRed);
  root->addSubview(box);

  QImage image = display::Renderer().render(*root, {60, 60});
  // The box starts at x = 10 and the border is 4 wide, so it covers columns 10 to 13; 9 is still
  // the root and 14 is the subview.
  EXPECT_TRUE(pixelNear(image, 9, 30, kWhitePixel));
  EXPECT_TRUE(pixelNear(image, 10, 30, kRedPixel));
  EXPECT_TRUE(pixelNear(image, 13, 30, kRedPixel));
  EXPECT_TRUE(pixelNear(image, 14, 30, kGreenPixel));
  EXPECT_TRUE(pixelNear(image, 10, 10, kRedPixel));
  EXPECT_TRUE(pixelNear(image, 49, 49, kRedPixel));
  EXPECT_TRUE(pixelNear(image, 30, 30, kGreenPixel));

  // Rounded, the corner stays clear and the straight edges keep their width.
  box->setCornerRadius(12);
  box->setClipsToBounds(true);
  image = display::Renderer().render(*root, {60, 60});
  // The arc is centred on (22, 22). Pixel (10, 10) is about 16 away, beyond the radius of 12; (14,
  // 14) is about 11 away, inside the ring from 8 to 12.
  EXPECT_TRUE(pixelNear(image, 10, 10, kWhitePixel));
  EXPECT_TRUE(pixelNear(image, 11, 30, kRedPixel));
  EXPECT_TRUE(pixelNear(image, 14, 14, kRedPixel, 40));
  EXPECT_TRUE(pixelNear(image, 30, 30, kGreenPixel));

  // A width of 0 or a clear colour draws nothing.
  for (const auto& [width, color] : std::vector<std::pair<double, Color>>{{0, kRed}, {4, {1, 0, 0, 0}}}) {
    box->setBorderWidth(width);
    box->setBorderColor(color);
    image = display::Renderer().render(*root, {60, 60});
    EXPECT_TRUE(pixelNear(image, 11, 30, kGreenPixel)) << width;
  }
  saveSnapshot(*root, {60, 60}, "layer-border");
}

TEST(LayerStyle, SharpShadowIsTheOffsetRoundedBoundsUnderTheView) {
  struct Case {
    const char* name;
    double cornerRadius;
    double opacity;
    bool clips;
    int belowShade;   // grey level at (50, 75): in the shadow, below the view
    int cornerShade;  // at (31, 79): the shadow's bottom-left corner
  };
  // The shadow is the box moved down by 10: x 30 to 70, y 40 to 80. With radius 20 its corner arc
  // is centred on (50, 60), about 27 from (31, 79), so that point stays white. Half opacity leaves
  // half of 255, about 128.
  const std::vector<Case> cases = {
      {"square", 0, 1, false, 0, 0},
      {"rounded", 20, 1, false, 0, 255},
      {"half opacity", 0, 0.5, false, 128, 128},
      {"clipped", 0, 1, true, 255, 255},
      {"no opacity", 0, 0, false, 255, 255},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto root = coloured({{0, 0}, {100, 100}}, kWhite);
    auto box = coloured({{30, 30}, {40, 40}}, kBlue);
    box->setCornerRadius(c.cornerRadius);
    box->setClipsToBounds(c.clips);
    box->setShadowColor(kBlack);
    box->setShadowOpacity(c.opacity);
    box->setShadowOffset({0, 10});
    box->setShadowRadius(0);
    root->addSubview(box);
    for (const double scale : {1.0, 2.0}) {
      const QImage image = display::Renderer().render(*root, {100, 100}, scale);
      const auto at = [&](int x, int y) { return grey(image, int(x * scale), int(y * scale)); };
      EXPECT_NEAR(at(50, 75), c.belowShade, 3) << scale;
      EXPECT_NEAR(at(31, 79), c.cornerShade, 3) << scale;
      // Under the view's content, never over it; nothing above or beside it.
      EXPECT_TRUE(pixelNear(image, int(50 * scale), int(50 * scale), kBluePixel));
      EXPECT_EQ(at(50, 25), 255);
      EXPECT_EQ(at(75, 50), 255);
    }
  }
}

TEST(LayerStyle, BlurredShadowFadesOutwardsOverItsRadius) {
  auto root = coloured({{0, 0}, {100, 100}}, kWhite);
  auto box = coloured({{30, 30}, {40, 40}}, kBlue);
  box->setShadowOpacity(1);
  box->setShadowColor(kBlack);
  box->setShadowOffset({0, 0});
  box->setShadowRadius(8);
  root->addSubview(box);
  const QImage image = display::Renderer().render(*root, {100, 100}, 2);

  // Below the bottom edge (y = 70), darker close to it, white beyond the radius.
  const std::vector<int> ys = {141, 146, 152, 158};
  // At scale 2 the bottom edge is at pixel 140 and the radius is 16 pixels, so the samples lie 1
  // to 18 pixels past the edge.
  int previous = 0;
  for (const int y : ys) {
    const int shade = grey(image, 100, y);
    EXPECT_GT(shade, previous) << "y " << y;
    previous = shade;
  }
  EXPECT_LT(grey(image, 100, 141), 160);
  EXPECT_GE(grey(image, 100, 170), 253);
  // The same on every side.
  EXPECT_NEAR(grey(image, 100, 146), grey(image, 53, 100), 3);
  // The box covers pixels 60 to 139, so 146 and 53 both lie six pixels beyond the first one
  // outside.
  EXPECT_NEAR(grey(image, 100, 146), grey(image, 146, 100), 3);
  EXPECT_NEAR(grey(image, 100, 146), grey(image, 100, 53), 3);
  EXPECT_TRUE(pixelNear(image, 100, 100, kBluePixel));
  saveSnapshot(*root, {100, 100}, "layer-shadow");
}

}  // namespace
