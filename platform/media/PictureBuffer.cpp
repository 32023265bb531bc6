/*
 * Holds one block of memory cut into the planes of a picture. Reserving asks FFmpeg for row and
 * plane sizes, pads them, and goes to the allocator only when the block at hand is too small. The
 * block, its size and its allocator travel together through swap and release, so it returns to
 * where it came from even after the allocator in use has changed. Turning a picture reserves its
 * target the same way, then copies pixel by pixel.
 */
#include "platform/media/PictureBuffer.h"

extern "C" {
#include <libavutil/imgutils.h>
}

#include <atomic>
#include <new>
#include <utility>

namespace media {

namespace {

void* allocateAligned(size_t bytes) {
  return ::operator new(bytes, std::align_val_t(PictureBuffer::kAlign), std::nothrow);
}

void releaseAligned(void* block, size_t) {
  ::operator delete(block, std::align_val_t(PictureBuffer::kAlign));
}

constexpr PictureBuffer::Allocator kAligned{allocateAligned, releaseAligned};

std::atomic<const PictureBuffer::Allocator*> allocatorInUse{&kAligned};

// With a step of 64, the 4320 bytes of a 1080 pixel RGBA row become 4352.
constexpr size_t roundUp(size_t value, size_t step) {
  return (value + step - 1) / step * step;
}

}  // namespace

void PictureBuffer::setAllocator(const Allocator* allocator) {
  // Buffers keep this pointer for their later release, so the allocator must outlive the blocks it
  // made.
  allocatorInUse.store(allocator ? allocator : &kAligned);
}

PictureBuffer::~PictureBuffer() {
  release();
}

PictureBuffer::PictureBuffer(PictureBuffer&& other) noexcept {
  // This object's members start out empty, so the swap leaves `other` empty.
  swap(other);
}

PictureBuffer& PictureBuffer::operator=(PictureBuffer&& other) noexcept {
  if (this != &other) {
    release();
    swap(other);
  }
  return *this;
}

bool PictureBuffer::reserve(PictureFormat format, int width, int height) {
  const AVPixelFormat pixels = format == PictureFormat::rgba ? AV_PIX_FMT_RGBA : AV_PIX_FMT_YUV420P;
  std::array<int, kMaxPlanes> rowBytes{};
  std::array<ptrdiff_t, kMaxPlanes> strides{};
  std::array<size_t, kMaxPlanes> sizes{};
  bool laidOut = width > 0 && height > 0 && width <= kLargest && height <= kLargest &&
                 av_image_fill_linesizes(rowBytes.data(), pixels, width) >= 0;
  if (laidOut) {
    for (size_t i = 0; i < size_t(kMaxPlanes); ++i) strides[i] = ptrdiff_t(roundUp(size_t(rowBytes[i]), kAlign));
    // Sizes come from the padded strides. For 1080 by 1920 in 4:2:0, rows of 1080 and 540 bytes
    // get strides of 1088 and 576, giving planes of 2088960 and twice 552960 bytes.
    laidOut = av_image_fill_plane_sizes(sizes.data(), pixels, height, strides.data()) >= 0;
  }
  if (!laidOut) {
    release();
    return false;
  }
  std::array<size_t, kMaxPlanes> offsets{};
  size_t total = 0;
  size_t index = 0;
  // Stops at the first unused plane, leaving `index` as the number of planes: one for RGBA, three
  // for 4:2:0. Rounding after the slack keeps each next plane's start aligned.
  for (; index < size_t(kMaxPlanes) && sizes[index] > 0; ++index) {
    offsets[index] = total;
    total += roundUp(sizes[index] + kSlack, kAlign);
  }
  if (total > capacity_) {
    // The old block goes before the new one is asked for, so the two are not held at once, and a
    // failed allocation leaves the buffer empty.
    release();
    const Allocator* allocator = allocatorInUse.load();
    void* block = allocator->allocate(total);
    if (!block) return false;
    block_ = static_cast<uint8_t*>(block);
    capacity_ = total;
    allocator_ = allocator;
  }
  planes_ = {};
  strides_ = {};
  rows_ = {};
  for (size_t i = 0; i < index; ++i) {
    planes_[i] = block_ + offsets[i];
    strides_[i] = int(strides[i]);
    // The division is exact, as the plane's size was computed from this stride.
    rows_[i] = int(sizes[i] / size_t(strides[i]));
  }
  return true;
}

std::span<const uint8_t> PictureBuffer::rows(int plane) const {
  const size_t i = size_t(plane);
  if (!planes_[i]) return {};
  // Includes the padding at the row ends but not the slack after the last row.
  return {planes_[i], size_t(strides_[i]) * size_t(rows_[i])};
}

void PictureBuffer::release() {
  if (block_) allocator_->release(block_, capacity_);
  block_ = nullptr;
  capacity_ = 0;
  allocator_ = nullptr;
  planes_ = {};
  strides_ = {};
  rows_ = {};
}

void PictureBuffer::swap(PictureBuffer& other) noexcept {
  std::swap(block_, other.block_);
  std::swap(capacity_, other.capacity_);
  std::swap(allocator_, other.allocator_);
  std::swap(planes_, other.planes_);
  std::swap(strides_, other.strides_);
  std::swap(rows_, other.rows_);
}

// `in` must already hold RGBA of the given size, and `out` must be another buffer, since reserving
// it may free its block. An angle other than 90 or 180 is handled as 270. In a picture 3 wide and
// 2 high, the top left pixel lands at column 1, row 0 for 90 degrees, and at column 0, row 2 for
// 270.
bool turnRgba(const PictureBuffer& in, int width, int height, int clockwise, PictureBuffer& out) {
  const int outWidth = clockwise == 180 ? width : height;
  const int outHeight = clockwise == 180 ? height : width;
  if (!out.reserve(PictureFormat::rgba, outWidth, outHeight)) return false;
  // Strides in pixels; a multiple of 64 bytes divides evenly by 4.
  const int inStride = in.stride() / 4;
  const int outStride = out.stride() / 4;
  const auto* source = reinterpret_cast<const uint32_t*>(in.data());
  auto* target = reinterpret_cast<uint32_t*>(out.data());
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const uint32_t pixel = source[size_t(y) * inStride + x];
      if (clockwise == 90)
        target[size_t(x) * outStride + (height - 1 - y)] = pixel;
      else if (clockwise == 180)
        target[size_t(height - 1 - y) * outStride + (width - 1 - x)] = pixel;
      else
        target[size_t(width - 1 - x) * outStride + y] = pixel;
    }
  }
  return true;
}

}  // namespace media
