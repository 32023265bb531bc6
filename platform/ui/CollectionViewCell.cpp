/*
 * Keeps a cell's layers in order: a content view made with the cell, and up to two optional
 * backgrounds behind it. A change of a background view or of the selected or highlighted flag ends
 * in arrangeBackgrounds, which attaches, sizes or detaches the backgrounds to match the state.
 * layoutSubviews then keeps the views at the cell's size.
 */
#include "platform/ui/CollectionViewCell.h"

namespace ui {

namespace {

constexpr auto fill = AutoresizingMask::flexibleWidth | AutoresizingMask::flexibleHeight;

}  // namespace

CollectionViewCell::CollectionViewCell(const graphics::Rect& frame)
    : CollectionReusableView(frame), contentView_(View::make({{0, 0}, frame.size})) {
  contentView_->setAutoresizingMask(fill);
  addSubview(contentView_);
}

void CollectionViewCell::setBackgroundView(const ViewPtr& view) {
  if (backgroundView_ == view) return;
  // The old view has to go while the pointer still leads to it; arrangeBackgrounds sees only the
  // new one, or nothing when view is null.
  if (backgroundView_) backgroundView_->removeFromSuperview();
  backgroundView_ = view;
  arrangeBackgrounds();
}

void CollectionViewCell::setSelectedBackgroundView(const ViewPtr& view) {
  if (selectedBackgroundView_ == view) return;
  if (selectedBackgroundView_) selectedBackgroundView_->removeFromSuperview();
  selectedBackgroundView_ = view;
  arrangeBackgrounds();
}

void CollectionViewCell::setSelected(bool selected) {
  if (selected == selected_) return;
  selected_ = selected;
  arrangeBackgrounds();
}

void CollectionViewCell::setHighlighted(bool highlighted) {
  if (highlighted == highlighted_) return;
  highlighted_ = highlighted;
  arrangeBackgrounds();
}

void CollectionViewCell::prepareForReuse() {
  CollectionReusableView::prepareForReuse();
  // Virtual, so a subclass's override runs too.
  setHighlighted(false);
}

void CollectionViewCell::layoutSubviews() {
  CollectionReusableView::layoutSubviews();
  const graphics::Rect whole{{0, 0}, bounds().size};
  contentView_->setFrame(whole);
  if (backgroundView_) backgroundView_->setFrame(whole);
  if (selectedBackgroundView_) selectedBackgroundView_->setFrame(whole);
}

// Back to front: background, selected background (while selected or highlighted), content.
void CollectionViewCell::arrangeBackgrounds() {
  const graphics::Rect whole{{0, 0}, bounds().size};
  // Counts the slots behind the content view: with both backgrounds showing they take 0 and 1; the
  // selected one alone takes 0.
  std::size_t index = 0;
  if (backgroundView_) {
    backgroundView_->setFrame(whole);
    backgroundView_->setAutoresizingMask(fill);
    insertSubview(backgroundView_, index++);
  }
  if (selectedBackgroundView_) {
    if (selected_ || highlighted_) {
      selectedBackgroundView_->setFrame(whole);
      selectedBackgroundView_->setAutoresizingMask(fill);
      insertSubview(selectedBackgroundView_, index++);
    } else {
      selectedBackgroundView_->removeFromSuperview();
    }
  }
  setNeedsDisplay();
}

}  // namespace ui
