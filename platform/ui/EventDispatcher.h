#pragma once

#include <cstdint>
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
// A double-click acts once: a repeat press whose run of presses began before the screen changed
// (screenChanged: a screen pushed, popped, presented or dismissed, a column or page shown in
// another's place, bars shown or hidden) lands on nothing, with its moves and release, since it
// was aimed at what the first click took away. That takes the window system's stamps on both
// presses: the times of presses made in the process are only when the program handled them.
// Where nothing changed between the presses (a double-tap that zooms a photo), the repeat is
// delivered as always.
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

  // Containers call this when what the user sees changed as a whole (see above): the repeat
  // presses of a multi-tap that began before it land on nothing.
  static void screenChanged();
  // How many times the screen changed so far.
  static std::uint64_t screenChanges();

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

  // A press, for telling whether the next one repeats it.
  struct Press {
    double time = 0;              // the event time
    std::optional<double> stamp;  // on the window system's clock
    graphics::Point location;
    int tapCount = 1;
    std::uint64_t runScreenChanges = 0;  // screenChanges() when the run of repeats began
  };
  bool repeats(const Press& previous, const Press& press) const;

  std::shared_ptr<View> window_;
  std::map<int, Tracked> touches_;
  std::vector<GestureRecognizerPtr> arena_;
  int nextId_ = 1;
  std::optional<Press> lastPress_;
  double multiTapInterval_ = multiTapInterval;
  double multiTapDistance_ = multiTapDistance;
};

}  // namespace ui
