/*
 * Tests Image from bytes to pixels and back: codecs and EXIF orientation, cropping, turning and
 * scaling, text drawing, and use from several threads. Pictures are mostly built in memory so that
 * their pixel values are known, then encoded, damaged or transformed and read back through Pixels.
 * coordinateImage stores each pixel's position for exact geometry checks, while blockImage uses
 * flat blocks whose centres survive lossy JPEG. Files go into a TempDir, and the test of phone and
 * scanner photos also needs ffmpeg and heif-enc on the machine.
 */
#include "platform/graphics/Image.h"
#include "platform/graphics/JpegReader.h"

#include "platform/foundation/Bundle.h"
#include "tests/support/MediaFixtures.h"
#include "tests/support/PeerLimits.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>

#include <array>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <random>
#include <string>
#include <vector>

// POSIX leaves this declaration to the program. runTool hands it to posix_spawnp, so a tool runs
// with the environment of the tests.
extern char** environ;

namespace {

using graphics::Color;
using graphics::Image;
using graphics::ImageOrientation;
using graphics::Point;
using graphics::Rect;
using graphics::Size;
using Rgba = std::array<int, 4>;

// Every test here must work without a display: drop any the environment offers before the first
// text call makes Qt's application object.
[[maybe_unused]] const bool kHeadless = [] {
  // Initialising a namespace-scope constant runs this ahead of the test bodies and of the worker
  // threads they start. QT_QPA_PLATFORM goes as well, since it would let the environment choose
  // Qt's platform plugin.
  unsetenv("DISPLAY");
  unsetenv("WAYLAND_DISPLAY");
  unsetenv("QT_QPA_PLATFORM");
  return true;
}();

// The pixels of an image, read once.
class Pixels {
 public:
  explicit Pixels(const Image& image) : width_(size_t(image.pixelSize().width)), data_(image.rgbaData()) {}
  Rgba at(int x, int y) const {
    // Rows are packed without padding, four bytes to a pixel: in a picture 48 wide, (8, 1) starts
    // at (1 * 48 + 8) * 4 = 224. x must stay below the width, because a larger one would read from
    // the next row; vector::at throws only beyond the end of the data.
    const size_t at = (size_t(y) * width_ + size_t(x)) * 4;
    return {data_.at(at), data_.at(at + 1), data_.at(at + 2), data_.at(at + 3)};
  }

 private:
  size_t width_;
  std::vector<uint8_t> data_;
};

// Fetches the data of the whole picture for one pixel. Loops over many pixels make a Pixels once
// instead.
Rgba pixelAt(const Image& image, int x, int y) {
  return Pixels(image).at(x, y);
}

// The tolerance applies to each channel on its own, alpha included. It makes room for JPEG loss
// and for rounding, so exact checks compare rgbaData() instead.
bool near(const Rgba& actual, const Rgba& expected, int tolerance) {
  for (size_t i = 0; i < 4; ++i) {
    if (std::abs(actual[i] - expected[i]) > tolerance) return false;
  }
  return true;
}

std::string describe(const Rgba& rgba) {
  return "(" + std::to_string(rgba[0]) + "," + std::to_string(rgba[1]) + "," + std::to_string(rgba[2]) + "," +
         std::to_string(rgba[3]) + ")";
}

// Each pixel tells where it came from: red = x, green = y.
Image coordinateImage(int width, int height) {
  // Positions are stored as bytes, so neither side may exceed 256 pixels or positions would
  // repeat. The dereference at the end relies on fromRGBA accepting the input, which needs both
  // sides above zero.
  std::vector<uint8_t> pixels;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) pixels.insert(pixels.end(), {uint8_t(x), uint8_t(y), 200, 255});
  }
  return *Image::fromRGBA(width, height, pixels, width * 4);
}

// Blocks of 16 x 16 pixels in distinct colours: big enough to survive JPEG.
constexpr int kBlock = 16;
const std::vector<Rgba> kBlockColours = {
    {255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 255}, {255, 255, 0, 255}, {255, 0, 255, 255}, {0, 255, 255, 255},
};

Image blockImage(int columns, int rows) {
  const int width = columns * kBlock;
  const int height = rows * kBlock;
  std::vector<uint8_t> pixels;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      // Blocks are numbered row by row: with three columns, x = 20 and y = 18 give (18 / 16) * 3 +
      // 20 / 16 = 4, magenta. at() throws when columns * rows asks for more than the six colours.
      const Rgba& colour = kBlockColours.at(size_t((y / kBlock) * columns + x / kBlock));
      pixels.insert(pixels.end(), {uint8_t(colour[0]), uint8_t(colour[1]), uint8_t(colour[2]), 255});
    }
  }
  return *Image::fromRGBA(width, height, pixels, width * 4);
}

// A JPEG whose EXIF block says how the picture is to be turned for display: one IFD entry, tag
// 0x0112, in big-endian TIFF, placed after the JFIF header.
// The TIFF structure of an EXIF segment with one entry, the orientation, in either byte order.
std::vector<uint8_t> exifTiff(int orientation, bool bigEndian) {
  // The result has 26 bytes: 8 of header, 2 for the entry count, 12 for the entry and 4 for the
  // next directory. A SHORT sits at the start of the four-byte value field, so two zero bytes
  // follow it in both byte orders. The test ExifOrientationIsReadOnlyFromWithinItsSegment patches
  // bytes by offset and depends on this layout.
  const auto value = uint8_t(orientation);
  // clang-format off
  std::vector<uint8_t> tiff = bigEndian
      ? std::vector<uint8_t>{'M', 'M', 0x00, 0x2A, 0, 0, 0, 8,          // TIFF header, IFD0 at 8
                             0x00, 0x01,                                // one entry:
                             0x01, 0x12, 0x00, 0x03, 0, 0, 0, 1, 0, value, 0, 0}  // orientation, SHORT, 1
      : std::vector<uint8_t>{'I', 'I', 0x2A, 0x00, 8, 0, 0, 0,
                             0x01, 0x00,
                             0x12, 0x01, 0x03, 0x00, 1, 0, 0, 0, value, 0, 0, 0};
  // clang-format on
  tiff.insert(tiff.end(), {0, 0, 0, 0});  // no next IFD
  return tiff;
}

