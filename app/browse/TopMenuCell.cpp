/*
 * Builds the rows for the top-level sources of the side menu and keeps their selected look in step
 * with the other menu rows. The factory creates the cell first and constrains it afterwards, since
 * the constraints take the cell's shared pointer. The width passed in is read once, so a cell
 * keeps the margins it was made with.
 */
#include "app/browse/TopMenuCell.h"

#include "app/Views/MenuItemCell.h"
#include "platform/graphics/Color.h"
#include "platform/graphics/Font.h"
#include "platform/ui/Constraints.h"

namespace {

using ui::LayoutAttribute;

}  // namespace

TopMenuCell::TopMenuCell() : ui::TableViewCell(ui::TableViewCellStyle::defaultStyle, reuseIdentifier) {}

std::shared_ptr<TopMenuCell> TopMenuCell::make(int width) {
  auto cell = std::make_shared<TopMenuCell>();
  cell->setSeparatorInset(ui::EdgeInsets{});
  cell->setBackgroundColor(graphics::Color{1, 1, 1, 0.1});
  cell->titleLabel->setFont(graphics::Font::named("Helvetica Neue", 18));
  cell->titleLabel->setTextColor(graphics::Color{1, 1, 1, 1});
  for (const ui::ViewPtr& view : {ui::ViewPtr(cell->titleLabel), ui::ViewPtr(cell->cellImage),
                                  ui::ViewPtr(cell->accessoryImageView)}) {
    // Must be off, or constraints generated from the view's frame would conflict with the ones
    // activated below.
    view->setTranslatesAutoresizingMaskIntoConstraints(false);
    cell->addSubview(view);
  }

  // The pictures keep their own size; the title takes the room between them.
  for (const auto& image : {cell->cellImage, cell->accessoryImageView}) {
    // One step above the default high priority, so a long title is shortened before either picture
    // is stretched or squeezed.
    image->setContentHuggingPriority(ui::priorityDefaultHigh + 1, ui::LayoutAxis::horizontal);
    image->setContentCompressionResistancePriority(ui::priorityDefaultHigh + 1, ui::LayoutAxis::horizontal);
  }
  // With tablet insets a width of 800 gives 182 on both sides and 801 gives 282; otherwise the
  // sides differ, 35 and 20.
  const bool pad = sideMenuUsesTabletInsets(width);
  const double left = pad ? tabletMargin(width) : phoneIconMargin;
  const double right = pad ? tabletMargin(width) : phoneAccessoryMargin;
  // The image views take their size from the pictures the home screen gives them.
  ui::LayoutConstraint::activate({
      ui::pin(cell->cellImage, cell, LayoutAttribute::left, left),
      ui::pin(cell->cellImage, cell, LayoutAttribute::centerY),
      ui::pin(cell->titleLabel, LayoutAttribute::left, cell->cellImage, LayoutAttribute::right, 12),
      ui::pin(cell->titleLabel, cell, LayoutAttribute::centerY),
      ui::pin(cell->titleLabel, LayoutAttribute::right, cell->accessoryImageView, LayoutAttribute::left, -20),
      ui::pin(cell->accessoryImageView, cell, LayoutAttribute::centerY),
      ui::pin(cell->accessoryImageView, cell, LayoutAttribute::right, -right),
  });
  return cell;
}

void TopMenuCell::setSelected(bool selected, bool animated) {
  // The base class goes first, so the shared menu look is applied over its result.
  ui::TableViewCell::setSelected(selected, animated);
  showSideMenuSelection(*this);
}
