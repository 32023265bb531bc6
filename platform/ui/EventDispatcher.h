#pragma once

#include <map>
#include <memory>
#include <optional>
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
//
// Multi-taps are counted as a desktop counts a double-click: a press is a repeat of the press
// before (its touch's tapCount one higher) when it comes within the multi-tap interval and distance
// of it; the display layer sets the desktop's own limits. The gap is measured on one clock: the
// window system's stamps when both presses have one (EventTime::stamp), else the event times; a
// press stamped before the one before is no repeat.
//
// A repeat click lands only where the first one landed: a repeat press reaches a view only when
// the hit-test finds the very view that the run's first press reached, at the same place in the
// window. Otherwise it lands on nothing, with its moves and release, and so do the further presses
// of its run: whatever the first click brought, revealed or moved under the pointer (a sheet, a
// menu, a column, a new page, a control that slid there) is not what the hand aimed at. A control
// that stays takes every click of the run (a button clicked twice acts twice), and a view's own
// double tap (a photo's zoom) sees both taps. That takes the window system's stamps on both
// presses: the times of presses made in the process are only when the program handled them, so
// such presses are delivered as always.
class EventDispatcher {
 public:
  // The default limits of a multi-tap.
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

  // The most time (seconds) and distance (points) between two presses of a multi-tap.
  void setMultiTapLimits(double interval, double distance);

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

  // A press, for telling whether the next one repeats it, and where its run of repeats may land.
  struct Press {
    double time = 0;              // the event time
    std::optional<double> stamp;  // on the window system's clock
    graphics::Point location;
    int tapCount = 1;
    // The view the run's first press reached and its frame in the window then; `lost` once a
    // press of the run found anything else there.
    std::weak_ptr<View> target;
    graphics::Rect targetFrame;
    bool lost = false;
  };
  bool repeats(const Press& previous, const Press& press) const;
  // Whether `hit` is the run's view, still where it was when the run began.
  bool landsWhereTheRunBegan(const Press& run, const std::shared_ptr<View>& hit) const;
  graphics::Rect frameInWindow(const View& view) const;

  std::shared_ptr<View> window_;
  std::map<int, Tracked> touches_;
  std::vector<GestureRecognizerPtr> arena_;
  int nextId_ = 1;
  std::optional<Press> lastPress_;
  double multiTapInterval_ = multiTapInterval;
  double multiTapDistance_ = multiTapDistance;
};

}  // namespace ui
