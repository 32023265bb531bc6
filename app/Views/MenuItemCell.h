#pragma once

#include <memory>

#include "platform/ui/Label.h"
#include "platform/ui/TableViewCell.h"

// Whether a side-menu row (and the home screen around it) `width` points wide takes a tablet's
// wide insets: on a tablet whose window is wider than a phone's. A tablet's window made as narrow
// as a phone keeps its tablet screens but insets its rows as a phone does, so that they fit.
bool sideMenuUsesTabletInsets(double width);

// The distance of a side-menu row's text from the row's left edge: 86 points on a phone and in a
// narrow tablet window; on a tablet 234 points for a width below 801 points, else 334.
double sideMenuTextInset(int width);

// The translucent white highlight of a chosen side-menu row, behind its white text.
void showSideMenuSelection(ui::TableViewCell& cell);

// A row of the home screen's source tree for one of this computer's own entries: one line of white
// text on a clear background, indented by sideMenuTextInset and stopping 20 points short of the
// right edge. Made in code only, new for every row,
// with the width of the owner's view. Main thread only.
class MenuItemCell : public ui::TableViewCell {
 public:
  static constexpr const char* reuseIdentifier = "menuItemCell";

  static std::shared_ptr<MenuItemCell> make(int width);
  // Use `make`: the constraints need the cell in its shared pointer.
  MenuItemCell();

  void setSelected(bool selected, bool animated) override;

  const ui::LabelPtr titleLabel = ui::Label::make();
};
