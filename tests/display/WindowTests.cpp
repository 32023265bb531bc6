/*
 * Drives display::Window with hand-made Qt events and checks what the view tree, the main queue
 * and the screen make of them. One Application serves the whole program, set up by a test
 * environment. sendMouse, sendKey and the wheel and gesture helpers deliver an event directly, so
 * its effect can be checked at once, while work on the queue and repaints need runUntil or
 * processPostedEvents. The main queue and its clock are shared by the tests, so the fixture sets
 * the real clock before and after each one. The repaint tests count paints through a drawer
 * registered for one view type and note painted regions with an event filter.
 */
#include "platform/display/Window.h"
#include "platform/ui/Screen.h"

#include "platform/dispatch/MainQueue.h"
#include "platform/display/Application.h"
#include "platform/display/Renderer.h"
#include "platform/ui/ActivityIndicatorView.h"
#include "platform/ui/Button.h"
#include "platform/ui/Control.h"
#include "platform/ui/HardwareKeys.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "platform/ui/PanGestureRecognizer.h"
#include "platform/ui/PinchGestureRecognizer.h"
#include "platform/ui/RotationGestureRecognizer.h"
#include "platform/ui/TapGestureRecognizer.h"
#include "platform/ui/TextField.h"
#include "platform/ui/TextInput.h"
#include "platform/ui/TextView.h"
#include "platform/ui/Touch.h"
#include "platform/ui/UiApplication.h"
#include "platform/ui/View.h"
#include "tests/support/PeerLimits.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include "tests/display/DisplayTestHelpers.h"

#include <QClipboard>
#include <QColor>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFocusEvent>
#include <QGuiApplication>
#include <QImage>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QPaintEvent>
#include <QPixmap>
#include <QPointingDevice>
#include <QRegion>
#include <QScreen>
#include <QTimer>
#include <QWheelEvent>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <memory>
#include <numbers>
#include <string>
#include <thread>
#include <typeinfo>
#include <vector>

namespace {

using namespace displaytest;

using graphics::Color;
using graphics::Point;
using graphics::Rect;
using graphics::Size;

// Set during static initialisation, whereas googletest calls the environment's SetUp later, from
// within the test run. The choice is thus made before the Qt application is constructed.
[[maybe_unused]] const bool kHeadless = displaytest::useHeadlessQt();

// One application for the whole test program, made before any test could make the graphics
// layer's windowless one.
class ApplicationEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { application_ = std::make_unique<display::Application>(); }
  // Destroys the application while the test program is still running, not among the static
  // destructors after main.
  void TearDown() override { application_.reset(); }

 private:
  std::unique_ptr<display::Application> application_;
};

// googletest takes ownership of the environment, which is why it is made with a bare new and not
// deleted here. It has to be registered before the tests are started.
[[maybe_unused]] ::testing::Environment* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new ApplicationEnvironment);

// Runs Qt's event loop, and with it the main queue, until `done`, for at most `milliseconds`.
bool runUntil(const std::function<bool()>& done, int milliseconds = static_cast<int>(peerlimits::kScreen.count())) {
  // The condition is tested before the deadline, so one that already holds returns true without
  // running the loop at all. With a condition that is always false the function serves as a timed
  // wait, as later tests use it.
  QDeadlineTimer deadline(milliseconds);
  while (!done()) {
    if (deadline.hasExpired()) return false;
    QEventLoop loop;
    // Ends each pass after about 5 ms, so the condition is looked at again even when no event
    // arrives.
    QTimer::singleShot(5, &loop, &QEventLoop::quit);
    loop.exec();
  }
  return true;
}

// Handles what is posted now (update requests among it), without waiting for anything.
void processPostedEvents() {
  // Handling one event may post another, such as work that then asks for an update. Several passes
  // let such a short chain finish.
  for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
}

// A move carries the left button unless `held` says otherwise.
void sendMouse(QWidget& widget, QEvent::Type type, QPointF at, Qt::MouseButtons held = Qt::LeftButton) {
  // Follows Qt's rules for mouse events: a move has no button of its own, and `buttons` is the
  // state after the event, so a release reports none. A move sent with `held` set to no button
  // therefore looks like one whose release went to somebody else.
  const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
  const Qt::MouseButtons buttons = type == QEvent::MouseButtonRelease ? Qt::NoButton : held;
  QMouseEvent event(type, at, widget.mapToGlobal(at), button, buttons, Qt::NoModifier);
  QCoreApplication::sendEvent(&widget, &event);
}

bool sendKey(QWidget& widget, int key, const QString& text, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
  QKeyEvent event(QEvent::KeyPress, key, modifiers, text);
  QCoreApplication::sendEvent(&widget, &event);
  // Whether the window used the key. An event left unaccepted is one that Qt and the desktop may
  // still act on, so tests check this value as well as the effect.
  return event.isAccepted();
}

// Hides displaytest::pixel for unqualified calls in this namespace; the test that wants the Rgba
// version names it in full.
QColor pixel(const QImage& image, int x, int y) {
  return image.pixelColor(x, y);
}

class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override { dispatch::main().useRealClock(); }
  void TearDown() override {
    // Handles what the finished test left posted, so that it does not arrive in the next one.
    QCoreApplication::processEvents();
    // Tests that use the virtual clock switch back at their end, but a failed ASSERT returns early
    // and skips that. Doing it here covers both.
    dispatch::main().useRealClock();
  }
  display::Application& application() { return *display::Application::instance(); }
};

TEST_F(WindowTest, MainQueueWorkRunsInsideQtsEventLoop) {
  std::vector<std::string> ran;
  QElapsedTimer clock;
  clock.start();
  qint64 delayedAt = 0;
  std::thread worker;
  // Queued before the loop starts, so it can run only once exec() is under way.
  dispatch::main().async([&] { ran.push_back("async"); });
  dispatch::main().after(0.05, [&] {
    ran.push_back("after");
    delayedAt = clock.elapsed();
    // The loop then waits with nothing of its own due: only the worker's post can wake it.
    worker = std::thread([&] {
      // The entry is added on the main thread and not on the worker, so `ran` needs no lock.
      dispatch::main().async([&] {
        ran.push_back("from a worker");
        // The exit code 7 tells this way out from the guard's -1: if the worker's post failed to
        // wake the loop, the check of exec() would show -1.
        application().quit(7);
      });
    });
  });

  QTimer guard;
  guard.setSingleShot(true);
  QObject::connect(&guard, &QTimer::timeout, [this] { application().quit(-1); });
  guard.start(2000);
  EXPECT_EQ(application().exec(), 7);
  // The thread exists only if the delayed block ran. A std::thread destroyed while still joinable
  // ends the program, so the join comes before the checks.
  if (worker.joinable()) worker.join();
  EXPECT_EQ(ran, (std::vector<std::string>{"async", "after", "from a worker"}));
  // Five milliseconds less than the 50 asked for, since the timer and the clock read here may
  // round differently.
  EXPECT_GE(delayedAt, 45);
}

TEST_F(WindowTest, SizeAndIdiomFollowTheWindow) {
  display::Window window;
  EXPECT_EQ(window.size(), display::Window::phoneSize);
  EXPECT_EQ(window.rootView()->bounds().size, display::Window::phoneSize);
  EXPECT_FALSE(window.isPadIdiom());
  window.show();
  window.resize({1024, 768});
  // The canvas gets its new size through the window system's events, so the loop has to run before
  // the root view's frame is compared.
  EXPECT_TRUE(runUntil([&] { return window.canvas().size() == QSize(1024, 768); }));
  EXPECT_EQ(window.rootView()->frame(), (Rect{{0, 0}, {1024, 768}}));
  EXPECT_TRUE(window.isPadIdiom());

  auto root = ui::View::make({{5, 5}, {10, 10}});
  // A root view handed in loses its own frame: from 10 by 10 at (5, 5) it becomes the window's
  // full area at the origin.
  display::Window hosting({320, 480}, root);
  EXPECT_EQ(hosting.rootView(), root);
  EXPECT_EQ(root->frame(), (Rect{{0, 0}, {320, 480}}));
}

TEST_F(WindowTest, MinimisingAndRestoringAreReported) {
  display::Window window;
  std::vector<bool> reports;
  window.setMinimisedHandler([&](bool minimised) { reports.push_back(minimised); });
  window.show();
  window.canvas().setWindowState(Qt::WindowMinimized);
  window.canvas().setWindowState(Qt::WindowNoState);
  // No event loop ran between the state changes and this check, so the handler is called directly.
  // Showing the window must not add a report of its own.
  EXPECT_EQ(reports, (std::vector<bool>{true, false}));
  // The screen follows the window: its size decides the idiom.
  window.resize({800, 600});
  EXPECT_EQ(ui::Screen::main().bounds().size, (graphics::Size{800, 600}));
}

