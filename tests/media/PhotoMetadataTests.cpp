#include "platform/media/PhotoMetadata.h"

#include "tests/media/PhotoTestMedia.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using graphics::ImageOrientation;
using media::PhotoAssetKind;
using media::PhotoDate;
using media::PhotoMetadata;
using namespace phototest;

const PhotoDate kFileTime = utcTime(2020, 1, 2, 3, 4, 5);

std::string jpeg() {
  return testsupport::readFile(testFile("photo.jpg"));
}

// The JPEG with `bytes` of APP2 segments (as a large colour profile is split) put right after its
// start marker, so that its EXIF block and frame header lie that much further into the file.
std::string withPadding(const std::string& jpeg, size_t bytes) {
  constexpr size_t kLargest = 2 + 0xFFFF;  // marker and the longest segment
  std::string padding;
  while (bytes > 0) {
    size_t segment = std::min(bytes, kLargest);
    if (bytes - segment > 0 && bytes - segment < 4) segment -= 4;  // leaves room for a last one
    size_t length = segment - 2;
    padding += {char(0xFF), char(0xE2), char(length >> 8), char(length & 0xFF)};
    for (size_t i = 4; i < segment; ++i) padding.push_back(char(i % 251));
    bytes -= segment;
  }
  return jpeg.substr(0, 2) + padding + jpeg.substr(2);
}

struct Case {
  const char* name;
  PhotoAssetKind kind;
  std::function<std::string()> bytes;  // the file's contents
  int width;
  int height;
  ImageOrientation orientation;
  std::function<PhotoDate()> created;  // evaluated inside the fixed time zone
  double duration = 0;
};

TEST(PhotoMetadataTest, ReadsSizeOrientationAndCreationDate) {
  FixedTimeZone zone;
  const std::vector<Case> cases = {
      {"jpg without exif", PhotoAssetKind::image, jpeg, 64, 48, ImageOrientation::up, [] { return kFileTime; }},
      {"exif turned right, local wall clock", PhotoAssetKind::image,
       [] { return withExif(jpeg(), false, 6, "2021:03:05 14:22:10"); }, 48, 64, ImageOrientation::right,
       [] { return localTime(2021, 3, 5, 14, 22, 10); }},
      {"big-endian exif with a zone offset", PhotoAssetKind::image,
       [] { return withExif(jpeg(), true, 3, "2021:03:05 14:22:10", "+02:00"); }, 64, 48, ImageOrientation::down,
       [] { return utcTime(2021, 3, 5, 12, 22, 10); }},
      {"transposed", PhotoAssetKind::image, [] { return withExif(jpeg(), false, 5, ""); }, 48, 64,
       ImageOrientation::leftMirrored, [] { return kFileTime; }},
      {"unset camera clock", PhotoAssetKind::image, [] { return withExif(jpeg(), true, 1, "0000:00:00 00:00:00"); }, 64,
       48, ImageOrientation::up, [] { return kFileTime; }},
      {"orientation out of range", PhotoAssetKind::image, [] { return withExif(jpeg(), false, 42, ""); }, 64, 48,
       ImageOrientation::up, [] { return kFileTime; }},
      {"png", PhotoAssetKind::image, [] { return testsupport::readFile(testFile("photo.png")); }, 32, 16,
       ImageOrientation::up, [] { return kFileTime; }},
      {"gif, by its decoder", PhotoAssetKind::image, [] { return testsupport::readFile(testFile("anim.gif")); }, 40, 30,
       ImageOrientation::up, [] { return kFileTime; }},
      {"video with a creation time", PhotoAssetKind::video, [] { return testsupport::readFile(testFile("clip.mp4")); },
       64, 48, ImageOrientation::up, [] { return utcTime(2021, 3, 5, 10, 0, 0); }, 1.0},
      {"video turned a quarter", PhotoAssetKind::video, [] { return testsupport::readFile(testFile("turned.mp4")); },
       48, 64, ImageOrientation::left, [] { return utcTime(2021, 3, 5, 10, 0, 0); }, 1.0},
  };
  testsupport::TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto file = putBytes(c.bytes(), dir / "file");
    auto details = PhotoMetadata::read(file, c.kind, kFileTime);
    ASSERT_TRUE(details);
    EXPECT_EQ(details->pixelWidth, c.width);
    EXPECT_EQ(details->pixelHeight, c.height);
    EXPECT_EQ(details->orientation, c.orientation);
    EXPECT_EQ(details->creationDate, c.created());
    EXPECT_NEAR(details->duration, c.duration, 0.05);
  }
}

