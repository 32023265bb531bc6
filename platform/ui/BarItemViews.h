#pragma once

#include <functional>

#include "platform/graphics/Color.h"
#include "platform/graphics/Geometry.h"
#include "platform/ui/BarButtonItem.h"
#include "platform/ui/View.h"

namespace ui {
class Button;
}

namespace ui::detail {

// Bars show items at this height and leave this gap between neighbouring buttons and at the edges.
constexpr double barItemHeight = 44;
constexpr double barItemGap = 8;
constexpr double barItemFontSize = 17;

// The view a bar shows for an item: its custom view, or a system button with its title or image
// in its tint (the bar's when it has none) that sends the item's action when tapped. Spaces get
// an empty view. Main thread only.
ViewPtr makeBarItemView(const BarButtonItemPtr& item, graphics::Color barTint);
// Gives a system button that makeBarItemView made the item's look as it is now (a changed title,
// image, tint or enabled state), so that the bar keeps one button for one item.
void showBarItem(Button& button, const BarButtonItem& item, graphics::Color barTint);

// The width the item takes in a bar (a fixed space's own width, or the standard gap for 0).
double barItemWidth(const BarButtonItem& item, const View& view);

}  // namespace ui::detail
