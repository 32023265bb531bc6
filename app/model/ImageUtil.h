#pragma once

#include <optional>

#include "app/model/PreviewOption.h"
#include "platform/graphics/Image.h"

// Photos for a TV: turned by the option's orientation, cut to the framed part, fitted to the
// chosen TV resolution, never enlarged (a TV scales a small picture up itself; a picture made
// larger only costs time and bytes). Callable from any thread.
class ImageUtil {
 public:
  // `image` may be a picture of `pictureSize` pixels decoded smaller (by `decodeSize`): what is sent
  // is then what the whole picture would give, at the size `outputSize` tells. Absent when the crop
  // rectangle is empty.
  static std::optional<graphics::Image> scaleAndRotateImage(const graphics::Image& image, const PreviewOption& option,
                                                            std::optional<graphics::Size> pictureSize = std::nullopt);
  // The size in pixels a picture of `pictureSize` pixels (before the option's turn) is sent with:
  // turned, framed, then fitted to the TV resolution when it is larger. Absent when the frame is
  // empty.
  static std::optional<graphics::Size> outputSize(graphics::Size pictureSize, const PreviewOption& option);
  // The size (before the turn) that a picture of `pictureSize` pixels needs to be decoded at, at
  // least, so that its framed part still has the pixels it is sent with: the picture itself unless
  // it is to be made smaller.
  static graphics::Size decodeSize(graphics::Size pictureSize, const PreviewOption& option);
  static graphics::Image rotate(const graphics::Image& image, graphics::ImageOrientation orientation);
  static std::optional<graphics::Image> crop(const graphics::Image& image, graphics::Rect pixels);

  // The JPEG quality photos are encoded with for the option's quality: 0.7, 0.5 or 0.3.
  static double jpegQuality(Quality quality);
};
