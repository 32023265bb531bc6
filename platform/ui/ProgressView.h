#pragma once

#include <memory>
#include <optional>

#include "platform/graphics/Color.h"
#include "platform/graphics/Geometry.h"
#include "platform/ui/View.h"

namespace ui {

// A bar that shows how far a task has come: the track across the bounds and, from its left end,
// the part done. That part is a subview, so that setProgress(value, true) moves its end with
// View::animate; the display layer paints the track and the part done (where that subview is on
// screen) in their tints. Setters never send events. Main thread only.
class ProgressView : public View {
 public:
  // The phone's bar: its intrinsic height (it has no intrinsic width).
  static constexpr double barHeight = 2;
  static constexpr double progressAnimationDuration = 0.25;
  // The track when no tint is set: the light grey of an empty slider track.
  static constexpr graphics::Color defaultTrackTintColor{0.78, 0.78, 0.8, 1};

  ProgressView();
  explicit ProgressView(const graphics::Rect& frame);
  static std::shared_ptr<ProgressView> make(const graphics::Rect& frame = {}) {
    return std::make_shared<ProgressView>(frame);
  }

  double progress() const { return progress_; }
  // Clamped to 0...1 (not a number counts as 0). Animated, the part done grows or shrinks to
  // the new value over progressAnimationDuration on the main queue's clock.
  void setProgress(double progress, bool animated = false);

  // Nothing means the view's tint colour.
  const std::optional<graphics::Color>& progressTintColor() const { return progressTintColor_; }
  void setProgressTintColor(std::optional<graphics::Color> color);
  // Nothing means defaultTrackTintColor.
  const std::optional<graphics::Color>& trackTintColor() const { return trackTintColor_; }
  void setTrackTintColor(std::optional<graphics::Color> color);
  // The colours the bar is drawn in now.
  graphics::Color currentProgressTintColor() const { return progressTintColor_.value_or(tintColor()); }
  graphics::Color currentTrackTintColor() const { return trackTintColor_.value_or(defaultTrackTintColor); }

  // The part done for the current progress: the bounds' left `progress` of their width.
  graphics::Rect progressRect() const;
  // The view that marks the part done (the display layer reads where it is on screen).
  const ViewPtr& progressBarView() const { return bar_; }

  graphics::Size intrinsicContentSize() const override { return {noIntrinsicMetric, barHeight}; }
  std::type_index contentType() const override { return typeid(ProgressView); }
  void layoutSubviews() override;

 private:
  void placeBar(bool animated);

  double progress_ = 0;
  std::optional<graphics::Color> progressTintColor_;
  std::optional<graphics::Color> trackTintColor_;
  ViewPtr bar_;
};

using ProgressViewPtr = std::shared_ptr<ProgressView>;

}  // namespace ui
