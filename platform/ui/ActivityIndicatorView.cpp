#include "platform/ui/ActivityIndicatorView.h"

#include <cmath>

#include "platform/dispatch/MainQueue.h"

namespace ui {

namespace {

// One repaint per spoke step.
constexpr double kRepaintInterval = 1.0 / (ActivityIndicatorView::spokeCount * ActivityIndicatorView::turnsPerSecond);

}  // namespace

ActivityIndicatorView::ActivityIndicatorView(Style style)
    : View(graphics::Rect{{0, 0}, sizeForStyle(style)}), style_(style) {
  setHidden(true);
}

ActivityIndicatorView::~ActivityIndicatorView() {
  if (timer_) timer_->cancel();
}

graphics::Size ActivityIndicatorView::sizeForStyle(Style style) {
  const bool large = style == Style::whiteLarge || style == Style::large;
  const double side = large ? largeSize : smallSize;
  return {side, side};
}

void ActivityIndicatorView::setStyle(Style style) {
  style_ = style;
  setBounds({bounds().origin, sizeForStyle(style)});
  invalidateIntrinsicContentSize();
  setNeedsDisplay();
}

graphics::Color ActivityIndicatorView::color() const {
  if (color_) return *color_;
  switch (style_) {
    case Style::whiteLarge:
    case Style::white:
      return {1, 1, 1, 1};
    case Style::gray:
      return {0.5, 0.5, 0.5, 1};
    case Style::medium:
    case Style::large:
      break;
  }
  return {0.24, 0.24, 0.26, 1};
}

void ActivityIndicatorView::setColor(std::optional<graphics::Color> color) {
  color_ = color;
  setNeedsDisplay();
}

void ActivityIndicatorView::startAnimating() {
  if (animating_) return;
  animating_ = true;
  startTime_ = dispatch::main().now();
  setHidden(false);
  setNeedsDisplay();
  updateTimer();
}

void ActivityIndicatorView::stopAnimating() {
  if (!animating_) return;
  animating_ = false;
  if (hidesWhenStopped_) setHidden(true);
  setNeedsDisplay();
  updateTimer();
}

void ActivityIndicatorView::setHidesWhenStopped(bool hides) {
  hidesWhenStopped_ = hides;
  if (!animating_) setHidden(hides);
}

double ActivityIndicatorView::phase() const {
  if (!animating_) return 0;
  const double turns = (dispatch::main().now() - startTime_) * turnsPerSecond;
  return turns - std::floor(turns);
}

void ActivityIndicatorView::didMoveToSuperview() {
  View::didMoveToSuperview();
  updateTimer();
}

void ActivityIndicatorView::updateTimer() {
  // The tree's own links, not superview(): a view that adds the indicator while it is still being
  // made (a HUD) has no shared pointer to give yet, and the indicator would never turn in it.
  const bool wanted = animating_ && rootView() != this;
  if (wanted == (timer_ != nullptr)) return;
  if (!wanted) {
    timer_->cancel();
    timer_.reset();
    return;
  }
  tick();
}

void ActivityIndicatorView::tick() {
  // Only the spokes change, inside the bounds: the window repaints this square alone.
  setNeedsDisplayInRect(bounds());
  // Weak: a dropped indicator must not be kept alive by its own timer.
  std::weak_ptr<View> weak = sharedView();
  timer_ = dispatch::main().after(kRepaintInterval, [weak] {
    if (auto self = std::static_pointer_cast<ActivityIndicatorView>(weak.lock())) self->tick();
  });
}

}  // namespace ui
