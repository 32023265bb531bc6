#include "platform/media/MusicArtwork.h"

#include "platform/media/MediaProbe.h"

#include <algorithm>
#include <cmath>

namespace media {

namespace {

// Covers are small; a larger request is met at this size rather than with a giant allocation.
constexpr double kMaxSide = 4096;

}  // namespace

std::optional<graphics::Image> MusicArtwork::imageWithSize(graphics::Size size) const {
  if (!(size.width >= 1 && size.height >= 1)) return std::nullopt;  // also NaN
  size = {std::min(size.width, kMaxSide), std::min(size.height, kMaxSide)};
  auto bytes = embeddedArtwork(file_);
  if (!bytes) return std::nullopt;
  auto image = graphics::Image::decode(*bytes);
  if (!image) return std::nullopt;
  auto stored = image->pixelSize();
  if (stored.width <= 0 || stored.height <= 0) return std::nullopt;
  double factor = std::min(size.width / stored.width, size.height / stored.height);
  graphics::Size fitted{std::max(1.0, std::round(stored.width * factor)),
                        std::max(1.0, std::round(stored.height * factor))};
  if (fitted == stored) return image;
  return image->scaledTo(fitted);
}

}  // namespace media
