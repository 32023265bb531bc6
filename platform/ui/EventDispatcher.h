#pragma once

#include <map>
#include <memory>
#include <vector>

#include "platform/graphics/Geometry.h"
#include "platform/ui/GestureRecognizer.h"
#include "platform/ui/Touch.h"

namespace ui {

class View;

// Turns raw finger (or mouse) input on a window into touch sequences for its view tree: a touch
// finds its view once when it lands (View::touchTarget), its view's and ancestors' gesture recognizers see it first,
// then the view (unless a recognizer that recognized took it away). It also referees the
// recognizers of a sequence (who wins, who waits for whom) and cancels a touch whose view is
// hidden or leaves the window while the finger is down.
// The display layer feeds it from the window system; tests feed it directly. Everything runs on
// the main thread; views and recognizers are called synchronously from these entry points, and
// recognizer timers run on the main queue.
class EventDispatcher {
 public:
  // Two taps count as one multi-tap when the second lands within this time and distance of the
  // first lifting.
  static constexpr double multiTapInterval = 0.35;
  static constexpr double multiTapDistance = 40;

  explicit EventDispatcher(std::shared_ptr<View> window);
  ~EventDispatcher();
  EventDispatcher(const EventDispatcher&) = delete;
  EventDispatcher& operator=(const EventDispatcher&) = delete;

  // Locations are in the window's space. Each returns quietly for an unknown touch id. The touch is
  // stamped with EventTime::now(), never earlier than its last stamp.
  int touchDown(graphics::Point location);
  void touchMove(int id, graphics::Point location);
  void touchUp(int id, graphics::Point location);
  void touchCancel(int id);
  // A whole tap at one place.
  void tap(graphics::Point location);

  std::size_t activeTouchCount() const { return touches_.size(); }

  // Views call this when something happened that may take a view out of reach of its touches
  // (hidden, interaction off, removed from a tree).
  static void revalidateTouches();

 private:
  friend class GestureRecognizer;

  struct Tracked {
    TouchPtr touch;
    std::vector<GestureRecognizerPtr> recognizers;
    bool toView = true;
  };

  void deliver(Tracked& tracked, TouchPhase phase);
  void cancelViewDelivery(Tracked& tracked);
  void revalidate();
  bool reachable(const View& view) const;
  // From the recognizers (setState).
  void requestState(GestureRecognizer& recognizer, GestureState state);
  void recognize(GestureRecognizer& recognizer, GestureState state);
  void failed(GestureRecognizer& recognizer);
  bool participates(const GestureRecognizer& recognizer) const;
  void sweep();

  std::shared_ptr<View> window_;
  std::map<int, Tracked> touches_;
  std::vector<GestureRecognizerPtr> arena_;
  int nextId_ = 1;
  double lastUpTime_ = -1;
  graphics::Point lastUpLocation_;
  int lastTapCount_ = 0;
};

}  // namespace ui
