/*
 * Keeps a page count and a current page, and works out where the dots lie. Setters clamp and ask
 * for a redraw; a tap goes through the same clamping setter and sends its event only if the page
 * really moved.
 */
#include "platform/ui/PageControl.h"

#include <algorithm>

namespace ui {

void PageControl::setNumberOfPages(int pages) {
  numberOfPages_ = std::max(pages, 0);
  // Going from 5 pages to 3 while on page 4 lands on page 2. The inner max keeps the upper bound
  // at 0 without pages, since std::clamp needs low <= high.
  currentPage_ = std::clamp(currentPage_, 0, std::max(numberOfPages_ - 1, 0));
  invalidateIntrinsicContentSize();
  setNeedsDisplay();
}

void PageControl::setCurrentPage(int page) {
  page = std::clamp(page, 0, std::max(numberOfPages_ - 1, 0));
  if (page == currentPage_) return;
  currentPage_ = page;
  setNeedsDisplay();
}

void PageControl::setHidesForSinglePage(bool hides) {
  hidesForSinglePage_ = hides;
  setNeedsDisplay();
}

void PageControl::setPageIndicatorTintColor(std::optional<graphics::Color> color) {
  pageTint_ = color;
  setNeedsDisplay();
}

void PageControl::setCurrentPageIndicatorTintColor(std::optional<graphics::Color> color) {
  currentTint_ = color;
  setNeedsDisplay();
}

graphics::Size PageControl::sizeForNumberOfPages(int pages) {
  if (pages <= 0) return {0, height};
  // Gaps lie between dots only: 3 pages take 3 * 7 + 2 * 9 = 39 points.
  return {pages * dotDiameter + (pages - 1) * dotSpacing, height};
}

std::vector<graphics::Rect> PageControl::dotFrames() const {
  std::vector<graphics::Rect> frames;
  if (numberOfPages_ == 0 || (hidesForSinglePage_ && numberOfPages_ < 2)) return frames;
  const graphics::Rect& b = bounds();
  const double width = sizeForNumberOfPages(numberOfPages_).width;
  // With 3 pages in bounds 100 wide starting at 0, the dots start at 30.5, 46.5 and 62.5.
  double x = b.origin.x + (b.size.width - width) / 2;
  const double y = b.origin.y + (b.size.height - dotDiameter) / 2;
  frames.reserve(std::size_t(numberOfPages_));
  for (int i = 0; i < numberOfPages_; ++i) {
    frames.push_back({{x, y}, {dotDiameter, dotDiameter}});
    x += dotDiameter + dotSpacing;
  }
  return frames;
}

void PageControl::endTracking(const Touch& touch) {
  const graphics::Point location = touch.locationIn(this);
  if (!isTouchInside() || dotFrames().empty()) return;
  const double middle = bounds().origin.x + bounds().size.width / 2;
  const int old = currentPage_;
  setCurrentPage(location.x >= middle ? currentPage_ + 1 : currentPage_ - 1);
  // A tap past the first or last page is clamped back and sends nothing.
  if (currentPage_ != old) sendActions(ControlEvent::valueChanged);
}

}  // namespace ui
