/*
 * Builds a fixed row layout from constraints, and passes highlight and selection to the base class
 * only while the cell has an accessory. The constructor does all the setup; callers then fill in
 * iconView and titleView directly.
 */
#include "app/devices/CommonCell.h"

#include "platform/graphics/NamedColor.h"
#include "platform/ui/Constraints.h"

using ui::LayoutAttribute;

CommonCell::CommonCell(ui::TableViewCellStyle style, std::string identifier)
    : ui::TableViewCell(style, std::move(identifier)) {
  setBackgroundColor(graphics::namedColor("Background"));
  const ui::ViewPtr& content = contentView();
  for (const ui::ViewPtr& view : {ui::ViewPtr(iconView), ui::ViewPtr(titleView)}) {
    view->setTranslatesAutoresizingMaskIntoConstraints(false);
    content->addSubview(view);
  }
  iconView->setContentMode(ui::ContentMode::scaleAspectFill);
  // Aspect fill can draw past the 30 by 30 square, so the overflow is cut off.
  iconView->setClipsToBounds(true);
  titleView->setNumberOfLines(1);
  titleView->setAdjustsFontSizeToFitWidth(false);
  // The title's top and bottom pins give the row its height: one line of text plus 16 above and 16
  // below. The title starts 16 + 30 + 12 = 58 from the left edge.
  ui::LayoutConstraint::activate({
      ui::pin(iconView, content, LayoutAttribute::left, 16),
      ui::fix(iconView, LayoutAttribute::width, 30),
      ui::fix(iconView, LayoutAttribute::height, 30),
      ui::pin(iconView, content, LayoutAttribute::centerY),
      ui::pin(titleView, LayoutAttribute::left, iconView, LayoutAttribute::right, 12),
      ui::pin(titleView, content, LayoutAttribute::centerY),
      ui::pin(titleView, content, LayoutAttribute::top, 16),
      ui::pin(titleView, content, LayoutAttribute::bottom, -16),
  });
}

void CommonCell::setHighlighted(bool highlighted, bool animated) {
  if (accessoryType() != ui::TableViewCellAccessoryType::none) ui::TableViewCell::setHighlighted(highlighted, animated);
}

void CommonCell::setSelected(bool selected, bool animated) {
  if (accessoryType() != ui::TableViewCellAccessoryType::none) ui::TableViewCell::setSelected(selected, animated);
}