// The window's close button and the desktop's quit key, Ctrl+Q, go the same way.
TEST_F(WindowTest, ClosingQuitsUnlessToldOtherwise) {
  struct Way {
    const char* name;
    std::function<void(QWidget&)> close;
  };
  const std::vector<Way> ways = {
      {"close button", [](QWidget& canvas) { canvas.close(); }},
      {"Ctrl+Q",
       [](QWidget& canvas) {
         // With Ctrl held a letter's text is its place in the alphabet as a control character: Q
         // is the 17th, 0x11.
         QKeyEvent quit(QEvent::KeyPress, Qt::Key_Q, Qt::ControlModifier, "\x11");
         QCoreApplication::sendEvent(&canvas, &quit);
       }},
  };
  for (const auto& way : ways) {
    for (const bool quits : {true, false}) {
      SCOPED_TRACE(std::string(way.name) + (quits ? ", quits on close" : ", stays open"));
      display::Window window;
      window.setQuitsOnClose(quits);
      window.show();
      // Waits for exec() to begin, because a quit asked for before the loop runs would not end it.
      // The canvas as context drops the call if the window is gone first.
      QTimer::singleShot(0, &window.canvas(), [&] { way.close(window.canvas()); });
      QTimer guard;
      guard.setSingleShot(true);
      QObject::connect(&guard, &QTimer::timeout, [this] { application().quit(-1); });
      // For a window that does not quit, this guard is the expected end: the loop runs on for 200
      // ms and returns -1. For the others it is a limit they should not reach.
      guard.start(200);
      EXPECT_EQ(application().exec(), quits ? 0 : -1);
      // The window is closed in both settings; only the end of the program depends on
      // quitsOnClose.
      EXPECT_FALSE(window.isVisible());
    }
  }
  // Q alone, or with another modifier, is no quit.
  display::Window window;
  // Events go straight to the canvas here, with no loop running, so it is enough to see that the
  // window stays visible.
  window.show();
  for (const auto modifiers : {Qt::KeyboardModifiers(Qt::NoModifier), Qt::KeyboardModifiers(Qt::AltModifier)}) {
    QKeyEvent key(QEvent::KeyPress, Qt::Key_Q, modifiers, modifiers == Qt::NoModifier ? "q" : "");
    QCoreApplication::sendEvent(&window.canvas(), &key);
    EXPECT_TRUE(window.isVisible());
  }
}

