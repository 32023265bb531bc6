/*
 * Checks the picture preparation for a TV, which turns, frames and scales, and the drawing of a
 * text in the middle of a picture. The size table compares scaleAndRotateImage with outputSize and
 * repeats the scaling from a picture reduced to decodeSize, while the framing cases sample pixels
 * to see which half of a two-coloured picture was kept. The ImageUtil tests use the app fixture
 * because scaling writes to the log; the TextOnImage tests do without it and judge the result's
 * size and pixels.
 */
#include "app/model/ImageUtil.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "app/model/TextOnImage.h"
#include "app/services/AdvancedLogger.h"
#include "tests/support/TestSupport.h"

namespace {

using graphics::Color;
using graphics::Image;
using graphics::ImageOrientation;
using graphics::Point;
using graphics::Rect;
using graphics::Size;
using ::testing::EndsWith;

// Text needs no display: any the environment offers is dropped before Qt is first asked for fonts.
[[maybe_unused]] const bool kHeadless = [] {
  unsetenv("DISPLAY");
  unsetenv("WAYLAND_DISPLAY");
  unsetenv("QT_QPA_PLATFORM");
  return true;
}();

constexpr Color kRed{1, 0, 0, 1};
constexpr Color kBlue{0, 0, 1, 1};
constexpr Color kBlack{0, 0, 0, 1};

// Rows follow each other without padding, four bytes per pixel. In a picture 200 wide, pixel (2,
// 1) starts at byte (200 + 2) * 4 = 808. A position past the end of the data throws through at()
// rather than reading outside.
std::array<int, 4> pixelAt(const Image& image, int x, int y) {
  const std::vector<uint8_t> pixels = image.rgbaData();
  const size_t at = (size_t(y) * size_t(image.pixelSize().width) + size_t(x)) * 4;
  return {pixels.at(at), pixels.at(at + 1), pixels.at(at + 2), pixels.at(at + 3)};
}

// Left half red, right half blue.
Image halves(int width, int height) {
  std::vector<uint8_t> pixels;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      // The division truncates, so with an odd width the middle column is blue: 5 gives two red
      // and three blue.
      const bool left = x < width / 2;
      pixels.insert(pixels.end(), {uint8_t(left ? 255 : 0), 0, uint8_t(left ? 0 : 255), 255});
    }
  }
  return *Image::fromRGBA(width, height, pixels, width * 4);
}

// Start and end are fractions of the turned picture, so the defaults frame all of it.
PreviewOption option(ImageOrientation orientation, TVResolution resolution, Point start = {0, 0}, Point end = {1, 1}) {
  PreviewOption result;
  result.imgOri = orientation;
  result.outResolution = resolution;
  result.startPoint = start;
  result.endPoint = end;
  return result;
}

class ImageUtilTest : public testsupport::AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    advancedLogger.shutdown();  // the log file of an earlier test may live under another root
  }
  void TearDown() override {
    advancedLogger.shutdown();
    AppTest::TearDown();
  }
  std::string lastLogLine() {
    std::istringstream in(testsupport::readFile(advancedLogger.logFilePath()));
    std::string last;
    for (std::string line; std::getline(in, line);) last = line;
    return last;
  }
};

