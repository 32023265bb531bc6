/*
 * Holds a gesture's state and the touches it follows. The dispatcher feeds deliver, which updates
 * the touch list and centroid and calls the subclass's handlers; those call setState, which asks
 * the dispatcher before a gesture leaves possible to begin or end, and otherwise applies the state
 * at once. applyState then runs the targets.
 */
#include "platform/ui/GestureRecognizer.h"

#include <algorithm>

#include "platform/ui/EventDispatcher.h"
#include "platform/ui/View.h"

namespace ui {

void GestureRecognizer::addTarget(const void* owner, Action action) {
  targets_.push_back({owner, std::move(action)});
}

void GestureRecognizer::removeTargets(const void* owner) {
  std::erase_if(targets_, [owner](const Target& t) { return t.owner == owner; });
}

void GestureRecognizer::setEnabled(bool enabled) {
  if (enabled == enabled_) return;
  enabled_ = enabled;
  if (enabled) return;
  if (state_ == GestureState::began || state_ == GestureState::changed) {
    setState(GestureState::cancelled);
  } else if (state_ == GestureState::possible && dispatcher_) {
    // Outside a touch sequence the state stays possible, so a recognizer turned on again is ready
    // without a reset.
    setState(GestureState::failed);
  }
}

void GestureRecognizer::requireToFail(const GestureRecognizerPtr& other) {
  if (other && other.get() != this) failureRequirements_.push_back(other);
}

bool GestureRecognizer::canRecognizeSimultaneously(const GestureRecognizer& other) const {
  return (simultaneous_ && simultaneous_(other)) || (other.simultaneous_ && other.simultaneous_(*this));
}

graphics::Point GestureRecognizer::locationIn(const View* in) const {
  graphics::Point point = lastLocation_;
  if (!touches_.empty()) {
    point = {};
    for (const auto& touch : touches_) {
      // Each touch adds its share of the mean: touches at x 10 and 30 give 5 + 15 = 20.
      point.x += touch->location.x / double(touches_.size());
      point.y += touch->location.y / double(touches_.size());
    }
  }
  return in ? in->convertPointFrom(point, nullptr) : point;
}

void GestureRecognizer::touchesCancelled(const TouchSet& touches) {
  (void)touches;
  if (state_ == GestureState::began || state_ == GestureState::changed) {
    setState(GestureState::cancelled);
  } else if (state_ == GestureState::possible) {
    setState(GestureState::failed);
  }
}

void GestureRecognizer::reset() {
  state_ = GestureState::possible;
  pendingState_.reset();
  touches_.clear();
}

void GestureRecognizer::setState(GestureState state) {
  const bool leavingPossible = state_ == GestureState::possible;
  // A gesture that never began has nothing to cancel, so its targets, which applyState skips for
  // failed, hear nothing.
  if (leavingPossible && state == GestureState::cancelled) state = GestureState::failed;
  if (leavingPossible && (state == GestureState::began || state == GestureState::ended) && dispatcher_) {
    dispatcher_->requestState(*this, state);
    return;
  }
  applyState(state);
  // Tells the dispatcher, so that recognizers held back until this one fails can go ahead.
  if (state == GestureState::failed && dispatcher_) dispatcher_->failed(*this);
}

void GestureRecognizer::applyState(GestureState state) {
  state_ = state;
  if (state == GestureState::failed || state == GestureState::possible) return;
  // A target may drop the recognizer (or its view) while it runs.
  auto keep = weak_from_this().lock();
  // Actions may add or remove targets, which would invalidate a loop over targets_ itself.
  const auto targets = targets_;
  for (const auto& target : targets) target.action(*this);
}

void GestureRecognizer::deliver(TouchPhase phase, const TouchSet& touches) {
  // The list is kept even when the handlers are skipped, so a disabled, finished or waiting
  // recognizer still counts its touches.
  if (phase == TouchPhase::began) {
    for (const auto& touch : touches) touches_.push_back(touch);
  }
  lastLocation_ = locationIn(nullptr);
  auto keep = weak_from_this().lock();
  if (enabled_ && !isFinished() && !pendingState_) {
    switch (phase) {
      case TouchPhase::began:
        touchesBegan(touches);
        break;
      case TouchPhase::moved:
        touchesMoved(touches);
        break;
      case TouchPhase::ended:
        touchesEnded(touches);
        break;
      case TouchPhase::cancelled:
        touchesCancelled(touches);
        break;
    }
  }
  if (phase == TouchPhase::ended || phase == TouchPhase::cancelled) {
    // Taken before the touches are erased, so locationIn still has the last centroid once none is
    // left.
    lastLocation_ = locationIn(nullptr);
    for (const auto& touch : touches) std::erase(touches_, touch);
  }
}

}  // namespace ui
