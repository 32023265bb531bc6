#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "platform/graphics/Color.h"
#include "platform/graphics/Geometry.h"
#include "platform/ui/ActivityIndicatorView.h"
#include "platform/ui/EdgeInsets.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "platform/ui/ScrollView.h"
#include "platform/ui/View.h"

namespace ui {

enum class RefreshState {
  pulling,         // dragged past the threshold, finger still down
  normal,          // idle
  refreshing,      // loading; the owner's callback has run
  willRefreshing,  // loading requested; starts at the strip's next paint
};

// The common part of the pull-to-refresh strips that lists put above (header) and below (footer)
// their content: a status line, a turning arrow and a spinner. A strip watches the content offset
// of the scroll view it is added to, runs the state machine, moves the scroll view's content inset
// while loading and calls `beginRefreshingCallback` when loading starts; the owner reports the end
// with `endRefreshing`.
// Main thread only: the scroll view's observers, the callback and the deferred end all run there.
// Changes are ignored while the strip is hidden or takes no user interaction.
class RefreshBaseView : public View {
 public:
  static constexpr double stripHeight = 64;
  // Every state change that moves something animates over this time.
  static constexpr double animationDuration = 0.3;

  explicit RefreshBaseView(const graphics::Rect& frame);
  ~RefreshBaseView() override;

  RefreshState state() const { return state_; }
  // Runs the change (arrow, spinner, callback when it becomes refreshing) only when the state
  // differs, and the strip's display of `state` in any case.
  void setState(RefreshState state);

  // Asks for loading to start at the next paint, so that a list that is not on screen yet starts
  // loading when it first shows. Nothing happens while already refreshing.
  void beginRefreshing();
  // Returns at once; the strip goes back to normal on a later main-queue turn, so that an owner
  // that ends loading from inside its callback still shows the refreshing display first.
  void endRefreshing();

  // Shows `title` as the status text in `state` in place of the strip's own text for it, for an
  // owner whose texts live in its own string table; an empty title brings the strip's text back.
  void setTitle(const std::string& title, RefreshState state);

  void draw(const graphics::Rect& rect) override;
  void layoutSubviews() override;

  std::weak_ptr<ScrollView> scrollView;
  // The scroll view's inset before the strip changed it.
  std::optional<EdgeInsets> scrollViewOriginalInset;
  std::shared_ptr<Label> statusLabel;
  std::shared_ptr<ImageView> arrowImage;
  std::shared_ptr<ActivityIndicatorView> activityView;
  // Called on the main thread, synchronously inside the change to refreshing, after the state is
  // stored and before the refreshing text shows.
  std::function<void()> beginRefreshingCallback;
  // The state before the last change; none until the first change.
  std::optional<RefreshState> oldState;

 protected:
  // The grey of the status and time texts.
  static graphics::Color textColor();
  // A text of the main bundle's "Localizable" table, falling back to its base table; looked up
  // once and kept for the life of the process.
  static const std::string& text(const std::string& key);
  // The status text of `state`: the title set for it, else the text of the strip's key for it.
  std::string statusText(RefreshState state) const;
  // The key of the strip's own status text in `state`; null for a state that shows no text.
  virtual const char* statusKey(RefreshState state) const = 0;

  // Base first, then the strip's own joining steps.
  void willMoveToSuperview(View* newSuperview) override;
  // The strip spans its list: a list made before its screen is laid out has no width yet, and a
  // window's lists change width while it runs.
  void resizeWithOldSuperviewSize(graphics::Size oldSize) override;
  // The strip's own texts, arrow and inset for `state`.
  virtual void showState(RefreshState state) = 0;
  virtual void contentOffsetChanged(ScrollView& scrollView, graphics::Point offset) = 0;

  bool takesChanges() const { return isUserInteractionEnabled() && !isHidden(); }
  EdgeInsets savedInset() const { return scrollViewOriginalInset.value_or(EdgeInsets{}); }
  void saveInset(const ScrollView& scrollView) { scrollViewOriginalInset = scrollView.contentInset(); }
  // Inside an animation: brings an offset left outside the scroll range by a smaller inset back
  // into it, unless the user holds the content.
  static void settleContentOffset(ScrollView& scrollView);

 private:
  RefreshState state_ = RefreshState::normal;
  std::optional<ScrollView::ObserverToken> offsetObserver_;
  std::map<RefreshState, std::string> titles_;
};

}  // namespace ui
