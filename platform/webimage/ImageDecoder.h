#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "platform/graphics/Geometry.h"
#include "platform/graphics/Image.h"

namespace webimage {

// How the downloader turns bytes (downloaded, or read back from its disk cache) into an image.
struct DecodeOptions {
  // Images from data of at least kLargeDataBytes are redrawn kLargeImageWidth pixels wide, keeping
  // their aspect ratio, when they are wider than that. Narrower ones stay as they are.
  bool shrinkLargeData = false;
};

// Data of this many bytes or more counts as a large image (1025 KiB).
inline constexpr std::size_t kLargeDataBytes = 1025 * 1024;
inline constexpr double kLargeImageWidth = 1280;
// Bytes whose header announces more pixels than this are not decoded: a small file can announce a
// picture that would take gigabytes.
inline constexpr int64_t kMaxSourcePixels = 50'000'000;
// No decoded picture keeps more pixels than this (16 MP, 64 MB as RGBA): larger ones are scaled
// down to it.
inline constexpr int64_t kMaxImagePixels = 4096 * 4096;
// An animation keeps at most this many frames, and its frames together at most kMaxImagePixels.
inline constexpr int kMaxAnimationFrames = 300;

// Whether the bytes start with a GIF signature ("GIF87a" or "GIF89a").
bool isGif(std::span<const uint8_t> bytes);

// The bytes as an image: a GIF as an animated image (when it has several frames); anything else
// through the image decoder, then scaled down to the pixel cap and, with `shrinkLargeData`, to the
// large-image width. Absent when the bytes are no image or announce more than kMaxSourcePixels.
// Callable from any thread.
std::optional<graphics::Image> decodeImage(std::span<const uint8_t> bytes, const DecodeOptions& options = {});

// The pixel size a decoded picture of `pixels` is redrawn to: at most kLargeImageWidth wide when
// `largeData`, then at most kMaxImagePixels in all; the aspect ratio kept, no side below 1.
graphics::Size redrawnPixelSize(graphics::Size pixels, bool largeData);

}  // namespace webimage