std::vector<uint8_t> withExifOrientation(std::vector<uint8_t> jpeg, int orientation, bool bigEndian = true) {
  const auto tiff = exifTiff(orientation, bigEndian);
  // The segment length counts its own two bytes, the six of the Exif identifier and the TIFF data:
  // 2 + 6 + 26 = 34. Only the low byte is filled in, which is enough while the total stays below
  // 256.
  std::vector<uint8_t> segment = {0xFF, 0xE1, 0, uint8_t(2 + 6 + tiff.size()), 'E', 'x', 'i', 'f', 0, 0};
  segment.insert(segment.end(), tiff.begin(), tiff.end());
  // Offset 2 is just past the start marker FF D8. If a JFIF segment (FF E0) follows, the length in
  // bytes 4 and 5 counts from byte 4, so a length of 16 moves the insertion to 4 + 16 = 20, the
  // first byte after it.
  size_t insertAt = 2;
  if (jpeg.size() > 6 && jpeg[2] == 0xFF && jpeg[3] == 0xE0) insertAt = 4 + (size_t(jpeg[4]) << 8 | jpeg[5]);
  jpeg.insert(jpeg.begin() + std::ptrdiff_t(insertAt), segment.begin(), segment.end());
  return jpeg;
}

std::filesystem::path writeBytes(const testsupport::TempDir& dir, const std::string& name,
                                 const std::vector<uint8_t>& bytes) {
  testsupport::writeFile(dir / name, std::string(bytes.begin(), bytes.end()));
  return dir / name;
}

// The main bundle is shared by the whole process, so a test that points it elsewhere has to put it
// back. The root is read when the object is made and restored when it leaves scope, also when a
// failed ASSERT returns early. It must therefore be made before setMainBundleRoot is called.
struct Restorer {
  std::filesystem::path root = foundation::Bundle::main().root();
  ~Restorer() { foundation::Bundle::setMainBundleRoot(root); }
};

TEST(ImageCodec, EncodedImagesDecodeToTheSamePicture) {
  // The third pixel is blue at alpha 0 and the second green at alpha 128. Storing colours
  // multiplied by alpha would turn the blue into 0, so comparing all bytes shows that colour under
  // transparency is kept.
  std::vector<uint8_t> pixels = {255, 0, 0, 255, 0, 255, 0, 128, 0, 0, 255, 0, 10, 20, 30, 255};
  const Image transparent = *Image::fromRGBA(2, 2, pixels, 8);
  ASSERT_TRUE(transparent.hasAlpha());

  auto png = transparent.pngData();
  ASSERT_TRUE(png);
  auto decoded = Image::decode(*png);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->rgbaData(), pixels) << "PNG is lossless, alpha included";
  EXPECT_TRUE(decoded->hasAlpha());
  EXPECT_EQ(decoded->scale(), 1.0);

  const Image blocks = blockImage(3, 2);
  auto jpeg = blocks.jpegData(0.9);
  ASSERT_TRUE(jpeg);
  ASSERT_GE(jpeg->size(), 4u);
  EXPECT_EQ((*jpeg)[0], 0xFF);
  EXPECT_EQ((*jpeg)[1], 0xD8);
  decoded = Image::decode(*jpeg);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->pixelSize(), (Size{48, 32}));
  EXPECT_FALSE(decoded->hasAlpha());
  for (int block = 0; block < 6; ++block) {
    SCOPED_TRACE(block);
    // Block 4 is in column 1, row 1, so its sample is at (24, 24). The centre is farthest from the
    // edges, where JPEG mixes neighbouring colours.
    const Rgba actual = pixelAt(*decoded, (block % 3) * kBlock + 8, (block / 3) * kBlock + 8);
    EXPECT_TRUE(near(actual, kBlockColours[size_t(block)], 12)) << describe(actual);
  }
}

TEST(ImageCodec, JpegQualityTradesSizeForFidelity) {
  // The seed is fixed, so each run encodes the same noise. Noise compresses badly, which makes the
  // effect of the quality on the file size plain.
  std::mt19937 random(7);
  std::vector<uint8_t> noise(64 * 64 * 4);
  for (auto& byte : noise) byte = uint8_t(random());
  const Image image = *Image::fromRGBA(64, 64, noise, 64 * 4);
  auto low = image.jpegData(0.1);
  auto high = image.jpegData(0.9);
  ASSERT_TRUE(low && high);
  EXPECT_LT(low->size() * 2, high->size());
  EXPECT_TRUE(image.jpegData(7.0)) << "out-of-range quality is clamped";
  EXPECT_FALSE(Image().jpegData(0.5));
  EXPECT_FALSE(Image().pngData());
}

