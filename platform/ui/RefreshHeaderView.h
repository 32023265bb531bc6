#pragma once

#include <chrono>
#include <memory>

#include "platform/graphics/Geometry.h"
#include "platform/ui/Label.h"
#include "platform/ui/RefreshBaseView.h"
#include "platform/ui/ScrollView.h"

namespace ui {

// The strip above a list's content that the user pulls down to reload it. It also shows when the
// list was last reloaded: one time for every header of the app, kept in the user defaults so that
// it outlives the process. Main thread only, like its base.
class RefreshHeaderView : public RefreshBaseView {
 public:
  using TimePoint = std::chrono::system_clock::time_point;

  // The user-defaults key of the last refresh time, shared by every header.
  static constexpr const char* lastUpdateTimeKey = "RefreshHeaderView";

  explicit RefreshHeaderView(const graphics::Rect& frame);
  static std::shared_ptr<RefreshHeaderView> make(const graphics::Rect& frame) {
    return std::make_shared<RefreshHeaderView>(frame);
  }

  TimePoint lastUpdateTime() const { return lastUpdateTime_; }
  // Stores the time (written through to the user defaults) and shows it.
  void setLastUpdateTime(TimePoint time);

  // Hides the time line, for lists whose time would mislead (it is shared by every header).
  void setLastUpdateTimeHidden(bool hidden);

  void layoutSubviews() override;

  std::shared_ptr<Label> lastUpdateTimeLabel;

 protected:
  void willMoveToSuperview(View* newSuperview) override;
  void showState(RefreshState state) override;
  const char* statusKey(RefreshState state) const override;
  void contentOffsetChanged(ScrollView& scrollView, graphics::Point offset) override;

 private:
  void showLastUpdateTime();

  TimePoint lastUpdateTime_;
};

}  // namespace ui
