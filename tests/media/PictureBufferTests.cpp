/*
 * Checks how a picture buffer lays out its planes, when it keeps its memory block and what it does
 * with impossible sizes. Expected strides and row counts are written out as numbers, so the layout
 * is compared with fixed figures and not with a second calculation. Block reuse is checked twice,
 * by the capacity and by the number of blocks that GuardedPictures reports.
 */
#include "platform/media/PictureBuffer.h"

#include "tests/media/GuardedPictures.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using media::PictureBuffer;

using media::PictureFormat;

bool aligned(const uint8_t* at) {
  return reinterpret_cast<uintptr_t>(at) % 64 == 0;
}

// FFmpeg's vector code stores up to a whole AVX-512 vector past a row's last pixel.
constexpr size_t kWidestStore = 64;

// Each plane as FFmpeg lays the format out, its rows starting 64-byte aligned and a multiple of 64
// apart, with room for a whole vector after its last row before the next plane.
TEST(PictureBufferTest, PlanesAreFFmpegsAlignedPaddedAndApart) {
  struct Plane {
    int stride;
    int rows;
  };
  struct Case {
    const char* name;
    PictureFormat format;
    int width, height;
    std::vector<Plane> planes;
  };
  // Strides are row bytes rounded up to a multiple of 64: 1080 RGBA pixels take 4320 bytes, hence
  // 4352, while 1920 take exactly 7680 and gain nothing. Chroma planes halve both sides, rounding
  // up: 404 wide gives 202 and so 256, and 719 rows give 360.
  const Case cases[] = {
      {"RGBA 1080 wide", PictureFormat::rgba, 1080, 1920, {{4352, 1920}}},
      {"RGBA 1079 wide", PictureFormat::rgba, 1079, 1921, {{4352, 1921}}},
      {"RGBA 1920 wide", PictureFormat::rgba, 1920, 1080, {{7680, 1080}}},
      {"RGBA of one pixel", PictureFormat::rgba, 1, 1, {{64, 1}}},
      {"4:2:0 of 404x720", PictureFormat::yuv420p, 404, 720, {{448, 720}, {256, 360}, {256, 360}}},
      {"4:2:0 of 1279x719", PictureFormat::yuv420p, 1279, 719, {{1280, 719}, {640, 360}, {640, 360}}},
      {"4:2:0 of one pixel", PictureFormat::yuv420p, 1, 1, {{64, 1}, {64, 1}, {64, 1}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PictureBuffer buffer;
    ASSERT_TRUE(buffer.reserve(c.format, c.width, c.height));
    int index = 0;
    const uint8_t* end = nullptr;
    for (const auto& plane : c.planes) {
      SCOPED_TRACE("plane " + std::to_string(index));
      const uint8_t* data = buffer.data(index);
      EXPECT_TRUE(aligned(data));
      EXPECT_EQ(buffer.stride(index), plane.stride);
      EXPECT_EQ(buffer.planes()[index], data);
      EXPECT_EQ(buffer.strides()[index], plane.stride);
      EXPECT_EQ(buffer.rows(index).size(), size_t(plane.stride) * plane.rows);
      if (end) {
        EXPECT_GE(data, end) << "no room for a vector past the previous plane's last row";
      }
      // The earliest place where the next plane may start; after the last plane, it is the least
      // that the block must reach.
      end = data + size_t(plane.stride) * plane.rows + kWidestStore;
      ++index;
    }
    EXPECT_LE(end, buffer.data() + buffer.capacity()) << "no room for a vector past the last row";
    // `index` goes on from the planes just checked, so RGBA must leave every slot after its first
    // null with stride 0.
    for (; index < PictureBuffer::kMaxPlanes; ++index) {
      EXPECT_EQ(buffer.planes()[index], nullptr);
      EXPECT_EQ(buffer.strides()[index], 0);
    }
  }
}

// A player converts every picture into the same buffers: a picture that fits keeps the block.
TEST(PictureBufferTest, ABlockWithRoomIsKept) {
  // Declared before the buffer, so it is destroyed after it.
  picturetest::GuardedPictures guarded;
  PictureBuffer buffer;
  ASSERT_TRUE(buffer.reserve(PictureFormat::rgba, 1080, 1920));
  const size_t capacity = buffer.capacity();
  for (int frame = 0; frame < 3; ++frame) ASSERT_TRUE(buffer.reserve(PictureFormat::rgba, 1080, 1920));
  // Turned on its side the picture needs less: 7680 * 1080 = 8294400 bytes against 4352 * 1920 =
  // 8355840. The 4:2:0 picture below needs only 3110400.
  ASSERT_TRUE(buffer.reserve(PictureFormat::rgba, 1920, 1080));
  ASSERT_TRUE(buffer.reserve(PictureFormat::yuv420p, 1920, 1080));
  EXPECT_EQ(buffer.capacity(), capacity);
  EXPECT_EQ(guarded.take().made, 1u);
  // One row more is 4352 bytes beyond the first picture, which the block must grow for. The count
  // expected further down is again 1, for the blocks made since the previous take.
  ASSERT_TRUE(buffer.reserve(PictureFormat::rgba, 1080, 1921));
  EXPECT_GT(buffer.capacity(), capacity);
  buffer.release();
  const auto report = guarded.take();
  EXPECT_EQ(report.made, 1u);
  EXPECT_EQ(report.live, 0u);
  EXPECT_EQ(buffer.capacity(), 0u);
  EXPECT_TRUE(buffer.rows().empty());
}

TEST(PictureBufferTest, SizesItCannotHoldAreRefusedAndLeaveItEmpty) {
  struct Case {
    const char* name;
    PictureFormat format;
    int width, height;
  };
  // The wide and tall cases fail for different reasons. Two million pixels make a row of 8000000
  // bytes, which an int still holds, so the width itself must be refused. A billion rows of 64
  // bytes come to 64 GiB for the first plane alone. 1 << 30 RGBA pixels need 2^32 bytes a row,
  // which would wrap to 0 in 32 bits.
  const Case cases[] = {
      {"no width", PictureFormat::rgba, 0, 10},
      {"no height", PictureFormat::yuv420p, 10, 0},
      {"negative", PictureFormat::rgba, -4, 10},
      {"two million pixels wide", PictureFormat::rgba, 2'000'000, 1},
      {"a billion rows", PictureFormat::yuv420p, 4, 1 << 30},
      {"a row beyond an int's bytes", PictureFormat::rgba, 1 << 30, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PictureBuffer buffer;
    // Starts from a buffer that holds a block, so that the checks below show a refusal giving it
    // up and not merely a buffer that was never filled.
    ASSERT_TRUE(buffer.reserve(PictureFormat::rgba, 16, 16));
    EXPECT_FALSE(buffer.reserve(c.format, c.width, c.height));
    EXPECT_EQ(buffer.capacity(), 0u);
    EXPECT_EQ(buffer.data(), nullptr);
    EXPECT_EQ(buffer.stride(), 0);
  }
}

}  // namespace
