/*
 * Holds the inset and highlight rules shared by the side-menu rows, and builds the one-line row
 * that uses them.
 */
#include "app/Views/MenuItemCell.h"

#include "app/Views/ViewHelpers.h"
#include "platform/graphics/Color.h"
#include "platform/graphics/Font.h"
#include "platform/ui/Constraints.h"

bool sideMenuUsesTabletInsets(double width) {
  return isPad() && !isNarrowTabletWindow(width);
}

double sideMenuTextInset(int width) {
  // Tested first, so a narrow tablet window gets the phone's inset and never reaches the width
  // limit below.
  if (!sideMenuUsesTabletInsets(width)) return 86;
  // On a tablet a width of 800 gives 234 and 801 gives 334.
  return width < 801 ? 234 : 334;
}

void showSideMenuSelection(ui::TableViewCell& cell) {
  // A view has one parent at a time, so each cell gets its own background.
  auto background = ui::View::make();
  background->setBackgroundColor(graphics::Color{1, 1, 1, 0.3});
  cell.setSelectedBackgroundView(background);
}

MenuItemCell::MenuItemCell() : ui::TableViewCell(ui::TableViewCellStyle::defaultStyle, reuseIdentifier) {}

std::shared_ptr<MenuItemCell> MenuItemCell::make(int width) {
  auto cell = std::make_shared<MenuItemCell>();
  cell->setBackgroundColor(std::nullopt);
  cell->titleLabel->setFont(graphics::Font::named("HelveticaNeue-Light", 16));
  cell->titleLabel->setTextColor(graphics::Color{1, 1, 1, 1});
  cell->titleLabel->setTranslatesAutoresizingMaskIntoConstraints(false);
  cell->addSubview(cell->titleLabel);
  // The label must already be in the cell here. The right limit only caps long text, and a short
  // title keeps its natural width.
  ui::LayoutConstraint::activate({
      ui::pin(cell->titleLabel, cell, ui::LayoutAttribute::left, sideMenuTextInset(width)),
      ui::pin(cell->titleLabel, cell, ui::LayoutAttribute::centerY),
      ui::pin(cell->titleLabel, cell, ui::LayoutAttribute::right, -20, ui::LayoutRelation::lessThanOrEqual),
  });
  return cell;
}

void MenuItemCell::setSelected(bool selected, bool animated) {
  ui::TableViewCell::setSelected(selected, animated);
  showSideMenuSelection(*this);
}