// The left button is one finger: a control sees it as touches.
TEST_F(WindowTest, MouseButtonDrivesAControlAsOneTouch) {
  struct Case {
    const char* name;
    std::function<void(QWidget&)> finish;  // after a press in the middle of the control
    std::vector<std::string> events;
  };
  // The control covers (50, 50) to (150, 100), so (100, 75) is its middle and (200, 300) is in the
  // window but off the control. In the three cancelled cases a release on the control still
  // follows, and it must add no event: the touch is already over.
  const std::vector<Case> cases = {
      {"released inside",
       [](QWidget& canvas) {
         sendMouse(canvas, QEvent::MouseButtonRelease, {100, 75});
       },
       {"down", "up inside"}},
      {"dragged off and released in the window",
       [](QWidget& canvas) {
         sendMouse(canvas, QEvent::MouseMove, {200, 300});
         sendMouse(canvas, QEvent::MouseButtonRelease, {200, 300});
       },
       {"down", "up outside"}},
      // The window system kept the button's release for the window: a release, off the control.
      {"released outside the window",
       [](QWidget& canvas) {
         sendMouse(canvas, QEvent::MouseButtonRelease, {-30, 900});
       },
       {"down", "up outside"}},
      {"dragged out of the window and back, released on the control",
       [](QWidget& canvas) {
         sendMouse(canvas, QEvent::MouseMove, {-30, 900});
         sendMouse(canvas, QEvent::MouseMove, {100, 75});
         sendMouse(canvas, QEvent::MouseButtonRelease, {100, 75});
       },
       {"down", "up inside"}},
      {"the release went elsewhere: the pointer moves with no button",
       [](QWidget& canvas) {
         // A move that reports no button tells the window that the release happened unseen. The
         // touch is cancelled and not ended, since nobody knows where it was let go.
         sendMouse(canvas, QEvent::MouseMove, {500, 75}, Qt::NoButton);
         sendMouse(canvas, QEvent::MouseButtonRelease, {100, 75});
       },
       {"down", "cancel"}},
      {"hidden while pressed",
       [](QWidget& canvas) {
         canvas.hide();
         sendMouse(canvas, QEvent::MouseButtonRelease, {100, 75});
       },
       {"down", "cancel"}},
      {"focus lost while pressed",
       [](QWidget& canvas) {
         QFocusEvent focusOut(QEvent::FocusOut, Qt::ActiveWindowFocusReason);
         QCoreApplication::sendEvent(&canvas, &focusOut);
         sendMouse(canvas, QEvent::MouseButtonRelease, {100, 75});
       },
       {"down", "cancel"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    display::Window window;
    window.show();
    // A direct child of the root view, so the points sent to the canvas can be compared with this
    // frame as they are.
    auto control = std::make_shared<ui::Control>(Rect{{50, 50}, {100, 50}});
    window.rootView()->addSubview(control);
    std::vector<std::string> events;
    control->addTarget(this, ui::ControlEvent::touchDown, [&] { events.push_back("down"); });
    control->addTarget(this, ui::ControlEvent::touchUpInside, [&] { events.push_back("up inside"); });
    control->addTarget(this, ui::ControlEvent::touchUpOutside, [&] { events.push_back("up outside"); });
    control->addTarget(this, ui::ControlEvent::touchCancel, [&] { events.push_back("cancel"); });

    sendMouse(window.canvas(), QEvent::MouseButtonPress, {100, 75});
    EXPECT_TRUE(control->isHighlighted());
    c.finish(window.canvas());
    EXPECT_EQ(events, c.events);
    // Whatever way the press ended, the dispatcher must not keep a finger, or the next press would
    // count as a second one.
    EXPECT_EQ(window.eventDispatcher().activeTouchCount(), 0u);
    EXPECT_FALSE(control->isTracking());
  }
}

// A press says what made it: the mouse (a pointer, which points at a pixel) or a touch screen's
// finger, which Qt hands over as the mouse too.
TEST_F(WindowTest, APressSaysWhetherAPointerOrAFingerMadeIt) {
  class SourceRecorder : public ui::View {
   public:
    using View::View;
    // Reads the source while the touch is being delivered, which is when a view would act on it.
    void touchesBegan(const ui::TouchSet& touches) override { sources.push_back(touches.front()->source); }
    std::vector<ui::TouchSource> sources;
  };
  // A touch screen described by hand. The press made with it is the same left-button event as the
  // mouse's, so the device is the single thing that can tell the two apart.
  const QPointingDevice touchScreen("touch screen", 9001, QInputDevice::DeviceType::TouchScreen,
                                    QPointingDevice::PointerType::Finger, QInputDevice::Capability::Position, 10, 0);
  struct Case {
    const char* name;
    const QPointingDevice* device;
    ui::TouchSource source;
  };
  const std::vector<Case> cases = {
      {"the mouse", QPointingDevice::primaryPointingDevice(), ui::TouchSource::pointer},
      {"a touch screen", &touchScreen, ui::TouchSource::finger},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    display::Window window;
    window.show();
    auto view = std::make_shared<SourceRecorder>(Rect{{50, 50}, {100, 50}});
    window.rootView()->addSubview(view);
    const QPointF at{100, 75};
    // Built here and not by sendMouse, which has no way to name the device.
    QMouseEvent press(QEvent::MouseButtonPress, at, window.canvas().mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier, c.device);
    QCoreApplication::sendEvent(&window.canvas(), &press);
    sendMouse(window.canvas(), QEvent::MouseButtonRelease, at);
    EXPECT_EQ(view->sources, std::vector<ui::TouchSource>{c.source});
  }
  // The source is in force just for the delivery of an event: after a pointer and a finger press
  // the current value is `finger` again.
  EXPECT_EQ(ui::TouchSourceScope::current(), ui::TouchSource::finger) << "the press's source outlived it";
}

// A drag ends where the button is let go, in the window or outside it: a pan recognizer ends
// there. Only a lost focus, a hidden window or a release the window never heard cancel it.
TEST_F(WindowTest, ADragEndsWhereTheButtonIsLetGo) {
  struct Case {
    const char* name;
    std::function<void(QWidget&)> finish;  // after a press at (100, 300) and a move to (300, 300)
    ui::GestureState state;
    double translation;  // along x, when it ended
  };
  // The translation is the last x that counted minus the 100 of the press: 340 gives 240, 455
  // gives 355 and 320 gives 220. The cancelled cases keep the 300 of the earlier move, so 200; in
  // the last one the move to 455 carries no button and is not added.
  const std::vector<Case> cases = {
      {"let go in the window",
       [](QWidget& canvas) {
         sendMouse(canvas, QEvent::MouseButtonRelease, {340, 300});
       },
       ui::GestureState::ended, 240},
      {"let go 80 points right of the window",
       [](QWidget& canvas) {
         sendMouse(canvas, QEvent::MouseMove, {420, 300});
         sendMouse(canvas, QEvent::MouseButtonRelease, {455, 300});
       },
       ui::GestureState::ended, 355},
      {"let go below the window",
       [](QWidget& canvas) {
         sendMouse(canvas, QEvent::MouseButtonRelease, {320, 900});
       },
       ui::GestureState::ended, 220},
      {"the focus lost",
       [](QWidget& canvas) {
         QFocusEvent focusOut(QEvent::FocusOut, Qt::ActiveWindowFocusReason);
         QCoreApplication::sendEvent(&canvas, &focusOut);
       },
       ui::GestureState::cancelled, 200},
      {"a move with no button: the release went elsewhere",
       [](QWidget& canvas) {
         sendMouse(canvas, QEvent::MouseMove, {455, 300}, Qt::NoButton);
       },
       ui::GestureState::cancelled, 200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    display::Window window;
    window.show();
    // Covers the whole window, so the press at (100, 300) lands on the view that has the
    // recognizer.
    auto target = ui::View::make({{0, 0}, window.size()});
    window.rootView()->addSubview(target);
    auto pan = std::make_shared<ui::PanGestureRecognizer>();
    target->addGestureRecognizer(pan);
    std::vector<ui::GestureState> states;
    double translation = 0;
    pan->addTarget(this, [&](ui::GestureRecognizer&) {
      // Both values are noted at each report, so after the gesture they hold what the recognizer
      // said last.
      states.push_back(pan->state());
      translation = pan->translationIn(nullptr).x;
    });

    sendMouse(window.canvas(), QEvent::MouseButtonPress, {100, 300});
    // Moves far enough for the pan to begin before the case decides how it ends.
    sendMouse(window.canvas(), QEvent::MouseMove, {300, 300});
    c.finish(window.canvas());
    ASSERT_FALSE(states.empty());
    EXPECT_EQ(states.back(), c.state);
    EXPECT_EQ(translation, c.translation);
    EXPECT_EQ(window.eventDispatcher().activeTouchCount(), 0u);
  }
}

TEST_F(WindowTest, AClickIsATapForGestureRecognizers) {
  display::Window window;
  window.show();
  auto target = ui::View::make({{0, 200}, {375, 100}});
  window.rootView()->addSubview(target);
  auto tap = std::make_shared<ui::TapGestureRecognizer>();
  target->addGestureRecognizer(tap);
  std::vector<Point> taps;
  tap->addTarget(this, [&](ui::GestureRecognizer& recognizer) { taps.push_back(recognizer.locationIn(target.get())); });

  sendMouse(window.canvas(), QEvent::MouseButtonPress, {30, 240});
  // One point away from the press in both directions: such a small slip of the hand still has to
  // be a tap.
  sendMouse(window.canvas(), QEvent::MouseButtonRelease, {31, 241});
  // Waits for the tap in the event loop, since the recognizer need not report it within the
  // release itself.
  ASSERT_TRUE(runUntil([&] { return !taps.empty(); }));
  // The release at (31, 241) is (31, 41) in the target, which starts 200 points down.
  EXPECT_EQ(taps, (std::vector<Point>{{31, 41}}));
  EXPECT_EQ(tap->state(), ui::GestureState::possible);  // reset for the next tap
}

// A plain view hands the wheel on to its superview, as it does on the phone.
class ScrollRecorder : public ui::View {
 public:
  using View::View;
  // Does not call the base class, so the wheel stops here and its position and distance are kept
  // in this view's own coordinates.
  void scrollWheel(Point location, Point delta) override {
    locations.push_back(location);
    deltas.push_back(delta);
  }
  std::vector<Point> locations;
  std::vector<Point> deltas;
};

TEST_F(WindowTest, WheelScrollsTheViewUnderThePointer) {
  struct Case {
    const char* name;
    QPoint pixelDelta;
    QPoint angleDelta;
    Point delta;
  };
  // The sign is turned round: 30 pixels down become -30. A notch is 120 in Qt's angle units and
  // scrolls 40 points, so -120 gives 40, and a sideways 120 gives -40 along x.
  const std::vector<Case> cases = {
      {"touchpad pixels, content down", {0, 30}, {0, 90}, {0, -30}},
      {"wheel notch towards the user, content up", {}, {0, -120}, {0, 40}},
      {"sideways notch", {}, {120, 0}, {-40, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    display::Window window;
    auto recorder = std::make_shared<ScrollRecorder>(Rect{{0, 100}, {375, 200}});
    // This child lies under the pointer, so the event reaches the recorder only if the child
    // passes it up.
    recorder->addSubview(ui::View::make({{10, 10}, {100, 100}}));
    window.rootView()->addSubview(recorder);
    window.show();
    QWheelEvent event({20, 150}, window.canvas().mapToGlobal(QPointF(20, 150)), c.pixelDelta, c.angleDelta,
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(&window.canvas(), &event);
    // The pointer at (20, 150) in the window is (20, 50) in the recorder, whose frame starts at y
    // = 100. The child's coordinates would have been (10, 40).
    EXPECT_EQ(recorder->locations, (std::vector<Point>{{20, 50}}));
    EXPECT_EQ(recorder->deltas, (std::vector<Point>{c.delta}));
  }
}

// The angle is in Qt's units of an eighth of a degree, 120 for an ordinary notch. Passing no
// modifier turns this into a plain wheel event at the same place.
void sendCtrlWheel(QWidget& widget, QPointF at, int angle, Qt::KeyboardModifiers modifiers = Qt::ControlModifier) {
  QWheelEvent event(at, widget.mapToGlobal(at), {}, {0, angle}, Qt::NoButton, modifiers, Qt::NoScrollPhase, false);
  QCoreApplication::sendEvent(&widget, &event);
}

// What `value` means depends on the type: for a zoom it is the change in scale, for a rotation the
// angle in degrees. Both are steps since the previous event and not totals.
void sendNativeGesture(QWidget& widget, Qt::NativeGestureType type, QPointF at, double value = 0) {
  QNativeGestureEvent event(type, QPointingDevice::primaryPointingDevice(), 2, at, at, widget.mapToGlobal(at), value,
                            {});
  QCoreApplication::sendEvent(&widget, &event);
}

void releaseCtrl(QWidget& widget) {
  // The modifiers are those left after the release, so Ctrl itself is no longer among them.
  QKeyEvent event(QEvent::KeyRelease, Qt::Key_Control, Qt::NoModifier);
  QCoreApplication::sendEvent(&widget, &event);
}

// Ctrl+wheel and a touchpad's pinch and rotate reach a view's own pinch and rotation recognizers
// as two fingers, which lift when the gesture is over.
TEST_F(WindowTest, CtrlWheelAndTouchpadGesturesPinchAndRotate) {
  // The ways in which the two made-up fingers can lift: time without input, the touchpad's own end
  // event, Ctrl let go, or a wheel turned without Ctrl.
  enum class Ending { quiet, touchpadEnd, ctrlReleased, plainWheel };
  struct Case {
    const char* name;
    std::function<void(QWidget&)> input;
    Ending ending;
    double scale;     // the pinch recognizer's last scale; 0: it never began
    double rotation;  // the rotation recognizer's last rotation; 0: it never began
  };
  const QPointF at{120, 300};
  const double degree = std::numbers::pi / 180;
  // A notch multiplies the scale by 1.1, so two give 1.21, and -240 followed by -60 is two and a
  // half notches back, about 0.79. Touchpad zooms multiply as well: 0.5 and then -0.2 give 1.5 *
  // 0.8 = 1.2. Rotations add up: 30 + 20 - 5 = 45 degrees, which the recognizer reports in
  // radians.
  const std::vector<Case> cases = {
      {"Ctrl+wheel away from the user zooms in, notch by notch",
       [&](QWidget& canvas) {
         sendCtrlWheel(canvas, at, 120);
         sendCtrlWheel(canvas, at, 120);
       },
       Ending::quiet, 1.1 * 1.1, 0},
      {"Ctrl+wheel towards the user zooms out; half notches count",
       [&](QWidget& canvas) {
         sendCtrlWheel(canvas, at, -240);
         sendCtrlWheel(canvas, at, -60);
       },
       Ending::ctrlReleased, std::pow(1.1, -2.5), 0},
      {"a plain wheel after Ctrl+wheel lifts the fingers", [&](QWidget& canvas) { sendCtrlWheel(canvas, at, 360); },
       Ending::plainWheel, std::pow(1.1, 3), 0},
      {"touchpad pinch",
       [&](QWidget& canvas) {
         sendNativeGesture(canvas, Qt::BeginNativeGesture, at);
         sendNativeGesture(canvas, Qt::ZoomNativeGesture, at, 0.5);
         sendNativeGesture(canvas, Qt::ZoomNativeGesture, at, -0.2);
       },
       Ending::touchpadEnd, 1.5 * 0.8, 0},
      {"touchpad rotation, clockwise then back a little",
       [&](QWidget& canvas) {
         sendNativeGesture(canvas, Qt::BeginNativeGesture, at);
         sendNativeGesture(canvas, Qt::RotateNativeGesture, at, 30);
         sendNativeGesture(canvas, Qt::RotateNativeGesture, at, 20);
         sendNativeGesture(canvas, Qt::RotateNativeGesture, at, -5);
       },
       Ending::touchpadEnd, 0, 45 * degree},
      {"touchpad pinch and rotation together, ended by the quiet time",
       [&](QWidget& canvas) {
         sendNativeGesture(canvas, Qt::ZoomNativeGesture, at, -0.5);
         sendNativeGesture(canvas, Qt::RotateNativeGesture, at, -90);
         sendNativeGesture(canvas, Qt::ZoomNativeGesture, at, 0.2);
       },
       Ending::quiet, 0.5 * 1.2, -90 * degree},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The quiet time is measured on the main queue's clock, so the test decides exactly when it is
    // over.
    dispatch::main().useVirtualClock();
    display::Window window;
    window.show();
    // Narrower than two fingers' usual spread: both must still land on it.
    auto target = ui::View::make({{80, 100}, {60, 400}});
    window.rootView()->addSubview(target);
    auto pinch = std::make_shared<ui::PinchGestureRecognizer>();
    auto rotation = std::make_shared<ui::RotationGestureRecognizer>();
    // Lets the pinch run beside the rotation, which the case that mixes both needs: otherwise one
    // recognizer could shut the other out.
    pinch->setSimultaneousRecognition([](const ui::GestureRecognizer&) { return true; });
    target->addGestureRecognizer(pinch);
    target->addGestureRecognizer(rotation);
    std::vector<ui::GestureState> pinchStates;
    std::vector<ui::GestureState> rotationStates;
    // Zero is no scale a pinch can report here, so it can stand for a recognizer that never called
    // its target.
    double scale = 0;
    double turned = 0;
    Point centre;
    pinch->addTarget(this, [&](ui::GestureRecognizer& recognizer) {
      pinchStates.push_back(recognizer.state());
      scale = pinch->scale();
      // The pointer at (120, 300) in the window is (40, 200) in the target, which starts at (80,
      // 100). That is the point checked below.
      centre = recognizer.locationIn(target.get());
    });
    rotation->addTarget(this, [&](ui::GestureRecognizer& recognizer) {
      rotationStates.push_back(recognizer.state());
      turned = rotation->rotation();
    });

    c.input(window.canvas());
    // The fingers stay down after the last input, because the window cannot know yet whether more
    // will follow.
    EXPECT_EQ(window.eventDispatcher().activeTouchCount(), 2u);
    // Half the quiet time must change nothing. The `quiet` ending then adds a full one, which
    // takes the pause past the limit.
    dispatch::main().advance(display::Window::pinchQuietTime / 2);
    EXPECT_EQ(window.eventDispatcher().activeTouchCount(), 2u) << "lifted before the quiet time";
    switch (c.ending) {
      case Ending::quiet:
        dispatch::main().advance(display::Window::pinchQuietTime);
        break;
      case Ending::touchpadEnd:
        sendNativeGesture(window.canvas(), Qt::EndNativeGesture, at);
        break;
      case Ending::ctrlReleased:
        releaseCtrl(window.canvas());
        break;
      case Ending::plainWheel:
        sendCtrlWheel(window.canvas(), at, 120, Qt::NoModifier);
        break;
    }
    // Each of the endings has to lift both fingers at once, with no further time passing after it.
    EXPECT_EQ(window.eventDispatcher().activeTouchCount(), 0u);

    // The tolerance only covers the rounding of floating-point products and angles.
    EXPECT_NEAR(scale, c.scale, 1e-9);
    EXPECT_NEAR(turned, c.rotation, 1e-9);
    if (c.scale != 0) {
      ASSERT_FALSE(pinchStates.empty());
      EXPECT_EQ(pinchStates.front(), ui::GestureState::began);
      EXPECT_EQ(pinchStates.back(), ui::GestureState::ended);
      // The fingers turn about the pointer.
      EXPECT_NEAR(centre.x, 40, 1e-9);
      EXPECT_NEAR(centre.y, 200, 1e-9);
    } else {
      // A pure rotation must not leave even a failed or cancelled pinch behind: the target is not
      // called at all.
      EXPECT_TRUE(pinchStates.empty());
    }
    if (c.rotation != 0) {
      ASSERT_FALSE(rotationStates.empty());
      EXPECT_EQ(rotationStates.front(), ui::GestureState::began);
      EXPECT_EQ(rotationStates.back(), ui::GestureState::ended);
    } else {
      EXPECT_TRUE(rotationStates.empty());
    }
  }
  dispatch::main().useRealClock();
}

// A new gesture starts from scale 1; a plain wheel still scrolls, and the mouse's finger keeps
// the window from making up others.
TEST_F(WindowTest, ZoomGesturesLeaveScrollingAndTheMouseAlone) {
  dispatch::main().useVirtualClock();
  display::Window window;
  window.show();
  auto recorder = std::make_shared<ScrollRecorder>(Rect{{0, 100}, {375, 400}});
  window.rootView()->addSubview(recorder);
  auto pinch = std::make_shared<ui::PinchGestureRecognizer>();
  recorder->addGestureRecognizer(pinch);
  std::vector<double> endScales;
  pinch->addTarget(this, [&](ui::GestureRecognizer& recognizer) {
    // Keeps the scale of gestures that ended properly; a cancelled one adds nothing, and the
    // checks further down depend on that.
    if (recognizer.state() == ui::GestureState::ended) endScales.push_back(pinch->scale());
  });

  // Each round is one notch followed by the whole quiet time, so the first gesture is over before
  // the second starts. Had the scale carried on, the second value would be 1.21.
  for (int round = 0; round < 2; ++round) {
    sendCtrlWheel(window.canvas(), {200, 300}, 120);
    dispatch::main().advance(display::Window::pinchQuietTime);
  }
  ASSERT_EQ(endScales.size(), 2u);
  EXPECT_NEAR(endScales[0], 1.1, 1e-9);
  EXPECT_NEAR(endScales[1], 1.1, 1e-9);
  EXPECT_TRUE(recorder->deltas.empty()) << "Ctrl+wheel also scrolled";

  // The same wheel without Ctrl scrolls by 40 points and puts no finger down.
  sendCtrlWheel(window.canvas(), {200, 300}, -120, Qt::NoModifier);
  EXPECT_EQ(recorder->deltas, (std::vector<Point>{{0, 40}}));
  EXPECT_EQ(window.eventDispatcher().activeTouchCount(), 0u);

  sendMouse(window.canvas(), QEvent::MouseButtonPress, {200, 300});
  sendCtrlWheel(window.canvas(), {200, 300}, 120);
  sendNativeGesture(window.canvas(), Qt::ZoomNativeGesture, {200, 300}, 0.5);
  // The one touch is the mouse's. While it is down neither the wheel nor the touchpad may add
  // fingers, or a drag would turn into a pinch.
  EXPECT_EQ(window.eventDispatcher().activeTouchCount(), 1u);
  sendMouse(window.canvas(), QEvent::MouseButtonRelease, {200, 300});
  // Still the two from the rounds above, so the blocked input did not leave a gesture to end with
  // the release.
  EXPECT_EQ(endScales.size(), 2u);

  // Losing the focus mid-gesture cancels the fingers.
  sendCtrlWheel(window.canvas(), {200, 300}, 120);
  QFocusEvent focusOut(QEvent::FocusOut, Qt::ActiveWindowFocusReason);
  QCoreApplication::sendEvent(&window.canvas(), &focusOut);
  EXPECT_EQ(window.eventDispatcher().activeTouchCount(), 0u);
  // The recognizer is ready for a new gesture, and `endScales` has not grown, so this one was
  // cancelled and not ended.
  EXPECT_EQ(pinch->state(), ui::GestureState::possible);
  EXPECT_EQ(endScales.size(), 2u);
  dispatch::main().useRealClock();
}

// Both a view that can become first responder and a text input, which is what the window needs to
// send it keys. Each editing call becomes one string, so a test sees which method was called, with
// what arguments and how often.
class TextRecorder : public ui::View, public ui::TextInput {
 public:
  using View::View;
  // Without this the view could not take the focus and the keys would have nowhere to go.
  bool canBecomeFirstResponder() const override { return true; }
  void insertText(const std::string& text) override { calls.push_back("insert " + text); }
  void deleteBackward() override { calls.push_back("delete"); }
  void deleteForward() override { calls.push_back("delete forward"); }
  void returnKey() override { calls.push_back("return"); }
  // The sign gives the direction, -1 for one character to the left, and `selecting` is true when
  // Shift extends the selection.
  void moveCursor(int characters, bool selecting) override {
    calls.push_back((selecting ? "select " : "move ") + std::to_string(characters));
  }
  void moveToLineEdge(bool end, bool selecting) override {
    calls.push_back(std::string(selecting ? "select to " : "move to ") + (end ? "end" : "start"));
  }
  void moveLines(int lines, bool selecting) override {
    calls.push_back((selecting ? "select lines " : "move lines ") + std::to_string(lines));
  }
  void selectAll() override { calls.push_back("select all"); }
  void copy() override { calls.push_back("copy"); }
  void cut() override { calls.push_back("cut"); }
  void paste() override { calls.push_back("paste"); }
  void undo() override { calls.push_back("undo"); }
  void redo() override { calls.push_back("redo"); }
  std::vector<std::string> calls;
};

TEST_F(WindowTest, KeysGoToTheFirstResponderAsTextInput) {
  struct Case {
    const char* name;
    int key;
    QString text;
    std::string call;  // empty: the key is not used
    Qt::KeyboardModifiers modifiers = Qt::NoModifier;
  };
  // "insert  " ends in two blanks, one from the recorder and one that was typed. The thumbs-up
  // emoji takes two UTF-16 units, so text must not be cut unit by unit; 0xD83D alone is a first
  // half without its second and is no text. Ctrl decides by the key and not by the text, so A with
  // the text "a" still selects all.
  const std::vector<Case> cases = {
      {"letter", Qt::Key_A, "a", "insert a"},
      {"capital", Qt::Key_A, "A", "insert A", Qt::ShiftModifier},
      {"non-ASCII text", Qt::Key_Eacute, QString::fromUtf8("é"), "insert é"},
      {"space", Qt::Key_Space, " ", "insert  "},
      {"an emoji beyond the basic plane", Qt::Key_unknown, QString::fromUtf8("\U0001F44D"), "insert \U0001F44D"},
      {"an emoji with its skin tone", Qt::Key_unknown, QString::fromUtf8("\U0001F44D\U0001F3FD"),
       "insert \U0001F44D\U0001F3FD"},
      {"half of an emoji alone", Qt::Key_unknown, QString(QChar(char16_t(0xD83D))), ""},
      {"backspace", Qt::Key_Backspace, "\b", "delete"},
      {"delete", Qt::Key_Delete, "\x7f", "delete forward"},
      {"return", Qt::Key_Return, "\r", "return"},
      {"keypad enter", Qt::Key_Enter, "\r", "return"},
      {"left arrow", Qt::Key_Left, "", "move -1"},
      {"right arrow", Qt::Key_Right, "", "move 1"},
      {"Shift+Left", Qt::Key_Left, "", "select -1", Qt::ShiftModifier},
      {"Shift+Right", Qt::Key_Right, "", "select 1", Qt::ShiftModifier},
      {"Home", Qt::Key_Home, "", "move to start"},
      {"End", Qt::Key_End, "", "move to end"},
      {"Shift+Home", Qt::Key_Home, "", "select to start", Qt::ShiftModifier},
      {"Shift+End", Qt::Key_End, "", "select to end", Qt::ShiftModifier},
      {"up arrow", Qt::Key_Up, "", "move lines -1"},
      {"Shift+Down", Qt::Key_Down, "", "select lines 1", Qt::ShiftModifier},
      {"Ctrl+A", Qt::Key_A, "\x01", "select all", Qt::ControlModifier},
      {"Ctrl+C", Qt::Key_C, "\x03", "copy", Qt::ControlModifier},
      {"Ctrl+X", Qt::Key_X, "\x18", "cut", Qt::ControlModifier},
      {"Ctrl+V", Qt::Key_V, "\x16", "paste", Qt::ControlModifier},
      {"Ctrl+Z", Qt::Key_Z, "\x1a", "undo", Qt::ControlModifier},
      {"Ctrl+Shift+Z", Qt::Key_Z, "\x1a", "redo", Qt::ControlModifier | Qt::ShiftModifier},
      {"Ctrl+Y", Qt::Key_Y, "\x19", "redo", Qt::ControlModifier},
      // Some keyboard set-ups hand a shortcut its letter as text: it is still no text.
      {"Ctrl with a letter's text", Qt::Key_A, "a", "select all", Qt::ControlModifier},
      {"another Ctrl key", Qt::Key_B, "b", "", Qt::ControlModifier},
      {"control character", Qt::Key_C, "\x03", ""},
  };
  display::Window window;
  window.show();
  auto field = std::make_shared<TextRecorder>(Rect{{0, 0}, {200, 40}});
  window.rootView()->addSubview(field);

  // With no first responder the key is neither used nor accepted, so it stays free for others.
  EXPECT_FALSE(sendKey(window.canvas(), Qt::Key_A, "a"));
  EXPECT_TRUE(field->calls.empty()) << "typed without a first responder";

  ASSERT_TRUE(field->becomeFirstResponder());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    field->calls.clear();
    // The window accepts exactly those keys that led to a call; an empty expected call means the
    // event must come back unaccepted.
    EXPECT_EQ(sendKey(window.canvas(), c.key, c.text, c.modifiers), !c.call.empty());
    // Compares the whole list, so a key that caused two calls would fail too.
    EXPECT_EQ(field->calls, c.call.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.call});
  }
  field->resignFirstResponder();
}

TEST_F(WindowTest, TabEscapeClipboardAndInputMethodReachTheTextFields) {
  display::Window window;
  window.show();
  auto name = ui::TextField::make({{0, 0}, {200, 40}});
  auto message = ui::TextView::make({{0, 50}, {200, 100}});
  window.rootView()->addSubview(name);
  window.rootView()->addSubview(message);
  ASSERT_TRUE(name->becomeFirstResponder());

  EXPECT_TRUE(sendKey(window.canvas(), Qt::Key_Tab, "\t"));
  EXPECT_TRUE(message->isFirstResponder());
  // Shift+Tab arrives from Qt as a key of its own, Key_Backtab, and not as Key_Tab with a
  // modifier.
  QKeyEvent backtab(QEvent::KeyPress, Qt::Key_Backtab, Qt::ShiftModifier, "");
  QCoreApplication::sendEvent(&window.canvas(), &backtab);
  EXPECT_TRUE(name->isFirstResponder());

  // The desktop's clipboard, both ways.
  QGuiApplication::clipboard()->setText(QString::fromUtf8("Grüße"));
  // The text went to the system clipboard through Qt, so the paste shows that the field reads that
  // and not a store of its own.
  QKeyEvent paste(QEvent::KeyPress, Qt::Key_V, Qt::ControlModifier, "\x16");
  QCoreApplication::sendEvent(&window.canvas(), &paste);
  EXPECT_EQ(name->text(), "Grüße");
  name->setText("copied");
  // Copying needs a selection, and setText does not promise one, so everything is selected first.
  EXPECT_TRUE(sendKey(window.canvas(), Qt::Key_A, "\x01", Qt::ControlModifier));
  QKeyEvent copy(QEvent::KeyPress, Qt::Key_C, Qt::ControlModifier, "\x03");
  QCoreApplication::sendEvent(&window.canvas(), &copy);
  EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), "copied");
  // Moves the cursor to the end and drops the selection; otherwise the composition that follows
  // could replace "copied".
  EXPECT_TRUE(sendKey(window.canvas(), Qt::Key_End, ""));

  // A composition shows as marked text until the input method commits it.
  EXPECT_TRUE(window.canvas().inputMethodQuery(Qt::ImEnabled).toBool());
  // An event with preedit text and no commit string, which is how an input method shows a word
  // still being typed.
  QInputMethodEvent composing(QString::fromUtf8("ni"), {});
  QCoreApplication::sendEvent(&window.canvas(), &composing);
  EXPECT_EQ(name->markedText(), "ni");
  // The marked text is kept apart: the field's own text must not contain it yet.
  EXPECT_EQ(name->text(), "copied");
  // This event has no preedit text, so it clears the marked text while its commit string goes in
  // at the cursor.
  QInputMethodEvent committed;
  committed.setCommitString(QString::fromUtf8("你"));
  QCoreApplication::sendEvent(&window.canvas(), &committed);
  EXPECT_EQ(name->markedText(), "");
  EXPECT_EQ(name->text(), "copied你");

  EXPECT_TRUE(sendKey(window.canvas(), Qt::Key_Escape, "\x1b"));
  // Escape ends the editing and leaves no first responder, after which the canvas also tells the
  // input method that it takes no text.
  EXPECT_EQ(ui::View::firstResponder(), nullptr);
  EXPECT_FALSE(window.canvas().inputMethodQuery(Qt::ImEnabled).toBool());
  EXPECT_FALSE(sendKey(window.canvas(), Qt::Key_Escape, "\x1b")) << "no one edits: the desktop keeps the key";
}

TEST_F(WindowTest, VolumeKeysReachTheirCapture) {
  display::Window window;
  window.show();
  std::vector<bool> presses;
  // The callback gets true for volume up and false for down. The token is needed to end the
  // capture, and the callback refers to a local, so that has to happen before the test returns.
  const int token = ui::HardwareKeys::captureVolumeKeys([&](bool up) { presses.push_back(up); });
  EXPECT_TRUE(sendKey(window.canvas(), Qt::Key_VolumeUp, ""));
  EXPECT_TRUE(sendKey(window.canvas(), Qt::Key_VolumeDown, ""));
  ui::HardwareKeys::releaseVolumeKeys(token);
  // Once released, the key is no longer accepted, and the list checked next must not have grown.
  EXPECT_FALSE(sendKey(window.canvas(), Qt::Key_VolumeUp, "")) << "an uncaptured press belongs to the desktop";
  EXPECT_EQ(presses, (std::vector<bool>{true, false}));
}

TEST_F(WindowTest, MediaKeysBecomeRemoteControlEvents) {
  display::Window window;
  window.show();
  auto& app = ui::Application::shared();
  std::vector<ui::EventSubtype> got;
  // The receiver is added to the shared application and writes to a local, so it is removed again
  // at the end of the test.
  const auto receiver = app.addRemoteControlReceiver([&got](const ui::RemoteControlEvent& event) {
    EXPECT_EQ(event.type, ui::EventType::remoteControl);
    got.push_back(event.subtype);
  });
  // Having a receiver is not enough: until beginReceivingRemoteControlEvents() is called the key
  // is left alone.
  EXPECT_FALSE(sendKey(window.canvas(), Qt::Key_MediaPlay, "")) << "not receiving: the desktop keeps the key";
  app.beginReceivingRemoteControlEvents();
  struct Case {
    const char* name;
    int key;
    ui::EventSubtype subtype;
  };
  // Play and play/pause give the same toggle event, while pause and stop keep their own meaning.
  const Case cases[] = {
      {"play (the usual play/pause key)", Qt::Key_MediaPlay, ui::EventSubtype::remoteControlTogglePlayPause},
      {"play/pause", Qt::Key_MediaTogglePlayPause, ui::EventSubtype::remoteControlTogglePlayPause},
      {"pause", Qt::Key_MediaPause, ui::EventSubtype::remoteControlPause},
      {"stop", Qt::Key_MediaStop, ui::EventSubtype::remoteControlStop},
      {"next", Qt::Key_MediaNext, ui::EventSubtype::remoteControlNextTrack},
      {"previous", Qt::Key_MediaPrevious, ui::EventSubtype::remoteControlPreviousTrack},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    got.clear();
    EXPECT_TRUE(sendKey(window.canvas(), c.key, ""));
    EXPECT_EQ(got, std::vector<ui::EventSubtype>{c.subtype});
  }
  got.clear();
  // A media key with no matching event is not accepted, even while the application receives the
  // others.
  EXPECT_FALSE(sendKey(window.canvas(), Qt::Key_MediaRecord, ""));
  EXPECT_TRUE(got.empty());
  app.endReceivingRemoteControlEvents();
  app.removeRemoteControlReceiver(receiver);
}

TEST_F(WindowTest, PaintsItsTreeOnScreenAndIntoImages) {
  display::Window window({100, 80});
  window.rootView()->setBackgroundColor(kRed);
  auto square = ui::View::make({{10, 10}, {50, 50}});
  square->setBackgroundColor(kBlue);
  window.rootView()->addSubview(square);
  window.show();

  // The blue square covers 10 to 60 in both directions, so the points at 5 and 70 show the root
  // around it and the one at 30 shows the square.
  const QImage onScreen = window.canvas().grab().toImage();
  EXPECT_EQ(pixel(onScreen, 5, 5), QColor(Qt::red));
  EXPECT_EQ(pixel(onScreen, 30, 30), QColor(Qt::blue));
  EXPECT_EQ(pixel(onScreen, 70, 70), QColor(Qt::red));

  const QImage image = window.renderToImage();
  // The image is in pixels and the views in points, so sizes and sample positions are multiplied
  // by the window's scale: at a scale of 2 the point 30 is pixel 60.
  const double scale = window.scale();
  EXPECT_EQ(image.size(), QSize(qRound(100 * scale), qRound(80 * scale)));
  EXPECT_EQ(pixel(image, qRound(30 * scale), qRound(30 * scale)), QColor(Qt::blue));

  testsupport::TempDir folder;
  ASSERT_TRUE(window.grabPng(folder / "window.png"));
  const QImage png(QString::fromStdString((folder / "window.png").string()));
  ASSERT_FALSE(png.isNull());
  EXPECT_EQ(pixel(png, qRound(5 * scale), qRound(5 * scale)), QColor(Qt::red));
  // The folder does not exist, and the call has to report that by returning false.
  EXPECT_FALSE(window.grabPng(folder / "missing" / "window.png"));
}

// A picture of four coloured quarters, so that one drawn at the wrong place or size shows.
graphics::Image quarters(int side) {
  // Four bytes for each pixel, row after row without a gap, which is why the row length passed to
  // fromRGBA is side * 4.
  std::vector<uint8_t> pixels(static_cast<size_t>(side * side * 4));
  for (int y = 0; y < side; ++y) {
    for (int x = 0; x < side; ++x) {
      uint8_t* p = &pixels[static_cast<size_t>((y * side + x) * 4)];
      const bool right = x >= side / 2;
      const bool bottom = y >= side / 2;
      // The two flags give blue at the top left, red at the top right, green at the bottom left
      // and a light pink at the bottom right. A picture that is mirrored, shifted or stretched
      // therefore changes colour at a fixed point.
      p[0] = right ? 255 : 0;
      p[1] = bottom ? 200 : 0;
      p[2] = right == bottom ? 255 : 0;
      p[3] = 255;
    }
  }
  return *graphics::Image::fromRGBA(side, side, pixels, side * 4);
}

// On a dense screen the window paints through a painter that carries the screen's pixel ratio
// apart from its world transform: pictures, text and controls must land where the render at
// that scale puts them (as it does for the screenshots), never at twice their place.
TEST_F(WindowTest, PaintsAtEveryPixelRatioAsTheRenderAtThatScale) {
  display::Window window({200, 120});
  const auto& root = window.rootView();
  root->setBackgroundColor(kWhite);
  auto logo = std::make_shared<ui::ImageView>(quarters(64));
  // A square picture in a frame of 90 by 40 has to shrink to 40 by 40, so the comparison covers
  // scaling as well as placing.
  logo->setFrame({{10, 10}, {90, 40}});
  logo->setContentMode(ui::ContentMode::scaleAspectFit);
  root->addSubview(logo);
  auto label = ui::Label::make({{10, 60}, {120, 30}});
  label->setText("Ag Films");
  label->setTextColor(graphics::Color{0, 0, 0, 1});
  root->addSubview(label);
  // A button with a picture near the right edge, as the profile button is.
  auto button = ui::Button::make(ui::ButtonType::custom, {{150, 10}, {40, 40}});
  button->setImage(quarters(20), ui::ControlState::normal);
  root->addSubview(button);
  window.show();
  root->layoutIfNeeded();

  for (double ratio : {1.0, 1.25, 1.5, 2.0}) {
    SCOPED_TRACE(ratio);
    // The reference comes from the renderer at a scale equal to the ratio, and gives the painted
    // image its size.
    const QImage expected = display::Renderer().render(*root, window.size(), ratio);
    QImage painted(expected.size(), QImage::Format_ARGB32_Premultiplied);
    // With the ratio set on the image, the painter Qt opens on it works in points, as it does on a
    // dense screen.
    painted.setDevicePixelRatio(ratio);
    // The image starts transparent, so a place the window failed to paint differs in alpha from
    // the opaque reference.
    painted.fill(Qt::transparent);
    window.canvas().render(&painted);
    painted.setDevicePixelRatio(1);
    // Counts pixels and not channels: the inner loop stops at the first channel that is more than
    // 16 apart. At ratio 1 the limit is 200 + 120 = 320 pixels out of 24000.
    int differing = 0;
    for (int y = 0; y < expected.height(); ++y) {
      for (int x = 0; x < expected.width(); ++x) {
        const Rgba want = displaytest::pixel(expected, x, y);
        const Rgba got = displaytest::pixel(painted, x, y);
        for (size_t i = 0; i < 4; ++i) {
          if (std::abs(want[i] - got[i]) > 16) {
            ++differing;
            break;
          }
        }
      }
    }
    // Edges may round a pixel apart; a misplaced picture differs by thousands.
    EXPECT_LE(differing, expected.width() + expected.height()) << "of " << expected.width() * expected.height();
    // The button's picture where it belongs, centred in the button: its top-left quarter blue,
    // its top-right red.
    const int y = static_cast<int>(std::lround(25 * ratio));
    // The button's centre is (170, 30) and its picture measures 20, so it covers 160 to 180 across
    // and 20 to 40 down. The points (165, 25) and (175, 25) are the middles of its two upper
    // quarters; at ratio 1.25 the first becomes pixel (206, 31).
    EXPECT_TRUE(pixelNear(painted, static_cast<int>(std::lround(165 * ratio)), y, {0, 0, 255, 255}, 24));
    EXPECT_TRUE(pixelNear(painted, static_cast<int>(std::lround(175 * ratio)), y, {255, 0, 0, 255}, 24));
  }
}

// Counts how often the window paints it.
class CountedView : public ui::View {
 public:
  using View::View;
  // The type the drawer is registered under. Without a type of its own the view would not be
  // matched with the counting drawer.
  std::type_index contentType() const override { return typeid(CountedView); }
};

// Counts paints by registering a drawer for CountedView. With one such view over the whole window,
// a paint of the window adds one to the count.
class RepaintTest : public WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    display::Renderer::registerDrawer(typeid(CountedView),
                                      [this](ui::View&, QPainter&, display::TextShapes&) { ++paints_; });
  }
  void TearDown() override {
    // The registration outlives the fixture, and the drawer holds `this`. Putting an empty drawer
    // in its place keeps a later paint from writing to a fixture that is gone.
    display::Renderer::registerDrawer(typeid(CountedView), {});
    WindowTest::TearDown();
  }
  int paints_ = 0;
};

