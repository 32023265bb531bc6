#pragma once

#include <memory>
#include <optional>

#include "platform/graphics/Geometry.h"
#include "platform/ui/RefreshBaseView.h"
#include "platform/ui/ScrollView.h"

namespace ui {

// The strip below a list's content that the user pulls up to load the next page. It follows the
// content's height (and sits at the bottom of the visible area while the content is shorter).
// Main thread only, like its base.
class RefreshFooterView : public RefreshBaseView {
 public:
  explicit RefreshFooterView(const graphics::Rect& frame) : RefreshBaseView(frame) {}
  static std::shared_ptr<RefreshFooterView> make(const graphics::Rect& frame) {
    return std::make_shared<RefreshFooterView>(frame);
  }

  void layoutSubviews() override;

  // The rows (or items) the list showed when the last load began.
  int lastRefreshCount = 0;

 protected:
  void willMoveToSuperview(View* newSuperview) override;
  // Also moves to just below the content, or below what shows when the content is shorter.
  void resizeWithOldSuperviewSize(graphics::Size oldSize) override;
  void showState(RefreshState state) override;
  const char* statusKey(RefreshState state) const override;
  void contentOffsetChanged(ScrollView& scrollView, graphics::Point offset) override;

 private:
  // Content height minus the visible height less the saved insets: negative while the content
  // is shorter than what shows.
  double overflow(const ScrollView& scrollView) const;
  void followContent(const ScrollView& scrollView);

  std::optional<ScrollView::ObserverToken> sizeObserver_;
};

}  // namespace ui