TEST(ImageCodec, BytesThatAreNoImageGiveNothing) {
  const std::vector<std::pair<std::string, std::vector<uint8_t>>> cases = {
      {"empty", {}},
      {"text", {'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd'}},
      {"PNG signature only", {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'}},
      {"JPEG markers only", {0xFF, 0xD8, 0xFF, 0xD9}},
  };
  for (const auto& [name, bytes] : cases) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(Image::decode(bytes));
  }
  // A fixed seed keeps these bytes the same in each run; otherwise a chance match with some
  // format's signature could make the test fail now and then.
  std::mt19937 random(1);
  std::vector<uint8_t> garbage(4096);
  for (auto& byte : garbage) byte = uint8_t(random());
  EXPECT_FALSE(Image::decode(garbage));
  EXPECT_FALSE(Image::load("/nonexistent/picture.png"));
}

TEST(ImageCodec, DecodingAppliesTheExifOrientation) {
  // EXIF orientation values and the orientation that shows the stored pixels upright.
  const std::vector<std::pair<int, ImageOrientation>> cases = {
      {1, ImageOrientation::up},
      {2, ImageOrientation::upMirrored},
      {3, ImageOrientation::down},
      {4, ImageOrientation::downMirrored},
      {5, ImageOrientation::leftMirrored},
      {6, ImageOrientation::right},
      {7, ImageOrientation::rightMirrored},
      {8, ImageOrientation::left},
  };
  // The expected pictures come from the decoded JPEG, not from blockImage, so both sides carry the
  // same compression loss and a tolerance of 4 is enough.
  const auto plainJpeg = *blockImage(3, 2).jpegData(0.95);
  const Image stored = *Image::decode(plainJpeg);
  testsupport::TempDir dir;
  // Bytes in memory and files are read by different decoders; either byte order of the EXIF data.
  for (const auto& [exif, orientation] : cases) {
    for (const bool bigEndian : {true, false}) {
      const auto jpeg = withExifOrientation(plainJpeg, exif, bigEndian);
      const auto file = writeBytes(dir, "turned.jpg", jpeg);
      // Asking for 32 x 32 must not reduce this picture: half of 48 x 32 would be 24 x 16 and no
      // longer cover it. All three reads can therefore share one expected size.
      const std::vector<std::pair<std::string, std::optional<Image>>> reads = {
          {"decode", Image::decode(jpeg)}, {"load", Image::load(file)}, {"load covering", Image::load(file, {32, 32})}};
      for (const auto& [how, decoded] : reads) {
        SCOPED_TRACE("EXIF orientation " + std::to_string(exif) + (bigEndian ? " MM, " : " II, ") + how);
        ASSERT_TRUE(decoded);
        const Image expected = stored.oriented(orientation);
        ASSERT_EQ(decoded->pixelSize(), expected.pixelSize());
        const Pixels actualPixels(*decoded);
        const Pixels expectedPixels(expected);
        // Goes from block centre to block centre, 8, 24, 40 and so on. The limits come from the
        // turned picture, since four of the eight orientations swap width and height.
        for (int y = kBlock / 2; y < int(expected.pixelSize().height); y += kBlock) {
          for (int x = kBlock / 2; x < int(expected.pixelSize().width); x += kBlock) {
            const Rgba actual = actualPixels.at(x, y);
            EXPECT_TRUE(near(actual, expectedPixels.at(x, y), 4)) << "at " << x << "," << y << ": " << describe(actual);
          }
        }
      }
    }
  }
  // One case spelled out, so that both sides cannot be wrong together: EXIF 6 turns clockwise,
  // the top-left block goes to the top-right corner.
  const Image turned = *Image::decode(withExifOrientation(plainJpeg, 6));
  EXPECT_EQ(turned.pixelSize(), (Size{32, 48}));
  EXPECT_TRUE(near(pixelAt(turned, 32 - 8, 8), kBlockColours[0], 12)) << describe(pixelAt(turned, 24, 8));
}

TEST(ImageCodec, LoadsFilesAndBundleResources) {
  testsupport::TempDir dir;
  const Image red = Image::solid({4, 3}, {1, 0, 0, 1}, true);
  const auto png = *red.pngData();
  const auto jpeg = *Image::solid({5, 2}, {0, 0, 1, 1}, true).jpegData(0.8);
  testsupport::writeFile(dir / "images" / "onlyPng.png", std::string(png.begin(), png.end()));
  testsupport::writeFile(dir / "images" / "onlyJpeg.jpg", std::string(jpeg.begin(), jpeg.end()));
  testsupport::writeFile(dir / "images" / "broken.png", "not a picture");

  auto loaded = Image::load(dir / "images" / "onlyPng.png");
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->rgbaData(), red.rgbaData());

  // Made after dir and thus destroyed before it, so the bundle root points back to its old place
  // before the temporary directory object goes.
  Restorer restore;
  foundation::Bundle::setMainBundleRoot(dir.path());
  // Names are given without folder or extension, and both the PNG and the JPEG in images must be
  // found. The file "broken" exists but does not decode, which must look to the caller just like a
  // missing one.
  const std::vector<std::pair<std::string, std::optional<Size>>> cases = {
      {"onlyPng", Size{4, 3}}, {"onlyJpeg", Size{5, 2}}, {"broken", std::nullopt}, {"missing", std::nullopt}};
  for (const auto& [name, size] : cases) {
    SCOPED_TRACE(name);
    auto image = Image::named(name);
    ASSERT_EQ(image.has_value(), size.has_value());
    if (image) {
      EXPECT_EQ(image->pixelSize(), *size);
    }
  }
}

TEST(ImageCodec, PicturesForASmallerSizeAreDecodedReducedWhereTheyStillCoverIt) {
  testsupport::TempDir dir;
  // 16 x 8 blocks of 16 pixels, the colours repeating: 256 x 128 stored.
  std::vector<uint8_t> pixels;
  for (int y = 0; y < 128; ++y) {
    for (int x = 0; x < 256; ++x) {
      // Sixteen columns run through six colours, so each row of blocks starts four colours further
      // on (16 % 6 = 4). Blocks therefore differ from their neighbours downwards as well as
      // across.
      const Rgba& colour = kBlockColours.at(size_t((y / kBlock) * 16 + x / kBlock) % kBlockColours.size());
      pixels.insert(pixels.end(), {uint8_t(colour[0]), uint8_t(colour[1]), uint8_t(colour[2]), 255});
    }
  }
  const Image stored = *Image::fromRGBA(256, 128, pixels, 256 * 4);
  const auto jpeg = *stored.jpegData(0.95);
  const auto png = *stored.pngData();
  testsupport::writeFile(dir / "plain.jpg", std::string(jpeg.begin(), jpeg.end()));
  const auto turnedJpeg = withExifOrientation(jpeg, 6);
  testsupport::writeFile(dir / "turned.jpg", std::string(turnedJpeg.begin(), turnedJpeg.end()));
  testsupport::writeFile(dir / "plain.png", std::string(png.begin(), png.end()));

  struct Case {
    const char* file;
    Size covering;
    Size expected;  // pixels, upright
  };
  // The shorter side of the reduced picture must still reach the longer side asked for. For 40 x
  // 10 a quarter would have a short side of 32, less than 40, so the half with 64 is taken.
  // Judging each side on its own would give a smaller picture for the same request.
  const std::vector<Case> cases = {
      {"plain.jpg", {30, 30}, {64, 32}},      // a quarter: the short side 32 still covers 30
      {"plain.jpg", {40, 10}, {128, 64}},     // the longer asked side counts: a half
      {"plain.jpg", {16, 16}, {32, 16}},      // an eighth
      {"plain.jpg", {65, 65}, {256, 128}},    // a half would leave 64: whole
      {"plain.jpg", {500, 500}, {256, 128}},  // never enlarged
      {"plain.jpg", {0, 0}, {256, 128}},      // no size: whole
      {"turned.jpg", {30, 30}, {32, 64}},     // reduced, then turned
      {"plain.png", {30, 30}, {256, 128}},    // not a JPEG: whole
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " covering " + std::to_string(c.covering.width) + "x" +
                 std::to_string(c.covering.height));
    auto image = Image::load(dir / c.file, c.covering);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->pixelSize(), c.expected);
  }
  // The reduced picture is the same picture: each block keeps its colour.
  const Image quarter = *Image::load(dir / "plain.jpg", {30, 30});
  for (int row = 0; row < 8; ++row) {
    for (int column = 0; column < 16; ++column) {
      // At a quarter a block is 4 pixels wide, so block 3 of row 2 is sampled at (14, 10). The
      // tolerance is wider than for whole pictures, because no pixel of so small a block is far
      // from its neighbours.
      const Rgba actual = pixelAt(quarter, column * 4 + 2, row * 4 + 2);
      const Rgba expected = kBlockColours.at(size_t(row * 16 + column) % kBlockColours.size());
      EXPECT_TRUE(near(actual, expected, 40)) << "block " << column << "," << row << ": " << describe(actual);
    }
  }
  EXPECT_FALSE(Image::load(dir / "missing.jpg", {30, 30}));
}

