#pragma once

// For code that draws or measures text with Qt (the graphics library's sources and the display
// layer): the one place a Font becomes a QFont, so that measured and painted text agree.

#include <QFont>

#include "platform/graphics/Font.h"

namespace graphics {

// The font's resolved family at its weight and size, for a 72-dpi device (graphics'
// textReferenceDevice, where a point is a pixel). Any thread.
QFont qtFont(const Font& font);

}  // namespace graphics
