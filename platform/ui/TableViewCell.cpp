/*
 * Builds one table row and keeps its parts in place: a content view whose labels and image appear
 * on first use, an accessory at the right, backgrounds behind and a separator in front. Measuring
 * (systemLayoutSizeFitting with builtInTextHeight) and placing (layoutSubviews) share
 * contentWidthFor and textLeftFor, so a change to either helper moves both, and the two paths must
 * agree or text gets a different width than it was measured at. Selected and highlighted are
 * separate flags that updateStateViews merges into a single look.
 */
#include "platform/ui/TableViewCell.h"

#include <algorithm>

#include "platform/graphics/Font.h"
#include "platform/ui/Control.h"
#include "platform/ui/Switch.h"

namespace ui {

namespace {

// The phone's grey behind a selected row.
constexpr graphics::Color selectionGrey{0xD9 / 255.0, 0xD9 / 255.0, 0xD9 / 255.0, 1};
constexpr double detailFontSize = 15;
constexpr double subtitleFontSize = 12;

// Whether something in the subtree takes taps of its own (a control, a tap recognizer).
bool holdsTapTaker(const View& view) {
  // Depth first. A hidden or non-interactive subview rules out its whole subtree, and the view
  // passed in is not tested itself. A disabled control still counts, since isEnabled is not looked
  // at.
  for (const ViewPtr& subview : view.subviews()) {
    if (subview->isHidden() || !subview->isUserInteractionEnabled()) continue;
    if (dynamic_cast<const Control*>(subview.get()) || subview->takesTaps() || holdsTapTaker(*subview)) return true;
  }
  return false;
}

}  // namespace

TableViewCell::TableViewCell(TableViewCellStyle style, std::string reuseIdentifier)
    : style_(style), reuseIdentifier_(std::move(reuseIdentifier)) {
  // Text or images taller than the row are cut at its edge instead of drawing over the
  // neighbouring rows.
  setClipsToBounds(true);
  contentView_ = View::make();
  addSubview(contentView_);
  separator_ = View::make();
  separator_->setUserInteractionEnabled(false);
  addSubview(separator_);
}

// Reading the label creates it, so even a caller that only looks adds a subview and asks for a
// layout pass.
const LabelPtr& TableViewCell::textLabel() {
  if (!textLabel_) {
    textLabel_ = Label::make();
    contentView_->addSubview(textLabel_);
    setNeedsLayout();
  }
  return textLabel_;
}

LabelPtr TableViewCell::detailTextLabel() {
  // The default style has no second label, so callers must expect null here.
  if (style_ == TableViewCellStyle::defaultStyle) return nullptr;
  if (!detailTextLabel_) {
    detailTextLabel_ = Label::make();
    if (style_ == TableViewCellStyle::subtitle) {
      detailTextLabel_->setFont(graphics::Font::system(subtitleFontSize));
    } else {
      detailTextLabel_->setFont(graphics::Font::system(detailFontSize + 2));
      detailTextLabel_->setTextColor({0.56, 0.56, 0.58, 1});
      detailTextLabel_->setTextAlignment(TextAlignment::right);
    }
    contentView_->addSubview(detailTextLabel_);
    setNeedsLayout();
  }
  return detailTextLabel_;
}

const ImageViewPtr& TableViewCell::imageView() {
  if (!imageView_) {
    imageView_ = std::make_shared<ImageView>();
    // layoutSubviews gives the image a square frame; this mode keeps the proportions of an image
    // that is not square.
    imageView_->setContentMode(ContentMode::scaleAspectFit);
    contentView_->addSubview(imageView_);
    setNeedsLayout();
  }
  return imageView_;
}

void TableViewCell::setAccessoryType(TableViewCellAccessoryType type) {
  if (type == accessoryType_) return;
  accessoryType_ = type;
  setNeedsLayout();
  setNeedsDisplay();
}

void TableViewCell::setAccessoryView(const ViewPtr& view) {
  if (view == accessoryView_) return;
  if (accessoryView_) accessoryView_->removeFromSuperview();
  accessoryView_ = view;
  if (view) addSubview(view);
  // addSubview puts the new accessory on top, so the separator has to be raised again.
  bringSubviewToFront(separator_.get());
  setNeedsLayout();
}

std::shared_ptr<Switch> TableViewCell::rowSwitch() const {
  auto toggle = std::dynamic_pointer_cast<Switch>(accessoryView_);
  if (!toggle || toggle->isHidden() || !toggle->isUserInteractionEnabled() || !toggle->isEnabled()) return nullptr;
  // The switch is answered only when nothing inside the content view takes taps too; a row with
  // its own button there gets null.
  if (holdsTapTaker(*contentView_)) return nullptr;
  return toggle;
}

void TableViewCell::setSelectionStyle(TableViewCellSelectionStyle style) {
  selectionStyle_ = style;
  updateStateViews();
}

void TableViewCell::setBackgroundView(const ViewPtr& view) {
  if (view == backgroundView_) return;
  if (backgroundView_) backgroundView_->removeFromSuperview();
  backgroundView_ = view;
  // Index 0 is behind the selected background as well, so a selection covers this view.
  if (view) insertSubview(view, 0);
  setNeedsLayout();
}

const ViewPtr& TableViewCell::selectedBackgroundView() {
  if (!selectedBackgroundView_) {
    auto view = View::make();
    view->setBackgroundColor(selectionGrey);
    setSelectedBackgroundView(view);
  }
  return selectedBackgroundView_;
}

void TableViewCell::setSelectedBackgroundView(const ViewPtr& view) {
  if (view == selectedBackgroundView_) return;
  if (selectedBackgroundView_) selectedBackgroundView_->removeFromSuperview();
  // Must be stored before updateStateViews runs: that calls the getter, which would otherwise find
  // no view and come back here without end. Passing null while the row shows as selected therefore
  // ends with a new grey view.
  selectedBackgroundView_ = view;
  if (view) {
    view->setUserInteractionEnabled(false);
    insertSubviewBelow(view, contentView_.get());
  }
  updateStateViews();
  setNeedsLayout();
}

void TableViewCell::setSelected(bool selected, bool animated) {
  (void)animated;
  if (selected == selected_) return;
  selected_ = selected;
  updateStateViews();
}

void TableViewCell::setHighlighted(bool highlighted, bool animated) {
  (void)animated;
  if (highlighted == highlighted_) return;
  highlighted_ = highlighted;
  updateStateViews();
}

void TableViewCell::updateStateViews() {
  // Either flag is enough: a row that loses its highlight but stays selected keeps the look. The
  // selected background is made only when first shown.
  const bool shows = (selected_ || highlighted_) && selectionStyle_ != TableViewCellSelectionStyle::none;
  if (shows) selectedBackgroundView();
  if (selectedBackgroundView_) selectedBackgroundView_->setHidden(!shows);
  // The built-in text and image switch to their highlighted look with the row.
  if (textLabel_) textLabel_->setHighlighted(shows);
  if (detailTextLabel_) detailTextLabel_->setHighlighted(shows);
  if (imageView_) imageView_->setHighlighted(shows);
}

// Resets the two state flags only. Text, image, accessory and backgrounds stay from the previous
// row, so whoever fills the cell must set or clear each of them.
void TableViewCell::prepareForReuse() {
  setHighlighted(false, false);
  setSelected(false, false);
}

// An accessory view wins over the accessory type. With a width of 320 and an accessory 50 wide,
// 270 less two margins is left, one margin on each side of the accessory.
double TableViewCell::contentWidthFor(double width) const {
  if (accessoryView_) return std::max(0.0, width - textMargin * 2 - accessoryView_->bounds().size.width);
  if (accessoryType_ != TableViewCellAccessoryType::none) return std::max(0.0, width - accessoryWidth);
  return width;
}

double TableViewCell::textLeftFor(double height) const {
  if (!imageView_ || !imageView_->image()) return textMargin;
  const graphics::Size image = imageView_->image()->size();
  // The image gets a square as large as its longer side, but no taller than the row: a 30 by 20
  // image takes 30 in a row of 44 and 24 in a row of 24.
  return textMargin * 2 + std::min(height, std::max(image.width, image.height));
}

double TableViewCell::builtInTextHeight(double contentWidth) const {
  const bool text = textLabel_ && !textLabel_->text().empty();
  const bool detail = detailTextLabel_ && !detailTextLabel_->text().empty();
  // Zero leaves the row's height to the content view's own fitting in systemLayoutSizeFitting.
  if (!text && !detail) return 0;
  // The image is at most as tall as the row; a standard row is the least the text gets.
  const double left = textLeftFor(standardHeight);
  const double width = std::max(0.0, std::max(left, contentWidth - textMargin) - left);
  const double textHeight = text ? textLabel_->sizeThatFits({width, 0}).height : 0;
  const double detailHeight = detail ? detailTextLabel_->sizeThatFits({width, 0}).height : 0;
  // Subtitle lines are stacked, the others sit side by side: heights of 20 and 15 count as 35 or
  // as 20.
  const double lines =
      style_ == TableViewCellStyle::subtitle ? textHeight + detailHeight : std::max(textHeight, detailHeight);
  return std::max(standardHeight, lines + 2 * textVerticalMargin);
}

graphics::Size TableViewCell::systemLayoutSizeFitting(graphics::Size targetSize,
                                                      LayoutPriority horizontalFittingPriority,
                                                      LayoutPriority verticalFittingPriority) {
  const double contentWidth = contentWidthFor(targetSize.width);
  const graphics::Size content = contentView_->systemLayoutSizeFitting(
      {contentWidth, targetSize.height}, horizontalFittingPriority, verticalFittingPriority);
  // The strip taken off for the accessory is added back, so the answer is a width for the whole
  // cell.
  return {content.width + targetSize.width - contentWidth, std::max(content.height, builtInTextHeight(contentWidth))};
}

void TableViewCell::layoutSubviews() {
  View::layoutSubviews();
  const graphics::Size size = bounds().size;
  const graphics::Rect whole{{0, 0}, size};
  if (backgroundView_) backgroundView_->setFrame(whole);
  if (selectedBackgroundView_) selectedBackgroundView_->setFrame(whole);

  if (accessoryView_) {
    const graphics::Size accessory = accessoryView_->bounds().size;
    accessoryView_->setFrame(
        {{size.width - textMargin - accessory.width, (size.height - accessory.height) / 2}, accessory});
  }
  const double contentWidth = contentWidthFor(size.width);
  contentView_->setFrame({{0, 0}, {contentWidth, size.height}});

  const double textX = textLeftFor(size.height);
  if (imageView_ && imageView_->image()) {
    // Undoes the sum in textLeftFor to get the square's side back; the two must change together.
    const double side = textX - textMargin * 2;
    imageView_->setFrame({{textMargin, (size.height - side) / 2}, {side, side}});
  } else if (imageView_) {
    imageView_->setFrame({{textMargin, size.height / 2}, {0, 0}});
  }
  // Never left of textX, so a very narrow cell gives the labels zero width, not a negative one.
  const double textRight = std::max(textX, contentWidth - textMargin);
  switch (style_) {
    case TableViewCellStyle::defaultStyle:
      if (textLabel_) textLabel_->setFrame({{textX, 0}, {textRight - textX, size.height}});
      break;
    case TableViewCellStyle::subtitle: {
      const double width = textRight - textX;
      const double textHeight = textLabel_ ? textLabel_->sizeThatFits({width, 0}).height : 0;
      const double detailHeight = detailTextLabel_ ? detailTextLabel_->sizeThatFits({width, 0}).height : 0;
      // Centres both lines as one block: heights 20 and 15 in a row of 60 start at 12.5, with the
      // detail at 32.5.
      const double top = (size.height - textHeight - detailHeight) / 2;
      if (textLabel_) textLabel_->setFrame({{textX, top}, {width, textHeight}});
      if (detailTextLabel_) detailTextLabel_->setFrame({{textX, top + textHeight}, {width, detailHeight}});
      break;
    }
    case TableViewCellStyle::value1: {
      double detailX = textRight;
      if (detailTextLabel_) {
        // The detail is served first and the text gets the rest: of 200, a detail of 60 leaves
        // 140, while one of 250 is capped at 200 and leaves none.
        const double width = std::min(detailTextLabel_->sizeThatFits({0, 0}).width, textRight - textX);
        detailX = textRight - width;
        detailTextLabel_->setFrame({{detailX, 0}, {width, size.height}});
      }
      if (textLabel_) textLabel_->setFrame({{textX, 0}, {std::max(0.0, detailX - textX), size.height}});
      break;
    }
  }
}

}  // namespace ui

// Stores the inset without moving the line; a cell that has no superview yet has nobody to notify.
void ui::TableViewCell::setSeparatorInset(std::optional<EdgeInsets> inset) {
  separatorInset_ = inset;
  // The table places the line when it lays the cell out.
  if (auto table = superview()) table->setNeedsLayout();
}