TEST(ImageCodec, DamagedJpegFilesGiveAPictureOrNothing) {
  testsupport::TempDir dir;
  // Enlarged to 192 x 128 so that a request for 30 x 30 has something to reduce: a quarter is 48 x
  // 32 and still covers it. The damaged file is thus read both whole and reduced.
  const auto jpeg = *blockImage(3, 2).scaledTo({192, 128}).jpegData(0.9);
  struct Case {
    std::string name;
    std::vector<uint8_t> bytes;
    bool picture;
  };
  std::vector<Case> cases = {
      // The decoder fills in what is missing, as a browser shows a half-loaded photo.
      {"cut short", std::vector<uint8_t>(jpeg.begin(), jpeg.begin() + std::ptrdiff_t(jpeg.size() * 2 / 3)), true},
      {"only the start marker", {0xFF, 0xD8}, false},
      {"start marker then noise", {0xFF, 0xD8, 0xFF, 0xC0, 0x00, 0x03, 0x42, 0x13, 0x37}, false},
      {"empty", {}, false},
  };
  // A frame header that claims a picture of 65500 x 65500 pixels: refused, not allocated.
  std::vector<uint8_t> huge = jpeg;
  // Finds the baseline frame header FF C0. Two length bytes and one of precision follow the
  // marker, so the height is at i + 5 and i + 6 and the width at i + 7 and i + 8; 0xFFDC is 65500.
  // If jpegData wrote another kind of frame, nothing would be patched and the case would fail by
  // giving a picture.
  for (size_t i = 2; i + 9 < huge.size(); ++i) {
    if (huge[i] == 0xFF && huge[i + 1] == 0xC0) {
      huge[i + 5] = 0xFF, huge[i + 6] = 0xDC, huge[i + 7] = 0xFF, huge[i + 8] = 0xDC;
      break;
    }
  }
  cases.push_back({"claims a giant size", huge, false});
  // 60000 x 60000 pixels from a few hundred bytes: above the bound, refused whatever size is asked.
  std::vector<uint8_t> bomb = huge;
  // Overwrites the same four bytes in the already patched copy; 0xEA60 is 60000. The compressed
  // data behind the header stays that of the small picture.
  for (size_t i = 2; i + 9 < bomb.size(); ++i) {
    if (bomb[i] == 0xFF && bomb[i + 1] == 0xC0) {
      bomb[i + 5] = 0xEA, bomb[i + 6] = 0x60, bomb[i + 7] = 0xEA, bomb[i + 8] = 0x60;
      break;
    }
  }
  cases.push_back({"a decompression bomb", bomb, false});
  // Every header up to the scan's, and no data: a decoder alone makes a grey picture of it.
  for (size_t i = 2; i + 3 < jpeg.size(); ++i) {
    // FF DA opens the scan header, whose length counts from i + 2. Adding it gives the first byte
    // of compressed data, and the copy stops just before that.
    if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xDA) {
      const size_t end = i + 2 + (size_t(jpeg[i + 2]) << 8 | jpeg[i + 3]);
      cases.push_back(
          {"a header without data", std::vector<uint8_t>(jpeg.begin(), jpeg.begin() + std::ptrdiff_t(end)), false});
      break;
    }
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto file = writeBytes(dir, "damaged.jpg", c.bytes);
    // This one goes through decode too, because bytes in memory are read by a different decoder
    // than files, and both have to refuse the size.
    if (c.name == "a decompression bomb") {
      EXPECT_FALSE(Image::decode(c.bytes));
    }
    for (const auto& loaded : {Image::load(file), Image::load(file, {30, 30})}) {
      EXPECT_EQ(loaded.has_value(), c.picture);
      if (loaded && c.name == "cut short") {
        // Compares proportions instead of sizes, as one loop serves both reads: 192 x 128 and a
        // quarter of it, 48 x 32, are both 3 : 2, and 32 * 3 equals 48 * 2.
        EXPECT_EQ(loaded->pixelSize().height * 3, loaded->pixelSize().width * 2);
      }
    }
  }
}

