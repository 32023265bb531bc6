#pragma once

#include <compare>
#include <cstddef>
#include <functional>

namespace ui {

// A row of a table (or an item of a collection) within its section. Ordered section first, then
// row, as lists are read.
struct IndexPath {
  int section = 0;
  int row = 0;

  IndexPath() = default;
  IndexPath(int section, int row) : section(section), row(row) {}
  static IndexPath forRow(int row, int section) { return {section, row}; }
  static IndexPath forItem(int item, int section) { return {section, item}; }

  // Collections call the row an item.
  int item() const { return row; }

  friend bool operator==(const IndexPath&, const IndexPath&) = default;
  friend auto operator<=>(const IndexPath&, const IndexPath&) = default;
};

}  // namespace ui

template <>
struct std::hash<ui::IndexPath> {
  std::size_t operator()(const ui::IndexPath& path) const noexcept {
    return std::hash<long long>{}((static_cast<long long>(path.section) << 32) ^ static_cast<unsigned>(path.row));
  }
};
