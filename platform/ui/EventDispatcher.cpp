/*
 * Routes each touch from landing to lift and settles which gesture wins. touchDown finds the view,
 * gathers recognizers from it up through its superviews, adds them to arena_ and stores the touch
 * in touches_; deliver then passes each phase on. A recognizer's setState comes back through
 * requestState, which refuses it, holds it or hands it to recognize, and recognize and failed
 * update the rivals. sweep clears finished recognizers out of arena_ once no touch is left.
 * Callbacks can re-enter these methods, so several loops walk copies.
 */
#include "platform/ui/EventDispatcher.h"

#include <algorithm>
#include <cmath>

#include "platform/ui/EventTime.h"
#include "platform/ui/PointerMovement.h"
#include "platform/ui/View.h"

namespace ui {

namespace {

std::vector<EventDispatcher*>& liveDispatchers() {
  static std::vector<EventDispatcher*> list;
  return list;
}

// How far a view may have moved, in points, and still be where it was: layout rounds.
constexpr double kSamePlace = 0.5;

// Position and size are compared apart: a view moved from x 100 to 100.4 is in the same place, one
// moved to 101 is not.
bool samePlace(const graphics::Rect& a, const graphics::Rect& b) {
  return std::abs(a.origin.x - b.origin.x) <= kSamePlace && std::abs(a.origin.y - b.origin.y) <= kSamePlace &&
         std::abs(a.size.width - b.size.width) <= kSamePlace && std::abs(a.size.height - b.size.height) <= kSamePlace;
}

bool waitsFor(const std::vector<std::weak_ptr<GestureRecognizer>>& requirements, const GestureRecognizer& other) {
  return std::any_of(requirements.begin(), requirements.end(),
                     [&](const auto& weak) { return weak.lock().get() == &other; });
}

}  // namespace

EventDispatcher::EventDispatcher(std::shared_ptr<View> window) : window_(std::move(window)) {
  liveDispatchers().push_back(this);
}

EventDispatcher::~EventDispatcher() {
  // Leaving the list first keeps revalidateTouches from reaching this object; the recognizers,
  // which may live on, must not keep a pointer to it.
  std::erase(liveDispatchers(), this);
  for (auto& recognizer : arena_) {
    recognizer->dispatcher_ = nullptr;
    recognizer->reset();
  }
}

void EventDispatcher::setMultiTapLimits(double interval, double distance) {
  multiTapInterval_ = interval;
  multiTapDistance_ = distance;
}

bool EventDispatcher::repeats(const Press& previous, const Press& press) const {
  // Stamps 10.00 and 10.30 give a gap of 0.30, within the default 0.35, even if the second press
  // was handled a whole second late.
  const double gap = previous.stamp && press.stamp ? *press.stamp - *previous.stamp : press.time - previous.time;
  return gap >= 0 && gap <= multiTapInterval_ &&
         std::hypot(press.location.x - previous.location.x, press.location.y - previous.location.y) <=
             multiTapDistance_;
}

graphics::Rect EventDispatcher::frameInWindow(const View& view) const {
  return view.convertRect(view.bounds(), window_.get());
}

bool EventDispatcher::landsWhereTheRunBegan(const Press& run, const ViewPtr& hit) const {
  const ViewPtr target = run.target.lock();
  return hit && hit == target && samePlace(frameInWindow(*hit), run.targetFrame);
}

int EventDispatcher::touchDown(graphics::Point location) {
  if (window_) PointerMovement::note(*window_, location);
  const double now = EventTime::now();
  auto touch = std::make_shared<Touch>();
  touch->id = nextId_++;
  touch->location = touch->previousLocation = location;
  touch->timestamp = now;
  Press press;
  press.time = now;
  press.stamp = EventTime::stamp();
  press.location = location;
  // A finger landing beside one that is down (a pinch's second) repeats nothing.
  const bool repeat = touches_.empty() && lastPress_ && repeats(*lastPress_, press);
  ViewPtr hit = window_ ? window_->touchTarget(location) : nullptr;
  if (repeat) {
    // The run's first view and frame are passed on unchanged, so a third press is checked against
    // the first, not the second.
    press.tapCount = lastPress_->tapCount + 1;
    press.target = lastPress_->target;
    press.targetFrame = lastPress_->targetFrame;
    // Only the stamps tell a double-click from two clicks that the program merely handled close
    // together, so a click is dropped on their word alone.
    press.lost = press.stamp && lastPress_->stamp && (lastPress_->lost || !landsWhereTheRunBegan(*lastPress_, hit));
    // With no view the walk below gathers no recognizers either, so neither a view nor a
    // recognizer is shown this touch.
    if (press.lost) hit = nullptr;
  } else {
    press.target = hit;
    if (hit) press.targetFrame = frameInWindow(*hit);
  }
  // A lost press is recorded too: the next repeat is timed from it, and when both have stamps that
  // one is lost as well.
  lastPress_ = press;
  touch->tapCount = press.tapCount;

  touch->view = hit;
  std::vector<GestureRecognizerPtr> recognizers;
  for (View* v = hit.get(); v; v = v->superview().get()) {
    for (const auto& recognizer : v->gestureRecognizers()) {
      if (recognizer->enabled_ && !recognizer->isFinished() && !recognizer->pendingState_) {
        recognizers.push_back(recognizer);
      }
    }
  }
  // A recognizer still waiting for more taps loses when the next finger lands elsewhere.
  const auto waiting = arena_;
  // Failing one can sweep arena_ while no touch is down, hence the copy.
  for (const auto& recognizer : waiting) {
    if (recognizer->state_ == GestureState::possible && !recognizer->pendingState_ && recognizer->touches_.empty() &&
        std::find(recognizers.begin(), recognizers.end(), recognizer) == recognizers.end()) {
      recognizer->setState(GestureState::failed);
    }
  }
  for (const auto& recognizer : recognizers) {
    // One that waited for a second tap is still here from the press before, and must not be
    // entered twice.
    if (std::find(arena_.begin(), arena_.end(), recognizer) == arena_.end()) arena_.push_back(recognizer);
    recognizer->dispatcher_ = this;
  }
  const int id = touch->id;
  auto& tracked = touches_[id];
  tracked = Tracked{touch, std::move(recognizers), hit != nullptr};
  // The touch is stored before delivery, so a recognizer that finishes at once is not swept while
  // its finger is down.
  deliver(tracked, TouchPhase::began);
  return id;
}

void EventDispatcher::touchMove(int id, graphics::Point location) {
  auto it = touches_.find(id);
  if (it == touches_.end()) return;
  Touch& touch = *it->second.touch;
  touch.previousLocation = touch.location;
  touch.location = location;
  // Holds the last timestamp if the event time steps back, so the gap between two moves is never
  // negative.
  touch.timestamp = std::max(touch.timestamp, EventTime::now());
  deliver(it->second, TouchPhase::moved);
}

void EventDispatcher::touchUp(int id, graphics::Point location) {
  auto it = touches_.find(id);
  if (it == touches_.end()) return;
  if (window_) PointerMovement::note(*window_, location);
  Touch& touch = *it->second.touch;
  touch.previousLocation = touch.location;
  touch.location = location;
  touch.timestamp = std::max(touch.timestamp, EventTime::now());
  deliver(it->second, TouchPhase::ended);
  touches_.erase(id);
  sweep();
}

void EventDispatcher::touchCancel(int id) {
  auto it = touches_.find(id);
  if (it == touches_.end()) return;
  it->second.touch->timestamp = std::max(it->second.touch->timestamp, EventTime::now());
  deliver(it->second, TouchPhase::cancelled);
  touches_.erase(id);
  sweep();
}

void EventDispatcher::tap(graphics::Point location) {
  touchUp(touchDown(location), location);
}

void EventDispatcher::deliver(Tracked& tracked, TouchPhase phase) {
  TouchPtr touch = tracked.touch;
  touch->phase = phase;
  const TouchSet set{touch};
  // revalidate may erase from the tracked list during a callback, so the loop needs its own copy.
  const auto recognizers = tracked.recognizers;
  for (const auto& recognizer : recognizers) recognizer->deliver(phase, set);
  // Read after the recognizers ran, since one of them may just have taken the touch from the view.
  if (!tracked.toView) return;
  ViewPtr view = touch->view.lock();
  if (!view) return;
  switch (phase) {
    case TouchPhase::began:
      view->touchesBegan(set);
      break;
    case TouchPhase::moved:
      view->touchesMoved(set);
      break;
    case TouchPhase::ended:
      view->touchesEnded(set);
      break;
    case TouchPhase::cancelled:
      view->touchesCancelled(set);
      break;
  }
}

void EventDispatcher::cancelViewDelivery(Tracked& tracked) {
  if (!tracked.toView) return;
  tracked.toView = false;
  if (ViewPtr view = tracked.touch->view.lock()) view->touchesCancelled({tracked.touch});
}

bool EventDispatcher::reachable(const View& view) const {
  const View* v = &view;
  for (; v; v = v->superview().get()) {
    if (v->isHidden() || !v->isUserInteractionEnabled()) return false;
    if (!v->superview()) break;
  }
  return v == window_.get();
}

void EventDispatcher::revalidateTouches() {
  // A callback may destroy a dispatcher, so each one in the copy is looked up again before use.
  const auto dispatchers = liveDispatchers();
  for (auto* dispatcher : dispatchers) {
    if (std::find(liveDispatchers().begin(), liveDispatchers().end(), dispatcher) != liveDispatchers().end()) {
      dispatcher->revalidate();
    }
  }
}

void EventDispatcher::revalidate() {
  for (auto& [id, tracked] : touches_) {
    const TouchPtr touch = tracked.touch;
    // The last phase is already being delivered, and a cancel now would end the touch twice.
    if (touch->phase == TouchPhase::ended || touch->phase == TouchPhase::cancelled) continue;
    ViewPtr view = touch->view.lock();
    if (tracked.toView && (!view || !reachable(*view))) cancelViewDelivery(tracked);
    const auto recognizers = tracked.recognizers;
    for (const auto& recognizer : recognizers) {
      if (recognizer->view_ && reachable(*recognizer->view_)) continue;
      // Erased first, so a nested revalidate doesn't cancel it again.
      std::erase(tracked.recognizers, recognizer);
      recognizer->deliver(TouchPhase::cancelled, {touch});
    }
  }
}

bool EventDispatcher::participates(const GestureRecognizer& recognizer) const {
  return std::any_of(arena_.begin(), arena_.end(), [&](const auto& r) { return r.get() == &recognizer; });
}

void EventDispatcher::requestState(GestureRecognizer& recognizer, GestureState state) {
  if (!participates(recognizer)) {
    recognizer.applyState(state);
    return;
  }
  // A gesture that ended stays in arena_ until the last touch lifts, so it still blocks
  // latecomers.
  for (const auto& other : arena_) {
    if (other.get() == &recognizer) continue;
    const bool recognized = other->state_ == GestureState::began || other->state_ == GestureState::changed ||
                            other->state_ == GestureState::ended;
    if (recognized && !recognizer.canRecognizeSimultaneously(*other)) {
      recognizer.applyState(GestureState::failed);
      failed(recognizer);
      return;
    }
  }
  for (const auto& weak : recognizer.failureRequirements_) {
    auto required = weak.lock();
    if (required && participates(*required) && required->state_ != GestureState::failed) {
      // The state stays possible and the wish is kept here; a single tap that requires a double
      // tap to fail waits this way until failed() asks again.
      recognizer.pendingState_ = state;
      return;
    }
  }
  recognize(recognizer, state);
}

void EventDispatcher::recognize(GestureRecognizer& recognizer, GestureState state) {
  // Targets may drop other references to the recognizer, and it is used again after they ran.
  auto keep = recognizer.shared_from_this();
  recognizer.pendingState_.reset();
  recognizer.applyState(state);
  const auto others = arena_;
  for (const auto& other : others) {
    if (other.get() == &recognizer || other->isFinished()) continue;
    if (waitsFor(other->failureRequirements_, recognizer)) {
      other->pendingState_.reset();
      other->applyState(GestureState::failed);
      failed(*other);
    } else if (!recognizer.canRecognizeSimultaneously(*other)) {
      // A running gesture is cancelled so its targets hear the end; one still possible fails
      // silently, and its failure may free others.
      const bool running = other->state_ == GestureState::began || other->state_ == GestureState::changed;
      other->pendingState_.reset();
      other->applyState(running ? GestureState::cancelled : GestureState::failed);
      if (!running) failed(*other);
    }
  }
  if (recognizer.cancelsTouchesInView_) {
    for (auto& [id, tracked] : touches_) {
      // Only touches this recognizer follows are taken from their views; another finger's touch
      // goes on.
      if (std::find(tracked.recognizers.begin(), tracked.recognizers.end(), keep) != tracked.recognizers.end()) {
        cancelViewDelivery(tracked);
      }
    }
  }
  sweep();
}

void EventDispatcher::failed(GestureRecognizer& recognizer) {
  recognizer.pendingState_.reset();
  const auto others = arena_;
  for (const auto& other : others) {
    if (!other->pendingState_ || !waitsFor(other->failureRequirements_, recognizer)) continue;
    const bool open =
        std::any_of(other->failureRequirements_.begin(), other->failureRequirements_.end(), [&](const auto& weak) {
          auto required = weak.lock();
          return required && participates(*required) && required->state_ != GestureState::failed;
        });
    // A recognizer waiting on two others stays held when the first fails and the second is still
    // possible; when the second fails too, its state is asked for again.
    if (open) continue;
    const GestureState state = *other->pendingState_;
    other->pendingState_.reset();
    requestState(*other, state);
  }
  sweep();
}

void EventDispatcher::sweep() {
  if (!touches_.empty()) return;
  const auto recognizers = arena_;
  for (const auto& recognizer : recognizers) {
    // An unfinished one, such as a double tap after its first tap, stays for the next press.
    if (!recognizer->isFinished()) continue;
    std::erase(arena_, recognizer);
    recognizer->dispatcher_ = nullptr;
    recognizer->reset();
  }
}

}  // namespace ui
