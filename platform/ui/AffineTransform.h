#pragma once

#include "platform/graphics/Geometry.h"

namespace ui {

// A 2D affine transform in the phone toolkit's row-vector convention:
//   x' = a·x + c·y + tx,   y' = b·x + d·y + ty.
// `scaled`, `rotated` and `translated` put the new step before this transform (the step acts on
// the point first), as the toolkit's helpers of the same names do; `concatenating(other)` applies
// this transform, then `other`.
struct AffineTransform {
  double a = 1;
  double b = 0;
  double c = 0;
  double d = 1;
  double tx = 0;
  double ty = 0;

  static AffineTransform identity() { return {}; }
  static AffineTransform makeScale(double sx, double sy) { return {sx, 0, 0, sy, 0, 0}; }
  static AffineTransform makeTranslation(double x, double y) { return {1, 0, 0, 1, x, y}; }
  // Positive angles (radians) turn clockwise on screen, where y grows downwards.
  static AffineTransform makeRotation(double angle);

  AffineTransform concatenating(const AffineTransform& other) const;
  AffineTransform scaled(double sx, double sy) const { return makeScale(sx, sy).concatenating(*this); }
  AffineTransform rotated(double angle) const { return makeRotation(angle).concatenating(*this); }
  AffineTransform translated(double x, double y) const { return makeTranslation(x, y).concatenating(*this); }
  // A transform that cannot be inverted is returned unchanged, as the toolkit does.
  AffineTransform inverted() const;

  bool isIdentity() const { return *this == AffineTransform{}; }
  // The rotation angle in radians (-π, π], read from the first column.
  double rotation() const;
  // The horizontal and vertical scale factors (the lengths of the two columns).
  double xScale() const;
  double yScale() const;

  graphics::Point apply(graphics::Point point) const;
  // The smallest rectangle holding the transformed corners.
  graphics::Rect applyToRect(const graphics::Rect& rect) const;

  friend bool operator==(const AffineTransform&, const AffineTransform&) = default;
};

}  // namespace ui
