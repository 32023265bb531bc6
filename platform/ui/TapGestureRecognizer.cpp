/*
 * Counts taps from touch callbacks: a touch down checks finger count and place, a lift adds a tap,
 * and the last tap needed ends the gesture. Between taps, a main queue timer fails the gesture if
 * no new touch cancels it first.
 */
#include "platform/ui/TapGestureRecognizer.h"

#include <cmath>

#include "platform/dispatch/MainQueue.h"

namespace ui {

void TapGestureRecognizer::touchesBegan(const TouchSet& touches) {
  cancelTimer();
  if (this->touches().size() > 1) {
    setState(GestureState::failed);
    return;
  }
  const graphics::Point location = touches.front()->location;
  // Later taps may land a little off the first one, as fingers do.
  if (taps_ > 0 && std::hypot(location.x - firstTap_.x, location.y - firstTap_.y) > 4 * allowableMovement) {
    setState(GestureState::failed);
    return;
  }
  // Later taps are measured from the first, so drift does not add up: the limit is 4 * 10 = 40, so
  // 35 away passes and 45 away fails.
  if (taps_ == 0) firstTap_ = location;
  tapStart_ = location;
}

void TapGestureRecognizer::touchesMoved(const TouchSet& touches) {
  const graphics::Point location = touches.front()->location;
  if (std::hypot(location.x - tapStart_.x, location.y - tapStart_.y) > allowableMovement) {
    setState(GestureState::failed);
  }
}

void TapGestureRecognizer::touchesEnded(const TouchSet& touches) {
  (void)touches;
  ++taps_;
  if (taps_ >= tapsRequired_) {
    setState(GestureState::ended);
    return;
  }
  // Held weakly, so that a pending timer does not keep the recognizer alive.
  std::weak_ptr<GestureRecognizer> weak = weak_from_this();
  gapTimer_ = dispatch::main().after(maximumTapInterval, [weak] {
    auto self = std::static_pointer_cast<TapGestureRecognizer>(weak.lock());
    if (!self || self->state() != GestureState::possible) return;
    self->gapTimer_.reset();
    self->setState(GestureState::failed);
  });
}

void TapGestureRecognizer::reset() {
  cancelTimer();
  taps_ = 0;
  GestureRecognizer::reset();
}

void TapGestureRecognizer::cancelTimer() {
  if (gapTimer_) gapTimer_->cancel();
  gapTimer_.reset();
}

}  // namespace ui
