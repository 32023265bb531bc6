/*
 * Turns the distance between the first two touches into a scale and a gesture state. touchesBegan
 * stores the baseline that touchesMoved divides by, so moves do nothing until two fingers have
 * landed; setScale shifts that baseline mid-gesture.
 */
#include "platform/ui/PinchGestureRecognizer.h"

#include <cmath>

namespace ui {

double PinchGestureRecognizer::distance() const {
  const auto& list = touches();
  if (list.size() < 2) return 0;
  return std::hypot(list[1]->location.x - list[0]->location.x, list[1]->location.y - list[0]->location.y);
}

void PinchGestureRecognizer::setScale(double scale) {
  const double now = distance();
  // Solves now / initialDistance_ = scale for the baseline: at 150 points apart, a scale of 1
  // stores 150, and spreading to 300 then reads 2.
  if (scale > 0 && now > 0) initialDistance_ = now / scale;
  scale_ = scale;
}

void PinchGestureRecognizer::touchesBegan(const TouchSet& touches) {
  (void)touches;
  if (this->touches().size() != 2 || state() != GestureState::possible) return;
  initialDistance_ = startDistance_ = distance();
  scale_ = 1;
}

void PinchGestureRecognizer::touchesMoved(const TouchSet& touches) {
  (void)touches;
  if (this->touches().size() < 2 || initialDistance_ <= 0) return;
  const double now = distance();
  scale_ = now / initialDistance_;
  if (state() == GestureState::possible) {
    // Measured from startDistance_, which setScale leaves alone: fingers landing 100 apart begin
    // at 109 or 91, not at 108.
    if (std::abs(now - startDistance_) > hysteresis) setState(GestureState::began);
  } else if (state() == GestureState::began || state() == GestureState::changed) {
    setState(GestureState::changed);
  }
}

void PinchGestureRecognizer::touchesEnded(const TouchSet& touches) {
  (void)touches;
  const bool running = state() == GestureState::began || state() == GestureState::changed;
  if (running) {
    setState(GestureState::ended);
  } else if (state() == GestureState::possible && this->touches().size() <= 1) {
    setState(GestureState::failed);
  }
}

void PinchGestureRecognizer::reset() {
  initialDistance_ = startDistance_ = 0;
  scale_ = 1;
  GestureRecognizer::reset();
}

}  // namespace ui
