#pragma once

#include <optional>

#include "app/model/PreviewOption.h"
#include "platform/graphics/Image.h"

// Photos for a TV: turned by the option's orientation, cut to the framed part, fitted to the
// chosen TV resolution. Callable from any thread.
class ImageUtil {
 public:
  // Absent when the crop rectangle is empty.
  static std::optional<graphics::Image> scaleAndRotateImage(const graphics::Image& image, const PreviewOption& option);
  static graphics::Image rotate(const graphics::Image& image, graphics::ImageOrientation orientation);
  static std::optional<graphics::Image> crop(const graphics::Image& image, graphics::Rect pixels);

  // The JPEG quality photos are encoded with for the option's quality: 0.7, 0.5 or 0.3.
  static double jpegQuality(Quality quality);
};
