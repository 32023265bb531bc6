/*
 * Recognizes two fingers turning around each other by adding up the changes in the angle of the
 * line between them. Tracking starts when exactly two touches are down, the gesture begins once
 * the turn exceeds hysteresis, and a lifted finger ends it.
 */
#include "platform/ui/RotationGestureRecognizer.h"

#include <cmath>
#include <numbers>

namespace ui {

// In radians; callers must make sure that there are two touches.
double RotationGestureRecognizer::angle() const {
  const auto& list = touches();
  return std::atan2(list[1]->location.y - list[0]->location.y, list[1]->location.x - list[0]->location.x);
}

void RotationGestureRecognizer::touchesBegan(const TouchSet& touches) {
  (void)touches;
  if (this->touches().size() != 2 || state() != GestureState::possible) return;
  lastAngle_ = angle();
  rotation_ = turned_ = 0;
  tracking_ = true;
}

void RotationGestureRecognizer::touchesMoved(const TouchSet& touches) {
  (void)touches;
  if (!tracking_ || this->touches().size() < 2) return;
  const double now = angle();
  double delta = now - lastAngle_;
  // atan2 jumps by a full turn where the line crosses the negative x axis.
  if (delta > std::numbers::pi) delta -= 2 * std::numbers::pi;
  // From 3.1 to -3.1 the difference is -6.2; adding a full turn gives the real step of about 0.08.
  if (delta < -std::numbers::pi) delta += 2 * std::numbers::pi;
  lastAngle_ = now;
  rotation_ += delta;
  turned_ += delta;
  if (state() == GestureState::possible) {
    // turned_ is signed, so turning back and forth cancels out.
    if (std::abs(turned_) > hysteresis) setState(GestureState::began);
  } else if (state() == GestureState::began || state() == GestureState::changed) {
    setState(GestureState::changed);
  }
}

void RotationGestureRecognizer::touchesEnded(const TouchSet& touches) {
  (void)touches;
  tracking_ = false;
  const bool running = state() == GestureState::began || state() == GestureState::changed;
  if (running) {
    setState(GestureState::ended);
  } else if (state() == GestureState::possible && this->touches().size() <= 1) {
    setState(GestureState::failed);
  }
}

void RotationGestureRecognizer::reset() {
  rotation_ = turned_ = lastAngle_ = 0;
  tracking_ = false;
  GestureRecognizer::reset();
}

}  // namespace ui
