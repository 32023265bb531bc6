/*
 * Builds a row of a 24-point icon and a one-line title from constraints alone, all set up once in
 * the constructor. Highlight and selection pass to the base only while the row has an accessory.
 */
#include "app/Views/PhotoCell.h"

#include "platform/graphics/NamedColor.h"
#include "platform/ui/Constraints.h"

using ui::LayoutAttribute;
using ui::LayoutRelation;

PhotoCell::PhotoCell(ui::TableViewCellStyle style, std::string identifier)
    : ui::TableViewCell(style, std::move(identifier)) {
  setBackgroundColor(graphics::namedColor("Background"));
  const ui::ViewPtr& content = contentView();
  for (const ui::ViewPtr& view : {ui::ViewPtr(iconView), ui::ViewPtr(titleView)}) {
    // Otherwise the views' frames would become constraints too and conflict with the ones
    // activated below.
    view->setTranslatesAutoresizingMaskIntoConstraints(false);
    content->addSubview(view);
  }
  iconView->setContentMode(ui::ContentMode::scaleAspectFill);
  // Aspect fill can draw past the 24-point square; clipping cuts off the overhang.
  iconView->setClipsToBounds(true);
  titleView->setNumberOfLines(1);
  titleView->setAdjustsFontSizeToFitWidth(false);
  // The icon may sit further right, but nothing pushes it: it rests at its least inset.
  auto iconLeft = ui::pin(iconView, content, LayoutAttribute::left, 16);
  // The low priority lets this equality give way, while the required minimum of 16 below still
  // holds.
  iconLeft->setPriority(ui::priorityDefaultLow);
  ui::LayoutConstraint::activate({
      ui::fix(iconView, LayoutAttribute::width, 24),
      ui::fix(iconView, LayoutAttribute::height, 24),
      ui::pin(iconView, content, LayoutAttribute::left, 16, LayoutRelation::greaterThanOrEqual),
      iconLeft,
      ui::pin(iconView, content, LayoutAttribute::centerY),
      ui::pin(titleView, LayoutAttribute::left, iconView, LayoutAttribute::right, 12),
      ui::pin(titleView, content, LayoutAttribute::top, 16, LayoutRelation::greaterThanOrEqual),
      ui::pin(titleView, content, LayoutAttribute::bottom, -16, LayoutRelation::lessThanOrEqual),
      ui::pin(titleView, content, LayoutAttribute::centerY),
  });
}

void PhotoCell::setHighlighted(bool highlighted, bool animated) {
  // A dropped call leaves the base's highlight state as it was.
  if (accessoryType() != ui::TableViewCellAccessoryType::none) ui::TableViewCell::setHighlighted(highlighted, animated);
}

void PhotoCell::setSelected(bool selected, bool animated) {
  if (accessoryType() != ui::TableViewCellAccessoryType::none) ui::TableViewCell::setSelected(selected, animated);
}
