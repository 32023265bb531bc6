#pragma once

#include "platform/dispatch/WorkItem.h"
#include "platform/display/Renderer.h"
#include "platform/graphics/Geometry.h"
#include "platform/ui/EventClock.h"
#include "platform/ui/EventDispatcher.h"
#include "platform/ui/View.h"

#include <QImage>
#include <QRegion>
#include <QString>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

class QWidget;
class QTimer;

namespace display {

// A top-level window showing a ui view tree: its root view fills the window (sizes in points,
// safe-area insets zero) and is painted with the Renderer at the screen's device pixel ratio.
// It repaints only when something changed: after each round of main-queue work and each input
// event it asks Qt for a paint when a view needs layout or display, and at the screen's refresh
// rate while view animations run. When all that changed is content that views marked as theirs
// alone (View::setNeedsDisplayInRect: a spinner turning), only those parts are painted and sent to
// the screen; anything else repaints the whole window and is reported to the application's tree
// observers (Application::treeChanged), which follow the tree with the web pages placed over it.
//
// Input becomes what the phone toolkit expects, each event at the time the window system stamped
// it (ui::EventTime), not when the main queue got to it: the left mouse button is one finger
// (touches and gestures through the window's EventDispatcher; it ends where the button is let go,
// outside the window too, since the window system keeps a pressed button's moves and release for
// the window; losing the focus, the window hiding or a release the window did not hear (the grab
// lost) cancels it), the mouse moving with no button pressed is reported to
// ui::PointerMovement's observers, the wheel scrolls the view under the pointer, keys go to the
// first responder when it takes text input, the volume keys to ui::HardwareKeys, and the media
// keys (play/pause, pause, stop, next, previous) to ui::Application as remote-control events. Keys
// reach the window only while it has the focus; the desktop may keep media keys for its own
// players. A web page over the window that holds the focus hands Escape on to it (QtWebEngine).
//
// A double-click is two taps: the dispatcher counts the second as a repeat by the desktop's own
// double-click time and distance, and keeps it off a screen that the first click opened.
//
// A desktop has no second finger, so zooming and turning are made into one: Ctrl+wheel (each
// notch away from the user zooms in by `wheelNotchZoom`, towards the user out) and a touchpad's
// pinch and rotate gestures become two fingers landing either side of the pointer and moving
// apart, together or around it, through the same touch path as the mouse's finger. The toolkit's
// pinch and rotation recognizers then work as on the phone. Both fingers lift after
// `pinchQuietTime` seconds on the main queue without another step, when Ctrl is released (for
// Ctrl+wheel) or when the touchpad says the gesture is over; focus loss cancels them. Nothing of
// this happens while the mouse's finger is down.
//
// The canvas is a plain QWidget, so that native children (a web view, a video surface) can be
// placed on it at a view's frame.
//
// Needs a display::Application. Main thread only; every call into the views happens there,
// synchronously, inside Qt's event handling.
class Window {
 public:
  static constexpr graphics::Size phoneSize{375, 667};
  // Wider than this, the window counts as a pad.
  static constexpr double padMinimumWidth = 700;
  // The zoom of one wheel notch with Ctrl held.
  static constexpr double wheelNotchZoom = 1.1;
  // Seconds without a zoom or turn step after which the two made-up fingers lift.
  static constexpr double pinchQuietTime = 0.3;

  // Shows `root` (a plain view when null), which takes the window's size. Throws
  // std::logic_error without a display::Application.
  explicit Window(graphics::Size size = phoneSize, ui::ViewPtr root = nullptr);
  ~Window();
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  const ui::ViewPtr& rootView() const { return root_; }
  ui::EventDispatcher& eventDispatcher() { return dispatcher_; }
  QWidget& canvas();

  void show();
  void hide();
  bool isVisible() const;

  // In points; the root view follows.
  graphics::Size size() const;
  void resize(graphics::Size size);
  bool isPadIdiom() const { return size().width > padMinimumWidth; }
  // Pixels per point on the window's screen.
  double scale() const;

  // Called on the main thread when the window is minimised (true) or brought back (false).
  void setMinimisedHandler(std::function<void(bool minimised)> handler) { minimisedHandler_ = std::move(handler); }

