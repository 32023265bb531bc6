#include "app/model/ImageUtil.h"

#include "app/services/AdvancedLogger.h"

#include <cmath>
#include <cstdint>

namespace {

// Wider than this, a picture is fitted to the TV's width; otherwise to its height.
constexpr double kWidescreen = 16.0 / 9.0;

graphics::Size targetSize(TVResolution resolution, const graphics::Image& source) {
  switch (resolution) {
    case TVResolution::original:
      return source.pixelSize();
    case TVResolution::ultraHD:
      return {3840, 2160};
    case TVResolution::fullHD:
      return {1920, 1080};
    case TVResolution::HD:
      return {1280, 720};
  }
  return {1920, 1080};
}

graphics::Size outputSize(graphics::Size cropped, graphics::Size target) {
  const double cw = cropped.width;
  const double ch = cropped.height;
  // One side already matching the TV is enough to keep the picture as it is.
  if (cw < 1 || ch < 1 || cw == target.width || ch == target.height) return cropped;
  if (cw / ch > kWidescreen) return {target.width, std::trunc(target.width * ch / cw)};
  return {std::trunc(target.height * cw / ch), target.height};
}

}  // namespace

std::optional<graphics::Image> ImageUtil::scaleAndRotateImage(const graphics::Image& image,
                                                              const PreviewOption& option) {
  if (image.isNull()) return std::nullopt;
  const graphics::Size target = targetSize(option.outResolution, image);
  const graphics::Image turned = rotate(image, option.imgOri);
  const graphics::Size turnedSize = turned.pixelSize();
  const graphics::Rect framed{{option.startPoint.x * turnedSize.width, option.startPoint.y * turnedSize.height},
                              {(option.endPoint.x - option.startPoint.x) * turnedSize.width,
                               (option.endPoint.y - option.startPoint.y) * turnedSize.height}};
  std::optional<graphics::Image> cropped = crop(turned, framed);
  if (!cropped) return std::nullopt;
  const graphics::Size output = outputSize(cropped->pixelSize(), target);
  graphics::Image fitted = cropped->scaledTo(output);
  if (fitted.isNull()) return std::nullopt;
  advancedLogger.info("Scale out image {}x{}", int64_t(output.width), int64_t(output.height));
  return fitted;
}

graphics::Image ImageUtil::rotate(const graphics::Image& image, graphics::ImageOrientation orientation) {
  // Canvases here are pixel canvases: the result has scale 1 whatever the source had.
  return image.oriented(orientation).withScale(1);
}

std::optional<graphics::Image> ImageUtil::crop(const graphics::Image& image, graphics::Rect pixels) {
  if (!(pixels.size.width > 0 && pixels.size.height > 0)) return std::nullopt;
  graphics::Image cut = image.cropped(pixels);
  if (cut.isNull()) return std::nullopt;
  return cut;
}

double ImageUtil::jpegQuality(Quality quality) {
  switch (quality) {
    case Quality::high:
      return 0.7;
    case Quality::middle:
      return 0.5;
    case Quality::low:
      return 0.3;
  }
  return 0.7;
}
