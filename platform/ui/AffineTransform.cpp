/*
 * Does the matrix arithmetic behind the transform type, returning new values and leaving the
 * operands unchanged.
 */
#include "platform/ui/AffineTransform.h"

#include <algorithm>
#include <cmath>

namespace ui {

AffineTransform AffineTransform::makeRotation(double angle) {
  const double cosine = std::cos(angle);
  const double sine = std::sin(angle);
  return {cosine, sine, -sine, cosine, 0, 0};
}

// The order matters: a scale by 2 concatenating a move by 10 takes x = 1 to 12, the other way
// round to 22.
AffineTransform AffineTransform::concatenating(const AffineTransform& t) const {
  return {a * t.a + b * t.c, a * t.b + b * t.d,          c * t.a + d * t.c,
          c * t.b + d * t.d, tx * t.a + ty * t.c + t.tx, tx * t.b + ty * t.d + t.ty};
}

AffineTransform AffineTransform::inverted() const {
  const double determinant = a * d - b * c;
  // Guards the divisions below. The limit is absolute, so a scale of 1e-7 on both axes
  // (determinant 1e-14) also comes back unchanged.
  if (std::fabs(determinant) < 1e-12) return *this;
  return {d / determinant,
          -b / determinant,
          -c / determinant,
          a / determinant,
          (c * ty - d * tx) / determinant,
          (b * tx - a * ty) / determinant};
}

double AffineTransform::rotation() const {
  return std::atan2(b, a);
}

// A length has no sign: a scale of (-1, 1) reads as xScale 1 with a rotation of π.
double AffineTransform::xScale() const {
  return std::hypot(a, b);
}

double AffineTransform::yScale() const {
  return std::hypot(c, d);
}

graphics::Point AffineTransform::apply(graphics::Point p) const {
  return {a * p.x + c * p.y + tx, b * p.x + d * p.y + ty};
}

graphics::Rect AffineTransform::applyToRect(const graphics::Rect& rect) const {
  // Any corner can become an extreme once turned: a 10 by 20 rectangle at the origin, turned a
  // quarter, spans x from -20 to 0 and y from 0 to 10.
  const graphics::Point corners[] = {
      apply(rect.origin),
      apply({rect.origin.x + rect.size.width, rect.origin.y}),
      apply({rect.origin.x, rect.origin.y + rect.size.height}),
      apply({rect.origin.x + rect.size.width, rect.origin.y + rect.size.height}),
  };
  double minX = corners[0].x, maxX = corners[0].x, minY = corners[0].y, maxY = corners[0].y;
  for (const auto& corner : corners) {
    minX = std::min(minX, corner.x);
    maxX = std::max(maxX, corner.x);
    minY = std::min(minY, corner.y);
    maxY = std::max(maxY, corner.y);
  }
  return {{minX, minY}, {maxX - minX, maxY - minY}};
}

}  // namespace ui