// Runs a program of the test machine (no shell); true when it exited with 0.
bool runTool(std::vector<std::string> arguments) {
  // posix_spawnp wants writable strings and a null pointer at the end. The pointers lead into
  // arguments, which is taken by value and lives until the function returns. The list must name at
  // least the program, which is looked up in PATH.
  std::vector<char*> argv;
  for (auto& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return false;
  int status = 0;
  // Waiting also collects the child, so no zombie is left. WEXITSTATUS means something only for a
  // child that exited by itself; one killed by a signal fails at WIFEXITED and counts as a
  // failure.
  return ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool libheifMapped() {
  // Linux lists the files mapped into the process here, shared libraries among them, so the name
  // turns up once the library has been loaded.
  return testsupport::readFile("/proc/self/maps").find("libheif") != std::string::npos;
}

// The photo types of phones and scanners load through their decoders and tell their size from
// their headers; libheif, with the codecs it brings, is loaded by the first HEIF picture only.
// (Nothing else in this program reads a HEIF picture.)
TEST(ImageCodec, WebpTiffAndHeicPhotosLoadAndTellTheirSize) {
  testsupport::TempDir dir;
  // An ffmpeg lavfi source of one flat colour, 96 x 64. The extension of each output file picks
  // its format, and the PNG then serves as input for heif-enc.
  const std::string source = "color=c=0x3366cc:s=96x64";
  for (const char* name : {"photo.webp", "scan.tiff", "source.png"}) {
    ASSERT_TRUE(testsupport::runFfmpeg({"-f", "lavfi", "-i", source, "-frames:v", "1", (dir / name).string()}));
  }
  ASSERT_TRUE(runTool({"heif-enc", "-q", "90", (dir / "source.png").string(), "-o", (dir / "phone.heic").string()}));
  // With a thumbnail of 48 x 32, as a phone stores one beside its photo.
  ASSERT_TRUE(runTool(
      {"heif-enc", "-q", "90", "-t", "48", (dir / "source.png").string(), "-o", (dir / "thumbed.heic").string()}));
  // A HEIF header over bytes that are no picture.
  std::vector<uint8_t> fake = {0, 0, 0, 24, 'f', 't', 'y', 'p', 'h', 'e', 'i', 'c',
                               0, 0, 0, 0,  'm', 'i', 'f', '1', 'h', 'e', 'i', 'c'};
  // The box in front is complete, 24 bytes as its length field says, so the file starts like a
  // real HEIF and has to be refused for what follows. short.heic ends inside that box instead.
  fake.resize(4096, 0x5a);
  writeBytes(dir, "fake.heic", fake);
  writeBytes(dir, "short.heic", {0, 0, 0, 24, 'f', 't'});

  const Size size{96, 64};
  // The order matters: the HEIC file comes last, so the check made just before it is read shows
  // that neither the WebP nor the TIFF brought libheif in. Once loaded, the library could not
  // prove that any more.
  for (const char* name : {"photo.webp", "scan.tiff", "phone.heic"}) {
    SCOPED_TRACE(name);
    if (std::string(name) == "phone.heic") {
      EXPECT_FALSE(libheifMapped()) << "loaded for another picture";
    }
    EXPECT_EQ(Image::peekFileSize(dir / name), size);
    const auto whole = Image::load(dir / name);
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->pixelSize(), size);
    const auto reduced = Image::load(dir / name, {30, 30});
    ASSERT_TRUE(reduced);
    // A HEIF picture comes scaled to the size asked for, straight from libheif's pixels.
    EXPECT_EQ(reduced->pixelSize(), (std::string(name) == "phone.heic" ? Size{45, 30} : size));
    EXPECT_TRUE(near(pixelAt(*whole, 48, 32), {0x33, 0x66, 0xcc, 255}, 16)) << name;
  }
  EXPECT_TRUE(libheifMapped());
  // A tile that the thumbnail covers is its thumbnail; anything larger is the picture.
  struct Covering {
    Size asked;
    Size loaded;
  };
  // The thumbnail is 48 x 32, so it serves requests whose longer side is at most 32. For 33 x 20
  // it is one pixel short, and the photo itself is scaled until its short side is 33: 96 * 33 / 64
  // = 49.5, rounded to 50.
  for (const auto& c : {Covering{{20, 20}, {30, 20}}, Covering{{32, 32}, {48, 32}}, Covering{{33, 20}, {50, 33}},
                        Covering{{64, 64}, size}}) {
    SCOPED_TRACE(std::to_string(int(c.asked.width)) + "x" + std::to_string(int(c.asked.height)));
    const auto loaded = Image::load(dir / "thumbed.heic", c.asked);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->pixelSize(), c.loaded);
    EXPECT_TRUE(near(pixelAt(*loaded, 10, 10), {0x33, 0x66, 0xcc, 255}, 16));
  }
  EXPECT_EQ(Image::load(dir / "thumbed.heic")->pixelSize(), size);
  for (const char* name : {"fake.heic", "short.heic", "missing.heic"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(Image::peekFileSize(dir / name));
    EXPECT_FALSE(Image::load(dir / name));
  }
}

TEST(ImageCodec, ExifOrientationIsReadOnlyFromWithinItsSegment) {
  // Takes the TIFF bytes by value, so each case damages a copy of its own and good stays intact
  // for the next.
  auto entry = [](std::vector<uint8_t> tiff, size_t at, uint8_t value) {
    tiff.at(at) = value;
    return tiff;
  };
  const auto good = exifTiff(6, true);
  // In the big-endian layout byte 3 ends the TIFF magic number 42, byte 7 the directory offset,
  // byte 13 the value type and byte 17 the value count. A directory at 24 leaves just the last two
  // zero bytes of the 26, which read as a count of no entries.
  const std::vector<std::pair<std::string, std::vector<uint8_t>>> cases = {
      {"no byte order mark", entry(good, 0, 'X')},
      {"not TIFF", entry(good, 3, 43)},
      {"directory beyond the end", entry(good, 7, 200)},
      {"an empty directory at the very end", entry(good, 7, 24)},
      {"orientation as a LONG", entry(good, 13, 4)},
      {"no value", entry(good, 17, 0)},
      {"cut inside the entry", std::vector<uint8_t>(good.begin(), good.begin() + 16)},
      {"cut inside the header", std::vector<uint8_t>(good.begin(), good.begin() + 5)},
  };
  EXPECT_EQ(graphics::jpeg::exifOrientation(good.data(), good.size()), ImageOrientation::right);
  // good.size() fits here as well, since both byte orders give 26 bytes. The temporary vector
  // lives until the end of the full expression, so its data outlasts the call.
  EXPECT_EQ(graphics::jpeg::exifOrientation(exifTiff(8, false).data(), good.size()), ImageOrientation::left);
  for (const auto& [name, tiff] : cases) {
    SCOPED_TRACE(name);
    // An exact copy on the heap, so that a read past its end is caught by the address sanitizer.
    const std::unique_ptr<uint8_t[]> bytes(new uint8_t[tiff.size()]);
    std::copy(tiff.begin(), tiff.end(), bytes.get());
    // Damaged data gives the same answer as an upright picture, so a bad EXIF block costs the
    // turning but never the picture.
    EXPECT_EQ(graphics::jpeg::exifOrientation(bytes.get(), tiff.size()), ImageOrientation::up);
  }
}

TEST(ImageCodec, TheAppsOwnImageResourcesAreThere) {
  // These names are looked up in the default main bundle, so a test that ran earlier in the same
  // process and moved the root must have restored it.
  for (const char* name : {"Thumb_Folder", "BMA_Logo", "albumIcon", "Thumb_Music_Default"}) {
    SCOPED_TRACE(name);
    auto image = Image::named(name);
    ASSERT_TRUE(image);
    EXPECT_GE(image->pixelSize().width, 64);
  }
  EXPECT_EQ(Image::named("BMA_Logo")->pixelSize(), (Size{1280, 720}));
}

TEST(ImageGeometry, OrientationsPutEverySourcePixelWhereTheyShould) {
  // Unequal sides make a mix-up of width and height show. Being constexpr, both can be used in the
  // lambdas below without a capture.
  constexpr int w = 5;
  constexpr int h = 3;
  struct Case {
    ImageOrientation orientation;
    Size canvas;
    std::function<std::pair<int, int>(int, int)> landing;  // source (u, v) -> canvas (x, y)
  };
  // To read a row, take left: the canvas is 3 x 5 and source (4, 0), the top right corner, lands
  // at (0, 5 - 1 - 4) = (0, 0), a quarter turn anticlockwise. The orientations that swap the axes
  // have a canvas of h by w.
  const std::vector<Case> cases = {
      {ImageOrientation::up,
       {w, h},
       [](int u, int v) {
         return std::pair{u, v};
       }},
      {ImageOrientation::down,
       {w, h},
       [](int u, int v) {
         return std::pair{w - 1 - u, h - 1 - v};
       }},
      {ImageOrientation::left,
       {h, w},
       [](int u, int v) {
         return std::pair{v, w - 1 - u};
       }},
      {ImageOrientation::right,
       {h, w},
       [](int u, int v) {
         return std::pair{h - 1 - v, u};
       }},
      {ImageOrientation::upMirrored,
       {w, h},
       [](int u, int v) {
         return std::pair{w - 1 - u, v};
       }},
      {ImageOrientation::downMirrored,
       {w, h},
       [](int u, int v) {
         return std::pair{u, h - 1 - v};
       }},
      {ImageOrientation::leftMirrored,
       {h, w},
       [](int u, int v) {
         return std::pair{v, u};
       }},
      {ImageOrientation::rightMirrored,
       {h, w},
       [](int u, int v) {
         return std::pair{h - 1 - v, w - 1 - u};
       }},
  };
  const Image source = coordinateImage(w, h).withScale(2);
  for (const auto& [orientation, canvas, landing] : cases) {
    SCOPED_TRACE("orientation " + std::to_string(int(orientation)));
    const Image turned = source.oriented(orientation);
    ASSERT_EQ(turned.pixelSize(), canvas);
    EXPECT_EQ(turned.scale(), 2.0);
    const Pixels pixels(turned);
    for (int v = 0; v < h; ++v) {
      for (int u = 0; u < w; ++u) {
        const auto [x, y] = landing(u, v);
        // Red and green hold the source position, so a wrong turn also reports which pixel was
        // found in its place. Since landings are distinct and as many as the canvas has pixels,
        // the whole canvas is checked.
        const Rgba found = pixels.at(x, y);
        EXPECT_TRUE(found[0] == u && found[1] == v) << "source " << u << "," << v << " expected at " << x << "," << y
                                                    << ", found pixel from " << found[0] << "," << found[1];
      }
    }
  }
}

TEST(ImageGeometry, CropIsClampedToThePicture) {
  struct Case {
    std::string name;
    Rect rect;
    std::optional<Rect> expected;  // pixels of the source that remain
  };
  // The rectangle is cut, not moved: from -3 with a width of 5 it ends at 2, so two columns
  // remain. With fractions each touched pixel counts: 1.5 to 3.5 touches columns 1 to 3, and 0.25
  // to 1.75 touches rows 0 and 1. When nothing remains, the result is a null image.
  const std::vector<Case> cases = {
      {"inside", {{2, 1}, {3, 2}}, Rect{{2, 1}, {3, 2}}},
      {"whole", {{0, 0}, {8, 6}}, Rect{{0, 0}, {8, 6}}},
      {"over the right and bottom edges", {{6, 4}, {10, 10}}, Rect{{6, 4}, {2, 2}}},
      {"before the left and top edges", {{-3, -2}, {5, 4}}, Rect{{0, 0}, {2, 2}}},
      {"fractional edges keep partly covered pixels", {{1.5, 0.25}, {2, 1.5}}, Rect{{1, 0}, {3, 2}}},
      {"outside", {{8, 0}, {4, 4}}, std::nullopt},
      {"zero width", {{2, 2}, {0, 3}}, std::nullopt},
      {"negative size", {{4, 4}, {-2, -2}}, std::nullopt},
  };
  const Image source = coordinateImage(8, 6);
  for (const auto& [name, rect, expected] : cases) {
    SCOPED_TRACE(name);
    const Image cut = source.cropped(rect);
    ASSERT_EQ(cut.isNull(), !expected.has_value());
    if (!expected) continue;
    EXPECT_EQ(cut.pixelSize(), expected->size);
    // The first pixel names its place in the source, which catches a cut of the right size taken
    // from the wrong spot.
    const Rgba first = pixelAt(cut, 0, 0);
    EXPECT_EQ(first[0], expected->origin.x);
    EXPECT_EQ(first[1], expected->origin.y);
  }
}

TEST(ImageGeometry, SolidImagesHaveTheirColourSizeAndScale) {
  // The size is given in points, so 10 x 5 at scale 2 makes 20 x 10 pixels and (19, 9) is the last
  // one. Half of 255 is 127.5, hence 128 with a tolerance of one.
  const Image opaque = Image::solid({10, 5}, {1, 0.5, 0, 1}, true, 2);
  EXPECT_EQ(opaque.size(), (Size{10, 5}));
  EXPECT_EQ(opaque.pixelSize(), (Size{20, 10}));
  EXPECT_EQ(opaque.scale(), 2.0);
  EXPECT_FALSE(opaque.hasAlpha());
  EXPECT_TRUE(near(pixelAt(opaque, 19, 9), {255, 128, 0, 255}, 1)) << describe(pixelAt(opaque, 19, 9));

  const Image translucent = Image::solid({3, 3}, {0, 0, 1, 0.5}, false);
  EXPECT_TRUE(translucent.hasAlpha());
  EXPECT_TRUE(near(pixelAt(translucent, 1, 1), {0, 0, 255, 128}, 1)) << describe(pixelAt(translucent, 1, 1));

  EXPECT_TRUE(Image::solid({0, 5}, {}, true).isNull());
  EXPECT_TRUE(Image().isNull());
  EXPECT_EQ(Image().size(), (Size{}));
}

TEST(ImageGeometry, ScalingAndScaleChangesKeepThePicture) {
  const Image blocks = blockImage(3, 2).withScale(3);
  EXPECT_EQ(blocks.size(), (Size{16, 32.0 / 3}));
  // scaledTo counts in pixels, not points: the picture gets 96 x 64 pixels although its scale is
  // 3, and that scale is carried over.
  const Image big = blocks.scaledTo({96, 64});
  EXPECT_EQ(big.pixelSize(), (Size{96, 64}));
  EXPECT_EQ(big.scale(), 3.0);
  for (int block = 0; block < 6; ++block) {
    SCOPED_TRACE(block);
    const Rgba actual = pixelAt(big, (block % 3) * 32 + 16, (block / 3) * 32 + 16);
    EXPECT_TRUE(near(actual, kBlockColours[size_t(block)], 2)) << describe(actual);
  }
  EXPECT_TRUE(blocks.scaledTo({0, 10}).isNull());
  EXPECT_EQ(blocks.withScale(1).rgbaData(), blocks.rgbaData());
}

TEST(ImageGeometry, ReducingKeepsThePictureInEveryRow) {
  // 6 x 12 blocks, the colours turning by one each row: 96 x 192 pixels.
  constexpr int kColumns = 6, kRows = 12;
  // Each row starts one colour further on, so block (2, 5) has colour 7 % 6 = 1, green. With equal
  // rows, a band shifted downwards would go unnoticed.
  auto colourAt = [](int column, int row) { return kBlockColours.at(size_t(column + row) % kBlockColours.size()); };
  std::vector<uint8_t> pixels;
  for (int y = 0; y < kRows * kBlock; ++y) {
    for (int x = 0; x < kColumns * kBlock; ++x) {
      const Rgba& colour = colourAt(x / kBlock, y / kBlock);
      pixels.insert(pixels.end(), {uint8_t(colour[0]), uint8_t(colour[1]), uint8_t(colour[2]), 255});
    }
  }
  // Opaque, as a photo is: through JPEG.
  const auto jpeg = Image::fromRGBA(kColumns * kBlock, kRows * kBlock, pixels, kColumns * kBlock * 4)->jpegData(0.95);
  const Image source = Image::decode(*jpeg)->withScale(2);
  ASSERT_FALSE(source.hasAlpha());
  // Less than half to go is sampled here; a half or more, or larger, is scaledTo's.
  for (const Size size : {Size{60, 120}, Size{90, 180}, Size{48, 96}, Size{30, 60}, Size{120, 240}}) {
    SCOPED_TRACE(std::to_string(int(size.width)) + "x" + std::to_string(int(size.height)));
    const Image reduced = source.reducedTo(size);
    ASSERT_EQ(reduced.pixelSize(), size);
    EXPECT_EQ(reduced.scale(), 2.0);
    const double block = size.width / kColumns;
    const Pixels got(reduced);
    // Every row inside a block, across the whole height: no band left out or shifted.
    for (int y = 0; y < int(size.height); ++y) {
      // Only the middle of a block is compared, as sampling blends neighbours at the edges. At 60
      // x 120 a block is 10 pixels high: row 2 gives 2.5 / 10 = 0.25 and is skipped, row 3 gives
      // 0.35 and is checked.
      const double inBlock = std::fmod(y + 0.5, block) / block;
      if (inBlock < 0.3 || inBlock > 0.7) continue;
      for (int column = 0; column < kColumns; ++column) {
        const Rgba expected = colourAt(column, int((y + 0.5) / block));
        const Rgba actual = got.at(int((column + 0.5) * block), y);
        EXPECT_TRUE(near(actual, expected, 12)) << "row " << y << ", column " << column << ": " << describe(actual);
      }
    }
  }
  EXPECT_EQ(source.reducedTo(source.pixelSize()).rgbaData(), source.rgbaData());
  EXPECT_TRUE(source.reducedTo({0, 10}).isNull());
  // The source above is opaque, so alpha needs a picture of its own. 60 of 90 is less than half to
  // go and so is sampled too; alpha must neither be lost nor darken the blue.
  const Image translucent = Image::solid({90, 90}, {0, 0, 1, 0.5}, false);
  const Rgba kept = pixelAt(translucent.reducedTo({60, 60}), 30, 30);
  EXPECT_TRUE(near(kept, {0, 0, 255, 128}, 2)) << describe(kept);
}

TEST(ImageGeometry, RenderingModeTravelsWithTheSharedPixels) {
  using graphics::ImageRenderingMode;
  const Image original = blockImage(3, 2);
  EXPECT_EQ(original.renderingMode(), ImageRenderingMode::automatic);
  // The mode belongs to the Image object while the pixels are shared between objects. That is why
  // setting it returns a new Image and original must still say automatic afterwards.
  const Image shape = original.withRenderingMode(ImageRenderingMode::alwaysTemplate);
  EXPECT_EQ(shape.renderingMode(), ImageRenderingMode::alwaysTemplate);
  EXPECT_EQ(original.renderingMode(), ImageRenderingMode::automatic);
  // The same pixels, not a copy of them.
  EXPECT_EQ(&graphics::qtImage(shape), &graphics::qtImage(original));
  const Image copy = shape;
  EXPECT_EQ(copy.renderingMode(), ImageRenderingMode::alwaysTemplate);
  EXPECT_EQ(&graphics::qtImage(copy), &graphics::qtImage(original));

  struct Case {
    const char* name;
    Image derived;
    ImageRenderingMode mode;
  };
  // Operations that make new pixels drop the mode, so code that scales or crops a template image
  // has to set the mode again on the result.
  const Case cases[] = {
      {"another scale keeps it", shape.withScale(2), ImageRenderingMode::alwaysTemplate},
      {"set back to original", shape.withRenderingMode(ImageRenderingMode::alwaysOriginal),
       ImageRenderingMode::alwaysOriginal},
      {"new pixels start automatic", shape.scaledTo({8, 8}), ImageRenderingMode::automatic},
      {"a crop starts automatic", shape.cropped({{0, 0}, {4, 4}}), ImageRenderingMode::automatic},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.derived.renderingMode(), c.mode);
  }
}

