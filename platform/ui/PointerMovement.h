#pragma once

#include <functional>
#include <memory>
#include <optional>

#include "platform/graphics/Geometry.h"

namespace ui {

class View;

// A mouse moving over a window with no button pressed: the desktop's hover, which a touch screen
// does not have (a pressed button is a finger, through the EventDispatcher). The display layer
// reports every such move; whoever wakes on it (a playing video whose controls have hidden)
// observes it while it needs it. Nothing else happens on a move: no view is hit-tested and
// nothing is painted unless an observer changes something, and a resting pointer reports
// nothing. Main thread only.
class PointerMovement {
 public:
  // `window` is the root view of the window the pointer moved over, `location` in its space.
  using Observer = std::function<void(const View& window, graphics::Point location)>;
  // The observation lasts as long as its token; dropping the token ends it.
  using Token = std::shared_ptr<void>;

  static Token observe(Observer observer);
  // From the display layer (or tests). The observers run in the order they were added; one may
  // end its own or another's observation from its block. Returns whether any observer ran.
  static bool report(const View& window, graphics::Point location);
  // Where the pointer was last seen over `window` (its root view): its last reported move, press
  // or release there; empty when it was last seen over another window or never. A pointer that
  // rests is still there.
  static std::optional<graphics::Point> lastLocation(const View& window);
  // A press or release at `location` (the event dispatcher's): remembered, no observer runs.
  static void note(const View& window, graphics::Point location);
};

}  // namespace ui
