/*
 * Pins three rules of PreviewOption: when the view counts as transformed, what a copy carries
 * over, and when a picture's size reaches the chosen output resolution. The two tables start each
 * row from a default-constructed option and alter just the fields under test, so they also fix
 * what the defaults mean.
 */
#include "app/model/PreviewOption.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>

namespace {

TEST(PreviewOptionTest, TransformedMeansAnyExactChangeOfTheView) {
  struct Case {
    const char* name;
    std::function<void(PreviewOption&)> change;
    bool transformed;
  };
  // A zoom of 1.0000001 has to count, which rules out comparing with a tolerance.
  const std::vector<Case> cases = {
      {"fresh", [](auto&) {}, false},
      {"tiny zoom", [](auto& o) { o.zoom = 1.0000001; }, true},
      {"turned", [](auto& o) { o.imgOri = graphics::ImageOrientation::leftMirrored; }, true},
      {"cropped start", [](auto& o) { o.startPoint = {0.1, 0}; }, true},
      {"cropped end", [](auto& o) { o.endPoint = {1, 0.5}; }, true},
      {"other fields", [](auto& o) {
         o.outResolution = TVResolution::HD;
         o.startPosition = 30;
       }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PreviewOption option;
    c.change(option);
    EXPECT_EQ(option.isTransformed(), c.transformed);
  }
}

TEST(PreviewOptionTest, CopyIsSeparateAndSetsOnlyAlbumArt) {
  PreviewOption source;
  source.protocolInfo = "http-get:*:video/mp4:DLNA.ORG_PN=AVC_MP4_BL_CIF15_AAC_520";
  source.startPosition = 12.5;
  source.transcoding = Transcoding::off;
  auto copy = source.copy(true);
  EXPECT_TRUE(copy->isAlbumArt);
  EXPECT_FALSE(source.isAlbumArt);
  EXPECT_EQ(copy->protocolInfo, source.protocolInfo);
  EXPECT_EQ(copy->startPosition, 12.5);
  EXPECT_EQ(copy->transcoding, Transcoding::off);
  // Changing the source after the copy was made shows that the two share no state.
  source.startPosition = 99;
  EXPECT_EQ(copy->startPosition, 12.5);
}

TEST(PreviewOptionTest, ExceedsOutResolutionAtOrAboveTheLimit) {
  struct Case {
    TVResolution out;
    std::optional<graphics::Size> size;
    bool exceeds;
  };
  // A comparison with NaN is false, so a NaN width beside a height of 10 must end as not
  // exceeding.
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  // One side at the limit is enough: 1000x1080 exceeds fullHD by its height alone. 1919.9x1079.9
  // does not, so sizes are not rounded up first. An absent size does not exceed.
  const std::vector<Case> cases = {
      {TVResolution::fullHD, graphics::Size{1920, 1080}, true},
      {TVResolution::fullHD, graphics::Size{1919, 1079}, false},
      {TVResolution::fullHD, graphics::Size{1000, 1080}, true},
      {TVResolution::fullHD, graphics::Size{1919.9, 1079.9}, false},
      {TVResolution::ultraHD, graphics::Size{3839, 2159}, false},
      {TVResolution::ultraHD, graphics::Size{3840, 100}, true},
      {TVResolution::HD, graphics::Size{1280, 10}, true},
      {TVResolution::original, graphics::Size{1279, 719}, false},
      {TVResolution::fullHD, std::nullopt, false},
      {TVResolution::fullHD, graphics::Size{kNaN, 10}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(rawValue(c.out)) + " " +
                 (c.size ? std::to_string(c.size->width) + "x" + std::to_string(c.size->height) : "absent"));
    PreviewOption option;
    option.outResolution = c.out;
    EXPECT_EQ(option.exceedsOutResolution(c.size), c.exceeds);
  }
}

}  // namespace
