#pragma once

// For code that draws with Qt (the display layer): an image's pixels without a copy.

#include <QImage>

#include "platform/graphics/Image.h"

#include <memory>

namespace graphics {

// Alive while `image` or a copy of it is: a cache of pictures made from an image's pixels keeps
// this rather than the pixels, so that they go as soon as their last holder lets them go. Empty for
// a null image.
std::weak_ptr<const void> pixelsHolder(const Image& image);

}  // namespace graphics
