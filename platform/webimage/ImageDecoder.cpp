#include "platform/webimage/ImageDecoder.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace webimage {

bool isGif(std::span<const uint8_t> bytes) {
  if (bytes.size() < 6) return false;
  return std::memcmp(bytes.data(), "GIF87a", 6) == 0 || std::memcmp(bytes.data(), "GIF89a", 6) == 0;
}

graphics::Size redrawnPixelSize(graphics::Size pixels, bool largeData) {
  double width = pixels.width;
  double height = pixels.height;
  if (!(width > 0) || !(height > 0) || !std::isfinite(width) || !std::isfinite(height)) return pixels;
  if (largeData && width > kLargeImageWidth) {
    // The height is worked out in double precision and kept as a float, as the phone's redraw did,
    // so that both give the same pixel rows.
    height = static_cast<float>(height / (width / kLargeImageWidth));
    width = kLargeImageWidth;
  }
  width = std::max(1.0, std::floor(width + 0.5));
  height = std::max(1.0, std::floor(height + 0.5));
  if (width * height > double(kMaxImagePixels)) {
    // Rounded down, so that the result stays within the cap.
    const double factor = std::sqrt(double(kMaxImagePixels) / (width * height));
    width = std::max(1.0, std::floor(width * factor));
    height = std::max(1.0, std::floor(height * factor));
  }
  return {width, height};
}

std::optional<graphics::Image> decodeImage(std::span<const uint8_t> bytes, const DecodeOptions& options) {
  if (isGif(bytes)) return graphics::Image::decodeAnimation(bytes, kMaxAnimationFrames, kMaxImagePixels);
  if (auto announced = graphics::Image::peekPixelSize(bytes);
      announced && announced->width * announced->height > double(kMaxSourcePixels)) {
    return std::nullopt;
  }
  std::optional<graphics::Image> image = graphics::Image::decode(bytes);
  if (!image || image->isNull()) return std::nullopt;
  const graphics::Size pixels = image->pixelSize();
  const graphics::Size target = redrawnPixelSize(pixels, options.shrinkLargeData && bytes.size() >= kLargeDataBytes);
  if (target == pixels) return image;
  return image->scaledTo(target);
}

}  // namespace webimage