TEST_F(RepaintTest, RepaintsOnlyWhenAViewChanged) {
  display::Window window({100, 80});
  auto view = std::make_shared<CountedView>(Rect{{0, 0}, {100, 80}});
  view->setBackgroundColor(kRed);
  window.rootView()->addSubview(view);
  window.show();
  // Waits until the first paint has happened and the view has no change waiting; paints still due
  // from showing the window would spoil the count.
  ASSERT_TRUE(runUntil([&] { return paints_ > 0 && !view->needsDisplay(); }));

  int before = paints_;
  bool ran = false;
  // Work on the queue that changes no view. It makes the window look at its tree, and that alone
  // must not lead to a paint.
  dispatch::main().async([&] { ran = true; });
  ASSERT_TRUE(runUntil([&] { return ran; }));
  // A paint would arrive as a posted event, so those are handled before the count is compared.
  processPostedEvents();
  EXPECT_EQ(paints_, before) << "repainted with nothing changed";

  dispatch::main().async([&] { view->setBackgroundColor(kGreen); });
  ASSERT_TRUE(runUntil([&] { return paints_ > before; }));
  EXPECT_FALSE(view->needsDisplay());
  // Reads what is on the screen. Grabbing the canvas would paint it anew and so hide a missing
  // repaint.
  const QImage shown = window.canvas().screen()->grabWindow(window.canvas().winId()).toImage();
  ASSERT_FALSE(shown.isNull());
  EXPECT_EQ(pixel(shown, 50, 40), QColor(Qt::green));

  // A view that disappears changes the picture once.
  auto hidden = ui::View::make({{0, 0}, {10, 10}});
  dispatch::main().async([&] { window.rootView()->addSubview(hidden); });
  // The view has to be on screen first, or hiding it would change nothing.
  ASSERT_TRUE(runUntil([&] { return !hidden->needsDisplay(); }));
  before = paints_;
  // A hidden view is no longer painted, so its own wish to be drawn might never be cleared. The
  // second part of this check makes sure that does not cause endless paints.
  dispatch::main().async([&] { hidden->setHidden(true); });
  ASSERT_TRUE(runUntil([&] { return paints_ > before; }));
  before = paints_;
  ran = false;
  dispatch::main().async([&] { ran = true; });
  ASSERT_TRUE(runUntil([&] { return ran; }));
  processPostedEvents();
  EXPECT_EQ(paints_, before) << "a hidden view kept asking for paints";
}