// The framed part of the turned picture is fitted into the target without enlarging it. A
// 4032x3024 photo turned right is 3024x4032; at 1080 high it gets 1080 * 3 / 4 = 810 wide. Under
// Original the target is the unturned 4032x3024, so the height is 3024 and the width 2268. A
// computed side loses its fraction: 1280 * 1000 / 3001 = 426.5 becomes 426.
TEST_F(ImageUtilTest, OutputSizeFollowsTheTVResolutionAndTheFramedAspect) {
  struct Case {
    std::string name;
    Size source;
    ImageOrientation orientation;
    TVResolution resolution;
    Point start;
    Point end;
    Size expected;
  };
  const std::vector<Case> cases = {
      {"4:3 photo to 1080p", {4032, 3024}, ImageOrientation::up, TVResolution::fullHD, {0, 0}, {1, 1}, {1440, 1080}},
      {"turned right to 1080p",
       {4032, 3024},
       ImageOrientation::right,
       TVResolution::fullHD,
       {0, 0},
       {1, 1},
       {810, 1080}},
      {"turned right, Original takes the unturned size",
       {4032, 3024},
       ImageOrientation::right,
       TVResolution::original,
       {0, 0},
       {1, 1},
       {2268, 3024}},
      {"width already the target's keeps its height",
       {1920, 800},
       ImageOrientation::up,
       TVResolution::fullHD,
       {0, 0},
       {1, 1},
       {1920, 800}},
      {"height already the target's keeps its width",
       {500, 1080},
       ImageOrientation::up,
       TVResolution::fullHD,
       {0, 0},
       {1, 1},
       {500, 1080}},
      {"wider than 16:9 fits the width",
       {5120, 1080},
       ImageOrientation::up,
       TVResolution::ultraHD,
       {0, 0},
       {1, 1},
       {3840, 810}},
      {"smaller than the TV on both sides keeps its size",
       {2560, 1080},
       ImageOrientation::up,
       TVResolution::ultraHD,
       {0, 0},
       {1, 1},
       {2560, 1080}},
      {"a 1000x800 scan is not made 1350x1080",
       {1000, 800},
       ImageOrientation::up,
       TVResolution::fullHD,
       {0, 0},
       {1, 1},
       {1000, 800}},
      {"a framed part smaller than the TV keeps its pixels",
       {4000, 3000},
       ImageOrientation::up,
       TVResolution::fullHD,
       {0, 0},
       {0.25, 0.25},
       {1000, 750}},
      {"exactly 16:9 fits the height",
       {1600, 900},
       ImageOrientation::up,
       TVResolution::HD,
       {0, 0},
       {1, 1},
       {1280, 720}},
      {"right half framed", {4000, 3000}, ImageOrientation::up, TVResolution::HD, {0.5, 0}, {1, 1}, {480, 720}},
      {"small pictures are never enlarged",
       {160, 120},
       ImageOrientation::up,
       TVResolution::HD,
       {0, 0},
       {1, 1},
       {160, 120}},
      {"computed side is truncated", {3001, 1000}, ImageOrientation::up, TVResolution::HD, {0, 0}, {1, 1}, {1280, 426}},
      {"mirrored quarter turn uses the turned canvas",
       {3000, 2000},
       ImageOrientation::leftMirrored,
       TVResolution::HD,
       {0, 0},
       {1, 1},
       {480, 720}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Image source = Image::solid(c.source, kRed, true);
    const auto settings = option(c.orientation, c.resolution, c.start, c.end);
    auto out = ImageUtil::scaleAndRotateImage(source, settings);
    ASSERT_TRUE(out);
    EXPECT_EQ(out->pixelSize(), c.expected);
    EXPECT_EQ(out->scale(), 1.0);
    // Read before the other ImageUtil calls, so that the last line is the one for this scaling.
    EXPECT_THAT(lastLogLine(), EndsWith("Scale out image " + std::to_string(int(c.expected.width)) + "x" +
                                        std::to_string(int(c.expected.height))));
    EXPECT_EQ(ImageUtil::outputSize(c.source, settings), c.expected) << "told without the picture";
    // The same picture decoded at the smallest size that keeps the sent pixels gives the same.
    const Size decoded = ImageUtil::decodeSize(c.source, settings);
    EXPECT_LE(decoded.width, c.source.width);
    EXPECT_LE(decoded.height, c.source.height);
    // The reduced picture no longer shows how large the original was, so the original size goes in
    // as a third argument; the Original target, for one, depends on it.
    auto fromReduced = ImageUtil::scaleAndRotateImage(Image::solid(decoded, kRed, true), settings, c.source);
    ASSERT_TRUE(fromReduced);
    EXPECT_EQ(fromReduced->pixelSize(), c.expected) << "from " << decoded.width << "x" << decoded.height;
  }
}

// A clockwise turn brings the left edge to the top, so red lies above blue; the counter-clockwise
// turn puts blue on top. A half turn and mirroring both move red to the right, so framing before
// turning would pick the wrong half there.
TEST_F(ImageUtilTest, TheFramedPartIsTakenFromTheTurnedPicture) {
  struct Case {
    std::string name;
    ImageOrientation orientation;
    Point start;
    Point end;
    Color expected;
  };
  const std::vector<Case> cases = {
      {"right half as stored", ImageOrientation::up, {0.5, 0}, {1, 1}, kBlue},
      {"left half as stored", ImageOrientation::up, {0, 0}, {0.5, 1}, kRed},
      {"right half after a half turn", ImageOrientation::down, {0.5, 0}, {1, 1}, kRed},
      {"right half after mirroring", ImageOrientation::upMirrored, {0.5, 0}, {1, 1}, kRed},
      {"bottom half after a clockwise turn", ImageOrientation::right, {0, 0.5}, {1, 1}, kBlue},
      {"bottom half after a counter-clockwise turn", ImageOrientation::left, {0, 0.5}, {1, 1}, kRed},
  };
  const Image source = halves(400, 300);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto out = ImageUtil::scaleAndRotateImage(source, option(c.orientation, TVResolution::HD, c.start, c.end));
    ASSERT_TRUE(out);
    const int width = int(out->pixelSize().width);
    const int height = int(out->pixelSize().height);
    // The corner points lie two pixels inside the edge, which keeps the border pixels out of the
    // exact colour check, while a frame reaching a few pixels into the other half would still be
    // caught.
    for (const auto& [x, y] : {std::pair{2, 2}, std::pair{width / 2, height / 2}, std::pair{width - 3, height - 3}}) {
      const auto pixel = pixelAt(*out, x, y);
      EXPECT_EQ(pixel[0], int(c.expected.red * 255)) << "at " << x << "," << y;
      EXPECT_EQ(pixel[2], int(c.expected.blue * 255)) << "at " << x << "," << y;
    }
  }
}