TEST(ImageGeometry, RgbaInputIsCheckedBeforeCopying) {
  const std::vector<uint8_t> padded = {1, 2, 3, 4, 9, 9, 5, 6, 7, 8, 9, 9};  // 1x2 with 2 padding bytes
  auto image = Image::fromRGBA(1, 2, padded, 6);
  ASSERT_TRUE(image);
  EXPECT_EQ(image->rgbaData(), (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8}));
  // Two pixels need 8 bytes in a row but the stride is 6. In the next check three rows would need
  // 2 * 6 + 4 = 16 bytes even without padding after the last, and the buffer has 12.
  EXPECT_FALSE(Image::fromRGBA(2, 2, padded, 6)) << "stride shorter than a row";
  EXPECT_FALSE(Image::fromRGBA(1, 3, padded, 6)) << "buffer shorter than the rows";
  EXPECT_FALSE(Image::fromRGBA(0, 2, padded, 6));
  // A negative height must be refused before sizes are compared, since as an unsigned number it
  // would be huge.
  EXPECT_FALSE(Image::fromRGBA(1, -1, padded, 6));
}

TEST(ImageText, MeasurementIsStableAndGrowsWithTextAndSize) {
  const Size short12 = Image::measureText("Beam", "Helvetica Light", 12);
  EXPECT_EQ(Image::measureText("Beam", "Helvetica Light", 12), short12);
  EXPECT_GT(short12.width, 0);
  EXPECT_GT(short12.height, 0);
  const Size long12 = Image::measureText("Beam Beam", "Helvetica Light", 12);
  EXPECT_GT(long12.width, short12.width);
  // Both strings are a single line, so the height depends on the font and its size and not on how
  // much is written.
  EXPECT_EQ(long12.height, short12.height);
  const Size short36 = Image::measureText("Beam", "Helvetica Light", 36);
  EXPECT_NEAR(short36.height / short12.height, 3.0, 0.35) << "one point is one pixel";
  EXPECT_GT(short36.width, 2.5 * short12.width);
  EXPECT_EQ(Image::measureText("Beam", "No Such Font", 12), Image::measureText("Beam", "", 12))
      << "an unknown font falls back to the system font";
}

