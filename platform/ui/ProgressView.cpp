#include "platform/ui/ProgressView.h"

#include <algorithm>
#include <cmath>

namespace ui {

ProgressView::ProgressView() : ProgressView(graphics::Rect{}) {}

ProgressView::ProgressView(const graphics::Rect& frame) : View(frame), bar_(View::make()) {
  // Only a marker: the display layer paints the part done itself, in the current tint.
  bar_->setUserInteractionEnabled(false);
  addSubview(bar_);
  placeBar(false);
}

void ProgressView::setProgress(double progress, bool animated) {
  const double clamped = std::isnan(progress) ? 0.0 : std::clamp(progress, 0.0, 1.0);
  if (clamped == progress_) return;
  progress_ = clamped;
  placeBar(animated);
  setNeedsDisplay();
}

void ProgressView::setProgressTintColor(std::optional<graphics::Color> color) {
  progressTintColor_ = color;
  setNeedsDisplay();
}

void ProgressView::setTrackTintColor(std::optional<graphics::Color> color) {
  trackTintColor_ = color;
  setNeedsDisplay();
}

graphics::Rect ProgressView::progressRect() const {
  const graphics::Rect& b = bounds();
  return {b.origin, {b.size.width * progress_, b.size.height}};
}

void ProgressView::placeBar(bool animated) {
  const graphics::Rect rect = progressRect();
  if (animated) {
    View::animate(progressAnimationDuration, [&] { bar_->setFrame(rect); });
  } else {
    bar_->setFrame(rect);
  }
}

void ProgressView::layoutSubviews() {
  View::layoutSubviews();
  // Only a new size moves the bar here (at once); a running animation is left to its course.
  if (bar_->frame() != progressRect()) placeBar(false);
}

}  // namespace ui