TEST_F(ImageUtilTest, EmptyFramesAndPicturesGiveNothing) {
  const Image source = Image::solid({40, 30}, kRed, true);
  EXPECT_FALSE(
      ImageUtil::scaleAndRotateImage(source, option(ImageOrientation::up, TVResolution::HD, {0.5, 0}, {0.5, 1})));
  EXPECT_FALSE(
      ImageUtil::scaleAndRotateImage(source, option(ImageOrientation::up, TVResolution::HD, {0, 0.7}, {1, 0.2})));
  EXPECT_FALSE(ImageUtil::scaleAndRotateImage(Image(), option(ImageOrientation::up, TVResolution::HD)));
  EXPECT_FALSE(ImageUtil::crop(source, Rect{{10, 10}, {0, 5}}));
  EXPECT_FALSE(ImageUtil::crop(source, Rect{{50, 0}, {10, 10}}));
  // From (30, 20) a 20x20 cut reaches (50, 40), past the 40x30 picture; only the overlap of 10x10
  // is returned. The cut above starts at x = 50 and has no overlap.
  auto cut = ImageUtil::crop(source, Rect{{30, 20}, {20, 20}});
  ASSERT_TRUE(cut);
  EXPECT_EQ(cut->pixelSize(), (Size{10, 10}));
}

TEST_F(ImageUtilTest, TurningWorksInPixelsWhateverTheSourceScale) {
  // The size is in points: 20x10 at scale 2 is 40x20 pixels, which the turn makes 20x40 at scale
  // 1.
  const Image retina = Image::solid({20, 10}, kRed, true, 2);
  const Image turned = ImageUtil::rotate(retina, ImageOrientation::right);
  EXPECT_EQ(turned.pixelSize(), (Size{20, 40}));
  EXPECT_EQ(turned.scale(), 1.0);
  auto out = ImageUtil::scaleAndRotateImage(retina, option(ImageOrientation::up, TVResolution::original));
  ASSERT_TRUE(out);
  EXPECT_EQ(out->pixelSize(), (Size{40, 20})) << "Original is the source's pixel size";
}

// The bounding box of the light pixels.
std::optional<Rect> inkBox(const Image& image) {
  const std::vector<uint8_t> pixels = image.rgbaData();
  const int width = int(image.pixelSize().width);
  const int height = int(image.pixelSize().height);
  int left = width, top = height, right = -1, bottom = -1;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      // Red alone is enough to recognise white strokes on black; the threshold of 96 leaves out
      // fainter edge pixels. The background must therefore be dark in red.
      if (pixels[(size_t(y) * size_t(width) + size_t(x)) * 4] < 96) continue;
      left = std::min(left, x);
      right = std::max(right, x);
      top = std::min(top, y);
      bottom = std::max(bottom, y);
    }
  }
  if (right < 0) return std::nullopt;
  // Both ends are inclusive, hence the + 1: columns 3 to 7 are 5 wide.
  return Rect{{double(left), double(top)}, {double(right - left + 1), double(bottom - top + 1)}};
}