TEST_F(RepaintTest, KeepsRepaintingWhileAnimationsRun) {
  display::Window window({100, 80});
  auto view = std::make_shared<CountedView>(Rect{{0, 0}, {100, 80}});
  window.rootView()->addSubview(view);
  window.show();
  ASSERT_TRUE(runUntil([&] { return paints_ > 0; }));

  // Counted from here, so that the paints for showing the window are not taken for frames.
  const int before = paints_;
  bool finished = false;
  dispatch::main().async([&] {
    ui::View::animate(
        0.2, [&] { view->setAlpha(0.5); }, [&](bool) { finished = true; });
  });
  ASSERT_TRUE(runUntil([&] { return finished; }));
  // Far fewer than a usual screen would show in that time, which leaves room for a slow machine,
  // yet more than a paint at the start and one at the end.
  EXPECT_GE(paints_ - before, 4) << "an animation of 0.2 s at the screen's refresh rate";
  // Lets the last frame be painted before the count is taken; the 50 ms that follow must then add
  // nothing.
  processPostedEvents();
  const int after = paints_;
  runUntil([] { return false; }, 50);
  EXPECT_EQ(paints_, after) << "still repainting once the animation is over";
}

// Notes the region of each paint of a widget.
class PaintRegions : public QObject {
 public:
  // The widget is held by reference and has to outlive this object. In the tests it is declared
  // after the window, so it is destroyed first.
  explicit PaintRegions(QWidget& widget) : widget_(widget) { widget_.installEventFilter(this); }
  ~PaintRegions() override { widget_.removeEventFilter(this); }
  std::vector<QRegion> regions;

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint) regions.push_back(static_cast<QPaintEvent*>(event)->region());
    // Returning false passes the event on, so the widget still paints as usual.
    return false;
  }

 private:
  QWidget& widget_;
};

