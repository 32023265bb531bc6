#pragma once

// Pictures as the drawers paint them: template images with the image's alpha filled with a view's
// tint, and pictures scaled once to the pixels they cover.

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

// `picture` - `image`'s own pixels or its picture to paint - smoothly scaled to `size` pixels, kept
// per (pixels, size) as above (a few hundred or about a hundred megabytes), so that a picture drawn
// smaller or larger than its pixels - a photo in a grid tile - is scaled once rather than on every
// paint. `picture` itself at its own size. Neither cache keeps `image`'s pixels: they go with the
// last image holding them, and what was made of them with the next picture made. The reference
// holds until the next call. Main thread only.
const QImage& pictureAtSize(const graphics::Image& image, const QImage& picture, QSize size);

}  // namespace display
