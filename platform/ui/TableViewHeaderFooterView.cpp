/*
 * Fits a content view to the whole header or footer and creates the title label inside it on first
 * request, so a view with custom content never gets a label.
 */
#include "platform/ui/TableViewHeaderFooterView.h"

#include <algorithm>

#include "platform/graphics/Font.h"

namespace ui {

TableViewHeaderFooterView::TableViewHeaderFooterView(std::string reuseIdentifier)
    : reuseIdentifier_(std::move(reuseIdentifier)) {
  contentView_ = View::make();
  addSubview(contentView_);
}

const LabelPtr& TableViewHeaderFooterView::textLabel() {
  if (!textLabel_) {
    textLabel_ = Label::make();
    textLabel_->setFont(graphics::Font::system(13));
    textLabel_->setTextColor({0.43, 0.43, 0.45, 1});
    contentView_->addSubview(textLabel_);
    setNeedsLayout();
  }
  return textLabel_;
}

void TableViewHeaderFooterView::layoutSubviews() {
  View::layoutSubviews();
  const graphics::Size size = bounds().size;
  contentView_->setFrame({{0, 0}, size});
  if (textLabel_) {
    // A view narrower than both margins together, 32, gets a label of zero width, not a negative
    // one.
    textLabel_->setFrame({{textMargin, 0}, {std::max(0.0, size.width - textMargin * 2), size.height}});
  }
}

}  // namespace ui
