#include "platform/webimage/ImageDecoder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/dispatch/MainQueue.h"
#include "platform/net/HttpClient.h"
#include "platform/webimage/ImageCache.h"
#include "platform/webimage/ImageDownloader.h"
#include "tests/support/HttpFixtureServer.h"
#include "tests/support/PeerLimits.h"
#include "tests/support/TestSupport.h"

namespace {

using graphics::Image;
using graphics::Size;
using webimage::decodeImage;
using webimage::DecodeOptions;

// A PNG of that size padded with bytes after its end chunk (which decoders ignore) to exactly
// `length` bytes, so that the data's length and the picture's size can be chosen apart.
std::vector<uint8_t> paddedPng(Size pixels, std::size_t length) {
  std::vector<uint8_t> bytes = Image::solid(pixels, {0.2, 0.4, 0.6, 1}, true).pngData().value();
  EXPECT_LE(bytes.size(), length);
  bytes.resize(length, 0);
  return bytes;
}

void appendLittleEndian16(std::vector<uint8_t>& bytes, int value) {
  bytes.push_back(uint8_t(value & 0xFF));
  bytes.push_back(uint8_t(value >> 8));
}

// A 1x1 GIF with one frame per delay (hundredths of a second), the pixel of each frame taking
// the colour of its index in a four-colour table (red, green, blue, white).
std::vector<uint8_t> gif(const std::vector<int>& delays) {
  std::vector<uint8_t> bytes = {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0x81, 0, 0};
  for (uint8_t component : {255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 255}) bytes.push_back(component);
  for (std::size_t frame = 0; frame < delays.size(); ++frame) {
    bytes.insert(bytes.end(), {0x21, 0xF9, 4, 0});
    appendLittleEndian16(bytes, delays[frame]);
    bytes.insert(bytes.end(), {0, 0});
    bytes.insert(bytes.end(), {0x2C, 0, 0, 0, 0, 1, 0, 1, 0, 0});
    // LZW with a minimum code size of 2: clear (4), the colour index, end (5), in 3-bit codes.
    const uint8_t index = uint8_t(frame % 4);
    const uint32_t codes = 4u | (uint32_t(index) << 3) | (5u << 6);
    bytes.insert(bytes.end(), {2, 2, uint8_t(codes & 0xFF), uint8_t(codes >> 8), 0});
  }
  bytes.push_back(0x3B);
  return bytes;
}

TEST(ImageDecoderTest, RedrawnSizeShrinksLargeDataToTheWidthAndEverythingToThePixelCap) {
  struct Case {
    const char* name;
    Size pixels;
    bool largeData;
    Size expected;
  };
  const Case cases[] = {
      {"wide photo from large data", {4000, 3000}, true, {1280, 960}},
      {"narrower than the width is never enlarged", {1000, 1000}, true, {1000, 1000}},
      {"exactly the width", {1280, 720}, true, {1280, 720}},
      {"small data keeps its size", {4000, 3000}, false, {4000, 3000}},
      {"height kept as the phone's float redraw", {3000, 1999}, true, {1280, 853}},
      {"tall strip: width first, then the pixel cap", {2000, 100000}, true, {579, 28963}},
      {"above the pixel cap without large data", {8192, 4096}, false, {5792, 2896}},
      {"no size", {0, 0}, true, {0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Size result = webimage::redrawnPixelSize(c.pixels, c.largeData);
    EXPECT_EQ(result.width, c.expected.width);
    EXPECT_EQ(result.height, c.expected.height);
    EXPECT_LE(result.width * result.height, double(webimage::kMaxImagePixels));
  }
}

TEST(ImageDecoderTest, OnlyDataOfAtLeast1025KiBIsRedrawnAndOnlyWhenAsked) {
  struct Case {
    const char* name;
    Size pixels;
    std::size_t length;
    bool shrink;
    Size expected;
  };
  const Case cases[] = {
      {"one byte short", {4000, 3000}, 1'049'599, true, {4000, 3000}},
      {"exactly 1025 KiB", {4000, 3000}, 1'049'600, true, {1280, 960}},
      {"large but the caller keeps sizes", {4000, 3000}, 1'049'600, false, {4000, 3000}},
      {"large and square below the width", {1000, 1000}, 1'049'600, true, {1000, 1000}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DecodeOptions options;
    options.shrinkLargeData = c.shrink;
    std::optional<Image> image = decodeImage(paddedPng(c.pixels, c.length), options);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->pixelSize(), c.expected);
    EXPECT_FALSE(image->isAnimated());
  }
}

TEST(ImageDecoderTest, GifsBecomeAnimatedImagesWithTheirFramesAndDelays) {
  std::optional<Image> image = decodeImage(gif({10, 20, 0}), {.shrinkLargeData = true});
  ASSERT_TRUE(image);
  ASSERT_TRUE(image->isAnimated());
  const std::vector<Image> frames = image->frames();
  ASSERT_EQ(frames.size(), 3u);
  // The frame without a delay shows for the default tenth of a second.
  EXPECT_NEAR(image->animationDuration(), 0.1 + 0.2 + 0.1, 1e-9);
  EXPECT_EQ(image->pixelSize(), (Size{1, 1}));
  const std::vector<std::vector<uint8_t>> expected = {{255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 255}};
  for (std::size_t i = 0; i < frames.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_FALSE(frames[i].isAnimated());
    EXPECT_EQ(frames[i].rgbaData(), expected[i]);
  }

  std::optional<Image> still = decodeImage(gif({10}));
  ASSERT_TRUE(still);
  EXPECT_FALSE(still->isAnimated());
  EXPECT_EQ(still->animationDuration(), 0);

  // Frames stop at the frame cap.
  std::optional<Image> capped = decodeImage(gif(std::vector<int>(webimage::kMaxAnimationFrames + 20, 1)));
  ASSERT_TRUE(capped);
  EXPECT_EQ(capped->frames().size(), std::size_t(webimage::kMaxAnimationFrames));
}

TEST(ImageDecoderTest, RefusesWhatIsNoImageOrAnnouncesTooManyPixels) {
  EXPECT_FALSE(decodeImage({}));
  const std::string text = "<html>not a picture</html>";
  EXPECT_FALSE(decodeImage(std::vector<uint8_t>(text.begin(), text.end())));
  EXPECT_FALSE(webimage::isGif(std::vector<uint8_t>{'G', 'I', 'F', '8', '7'}));

  // A GIF header that announces 20000 x 20000 pixels and carries none.
  std::vector<uint8_t> bomb = {'G', 'I', 'F', '8', '9', 'a'};
  appendLittleEndian16(bomb, 20000);
  appendLittleEndian16(bomb, 20000);
  bomb.insert(bomb.end(), {0, 0, 0, 0x2C, 0, 0, 0, 0});
  appendLittleEndian16(bomb, 20000);
  appendLittleEndian16(bomb, 20000);
  bomb.insert(bomb.end(), {0, 2, 2, 0x44, 0x01, 0, 0x3B});
  EXPECT_FALSE(decodeImage(bomb));
}

class ShrinkingDownloadTest : public testsupport::AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    testsupport::FixtureResponse response;
    response.headers.emplace_back("Content-Type", "image/png");
    const std::vector<uint8_t> png = paddedPng({4000, 3000}, webimage::kLargeDataBytes);
    response.body.assign(png.begin(), png.end());
    server_.route("GET", "/large.png", response);
  }

  std::optional<Image> download(DecodeOptions options) {
    std::optional<Image> result;
    bool done = false;
    downloader_.download(
        *foundation::Url::parse(server_.url("/large.png")), {}, {},
        [&](std::optional<Image> image, std::optional<std::string>) {
          result = std::move(image);
          done = true;
        },
        options);
    // Decoding 4000 x 3000 pixels on the background queue takes seconds of a ThreadSanitizer build
    // (the PNG library's row copies go through its checks) and of a busy machine.
    EXPECT_TRUE(dispatch::main().runUntil([&] { return done; }, peerlimits::seconds(peerlimits::kState)));
    return result;
  }

  testsupport::HttpFixtureServer server_;
  net::HttpClient client_;
  testsupport::TempDir cacheDir_;
  webimage::ImageCache cache_{cacheDir_.path()};
  webimage::ImageDownloader downloader_{client_, cache_};
};

TEST_F(ShrinkingDownloadTest, TheRuleAppliesToDownloadsAndDiskReadsOfCallersThatAskForIt) {
  std::optional<Image> plain = download({});
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->pixelSize(), (Size{4000, 3000}));

  std::optional<Image> shrunk = download({.shrinkLargeData = true});
  ASSERT_TRUE(shrunk);
  EXPECT_EQ(shrunk->pixelSize(), (Size{1280, 960}));
  EXPECT_EQ(server_.requestCount(), 2u);

  // The disk keeps the bytes as downloaded; a read decodes them by the reader's rule.
  const std::string key = server_.url("/large.png");
  cache_.waitForDiskWork();
  cache_.clearMemory();
  std::optional<Image> fromDisk;
  cache_.queryImage(key, [&](std::optional<Image> image) { fromDisk = std::move(image); }, {.shrinkLargeData = true});
  cache_.waitForDiskWork();
  ASSERT_TRUE(fromDisk);
  EXPECT_EQ(fromDisk->pixelSize(), (Size{1280, 960}));
}

}  // namespace
