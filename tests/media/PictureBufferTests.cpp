#include "platform/media/PictureBuffer.h"

#include "tests/media/GuardedPictures.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using media::PictureBuffer;

bool aligned(const uint8_t* at) {
  return reinterpret_cast<uintptr_t>(at) % PictureBuffer::kAlign == 0;
}

// Each plane's rows start aligned, a whole vector apart at least past the row's bytes, and the
// plane's slack lies before the next plane.
TEST(PictureBufferTest, PlanesAreAlignedPaddedAndApart) {
  struct Case {
    const char* name;
    std::vector<PictureBuffer::Plane> planes;
  };
  const Case cases[] = {
      {"RGBA 1080 wide", {{4320, 1920}}},
      {"RGBA 1079 wide", {{4316, 1921}}},
      {"RGBA 1920 wide", {{7680, 1080}}},
      {"one byte", {{1, 1}}},
      {"4:2:0 of 404x720", {{404, 720}, {202, 360}, {202, 360}}},
      {"4:2:0 of 1279x719", {{1279, 719}, {640, 360}, {640, 360}}},
      {"four planes", {{64, 2}, {3, 3}, {65, 1}, {128, 4}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PictureBuffer buffer;
    ASSERT_TRUE(buffer.reserve(c.planes));
    int index = 0;
    const uint8_t* end = nullptr;
    for (const auto& plane : c.planes) {
      SCOPED_TRACE("plane " + std::to_string(index));
      const uint8_t* data = buffer.data(index);
      const int stride = buffer.stride(index);
      EXPECT_TRUE(aligned(data));
      EXPECT_EQ(stride % int(PictureBuffer::kAlign), 0);
      EXPECT_GE(stride, plane.rowBytes);
      EXPECT_EQ(buffer.planes()[index], data);
      EXPECT_EQ(buffer.strides()[index], stride);
      EXPECT_EQ(buffer.rows(index).size(), size_t(stride) * plane.rows);
      if (end) {
        EXPECT_GE(data, end) << "the previous plane's slack runs into this one";
      }
      end = data + size_t(stride) * plane.rows + PictureBuffer::kSlack;
      ++index;
    }
    EXPECT_LE(end, buffer.data() + buffer.capacity());
    for (; index < PictureBuffer::kMaxPlanes; ++index) {
      EXPECT_EQ(buffer.planes()[index], nullptr);
      EXPECT_EQ(buffer.strides()[index], 0);
    }
  }
}

// A player converts every picture into the same buffers: a picture that fits keeps the block.
TEST(PictureBufferTest, ABlockWithRoomIsKept) {
  picturetest::GuardedPictures guarded;
  PictureBuffer buffer;
  ASSERT_TRUE(buffer.reserve(4320, 1920));
  const size_t capacity = buffer.capacity();
  for (int frame = 0; frame < 3; ++frame) ASSERT_TRUE(buffer.reserve(4320, 1920));
  ASSERT_TRUE(buffer.reserve(1920 * 4, 1080));
  EXPECT_EQ(buffer.capacity(), capacity);
  EXPECT_EQ(guarded.take().made, 1u);
  ASSERT_TRUE(buffer.reserve(4320, 1921));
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
    std::vector<PictureBuffer::Plane> planes;
  };
  const Case cases[] = {
      {"no plane", {}},
      {"no bytes in a row", {{0, 10}}},
      {"no rows", {{10, 0}}},
      {"negative", {{-4, 10}}},
      {"a later plane empty", {{10, 10}, {0, 5}}},
      {"too wide", {{1 << 30, 1}}},
      {"too many rows", {{4, 1 << 30}}},
      {"five planes", {{1, 1}, {1, 1}, {1, 1}, {1, 1}, {1, 1}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PictureBuffer buffer;
    ASSERT_TRUE(buffer.reserve(64, 64));
    EXPECT_FALSE(buffer.reserve(c.planes));
    EXPECT_EQ(buffer.capacity(), 0u);
    EXPECT_EQ(buffer.data(), nullptr);
    EXPECT_EQ(buffer.stride(), 0);
  }
}

}  // namespace
