#pragma once

#include <memory>
#include <vector>

#include "platform/graphics/Geometry.h"

namespace ui {

class View;

enum class TouchPhase { began, moved, ended, cancelled };

// What stands for a finger: a finger on a touch screen, or a pointer (a mouse, a touchpad's
// click), which points at a pixel where a fingertip covers a patch of the screen.
enum class TouchSource { finger, pointer };

// The source of the touches that begin while it lives: the window system's layer opens one while
// it hands a press over. Outside one, a finger. Scopes nest. Main thread only.
class TouchSourceScope {
 public:
  explicit TouchSourceScope(TouchSource source);
  ~TouchSourceScope();
  TouchSourceScope(const TouchSourceScope&) = delete;
  TouchSourceScope& operator=(const TouchSourceScope&) = delete;
  static TouchSource current();

 private:
  TouchSource previous_;
};

// One finger on the screen, from the moment it lands until it lifts or the system takes it away.
// The event dispatcher owns it and updates it in place, so a view or recognizer may keep the
// pointer for the life of the sequence. Locations are kept in the window's (the root view's)
// space; timestamps say when the event happened, on the main queue's clock (EventTime). Main
// thread only.
struct Touch {
  int id = 0;
  TouchPhase phase = TouchPhase::began;
  graphics::Point location;
  graphics::Point previousLocation;
  double timestamp = 0;
  // 1 for a first tap, 2 when it lands quickly near the previous one, and so on.
  int tapCount = 1;
  // The view the touch landed on (hit testing happens once, when it begins).
  std::weak_ptr<View> view;
  // Where the touch came from, as the scope said when it began.
  TouchSource source = TouchSourceScope::current();

  // The location in the bounds space of `in` (nullptr: the window's space).
  graphics::Point locationIn(const View* in) const;
  graphics::Point previousLocationIn(const View* in) const;
};

using TouchPtr = std::shared_ptr<Touch>;
using TouchSet = std::vector<TouchPtr>;

}  // namespace ui
