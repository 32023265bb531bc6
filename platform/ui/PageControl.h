#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "platform/graphics/Color.h"
#include "platform/graphics/Geometry.h"
#include "platform/ui/Control.h"

namespace ui {

// A row of dots, one per page, the current one highlighted, centred in the bounds. A tap on the
// right half moves one page on, on the left half one page back, and sends valueChanged (before
// touchUpInside) when the page changed; setting currentPage sends nothing. Actions run on the
// main thread.
class PageControl : public Control {
 public:
  static constexpr double dotDiameter = 7;
  static constexpr double dotSpacing = 9;
  static constexpr double height = 37;

  PageControl() = default;
  explicit PageControl(const graphics::Rect& frame) : Control(frame) {}

  int numberOfPages() const { return numberOfPages_; }
  // Negative counts as 0; the current page is clamped again.
  void setNumberOfPages(int pages);
  int currentPage() const { return currentPage_; }
  // Clamped to 0...numberOfPages - 1 (0 without pages).
  void setCurrentPage(int page);
  // When set, a control with fewer than two pages draws nothing.
  bool hidesForSinglePage() const { return hidesForSinglePage_; }
  void setHidesForSinglePage(bool hides);

  // White at 20 % and white unless set.
  const std::optional<graphics::Color>& pageIndicatorTintColor() const { return pageTint_; }
  void setPageIndicatorTintColor(std::optional<graphics::Color> color);
  const std::optional<graphics::Color>& currentPageIndicatorTintColor() const { return currentTint_; }
  void setCurrentPageIndicatorTintColor(std::optional<graphics::Color> color);

  // The size the dots of that many pages need.
  static graphics::Size sizeForNumberOfPages(int pages);
  // Each dot's rectangle in the bounds (empty when nothing is drawn).
  std::vector<graphics::Rect> dotFrames() const;

  graphics::Size intrinsicContentSize() const override { return sizeForNumberOfPages(numberOfPages_); }
  std::type_index contentType() const override { return typeid(PageControl); }

 protected:
  void endTracking(const Touch& touch) override;

 private:
  int numberOfPages_ = 0;
  int currentPage_ = 0;
  bool hidesForSinglePage_ = false;
  std::optional<graphics::Color> pageTint_;
  std::optional<graphics::Color> currentTint_;
};

using PageControlPtr = std::shared_ptr<PageControl>;

}  // namespace ui
