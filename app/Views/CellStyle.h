#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/graphics/Color.h"
#include "platform/graphics/NamedColor.h"
#include "platform/ui/TableView.h"
#include "platform/ui/View.h"

// Looks shared by the cells and headers of the diagnostic screens (connection check, device
// detail, format lists).

// The phone toolkit's standard and small system font sizes, which these screens were drawn with.
inline constexpr double kSystemFontSize = 14;
inline constexpr double kSmallSystemFontSize = 12;

// The platform's grouped-table background, behind section headers.
inline constexpr graphics::Color kGroupedBackgroundColor{242.0 / 255, 242.0 / 255, 247.0 / 255, 1};

// A colour asset of the bundle; black when the asset table lacks it, so text stays readable.
inline graphics::Color assetColor(const std::string& name) {
  return graphics::namedColor(name).value_or(graphics::Color{0, 0, 0, 1});
}

// Fills `root` with `table` (pinned to its four edges) with self-sizing rows of the estimated
// height, an empty header view and a 1-point footer view so that no separators show below the
// last row. Main thread only.
void installSelfSizingTable(const ui::ViewPtr& root, const ui::TableViewPtr& table, double estimatedRowHeight);

// A section header of the diagnostic screens: a plain view of `background` with, when `title` is
// given, a label 20 points from the left, centred 4 points below the middle. Main thread only.
ui::ViewPtr makeSectionHeader(double width, double height, std::optional<graphics::Color> background,
                              const std::optional<std::string>& title);