// A turning spinner is painted by its square alone, beneath what covers it (an alert's panel
// half over it) as before, and the rest of the window is left as it was; a change anywhere else
// repaints the whole window again.
TEST_F(RepaintTest, ATurningSpinnerRepaintsItsSquareOnly) {
  display::Window window({200, 160});
  auto background = std::make_shared<CountedView>(Rect{{0, 0}, {200, 160}});
  background->setBackgroundColor(kBlue);
  window.rootView()->addSubview(background);
  auto spinner = std::make_shared<ui::ActivityIndicatorView>(ui::ActivityIndicatorView::Style::whiteLarge);
  spinner->setCenter({100, 80});
  window.rootView()->addSubview(spinner);
  // Starts at x = 100, the spinner's centre, and is added after it, so it lies over the right
  // half.
  auto panel = ui::View::make({{100, 40}, {80, 80}});
  panel->setBackgroundColor(kGreen);
  panel->setCornerRadius(6);
  window.rootView()->addSubview(panel);
  window.show();
  PaintRegions paints(window.canvas());
  spinner->startAnimating();
  // Starting the spinner and showing the window cause a first paint, which has to be over before
  // single turns can be judged.
  ASSERT_TRUE(runUntil([&] { return !paints.regions.empty() && !spinner->needsDisplay(); }));
  const QImage first = window.canvas().screen()->grabWindow(window.canvas().winId()).toImage();
  // The loops below take pixels for points, which holds only if the grabbed picture has the
  // window's own size.
  ASSERT_EQ(first.size(), QSize(200, 160));

  paints.regions.clear();
  const int drawnBefore = paints_;
  ASSERT_TRUE(runUntil([&] { return paints.regions.size() >= 3; }));
  // The spinner is 38 wide about (100, 80), so it begins at 81 and 61; a margin of 2 on each side
  // gives 79 and 59 with a size of 42.
  const QRect square(100 - 19 - 2, 80 - 19 - 2, 38 + 4, 38 + 4);
  for (const QRegion& region : paints.regions) {
    // Takes the square away from the painted region: anything left over was painted outside it.
    EXPECT_TRUE((region - QRegion(square)).isEmpty())
        << "painted beyond the spinner: " << region.boundingRect().x() << "," << region.boundingRect().y() << " "
        << region.boundingRect().width() << "x" << region.boundingRect().height();
  }
  // One more count for each paint event: the background must be drawn again beneath the turned
  // spinner, or the old picture would show through.
  EXPECT_EQ(paints_, drawnBefore + int(paints.regions.size())) << "the view under the spinner is drawn again";

  const QImage turned = window.canvas().screen()->grabWindow(window.canvas().winId()).toImage();
  int changed = 0;
  for (int y = 0; y < first.height(); ++y) {
    for (int x = 0; x < first.width(); ++x) {
      if (first.pixel(x, y) == turned.pixel(x, y)) continue;
      ++changed;
      EXPECT_TRUE(square.contains(x, y)) << "changed at " << x << "," << y;
      // The panel covers everything from x = 100, so a change there would mean that the spinner
      // had been painted over it.
      EXPECT_LT(x, 100) << "the panel over the spinner's right half changed at " << x << "," << y;
    }
  }
  // Without this check a spinner that stood still would pass all of the comparisons above.
  EXPECT_GT(changed, 0) << "the spinner did not turn";
  EXPECT_EQ(pixel(turned, 110, 80), QColor(Qt::green));

  // Anything else changes the whole window.
  paints.regions.clear();
  dispatch::main().async([&] { panel->setCenter({60, 80}); });
  ASSERT_TRUE(runUntil([&] {
    // The point (190, 150) lies outside the spinner and outside the panel's old and new places, so
    // it is in the region only when the whole window is painted. The spinner's own paints may come
    // in between, hence the search through all regions.
    return std::any_of(paints.regions.begin(), paints.regions.end(),
                       [](const QRegion& region) { return region.contains(QPoint(190, 150)); });
  }));
  spinner->stopAnimating();
}

