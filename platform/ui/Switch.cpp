/*
 * Keeps the on state and places the thumb view to match it. State changes go through setOn, which
 * moves the thumb and asks for a redraw; the user's paths, tap and endTracking, reach it through
 * toggle, which adds valueChanged. A layout pass restores the size and places the thumb again.
 */
#include "platform/ui/Switch.h"

namespace ui {

Switch::Switch() : Switch(graphics::Rect{}) {}

Switch::Switch(const graphics::Rect& frame) : Control(graphics::Rect{frame.origin, fixedSize}), thumb_(View::make()) {
  thumb_->setUserInteractionEnabled(false);
  addSubview(thumb_);
  updateThumb(false);
}

void Switch::setOn(bool on, bool animated) {
  if (on == on_) return;
  on_ = on;
  updateThumb(animated);
  setNeedsDisplay();
}

void Switch::setOnTintColor(std::optional<graphics::Color> color) {
  onTintColor_ = color;
  setNeedsDisplay();
}

void Switch::setThumbTintColor(std::optional<graphics::Color> color) {
  thumbTintColor_ = color;
  updateThumb(false);
}

graphics::Rect Switch::thumbRect(bool on) const {
  const graphics::Rect& b = bounds();
  const double diameter = b.size.height - 2 * thumbInset;
  // At the fixed size of 51 by 31 with its origin at zero, the diameter is 31 - 4 = 27, so x is 2
  // when off and 51 - 2 - 27 = 22 when on.
  const double x = on ? b.origin.x + b.size.width - thumbInset - diameter : b.origin.x + thumbInset;
  return {{x, b.origin.y + thumbInset}, {diameter, diameter}};
}

void Switch::keepFixedSize() {
  if (bounds().size != fixedSize) setBounds({bounds().origin, fixedSize});
}

void Switch::layoutSubviews() {
  // The size comes first because thumbRect reads the bounds.
  keepFixedSize();
  Control::layoutSubviews();
  updateThumb(false);
}

void Switch::updateThumb(bool animated) {
  const graphics::Rect rect = thumbRect(on_);
  thumb_->setBackgroundColor(thumbTintColor_.value_or(graphics::Color{1, 1, 1, 1}));
  thumb_->setCornerRadius(rect.size.width / 2);
  if (animated) {
    View::animate(toggleDuration, [&] { thumb_->setFrame(rect); });
  } else {
    thumb_->setFrame(rect);
  }
}

void Switch::tap() {
  if (!isEnabled()) return;
  toggle();
  sendActions(ControlEvent::touchUpInside);
}

void Switch::toggle() {
  // The state changes before the actions go out, so a handler already reads the new value from
  // isOn.
  setOn(!on_, true);
  sendActions(ControlEvent::valueChanged);
}

void Switch::endTracking(const Touch& touch) {
  (void)touch;
  if (isTouchInside()) toggle();
}

}  // namespace ui