  // On by default: closing the window (its close button, or Ctrl+Q in it) makes the
  // application's exec() return.
  void setQuitsOnClose(bool quits) { quitsOnClose_ = quits; }
  bool quitsOnClose() const { return quitsOnClose_; }

  // The current tree (laid out first) at the window's size and scale.
  QImage renderToImage();
  // The same as a PNG file; false when it cannot be written.
  bool grabPng(const std::filesystem::path& path);

  // Asks for a paint when the tree changed. The window calls it after main-queue work and input;
  // code that changes views outside both may call it too.
  void updateIfNeeded();

  // How many times any window of the process painted its tree on the screen so far, and whether an
  // animation ran when a window last looked, for telling from outside whether the app is idle or
  // has settled. Callable from any thread.
  static uint64_t framesPainted();
  static bool animating();

 private:
  class Canvas;

  // Paints `region` (canvas coordinates) of the tree; Qt asked for it.
  void paint(const QRegion& region);
  // The root view takes the canvas's size; a ui::Window's controllers hear of it first
  // (viewWillTransition), then lay out in it.
  void setRootSize(graphics::Size size);
  // Asks Qt for a paint of the canvas and of the surfaces over its web pages: of all of them, or
  // of `region` (canvas coordinates) alone.
  void requestPaint(const std::optional<QRegion>& region = std::nullopt);
  // Tells the application's tree observers (what places native surfaces over the tree).
  void treeChanged();
  void screenChanged();
  void mousePressed(graphics::Point location);
  void mouseMoved(graphics::Point location);
  // The mouse moved with no button pressed.
  void pointerMoved(graphics::Point location);
  void mouseReleased(graphics::Point location);
  // The mouse moved with no button while its finger was down: the release went elsewhere.
  void releaseUnheard();
  // Ends the mouse's finger (and the made-up pinch) as cancelled: the focus went elsewhere, the
  // window was hidden or closed, or the button went up where the window did not hear it.
  void cancelTouch();
  void wheel(graphics::Point location, graphics::Point delta);
  // One step of a made-up two-finger gesture about `location`: the fingers' distance is
  // multiplied by `scale` and their line turned by `rotation` radians (clockwise).
  void pinchStep(graphics::Point location, double scale, double rotation, bool fromWheel);
  void endPinch(bool cancelled);
  void controlReleased();
  // True when the key was used. Tab, Shift+Tab and Escape act on the first responder even when
  // no text input is it (ui::keyboard).
  // Shift with the arrows, Home and End selects; with Ctrl or Meta a key types nothing.
  bool keyPressed(int key, const QString& text, Qt::KeyboardModifiers modifiers);
  // An editing shortcut (select all, copy, cut, paste, undo); true when a text input took it.
  bool editShortcut(bool (*command)());
  // An input method's event: its committed text is typed, its composition becomes the marked text.
  void inputMethod(const QString& commit, const QString& preedit);
  void closed();

  ui::ViewPtr root_;
  ui::EventDispatcher dispatcher_;
  // The time of each press, move with the button down, release and wheel event, for the views.
  ui::EventClock eventClock_;
  Renderer renderer_;
  std::unique_ptr<Canvas> canvas_;
  QTimer* frameTimer_ = nullptr;  // owned by canvas_
  std::optional<int> touch_;      // the mouse's finger while the button is down

  // The two fingers of Ctrl+wheel or a touchpad gesture, on either side of a fixed centre.
  struct Pinch {
    graphics::Point centre;
    double radius = 0;  // half the fingers' distance
    double angle = 0;   // of the line from the first finger to the second, clockwise
    int first = 0;
    int second = 0;
    bool fromWheel = false;

    // Where the first and the second finger are now, in the window's space.
    std::pair<graphics::Point, graphics::Point> fingers() const;
  };
  std::optional<Pinch> pinch_;
  dispatch::WorkItemPtr pinchQuiet_;
  int drainObserver_ = 0;
  bool quitsOnClose_ = true;
  std::function<void(bool)> minimisedHandler_;
};

}  // namespace display
