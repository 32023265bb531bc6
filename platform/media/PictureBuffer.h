#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace media {

// The pictures the media code converts into: packed RGBA to show, planar 4:2:0 to encode.
enum class PictureFormat { rgba, yuv420p };

// Memory that FFmpeg's converters and decoders write a picture into. Their vector code stores
// whole vectors, so it runs past a row's last pixel by up to a vector (32 bytes at 1080 RGBA
// pixels): the planes are laid out as FFmpeg lays out the format (its own row sizes and plane
// heights), each row starting on a kAlign boundary with a stride that is a multiple of it, and
// kSlack bytes follow each plane's last row, as in the frames FFmpeg allocates for itself. Readers
// take the rows `stride(plane)` apart. One owner at a time; not shared between threads.
class PictureBuffer {
 public:
  static constexpr int kMaxPlanes = 4;
  // The widest vector FFmpeg stores (AVX-512).
  static constexpr size_t kAlign = 64;
  static constexpr size_t kSlack = 2 * kAlign;
  // The widest and tallest picture taken, in pixels: far beyond any camera's, and small enough
  // that no size computed from it overflows.
  static constexpr int kLargest = 1 << 20;

  // Where the memory comes from; `release` gets the block and the size it was asked for. Tests put
  // guard bytes after each block to see a converter write past it.
  struct Allocator {
    void* (*allocate)(size_t bytes) = nullptr;
    void (*release)(void* block, size_t bytes) = nullptr;
  };
  // Any thread, before the buffers it should serve are made; null: aligned operator new. A buffer
  // gives its block back to the allocator that made it.
  static void setAllocator(const Allocator* allocator);

  PictureBuffer() = default;
  ~PictureBuffer();
  PictureBuffer(PictureBuffer&& other) noexcept;
  PictureBuffer& operator=(PictureBuffer&& other) noexcept;
  PictureBuffer(const PictureBuffer&) = delete;
  PictureBuffer& operator=(const PictureBuffer&) = delete;

  // Lays out a `width` by `height` picture of `format`, keeping the block when it already has
  // room. False, and empty, for a size that is not positive or beyond kLargest, when FFmpeg is not
  // there to say the layout, or without the memory. The contents are undefined.
  bool reserve(PictureFormat format, int width, int height);

  // As sws_scale takes them: unused planes are null with stride 0.
  uint8_t* const* planes() { return planes_.data(); }
  const int* strides() const { return strides_.data(); }
  uint8_t* data(int plane = 0) { return planes_[size_t(plane)]; }
  const uint8_t* data(int plane = 0) const { return planes_[size_t(plane)]; }
  int stride(int plane = 0) const { return strides_[size_t(plane)]; }
  // A plane's rows, `stride * rows` bytes (a 4:2:0 picture's colour planes have half its rows,
  // rounded up).
  std::span<const uint8_t> rows(int plane = 0) const;

  size_t capacity() const { return capacity_; }
  void release();
  void swap(PictureBuffer& other) noexcept;

 private:
  uint8_t* block_ = nullptr;
  size_t capacity_ = 0;
  const Allocator* allocator_ = nullptr;
  std::array<uint8_t*, kMaxPlanes> planes_{};
  std::array<int, kMaxPlanes> strides_{};
  std::array<int, kMaxPlanes> rows_{};
};

// Turns the RGBA picture in `in` (`width` by `height`) clockwise by 90, 180 or 270 degrees into
// `out`; false without the memory.
bool turnRgba(const PictureBuffer& in, int width, int height, int clockwise, PictureBuffer& out);

}  // namespace media
