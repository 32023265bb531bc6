#pragma once

#include <memory>
#include <optional>

#include "app/Views/RefreshBaseView.h"
#include "platform/graphics/Geometry.h"
#include "platform/ui/ScrollView.h"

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
  void willMoveToSuperview(ui::View* newSuperview) override;
  void showState(RefreshState state) override;
  void contentOffsetChanged(ui::ScrollView& scrollView, graphics::Point offset) override;

 private:
  // Content height minus the visible height less the saved insets: negative while the content
  // is shorter than what shows.
  double overflow(const ui::ScrollView& scrollView) const;
  void followContent(const ui::ScrollView& scrollView);

  std::optional<ui::ScrollView::ObserverToken> sizeObserver_;
};