TEST(ImageText, DrawnTextStaysInsideItsMeasuredBox) {
  struct Case {
    std::string name;
    double scale;
    Point origin;
  };
  const std::vector<Case> cases = {
      {"scale 1", 1, {20, 30}},
      {"scale 2 draws in points", 2, {10, 15}},
      {"partly off the picture", 1, {150, -5}},
  };
  const std::string text = "Wait 42";
  // Measured once and in points. The loop below divides pixel positions by the scale, so the same
  // box serves the pictures at scale 1 and 2.
  const Size box = Image::measureText(text, "Helvetica Light", 24);
  for (const auto& [name, scale, origin] : cases) {
    SCOPED_TRACE(name);
    const Image background = Image::solid({200, 100}, {0, 0, 0, 1}, true, scale);
    const Image drawn = background.drawingText(text, "Helvetica Light", 24, {1, 1, 1, 1}, origin);
    ASSERT_EQ(drawn.pixelSize(), background.pixelSize());
    EXPECT_EQ(drawn.scale(), scale);
    EXPECT_EQ(background.rgbaData(), Image::solid({200, 100}, {0, 0, 0, 1}, true, scale).rgbaData())
        << "the source is left alone";
    const Pixels pixels(drawn);
    int inside = 0;
    int outside = 0;
    constexpr double kSlack = 2;
    for (int y = 0; y < int(drawn.pixelSize().height); ++y) {
      for (int x = 0; x < int(drawn.pixelSize().width); ++x) {
        // White text on black, so the red channel alone tells ink from background. Values below 64
        // are the faint rims of smoothed letters and are not counted.
        if (pixels.at(x, y)[0] < 64) continue;
        const double px = x / scale;
        const double py = y / scale;
        const bool inBox = px >= origin.x - kSlack && px <= origin.x + box.width + kSlack && py >= origin.y - kSlack &&
                           py <= origin.y + box.height + kSlack;
        ++(inBox ? inside : outside);
      }
    }
    // The amount of ink grows with the square of the scale: more than 40 pixels at scale 1, more
    // than 160 at scale 2. Without this check a call that drew nothing would pass, as it leaves
    // nothing outside either.
    EXPECT_GT(inside, 40 * scale * scale);
    EXPECT_EQ(outside, 0);
  }
  const Image plain = Image::solid({20, 20}, {0, 0, 0, 1}, true);
  // Empty text must come back as the unchanged picture, pixel for pixel.
  EXPECT_EQ(plain.drawingText("", "Helvetica Light", 12, {1, 1, 1, 1}, {}).rgbaData(), plain.rgbaData());
}

