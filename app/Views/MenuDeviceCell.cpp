/*
 * Builds a two-line side-menu row whose labels are placed by constraints, and renews its highlight
 * whenever its selection is set.
 */
#include "app/Views/MenuDeviceCell.h"

#include "app/Views/MenuItemCell.h"
#include "platform/graphics/Color.h"
#include "platform/graphics/Font.h"
#include "platform/ui/Constraints.h"

namespace {

using ui::LayoutAttribute;
using ui::LayoutRelation;

}  // namespace

MenuDeviceCell::MenuDeviceCell() : ui::TableViewCell(ui::TableViewCellStyle::defaultStyle, reuseIdentifier) {}

std::shared_ptr<MenuDeviceCell> MenuDeviceCell::make(int width) {
  auto cell = std::make_shared<MenuDeviceCell>();
  cell->setBackgroundColor(std::nullopt);
  cell->titleLabel->setFont(graphics::Font::named("HelveticaNeue-Light", 16));
  cell->hostLabel->setFont(graphics::Font::named("HelveticaNeue-Light", 12));
  for (const auto& label : {cell->titleLabel, cell->hostLabel}) {
    label->setTextColor(graphics::Color{1, 1, 1, 1});
    // Constraints alone place the labels; ones derived from their frames would conflict with them.
    label->setTranslatesAutoresizingMaskIntoConstraints(false);
    // Each label must be in the cell before the constraints that tie the two together are
    // activated.
    cell->addSubview(label);
  }
  const double inset = sideMenuTextInset(width);
  // The right limits are inequalities, so a short text keeps its natural width. Nothing is pinned
  // to the bottom, so the labels do not set the row's height.
  ui::LayoutConstraint::activate({
      ui::pin(cell->titleLabel, cell, LayoutAttribute::left, inset),
      ui::pin(cell->titleLabel, cell, LayoutAttribute::top, 10),
      ui::pin(cell->titleLabel, cell, LayoutAttribute::right, -20, LayoutRelation::lessThanOrEqual),
      ui::pin(cell->hostLabel, cell, LayoutAttribute::left, inset),
      ui::pin(cell->hostLabel, LayoutAttribute::top, cell->titleLabel, LayoutAttribute::bottom, 4),
      ui::pin(cell->hostLabel, cell, LayoutAttribute::right, -20, LayoutRelation::lessThanOrEqual),
  });
  return cell;
}

// A new highlight view is set on each call, on deselection too.
void MenuDeviceCell::setSelected(bool selected, bool animated) {
  ui::TableViewCell::setSelected(selected, animated);
  showSideMenuSelection(*this);
}