TEST(PhotoMetadataTest, HeadersFarIntoTheFileAreReadWhereTheyLie) {
  FixedTimeZone zone;
  const auto photo = withExif(jpeg(), true, 6, "2021:03:05 14:22:10");
  testsupport::TempDir dir;
  // Around and past the first read of a file: the EXIF block or the frame header across its end,
  // or both well beyond it.
  std::vector<size_t> paddings;
  for (size_t bytes = 62 * 1024; bytes < 72 * 1024; bytes += 61) paddings.push_back(bytes);
  for (size_t bytes = 3 * 1024; bytes < 5 * 1024; bytes += 29) paddings.push_back(bytes);
  paddings.push_back(200 * 1024);
  for (size_t padding : paddings) {
    SCOPED_TRACE(padding);
    auto details =
        PhotoMetadata::read(putBytes(withPadding(photo, padding), dir / "far.jpg"), PhotoAssetKind::image, kFileTime);
    ASSERT_TRUE(details);
    EXPECT_EQ(details->pixelWidth, 48);
    EXPECT_EQ(details->pixelHeight, 64);
    EXPECT_EQ(details->orientation, ImageOrientation::right);
    EXPECT_EQ(details->creationDate, localTime(2021, 3, 5, 14, 22, 10));
  }
  // A camera's layout: the EXIF directories, then its thumbnail filling the block up to its
  // largest size; and directories that lie far into the block, across the first read's end.
  struct Layout {
    const char* name;
    size_t padding;
    size_t gap;
    size_t thumbnail;
  };
  for (const Layout& layout :
       {Layout{"large thumbnail", 0, 0, 65000}, Layout{"thumbnail after padding", 3000, 0, 65000},
        Layout{"directory across the head's end", 0, 4020, 0}, Layout{"directory far into the block", 0, 30000, 20000},
        Layout{"directory past the head, padded", 4090, 100, 1000}}) {
    SCOPED_TRACE(layout.name);
    const auto camera = withPadding(
        withExif(jpeg(), false, 6, "2021:03:05 14:22:10", "+02:00", layout.gap, layout.thumbnail), layout.padding);
    auto details = PhotoMetadata::read(putBytes(camera, dir / "camera.jpg"), PhotoAssetKind::image, kFileTime);
    ASSERT_TRUE(details);
    EXPECT_EQ(details->pixelWidth, 48);
    EXPECT_EQ(details->orientation, ImageOrientation::right);
    EXPECT_EQ(details->creationDate, utcTime(2021, 3, 5, 12, 22, 10));
  }
  // Cut inside the padding: the frame never comes.
  auto cut = withPadding(photo, 150 * 1024).substr(0, 100 * 1024);
  EXPECT_FALSE(PhotoMetadata::read(putBytes(cut, dir / "cut.jpg"), PhotoAssetKind::image, kFileTime));
}

TEST(PhotoMetadataTest, DamagedOrForeignFilesGiveNothing) {
  std::string noise;
  for (int i = 0; i < 8192; ++i) noise.push_back(char((i * 7919 + 13) % 251));
  const std::vector<std::pair<const char*, std::string>> images = {
      {"noise", noise},
      {"jpeg header cut before the frame", jpeg().substr(0, 20)},
      {"jpeg segment longer than the file", std::string("\xFF\xD8\xFF\xE1\xFF\xFF", 6) + "Exif"},
      {"png without its header chunk", std::string("\x89PNG\r\n\x1a\n", 8) + std::string(16, 'x')},
      {"text", "just some words in a file named like a picture"},
  };
  testsupport::TempDir dir;
  for (const auto& [name, bytes] : images) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(PhotoMetadata::read(putBytes(bytes, dir / "file"), PhotoAssetKind::image, kFileTime));
  }
  EXPECT_FALSE(PhotoMetadata::read(putBytes(noise, dir / "noise.mp4"), PhotoAssetKind::video, kFileTime));

  // A damaged EXIF block alone is no reason to give up on a picture whose frame is intact.
  auto badExif = withExif(jpeg(), false, 6, "2021:03:05 14:22:10");
  badExif[2 + 4 + 6 + 4] = char(0xF0);  // the first directory's offset, now beyond the block
  auto details = PhotoMetadata::read(putBytes(badExif, dir / "bad-exif.jpg"), PhotoAssetKind::image, kFileTime);
  ASSERT_TRUE(details);
  EXPECT_EQ(details->orientation, ImageOrientation::up);
  EXPECT_EQ(details->pixelWidth, 64);
  EXPECT_EQ(details->creationDate, kFileTime);

  EXPECT_FALSE(PhotoMetadata::read(dir / "missing.jpg", PhotoAssetKind::image, kFileTime));
  EXPECT_FALSE(PhotoMetadata::read(dir.path(), PhotoAssetKind::image, kFileTime));
}

}  // namespace