// Run on its own (as ctest does), the first text call here comes from a worker thread.
TEST(ImageThreads, DistinctImagesAreWorkedOnConcurrently) {
  const Image shared = blockImage(3, 2);
  std::vector<std::future<bool>> workers;
  for (int worker = 0; worker < 4; ++worker) {
    // Capturing shared by value gives each thread its own Image over the same pixels, so the
    // workers read common data while they draw into pictures of their own.
    workers.push_back(std::async(std::launch::async, [shared, worker] {
      bool ok = true;
      for (int round = 0; round < 10; ++round) {
        Image own = Image::solid({64, 48}, {0, 0, 0, 1}, true)
                        .drawingText(std::to_string(worker * 100 + round), "Helvetica Light", 18, {1, 1, 1, 1}, {4, 4})
                        .oriented(ImageOrientation(round % 8));
        auto bytes = own.jpegData(0.6);
        // The order of the operands matters: bytes is tested before it is dereferenced. After a
        // first failure the rest is skipped and ok stays false.
        ok = ok && bytes && Image::decode(*bytes) && !shared.scaledTo({24, 16}).isNull();
      }
      return ok;
    }));
  }
  for (auto& worker : workers) {
    // get() would wait without limit, so readiness is checked first. A future from std::async
    // joins its thread when destroyed, so the workers have ended before the test returns, after a
    // failed ASSERT as well.
    ASSERT_EQ(worker.wait_for(peerlimits::kState), std::future_status::ready);
    EXPECT_TRUE(worker.get());
  }
}

}  // namespace
