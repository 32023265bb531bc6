/*
 * Computes the size a photo is sent with and produces the picture in that size. The arithmetic is
 * kept apart from the pixel work: outputSize needs only dimensions, decodeSize derives from it how
 * small a decode may be, and scaleAndRotateImage turns, crops and scales to the same result. The
 * order is fixed, because the frame is given in fractions of the turned picture. Nothing is stored
 * between calls.
 */
#include "app/model/ImageUtil.h"

#include "app/services/AdvancedLogger.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace {

// Wider than this, a picture is fitted to the TV's width; otherwise to its height.
constexpr double kWidescreen = 16.0 / 9.0;

// The fixed sizes are all 16:9; fittedSize uses one side of them and derives the other from the
// picture.
graphics::Size targetSize(TVResolution resolution, graphics::Size source) {
  switch (resolution) {
    case TVResolution::original:
      return source;
    case TVResolution::ultraHD:
      return {3840, 2160};
    case TVResolution::fullHD:
      return {1920, 1080};
    case TVResolution::HD:
      return {1280, 720};
  }
  // Reached only by a value outside the enumerators, which is treated as full HD.
  return {1920, 1080};
}

// These four orientations exchange width and height, so sizes must be swapped before the frame is
// applied.
bool turnsAQuarter(graphics::ImageOrientation orientation) {
  using graphics::ImageOrientation;
  return orientation == ImageOrientation::left || orientation == ImageOrientation::right ||
         orientation == ImageOrientation::leftMirrored || orientation == ImageOrientation::rightMirrored;
}

// The framed rectangle of a turned picture of `turned` pixels, in its pixels.
graphics::Rect framedRect(graphics::Size turned, const PreviewOption& option) {
  // The option's points are fractions of the picture. From (0.25, 0) to (0.75, 1) on 4000 x 3000
  // gives origin (1000, 0) and size 2000 x 3000. An end point before the start point gives a
  // negative size, which croppedSize and crop both treat as empty.
  return {{option.startPoint.x * turned.width, option.startPoint.y * turned.height},
          {(option.endPoint.x - option.startPoint.x) * turned.width,
           (option.endPoint.y - option.startPoint.y) * turned.height}};
}

// The size of what `Image::cropped` keeps of the rectangle: the partly covered pixels too, within
// the picture. Zero when nothing is framed.
graphics::Size croppedSize(graphics::Size turned, graphics::Rect rect) {
  // Written as a negation so that NaN, which fails every comparison, counts as empty too.
  if (!(rect.size.width > 0 && rect.size.height > 0)) return {};
  auto clamp = [](double value, double limit) { return std::isfinite(value) ? std::clamp(value, 0.0, limit) : 0.0; };
  // Edges are rounded outwards: x 10.4 with width 20.2 runs from 10 to 31, so 21 columns are kept.
  const double left = clamp(std::floor(rect.origin.x), turned.width);
  const double top = clamp(std::floor(rect.origin.y), turned.height);
  const double right = clamp(std::ceil(rect.origin.x + rect.size.width), turned.width);
  const double bottom = clamp(std::ceil(rect.origin.y + rect.size.height), turned.height);
  if (!(right > left && bottom > top)) return {};
  return {right - left, bottom - top};
}

graphics::Size fittedSize(graphics::Size cropped, graphics::Size target) {
  const double cw = cropped.width;
  const double ch = cropped.height;
  // One side already matching the TV is enough to keep the picture as it is.
  if (cw < 1 || ch < 1 || cw == target.width || ch == target.height) return cropped;
  // For a 1920 x 1080 target, 4000 x 3000 (ratio 1.33) is fitted to the height and becomes 1440 x
  // 1080, while 4000 x 1000 (ratio 4) is fitted to the width and becomes 1920 x 480. An 800 x 600
  // picture would grow to 1440 x 1080, so it is returned unchanged below.
  const graphics::Size fitted = cw / ch > kWidescreen
                                    ? graphics::Size{target.width, std::trunc(target.width * ch / cw)}
                                    : graphics::Size{std::trunc(target.height * cw / ch), target.height};
  // Never larger than the picture itself.
  if (fitted.width >= cw || fitted.height >= ch) return cropped;
  return fitted;
}

}  // namespace

std::optional<graphics::Size> ImageUtil::outputSize(graphics::Size pictureSize, const PreviewOption& option) {
  const graphics::Size turned =
      turnsAQuarter(option.imgOri) ? graphics::Size{pictureSize.height, pictureSize.width} : pictureSize;
  const graphics::Size cropped = croppedSize(turned, framedRect(turned, option));
  if (cropped.width < 1 || cropped.height < 1) return std::nullopt;
  return fittedSize(cropped, targetSize(option.outResolution, pictureSize));
}

// Scales the whole picture by the factor its framed part shrinks by. With the middle half of each
// side of 4000 x 3000 framed and a full HD target, 2000 x 1500 is sent as 1440 x 1080; the factor
// is 0.72, so about 2880 x 2160 must be decoded.
graphics::Size ImageUtil::decodeSize(graphics::Size pictureSize, const PreviewOption& option) {
  const auto output = outputSize(pictureSize, option);
  if (!output) return pictureSize;
  const graphics::Size turned =
      turnsAQuarter(option.imgOri) ? graphics::Size{pictureSize.height, pictureSize.width} : pictureSize;
  const graphics::Size cropped = croppedSize(turned, framedRect(turned, option));
  // Truncation in fittedSize can make the two ratios differ slightly; the larger one leaves enough
  // pixels on both sides.
  const double scale = std::max(output->width / cropped.width, output->height / cropped.height);
  if (!(scale < 1)) return pictureSize;
  return {std::ceil(pictureSize.width * scale), std::ceil(pictureSize.height * scale)};
}

std::optional<graphics::Image> ImageUtil::scaleAndRotateImage(const graphics::Image& image, const PreviewOption& option,
                                                              std::optional<graphics::Size> pictureSize) {
  if (image.isNull()) return std::nullopt;
  // The size comes from the full picture but the frame is applied to the pixels at hand, which
  // works for a reduced decode because the frame is in fractions.
  const auto output = outputSize(pictureSize.value_or(image.pixelSize()), option);
  if (!output) return std::nullopt;
  const graphics::Image turned = rotate(image, option.imgOri);
  std::optional<graphics::Image> cropped = crop(turned, framedRect(turned.pixelSize(), option));
  if (!cropped) return std::nullopt;
  graphics::Image fitted = cropped->scaledTo(*output);
  if (fitted.isNull()) return std::nullopt;
  advancedLogger.info("Scale out image {}x{}", int64_t(output->width), int64_t(output->height));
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
  // A value outside the enumerators gets the same quality as high.
  return 0.7;
}
