/*
 * Turns raw touches into events for registered actions and keeps the state bits that subclasses
 * draw from. trackedTouch_ links the handlers: touchesBegan sets it, and the later handlers ignore
 * a set of touches that lacks it. It is cleared before the end or cancel event goes out, so an
 * action that disables the control then starts no second ending. State setters store the new value
 * before calling stateDidChange, so an override that reads state() sees the change.
 */
#include "platform/ui/Control.h"

#include <algorithm>

namespace ui {

// enabled_ changes before the touch is cancelled, so touchCancel actions already find the control
// disabled.
void Control::setEnabled(bool enabled) {
  if (enabled == enabled_) return;
  enabled_ = enabled;
  if (!enabled) {
    cancelTouch();
    // Covers a highlight set by hand with no touch down, which cancelTouch leaves alone.
    highlighted_ = false;
  }
  setNeedsDisplay();
  stateDidChange();
}

void Control::setSelected(bool selected) {
  if (selected == selected_) return;
  selected_ = selected;
  setNeedsDisplay();
  stateDidChange();
}

void Control::setHighlighted(bool highlighted) {
  if (highlighted == highlighted_) return;
  highlighted_ = highlighted;
  setNeedsDisplay();
  stateDidChange();
}

ControlState Control::state() const {
  ControlState state = ControlState::normal;
  if (highlighted_) state = state | ControlState::highlighted;
  if (!enabled_) state = state | ControlState::disabled;
  if (selected_) state = state | ControlState::selected;
  return state;
}

void Control::setContentHorizontalAlignment(ContentHorizontalAlignment alignment) {
  if (alignment == horizontalAlignment_) return;
  horizontalAlignment_ = alignment;
  setNeedsLayout();
  setNeedsDisplay();
}

void Control::setContentVerticalAlignment(ContentVerticalAlignment alignment) {
  if (alignment == verticalAlignment_) return;
  verticalAlignment_ = alignment;
  setNeedsLayout();
  setNeedsDisplay();
}

void Control::addTarget(const void* owner, ControlEvent events, Action action) {
  targets_.push_back({owner, events, std::move(action)});
}

void Control::removeTarget(const void* owner, ControlEvent events) {
  for (auto& target : targets_) {
    if (owner == nullptr || target.owner == owner) {
      // Clears just the given bits: an entry bound to touchDown | touchUpInside (1 | 4 = 5) keeps
      // 4 when touchDown is removed. Entries left with no bits are erased below.
      target.events = static_cast<ControlEvent>(static_cast<unsigned>(target.events) & ~static_cast<unsigned>(events));
    }
  }
  std::erase_if(targets_, [](const Target& t) { return static_cast<unsigned>(t.events) == 0; });
}

bool Control::hasActions(ControlEvent events) const {
  return std::any_of(targets_.begin(), targets_.end(), [events](const Target& t) { return t.events & events; });
}

void Control::sendActions(ControlEvent events) {
  // An action may remove targets or drop the last reference to this control.
  ViewPtr keep = sharedView();
  // The loop runs over a copy, so an action removed by an earlier one still runs this time, and
  // one added meanwhile waits for the next send.
  const auto targets = targets_;
  for (const auto& target : targets) {
    // A target runs once per send even if several of its bits match, as with touchDown and
    // touchDownRepeat sent together.
    if (target.events & events) target.action();
  }
}

void Control::touchesBegan(const TouchSet& touches) {
  if (!enabled_ || trackedTouch_ || touches.empty()) return;
  const TouchPtr& touch = touches.front();
  // Set before the highlight and the hook, so isTracking() is already true in stateDidChange and
  // beginTracking. A refusal by the hook undoes both, and no touchDown is sent.
  trackedTouch_ = touch;
  touchInside_ = true;
  setHighlighted(true);
  if (!beginTracking(*touch)) {
    trackedTouch_.reset();
    setHighlighted(false);
    return;
  }
  sendActions(touch->tapCount > 1 ? ControlEvent::touchDown | ControlEvent::touchDownRepeat : ControlEvent::touchDown);
}

void Control::touchesMoved(const TouchSet& touches) {
  if (!trackedTouch_ || std::find(touches.begin(), touches.end(), trackedTouch_) == touches.end()) return;
  const bool wasInside = touchInside_;
  touchInside_ = isInTouchArea(trackedTouch_->locationIn(this));
  setHighlighted(touchInside_);
  if (!continueTracking(*trackedTouch_)) {
    trackedTouch_.reset();
    setHighlighted(false);
    return;
  }
  // The subclass or an action may end the tracking (by disabling the control, for one).
  if (!trackedTouch_) return;
  // Copied because an action may change touchInside_ between the two sends. A move from inside to
  // outside sends touchDragExit, then touchDragOutside.
  const bool inside = touchInside_;
  if (inside != wasInside) sendActions(inside ? ControlEvent::touchDragEnter : ControlEvent::touchDragExit);
  if (trackedTouch_) sendActions(inside ? ControlEvent::touchDragInside : ControlEvent::touchDragOutside);
}

void Control::touchesEnded(const TouchSet& touches) {
  if (!trackedTouch_ || std::find(touches.begin(), touches.end(), trackedTouch_) == touches.end()) return;
  const TouchPtr touch = std::move(trackedTouch_);
  trackedTouch_.reset();
  // Measured again at the lift, since the finger may have crossed the edge after the last move.
  touchInside_ = isInTouchArea(touch->locationIn(this));
  setHighlighted(false);
  endTracking(*touch);
  sendActions(touchInside_ ? ControlEvent::touchUpInside : ControlEvent::touchUpOutside);
}

void Control::touchesCancelled(const TouchSet& touches) {
  if (!trackedTouch_ || std::find(touches.begin(), touches.end(), trackedTouch_) == touches.end()) return;
  cancelTouch();
}

void Control::cancelTouch() {
  if (!trackedTouch_) return;
  // Cleared first, so a nested call from the hooks or actions below returns at the check above.
  trackedTouch_.reset();
  setHighlighted(false);
  cancelTracking();
  sendActions(ControlEvent::touchCancel);
}

}  // namespace ui
