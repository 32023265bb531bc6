/*
 * Lays out a title and a wrapping value side by side. The constructor sets the constraints once;
 * each layout pass then measures the title, grants it the width it wants and leaves the rest of
 * the content width to the value. Those wrapping widths decide how many lines the value takes, so
 * they are renewed whenever the cell is laid out.
 */
#include "app/Views/PropertyCell.h"

#include <algorithm>

#include "app/Views/CellStyle.h"
#include "platform/graphics/Font.h"
#include "platform/ui/Constraints.h"

using ui::LayoutAttribute;
using ui::LayoutRelation;

namespace {

// The title's left inset, the least gap to the value and the value's right inset, together.
constexpr double kHorizontalInsets = 60;

}  // namespace

PropertyCell::PropertyCell(ui::TableViewCellStyle style, std::string identifier)
    : ui::TableViewCell(style, std::move(identifier)) {
  setBackgroundColor(graphics::namedColor("Background"));
  const ui::ViewPtr& content = contentView();
  for (const ui::ViewPtr& view : {ui::ViewPtr(titleView), ui::ViewPtr(valueView)}) {
    view->setTranslatesAutoresizingMaskIntoConstraints(false);
    content->addSubview(view);
  }
  titleView->setNumberOfLines(1);
  titleView->setAdjustsFontSizeToFitWidth(false);
  // Zero means no line limit, so a long value makes the row taller instead of being cut off.
  valueView->setNumberOfLines(0);
  valueView->setFont(graphics::Font::system(kSmallSystemFontSize));
  // Breaking at characters lets a long value without spaces wrap as well.
  valueView->setLineBreakMode(ui::LineBreakMode::charWrap);
  ui::LayoutConstraint::activate({
      ui::pin(titleView, content, LayoutAttribute::left, 20),
      ui::pin(titleView, content, LayoutAttribute::top, 16, LayoutRelation::greaterThanOrEqual),
      ui::pin(titleView, content, LayoutAttribute::bottom, -16, LayoutRelation::lessThanOrEqual),
      ui::pin(titleView, content, LayoutAttribute::centerY),
      ui::pin(valueView, LayoutAttribute::left, titleView, LayoutAttribute::right, 20,
              LayoutRelation::greaterThanOrEqual),
      ui::pin(valueView, content, LayoutAttribute::right, -20),
      ui::pin(valueView, content, LayoutAttribute::top, 16, LayoutRelation::greaterThanOrEqual),
      ui::pin(valueView, content, LayoutAttribute::bottom, -16, LayoutRelation::lessThanOrEqual),
      ui::pin(valueView, content, LayoutAttribute::centerY),
  });
}

void PropertyCell::layoutSubviews() {
  const double titleHeight = titleView->bounds().size.height;
  // A width of 0 measures the title on one line without a limit.
  const double titleWidth = titleView->sizeThatFits({0, titleHeight}).width;
  titleView->setPreferredMaxLayoutWidth(titleWidth);
  // With a content width of 375 and a title of 100, the value wraps at 375 - 100 - 60 = 215. A
  // title wider than 315 gives 0 instead of a negative width.
  valueView->setPreferredMaxLayoutWidth(std::max(0.0, contentWidth() - titleWidth - kHorizontalInsets));
  ui::TableViewCell::layoutSubviews();
}

double PropertyCell::contentWidth() const {
  // The width the base gives the content view in this pass (it may still have last pass's).
  const double width = bounds().size.width;
  // An accessory view takes precedence over the accessory type; its own width comes off, with a
  // margin on either side of it.
  if (const ui::ViewPtr& accessory = accessoryView()) {
    return std::max(0.0, width - ui::TableViewCell::textMargin * 2 - accessory->bounds().size.width);
  }
  if (accessoryType() != ui::TableViewCellAccessoryType::none) {
    // Standard accessories share one reserved width. The floor of 0 covers a cell narrower than
    // that, such as one not yet sized.
    return std::max(0.0, width - ui::TableViewCell::accessoryWidth);
  }
  return width;
}

void PropertyCell::setHighlighted(bool highlighted, bool animated) {
  if (accessoryType() != ui::TableViewCellAccessoryType::none) ui::TableViewCell::setHighlighted(highlighted, animated);
}

void PropertyCell::setSelected(bool selected, bool animated) {
  if (accessoryType() != ui::TableViewCellAccessoryType::none) ui::TableViewCell::setSelected(selected, animated);
}
