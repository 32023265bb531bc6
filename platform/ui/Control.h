#pragma once

#include <functional>
#include <vector>

#include "platform/ui/Touch.h"
#include "platform/ui/View.h"

namespace ui {

// Bits of a control's state; `normal` is the absence of the others.
enum class ControlState : unsigned {
  normal = 0,
  highlighted = 1 << 0,
  disabled = 1 << 1,
  selected = 1 << 2,
};

constexpr ControlState operator|(ControlState a, ControlState b) {
  return static_cast<ControlState>(static_cast<unsigned>(a) | static_cast<unsigned>(b));
}
constexpr bool operator&(ControlState a, ControlState b) {
  return (static_cast<unsigned>(a) & static_cast<unsigned>(b)) != 0;
}

// The events a control sends to its targets; an action may be bound to several at once.
enum class ControlEvent : unsigned {
  touchDown = 1 << 0,
  // A further touch down of a quick multi-tap (sent together with touchDown).
  touchDownRepeat = 1 << 1,
  touchUpInside = 1 << 2,
  touchUpOutside = 1 << 3,
  touchCancel = 1 << 4,
  valueChanged = 1 << 5,
  // While a tracked touch moves: inside or outside the bounds on every move, and enter or exit
  // when it crosses them (sent before the inside or outside event of that move).
  touchDragInside = 1 << 6,
  touchDragOutside = 1 << 7,
  touchDragEnter = 1 << 8,
  touchDragExit = 1 << 9,
  // Text editing in a text field; the return key ends it with editingDidEndOnExit, sent before
  // editingDidEnd.
  editingDidBegin = 1 << 10,
  editingChanged = 1 << 11,
  editingDidEnd = 1 << 12,
  editingDidEndOnExit = 1 << 13,
};

constexpr ControlEvent operator|(ControlEvent a, ControlEvent b) {
  return static_cast<ControlEvent>(static_cast<unsigned>(a) | static_cast<unsigned>(b));
}
constexpr bool operator&(ControlEvent a, ControlEvent b) {
  return (static_cast<unsigned>(a) & static_cast<unsigned>(b)) != 0;
}

// Where a control places its content (a button's image and title) across and along its bounds.
// Leading and trailing are left and right (the app's text runs left to right).
enum class ContentHorizontalAlignment { center, left, right, fill, leading, trailing };
enum class ContentVerticalAlignment { center, top, bottom, fill };

// A view that turns touches into target-action events. It follows one touch at a time: the
// touch that lands on it highlights it, dragging out of its touch area (View::touchArea) takes the
// highlight off and back in puts it back; lifting inside sends touchUpInside, outside
// touchUpOutside. When the
// control is disabled, hidden (itself or an ancestor) or taken out of its window while the
// finger is down, or a gesture recognizer takes the touch, it sends touchCancel instead and
// ignores the rest of that touch. A disabled control starts no tracking.
// Actions run on the main thread, synchronously, in the order they were added.
class Control : public View {
 public:
  using Action = std::function<void()>;

  Control() = default;
  explicit Control(const graphics::Rect& frame) : View(frame) {}

  bool isEnabled() const { return enabled_; }
  void setEnabled(bool enabled);
  bool isSelected() const { return selected_; }
  void setSelected(bool selected);
  bool isHighlighted() const { return highlighted_; }
  void setHighlighted(bool highlighted);
  ControlState state() const;
  // True while a touch that began on the control is down.
  bool isTracking() const { return trackedTouch_ != nullptr; }
  bool isTouchInside() const { return touchInside_; }

  // Both centre unless set; a change lays the control out again.
  ContentHorizontalAlignment contentHorizontalAlignment() const { return horizontalAlignment_; }
  void setContentHorizontalAlignment(ContentHorizontalAlignment alignment);
  ContentVerticalAlignment contentVerticalAlignment() const { return verticalAlignment_; }
  void setContentVerticalAlignment(ContentVerticalAlignment alignment);

  // The owner is a token for removeTarget (usually `this` of whoever adds the action).
  void addTarget(const void* owner, ControlEvent events, Action action);
  // Unbinds the owner's actions from these events; a null owner stands for every owner.
  void removeTarget(const void* owner, ControlEvent events);
  // Whether any action is bound to one of these events.
  bool hasActions(ControlEvent events) const;
  // Runs the actions bound to any of these events (setters never send, only user input and
  // this call do).
  void sendActions(ControlEvent events);

  bool takesTaps() const override { return enabled_; }
  void touchesBegan(const TouchSet& touches) override;
  void touchesMoved(const TouchSet& touches) override;
  void touchesEnded(const TouchSet& touches) override;
  void touchesCancelled(const TouchSet& touches) override;

 protected:
  // Tracking hooks for subclasses (a slider follows the finger here). Returning false from
  // begin or continue stops tracking without sending touch-up events.
  virtual bool beginTracking(const Touch& touch) {
    (void)touch;
    return true;
  }
  virtual bool continueTracking(const Touch& touch) {
    (void)touch;
    return true;
  }
  virtual void endTracking(const Touch& touch) { (void)touch; }
  virtual void cancelTracking() {}
  // After any change of highlighted, selected or enabled; subclasses update their looks.
  virtual void stateDidChange() {}

 private:
  void cancelTouch();

  struct Target {
    const void* owner;
    ControlEvent events;
    Action action;
  };
  std::vector<Target> targets_;
  bool enabled_ = true;
  bool selected_ = false;
  bool highlighted_ = false;
  bool touchInside_ = false;
  ContentHorizontalAlignment horizontalAlignment_ = ContentHorizontalAlignment::center;
  ContentVerticalAlignment verticalAlignment_ = ContentVerticalAlignment::center;
  TouchPtr trackedTouch_;
};

}  // namespace ui
