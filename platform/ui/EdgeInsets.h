#pragma once

#include "platform/graphics/Geometry.h"

namespace ui {

// Distances inwards from each edge of a rectangle (layout margins, safe-area insets).
struct EdgeInsets {
  double top = 0;
  double left = 0;
  double bottom = 0;
  double right = 0;

  // The rectangle shrunk by the insets (never to a negative size).
  graphics::Rect inset(const graphics::Rect& rect) const;

  friend bool operator==(const EdgeInsets&, const EdgeInsets&) = default;
};

inline graphics::Rect EdgeInsets::inset(const graphics::Rect& rect) const {
  const double width = rect.size.width - left - right;
  const double height = rect.size.height - top - bottom;
  return {{rect.origin.x + left, rect.origin.y + top}, {width > 0 ? width : 0, height > 0 ? height : 0}};
}

}  // namespace ui