// What follows the tree with native surfaces (web pages) hears of every change that may move,
// show or hide something, however it came (main-queue work, input, an animation's frames, a
// resize), and of nothing while the window stays as it is or only a spinner turns.
TEST_F(RepaintTest, TreeObserversHearOfChangesButNotOfATurningSpinner) {
  // The spinner and the idle time run on this clock, so whole seconds can be stepped through
  // quickly and nothing moves between two steps. The fixture's TearDown goes back to the real
  // clock.
  dispatch::main().useVirtualClock();
  display::Window window({200, 160});
  auto panel = ui::View::make({{10, 10}, {60, 40}});
  panel->setBackgroundColor(kGreen);
  window.rootView()->addSubview(panel);
  window.rootView()->setBackgroundColor(kBlue);
  // Its text crosses the spinner's square: the spinner's paints draw the part inside.
  auto label = ui::Label::make({{10, 70}, {180, 20}});
  label->setText("Loading the page now");
  label->setTextAlignment(ui::TextAlignment::center);
  window.rootView()->addSubview(label);
  auto spinner = std::make_shared<ui::ActivityIndicatorView>(ui::ActivityIndicatorView::Style::whiteLarge);
  spinner->setCenter({100, 80});
  window.rootView()->addSubview(spinner);
  auto control = std::make_shared<ui::Control>(Rect{{120, 10}, {60, 40}});
  window.rootView()->addSubview(control);
  control->addTarget(this, ui::ControlEvent::touchDown, [&] { panel->setBackgroundColor(kRed); });
  window.show();
  spinner->startAnimating();
  int heard = 0;
  const int token = application().addTreeObserver([&] { ++heard; });
  // The queue runs first because its work is what asks for updates; the posted events then carry
  // those updates to the window.
  const auto settle = [] {
    dispatch::main().runUntilIdle();
    processPostedEvents();
  };
  settle();
  EXPECT_GE(heard, 1) << "the first look at the tree";

  PaintRegions paints(window.canvas());
  // The first look is counted above and must not be mixed with what the spinner causes.
  heard = 0;
  // Thirty-six steps of a twelfth of a second make three seconds.
  for (int frame = 0; frame < 36; ++frame) {
    dispatch::main().advance(1.0 / 12);
    settle();
  }
  EXPECT_EQ(heard, 0) << "three seconds of a turning spinner";
  // A silent observer proves nothing if the spinner stood still, so a number of paints is required
  // as well.
  EXPECT_GE(paints.regions.size(), 12u) << "the spinner did not turn";
  const QImage shown = window.canvas().screen()->grabWindow(window.canvas().winId()).toImage();
  // Asks for a paint of the whole window. The virtual clock stands still meanwhile, so the spinner
  // has the same angle in both pictures and any difference comes from the partial paints.
  window.canvas().update();
  processPostedEvents();
  const QImage whole = window.canvas().screen()->grabWindow(window.canvas().winId()).toImage();
  ASSERT_EQ(shown.size(), whole.size());
  int differing = 0;
  for (int y = 0; y < whole.height(); ++y) {
    // The comparison gives 0 or 1, so the sum is the number of pixels that differ.
    for (int x = 0; x < whole.width(); ++x) differing += shown.pixel(x, y) != whole.pixel(x, y);
  }
  EXPECT_EQ(differing, 0) << "the window after the spinner's paints differs from a paint of the whole";
  spinner->stopAnimating();
  // Stopping the spinner may itself be a change that is heard, so it is dealt with before the
  // count starts again.
  settle();
  heard = 0;
  for (int second = 0; second < 5; ++second) {
    dispatch::main().advance(1);
    settle();
  }
  EXPECT_EQ(heard, 0) << "five seconds of nothing";

  struct Case {
    const char* name;
    std::function<void()> change;
    int atLeast;
  };
  // The cases run in this order on one window and build on each other: the second hides the panel
  // and nothing shows it again, so the click and the animation change a view that stays hidden and
  // must be heard all the same.
  const Case cases[] = {
      {"main-queue work moves a view", [&] { dispatch::main().async([&] {
                                               panel->setCenter({60, 60});
                                             }); }, 1},
      {"main-queue work hides one", [&] { dispatch::main().async([&] { panel->setHidden(true); }); }, 1},
      {"a click changes a view",
       [&] {
         // The point lies on the control, which covers 120 to 180 across and 10 to 50 down. Its
         // touchDown target then changes the panel.
         sendMouse(window.canvas(), QEvent::MouseButtonPress, QPointF(150, 30));
         sendMouse(window.canvas(), QEvent::MouseButtonRelease, QPointF(150, 30));
       },
       1},
      {"an animation's frames",
       [&] {
         dispatch::main().async([&] { ui::View::animate(0.25, [&] { panel->setAlpha(0.2); }); });
         // Ten steps of 0.03 give 0.3 s, enough to carry the animation of 0.25 s past its end.
         for (int frame = 0; frame < 10; ++frame) {
           dispatch::main().advance(0.03);
           settle();
           // The frame timer runs on the real clock.
           runUntil([] { return false; }, 20);
         }
       },
       3},
      {"a resize",
       [&] {
         window.resize({240, 180});
       },
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    heard = 0;
    c.change();
    settle();
    // A lower limit, since one change may be heard more than once; the animation needs at least
    // three to show that its frames are reported and not just its start and end.
    EXPECT_GE(heard, c.atLeast);
  }
  // The application lives on after this test, and the observer refers to a local count, so it has
  // to be removed.
  application().removeTreeObserver(token);
}

}  // namespace
