#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/dispatch/WorkItem.h"
#include "platform/graphics/Color.h"
#include "platform/graphics/Geometry.h"
#include "platform/ui/ActivityIndicatorView.h"
#include "platform/ui/Label.h"
#include "platform/ui/View.h"

namespace ui {

class ProgressHUD;
using ProgressHUDPtr = std::shared_ptr<ProgressHUD>;

// A progress HUD: a rounded bezel in the middle of the view it covers, holding a spinner, a
// progress shape or a custom view, a label and a details label, stacked and sized to what they
// need. It covers its superview (following its size) and swallows every touch that lands on it,
// so the screen under it cannot be used while it shows. It fades in and out with View::animate.
// Hiding marks it finished at once (the view helpers below no longer see it); when it has gone,
// it leaves its superview (removeFromSuperViewOnHide, true unless set) and then calls
// completionBlock. Everything runs on the main thread: completionBlock is called from hide()
// itself when not animated, else from the main queue when the fade ends; a delayed hide runs
// from the main queue.
class ProgressHUD : public View {
 public:
  enum class Mode {
    indeterminate = 0,  // a spinner
    determinate = 1,    // a pie
    determinateHorizontalBar = 2,
    annularDeterminate = 3,  // a ring
    customView = 4,
    text = 5,  // labels only
  };

  static constexpr double fadeDuration = 0.3;
  // Around the content inside the bezel, and kept free around the bezel.
  static constexpr double margin = 20;
  // Between the stacked parts.
  static constexpr double padding = 4;
  static constexpr double bezelCornerRadius = 5;
  static constexpr graphics::Size roundProgressSize{37, 37};
  static constexpr graphics::Size barProgressSize{120, 10};
  static constexpr graphics::Color defaultBezelColor{0.8, 0.8, 0.8, 0.6};
  static constexpr graphics::Color defaultContentColor{0, 0, 0, 0.7};

  explicit ProgressHUD(const graphics::Rect& frame = {});
  ~ProgressHUD() override;

  // A new HUD covering the view, added on top of its subviews and shown.
  static ProgressHUDPtr showHUDAddedTo(const ViewPtr& view, bool animated);
  // Hides the topmost unfinished HUD of the view (removing it when gone); false when there is
  // none, and then nothing changes.
  static bool hideHUDForView(const ViewPtr& view, bool animated);
  // Hides every HUD of the view, fading ones too (not animated: they go at once); returns how
  // many there were.
  static std::size_t hideAllHUDsForView(const ViewPtr& view, bool animated);
  // The topmost HUD of the view that is not finished, if any.
  static ProgressHUDPtr HUDForView(const ViewPtr& view);

  void show(bool animated);
  void hide(bool animated);
  // Hides after `delay` seconds on the main queue; a later hide or show call replaces it.
  void hide(bool animated, double delay);
  // Set when hiding starts.
  bool hasFinished() const { return finished_; }

  Mode mode() const { return mode_; }
  void setMode(Mode mode);
  // 0...1, clamped.
  double progress() const { return progress_; }
  void setProgress(double progress);

  // The label (bold 16 points, one line) and the details label (bold 12 points, any number of
  // lines); empty ones are hidden. Set the texts here, so that the bezel fits them.
  const std::string& labelText() const { return label_->text(); }
  void setLabelText(std::string text);
  const std::string& detailsLabelText() const { return detailsLabel_->text(); }
  void setDetailsLabelText(std::string text);
  // For their looks; call setNeedsLayout after changing their fonts.
  const LabelPtr& label() const { return label_; }
  const LabelPtr& detailsLabel() const { return detailsLabel_; }

  const graphics::Color& bezelColor() const { return bezelColor_; }
  void setBezelColor(graphics::Color color);
  // The colour of the labels, the spinner and the progress shapes.
  const graphics::Color& contentColor() const { return contentColor_; }
  void setContentColor(graphics::Color color);
  // Overrides the content colour for the spinner only.
  const std::optional<graphics::Color>& activityIndicatorColor() const { return activityIndicatorColor_; }
  void setActivityIndicatorColor(std::optional<graphics::Color> color);
  // Shown in the custom-view mode at its own frame's size.
  const ViewPtr& customView() const { return customView_; }
  void setCustomView(ViewPtr view);

  bool removeFromSuperViewOnHide() const { return removeFromSuperViewOnHide_; }
  void setRemoveFromSuperViewOnHide(bool remove) { removeFromSuperViewOnHide_ = remove; }
  std::function<void()> completionBlock;

  // In the bounds, as of the last layout pass.
  const graphics::Rect& bezelRect() const { return bezelRect_; }
  // Where the progress shape or the spinner goes (empty in the text mode).
  const graphics::Rect& indicatorRect() const { return indicatorRect_; }
  const ActivityIndicatorViewPtr& activityIndicator() const { return spinner_; }

  std::type_index contentType() const override { return typeid(ProgressHUD); }
  void layoutSubviews() override;
  // It stops the taps that land on it.
  bool takesTaps() const override { return true; }
  void touchesBegan(const TouchSet& touches) override;
  void touchesMoved(const TouchSet& touches) override;
  void touchesEnded(const TouchSet& touches) override;
  void touchesCancelled(const TouchSet& touches) override;
  void scrollWheel(graphics::Point location, graphics::Point delta) override;

 private:
  void done();
  void updateIndicator();
  void contentChanged();
  void cancelDelayedHide();

  Mode mode_ = Mode::indeterminate;
  double progress_ = 0;
  graphics::Color bezelColor_ = defaultBezelColor;
  graphics::Color contentColor_ = defaultContentColor;
  std::optional<graphics::Color> activityIndicatorColor_;
  ViewPtr customView_;
  bool removeFromSuperViewOnHide_ = true;
  bool finished_ = false;
  bool gone_ = false;
  // Counts shows, so that the end of an old fade-out leaves a HUD shown again alone.
  unsigned showCount_ = 0;
  LabelPtr label_;
  LabelPtr detailsLabel_;
  ActivityIndicatorViewPtr spinner_;
  graphics::Rect bezelRect_;
  graphics::Rect indicatorRect_;
  dispatch::WorkItemPtr delayedHide_;
};

}  // namespace ui
