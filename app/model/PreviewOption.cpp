/*
 * Builds playback options from the settings or from another option, and answers whether a picture
 * needs changing before it is shown. The two questions are independent: one looks at zoom, crop
 * and turn, the other only at size.
 */
#include "app/model/PreviewOption.h"

#include <cmath>

namespace {

// Sides are taken as whole numbers; a side that is not a finite number does not count.
double wholeSide(double side) { return std::isfinite(side) ? std::trunc(side) : 0.0; }

}  // namespace

std::shared_ptr<PreviewOption> PreviewOption::fromSettings(const Settings& settings) {
  auto option = std::make_shared<PreviewOption>();
  option->outResolution = settings.resolution;
  option->quality = settings.videoQuality;
  option->transcoding = settings.transcoding;
  return option;
}

std::shared_ptr<PreviewOption> PreviewOption::copy(bool albumArt) const {
  // Copies every field, so later changes to either option leave the other alone.
  auto option = std::make_shared<PreviewOption>(*this);
  option->isAlbumArt = albumArt;
  return option;
}

bool PreviewOption::isTransformed() const {
  return zoom != 1.0 || startPoint != graphics::Point{0, 0} || endPoint != graphics::Point{1, 1} ||
         imgOri != graphics::ImageOrientation::up;
}

bool PreviewOption::exceedsOutResolution(std::optional<graphics::Size> resolution) const {
  if (!resolution) return false;
  // 720p is the fallback for any resolution not named below.
  graphics::Size limit{1280, 720};
  if (outResolution == TVResolution::ultraHD) limit = {3840, 2160};
  if (outResolution == TVResolution::fullHD) limit = {1920, 1080};
  // One side reaching its limit is enough: for 1080p, 1920x800 gives true, but 1919.9x800 is cut
  // to 1919 and gives false.
  return wholeSide(resolution->width) >= limit.width || wholeSide(resolution->height) >= limit.height;
}
