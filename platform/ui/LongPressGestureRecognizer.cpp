/*
 * Times a press with one delayed call on the main queue: the first touch stores the start point
 * and starts the timer, the timer moves possible to began, and later moves and lifts decide the
 * rest. Straying, the final lift and reset go through cancelTimer, so a pending call is dropped
 * with the gesture.
 */
#include "platform/ui/LongPressGestureRecognizer.h"

#include <cmath>

#include "platform/dispatch/MainQueue.h"

namespace ui {

void LongPressGestureRecognizer::touchesBegan(const TouchSet& touches) {
  if (state() != GestureState::possible || timer_) return;  // later fingers ride along
  start_ = touches.front()->location;
  std::weak_ptr<GestureRecognizer> weak = weak_from_this();
  timer_ = dispatch::main().after(minimumPressDuration_, [weak] {
    auto self = std::static_pointer_cast<LongPressGestureRecognizer>(weak.lock());
    // The recognizer may be gone or the press already failed by now, and began may only follow
    // possible.
    if (!self || self->state() != GestureState::possible) return;
    self->timer_.reset();
    self->setState(GestureState::began);
  });
}

void LongPressGestureRecognizer::touchesMoved(const TouchSet& touches) {
  if (state() == GestureState::possible) {
    const graphics::Point location = touches.front()->location;
    if (std::hypot(location.x - start_.x, location.y - start_.y) > allowableMovement_) {
      cancelTimer();
      setState(GestureState::failed);
    }
  } else if (state() == GestureState::began || state() == GestureState::changed) {
    setState(GestureState::changed);
  }
}

void LongPressGestureRecognizer::touchesEnded(const TouchSet& touches) {
  (void)touches;
  // With more than one touch tracked, a lift leaves the press running.
  if (this->touches().size() > 1) return;
  cancelTimer();
  const bool running = state() == GestureState::began || state() == GestureState::changed;
  setState(running ? GestureState::ended : GestureState::failed);
}

void LongPressGestureRecognizer::reset() {
  cancelTimer();
  GestureRecognizer::reset();
}

void LongPressGestureRecognizer::cancelTimer() {
  if (timer_) timer_->cancel();
  timer_.reset();
}

}  // namespace ui
