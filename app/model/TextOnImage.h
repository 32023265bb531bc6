#pragma once

#include <string>

#include "platform/graphics/Image.h"

// The image with `text` drawn over it in white "Helvetica Light" (the system font when missing) of
// `fontSize`, centred and then moved by the offsets.
graphics::Image textOnImage(const std::string& text, double fontSize, double xOffset, double yOffset,
                            const graphics::Image& image);
