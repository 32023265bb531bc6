#pragma once

// Our geometry, colours and fonts as QPainter takes them; shared by the renderer and the drawers.

#include <QColor>
#include <QFont>
#include <QPaintDevice>
#include <QPainter>
#include <QRectF>
#include <QString>

#include <algorithm>
#include <cmath>

#include "platform/graphics/Color.h"
#include "platform/graphics/Font.h"
#include "platform/graphics/Geometry.h"
#include "platform/graphics/QtFont.h"

namespace display {

// Components outside 0...1 (or not numbers) are clamped rather than trusted.
inline QColor toQColor(const graphics::Color& color) {
  auto unit = [](double value) { return float(std::isfinite(value) ? std::clamp(value, 0.0, 1.0) : 0.0); };
  return QColor::fromRgbF(unit(color.red), unit(color.green), unit(color.blue), unit(color.alpha));
}

inline QRectF toQRect(const graphics::Rect& rect) {
  return QRectF(rect.origin.x, rect.origin.y, rect.size.width, rect.size.height);
}

// The font as the text measurer sets it up, the same face at the same weight: one point is one
// unit of the view's space, whatever the resolution of the device painted on, so that text fits
// the frames the views computed.
inline QFont toQFont(const graphics::Font& font, const QPainter& painter) {
  QFont qfont = graphics::qtFont(font);
  const int dpi = painter.device() ? painter.device()->logicalDpiY() : 72;
  qfont.setPointSizeF(font.size() * 72.0 / (dpi > 0 ? dpi : 72));
  return qfont;
}

}  // namespace display