TEST(TextOnImage, DrawsWhiteTextCentredAndMovedByTheOffsets) {
  const std::string text = "Please wait";
  const Image background = Image::solid({400, 200}, kBlack, true);
  // Must be measured with the font and size that textOnImage draws with, or the bounds below no
  // longer apply.
  const Size box = Image::measureText(text, "Helvetica Light", 36);
  ASSERT_GT(box.width, 0);

  struct Case {
    double x;
    double y;
  };
  // Set by the first case, whose offsets are 0, so that case has to stay first; the later ones are
  // compared with it.
  std::optional<Rect> centred;
  for (const auto& [x, y] : {Case{0, 0}, Case{30, -20}, Case{-50, 40}}) {
    SCOPED_TRACE("offset " + std::to_string(x) + "," + std::to_string(y));
    const Image drawn = textOnImage(text, 36, x, y, background);
    ASSERT_EQ(drawn.pixelSize(), background.pixelSize());
    auto ink = inkBox(drawn);
    ASSERT_TRUE(ink);
    // The ink lies within the text's box, placed at the centre plus the offsets.
    const Point origin{(400 - box.width) / 2 + x, (200 - box.height) / 2 + y};
    EXPECT_GE(ink->origin.x, origin.x - 2);
    EXPECT_LE(ink->origin.x + ink->size.width, origin.x + box.width + 2);
    EXPECT_GE(ink->origin.y, origin.y - 2);
    EXPECT_LE(ink->origin.y + ink->size.height, origin.y + box.height + 2);
    EXPECT_NEAR(ink->origin.x + ink->size.width / 2, 200 + x, 4) << "horizontally centred";
    if (!centred) {
      centred = ink;
    } else {
      EXPECT_EQ(ink->size, centred->size) << "whole-pixel offsets move the same glyphs";
      // Offsets 30 and -20 move the ink 30 pixels right and 20 up, since y grows downwards.
      EXPECT_EQ(ink->origin.x - centred->origin.x, x);
      EXPECT_EQ(ink->origin.y - centred->origin.y, y);
    }
  }
}

TEST(TextOnImage, TextIsWhiteAndTheSourceStaysUntouched) {
  // The background's strongest channel is 0.6, about 153 of 255, so a pixel above 250 in all three
  // colours can only come from the text.
  const Image background = Image::solid({300, 120}, {0.2, 0.4, 0.6, 1}, true);
  const std::vector<uint8_t> before = background.rgbaData();
  const Image drawn = textOnImage("IIII", 60, 0, 0, background);
  EXPECT_EQ(background.rgbaData(), before);
  int white = 0;
  const std::vector<uint8_t> pixels = drawn.rgbaData();
  for (size_t at = 0; at < pixels.size(); at += 4) {
    if (pixels[at] > 250 && pixels[at + 1] > 250 && pixels[at + 2] > 250) ++white;
  }
  EXPECT_GT(white, 100) << "the strokes of the text are white";
}

TEST(TextOnImage, DrawsOnACanvasOfThePicturesSizeInPoints) {
  // This is 200x100 pixels at scale 2, but 100x50 points; the drawing takes the points as its
  // pixel size, so the result is half as wide and high in pixels.
  const Image retina = Image::solid({100, 50}, kBlack, true, 2);
  const Image drawn = textOnImage("Hi", 20, 0, 0, retina);
  EXPECT_EQ(drawn.pixelSize(), (Size{100, 50}));
  EXPECT_EQ(drawn.scale(), 1.0);
  EXPECT_TRUE(inkBox(drawn));
}

TEST(TextOnImage, FitsTheConvertingNoticeOnTheLogo) {
  auto logo = Image::named("BMA_Logo");
  ASSERT_TRUE(logo);
  // The offset of 100 moves the text below the centre. If it fell wholly outside the picture, the
  // bytes compared below would be equal to the logo's.
  const Image drawn = textOnImage("Converting, please wait a moment...", 36, 0, 100, *logo);
  EXPECT_EQ(drawn.pixelSize(), logo->pixelSize());
  EXPECT_NE(drawn.rgbaData(), logo->rgbaData());
  auto jpeg = drawn.jpegData(0.6);
  ASSERT_TRUE(jpeg);
  EXPECT_TRUE(Image::decode(*jpeg));
}

}  // namespace
