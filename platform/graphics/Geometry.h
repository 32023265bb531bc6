/*
 * Plain geometry values in doubles, zero by default and compared exactly, with no rounding
 * tolerance.
 */
#pragma once

namespace graphics {

struct Point {
  double x = 0;
  double y = 0;
  friend bool operator==(const Point&, const Point&) = default;
};

struct Size {
  double width = 0;
  double height = 0;
  friend bool operator==(const Size&, const Size&) = default;
};

// Negative sizes are stored as given.
struct Rect {
  Point origin;
  Size size;
  friend bool operator==(const Rect&, const Rect&) = default;
};

}  // namespace graphics
