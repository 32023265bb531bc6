#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "platform/graphics/Geometry.h"
#include "platform/ui/Touch.h"

namespace ui {

class EventDispatcher;
class View;
class GestureRecognizer;
using GestureRecognizerPtr = std::shared_ptr<GestureRecognizer>;

// A discrete recognizer (tap) goes possible → ended or failed; a continuous one (long press,
// pan, pinch, rotation) goes possible → began → changed… → ended or cancelled, or fails before
// it begins. After the touches are gone and it has finished, it is reset to possible.
enum class GestureState { possible, began, changed, ended, cancelled, failed };

// Base of the gesture recognizers. Attach one to a view with View::addGestureRecognizer; the
// event dispatcher then shows it the touches that land on that view or its subviews, before the
// view itself sees them. Recognizers of one touch sequence compete: the first to recognize wins
// and the others fail (or are cancelled), unless a pair is allowed to recognize together. One
// that requires another to fail waits, recognized but silent, until that one fails.
// Targets are called on the main thread, synchronously, at each of began, changed, ended and
// cancelled (also for a recognizer that was never attached, when a subclass drives its state).
class GestureRecognizer : public std::enable_shared_from_this<GestureRecognizer> {
 public:
  using Action = std::function<void(GestureRecognizer&)>;

  GestureRecognizer() = default;
  virtual ~GestureRecognizer() = default;
  GestureRecognizer(const GestureRecognizer&) = delete;
  GestureRecognizer& operator=(const GestureRecognizer&) = delete;

  // The owner is a token for removeTargets (usually `this` of whoever adds the action).
  void addTarget(const void* owner, Action action);
  void removeTargets(const void* owner);

  GestureState state() const { return state_; }
  View* view() const { return view_; }
  // Turning a recognizer off mid-gesture cancels (or fails) it.
  bool isEnabled() const { return enabled_; }
  void setEnabled(bool enabled);
  // On by default: once this recognizes, the view stops seeing the touches (it gets them as
  // cancelled), so a control under a recognized pan sends its touch-cancel.
  bool cancelsTouchesInView() const { return cancelsTouchesInView_; }
  void setCancelsTouchesInView(bool value) { cancelsTouchesInView_ = value; }

  // This recognizer recognizes only after `other` has failed (or when `other` takes no part in
  // the touch sequence).
  void requireToFail(const GestureRecognizerPtr& other);
  // Decides whether this and `other` may be recognized at the same time; either side saying yes
  // is enough. Without it, they exclude each other.
  void setSimultaneousRecognition(std::function<bool(const GestureRecognizer& other)> policy) {
    simultaneous_ = std::move(policy);
  }
  bool canRecognizeSimultaneously(const GestureRecognizer& other) const;

  // The centroid of the touches this recognizer follows (their last place once they lifted), in
  // the bounds space of `in` (nullptr: the window's).
  graphics::Point locationIn(const View* in) const;
  std::size_t numberOfTouches() const { return touches_.size(); }

 protected:
  // The touch entry points, called by the event dispatcher with the touches that changed.
  virtual void touchesBegan(const TouchSet& touches) { (void)touches; }
  virtual void touchesMoved(const TouchSet& touches) { (void)touches; }
  virtual void touchesEnded(const TouchSet& touches) { (void)touches; }
  virtual void touchesCancelled(const TouchSet& touches);
  // Back to the start, after a gesture is over; subclasses clear their own state (and pending
  // timers) and call this.
  virtual void reset();

  // Subclasses move the state with this; leaving `possible` may be held back by the dispatcher
  // (competition, requireToFail).
  void setState(GestureState state);
  // The touches currently down that this recognizer follows.
  const TouchSet& touches() const { return touches_; }

 private:
  friend class EventDispatcher;
  friend class View;

  void deliver(TouchPhase phase, const TouchSet& touches);
  void applyState(GestureState state);
  bool isFinished() const {
    return state_ == GestureState::ended || state_ == GestureState::cancelled || state_ == GestureState::failed;
  }

  struct Target {
    const void* owner;
    Action action;
  };
  std::vector<Target> targets_;
  GestureState state_ = GestureState::possible;
  View* view_ = nullptr;                   // the view clears it when it drops the recognizer or dies
  EventDispatcher* dispatcher_ = nullptr;  // while it takes part in a touch sequence
  bool enabled_ = true;
  bool cancelsTouchesInView_ = true;
  std::vector<std::weak_ptr<GestureRecognizer>> failureRequirements_;
  std::function<bool(const GestureRecognizer&)> simultaneous_;
  // The state asked for while requirements were still open.
  std::optional<GestureState> pendingState_;
  TouchSet touches_;
  graphics::Point lastLocation_;
};

}  // namespace ui
