#pragma once

// Template images as the drawers paint them: the image's alpha filled with a view's tint.

#include <QImage>

#include "platform/graphics/Color.h"
#include "platform/graphics/Image.h"

namespace display {

// The picture to paint for `image` shown by a view whose tint is `tint`: the pixels themselves,
// or for a template image (alwaysTemplate) its alpha filled with the tint. Tinted pictures are
// kept per (pixels, colour) for later frames, the least recently painted dropped first beyond a
// few dozen or a few megabytes, so that a steady screen does not tint again on every paint. The
// reference holds until the next call. Main thread only, like the renderer.
const QImage& pictureToPaint(const graphics::Image& image, const graphics::Color& tint);

}  // namespace display
