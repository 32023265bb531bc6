#include "platform/display/Window.h"

#include "platform/ui/Screen.h"

#include "platform/dispatch/MainQueue.h"
#include "platform/display/Application.h"
#include "platform/display/PageOverlay.h"
#include "platform/ui/EventTime.h"
#include "platform/ui/HardwareKeys.h"
#include "platform/ui/KeyboardCommands.h"
#include "platform/ui/PointerMovement.h"
#include "platform/ui/TextInput.h"
#include "platform/ui/Touch.h"
#include "platform/ui/UiApplication.h"
#include "platform/ui/ViewController.h"
#include "platform/ui/Window.h"

#include <QCloseEvent>
#include <QFocusEvent>
#include <QGuiApplication>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QKeySequence>
#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPointingDevice>
#include <QResizeEvent>
#include <QScreen>
#include <QStyleHints>
#include <QTimer>
#include <QVariant>
#include <QWheelEvent>
#include <QWidget>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <numbers>
#include <optional>
#include <stdexcept>
#include <utility>

namespace display {

namespace {

// A wheel notch is 120 eighths of a degree; one scrolls about three lines of text.
constexpr double kPointsPerWheelNotch = 40;
constexpr double kWheelNotch = 120;
constexpr double kDefaultRefreshRate = 60;
// How far each made-up finger lands from the pointer, at most: far enough apart that the first
// notch passes the pinch recognizer's hysteresis, near enough to stay on a small view.
constexpr double kFingerRadius = 50;
// Bounds for the fingers' half distance, so that endless zooming stays finite.
constexpr double kMinimumFingerRadius = 1e-6;
constexpr double kMaximumFingerRadius = 1e6;

graphics::Point pointOf(const QPointF& point) {
  return {point.x(), point.y()};
}

// What of the window the next paint must draw again (canvas coordinates).
struct Damage {
  bool whole = false;
  QRegion region;

  bool empty() const { return !whole && region.isEmpty(); }
};

// The part of the canvas that a view's content rectangle covers, a pixel wider all round for
// antialiased and rounded edges; empty when it is not finite.
QRect canvasRect(const ui::View& view, const graphics::Rect& rect, const ui::View& root) {
  const graphics::Rect inRoot = view.convertRect(rect, nullptr);
  const double left = inRoot.origin.x - root.bounds().origin.x;
  const double top = inRoot.origin.y - root.bounds().origin.y;
  const double right = left + inRoot.size.width;
  const double bottom = top + inRoot.size.height;
  constexpr double kLimit = 1 << 24;
  for (double edge : {left, top, right, bottom}) {
    if (!std::isfinite(edge) || std::abs(edge) > kLimit) return {};
  }
  const QPoint topLeft(int(std::floor(left)) - 1, int(std::floor(top)) - 1);
  const QPoint bottomRight(int(std::ceil(right)) + 1, int(std::ceil(bottom)) + 1);
  return QRect(topLeft, bottomRight - QPoint(1, 1));
}

// Adds what each view of the tree needs painted to `damage`: all of the window for a view whose
// look changed, its content's part for a view that asked only for that. A view the renderer skips
// (hidden, transparent) never has its flags cleared by painting: it counts once, as a change of
// the whole, then its flags are cleared here, and showing it again asks anew. With `clear` false the flags stay for the
// paint to come.
void collectDamage(ui::View& view, const ui::View& root, Damage& damage, bool clear = true) {
  if (view.isHidden() || view.alpha() <= 0) {
    if (view.needsDisplay() && !view.damagedContentRect()) damage.whole = true;
    if (clear) view.clearNeedsDisplay();
    return;
  }
  if (view.needsDisplay()) {
    if (const auto part = view.damagedContentRect()) {
      const QRect rect = canvasRect(view, *part, root);
      if (rect.isEmpty()) {
        damage.whole = true;
      } else {
        damage.region += rect;
      }
    } else {
      damage.whole = true;
    }
  }
  for (const auto& subview : view.subviews()) collectDamage(*subview, root, damage, clear);
}
// The media keys, as remote-control events. Most keyboards' one play/pause key arrives as "play"
// (XF86AudioPlay), so play toggles, as a headset's single button does.
std::optional<ui::EventSubtype> remoteControlSubtype(int key) {
  switch (key) {
    case Qt::Key_MediaPlay:
    case Qt::Key_MediaTogglePlayPause:
      return ui::EventSubtype::remoteControlTogglePlayPause;
    case Qt::Key_MediaPause:
      return ui::EventSubtype::remoteControlPause;
    case Qt::Key_MediaStop:
      return ui::EventSubtype::remoteControlStop;
    case Qt::Key_MediaNext:
      return ui::EventSubtype::remoteControlNextTrack;
    case Qt::Key_MediaPrevious:
      return ui::EventSubtype::remoteControlPreviousTrack;
    default:
      return std::nullopt;
  }
}

// Ctrl+Q, the desktop's quit key, whatever the platform's key theme says.
bool isQuitShortcut(const QKeyEvent& event) {
  const auto modifiers = event.modifiers() & ~Qt::KeypadModifier;
  return event.matches(QKeySequence::Quit) || (event.key() == Qt::Key_Q && modifiers == Qt::ControlModifier);
}

// The editing shortcuts of the platform's key theme, and Ctrl with A, C, X, V, Z or Y and
// Ctrl+Shift+Z whatever the theme says, as every desktop text field takes them (the themes differ
// on redo: one gives Ctrl+Shift+Z, another Ctrl+Y).
bool (*editCommand(const QKeyEvent& event))() {
  static const std::pair<QKeySequence::StandardKey, bool (*)()> standard[] = {
      {QKeySequence::SelectAll, ui::keyboard::selectAll},
      {QKeySequence::Copy, ui::keyboard::copy},
      {QKeySequence::Cut, ui::keyboard::cut},
      {QKeySequence::Paste, ui::keyboard::paste},
      {QKeySequence::Undo, ui::keyboard::undo},
      {QKeySequence::Redo, ui::keyboard::redo},
  };
  for (const auto& [key, command] : standard) {
    if (event.matches(key)) return command;
  }
  const auto modifiers = event.modifiers() & ~Qt::KeypadModifier;
  if (modifiers == (Qt::ControlModifier | Qt::ShiftModifier) && event.key() == Qt::Key_Z) return ui::keyboard::redo;
  if (modifiers != Qt::ControlModifier) return nullptr;
  switch (event.key()) {
    case Qt::Key_A:
      return ui::keyboard::selectAll;
    case Qt::Key_C:
      return ui::keyboard::copy;
    case Qt::Key_X:
      return ui::keyboard::cut;
    case Qt::Key_V:
      return ui::keyboard::paste;
    case Qt::Key_Z:
      return ui::keyboard::undo;
    case Qt::Key_Y:
      return ui::keyboard::redo;
    default:
      return nullptr;
  }
}

// Judged per character, not per UTF-16 unit: the two halves of an emoji beyond the basic plane
// are no printable characters on their own, and half of one alone is none either.
bool isPrintable(const QString& text) {
  for (qsizetype i = 0; i < text.size(); ++i) {
    char32_t character = text[i].unicode();
    if (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
      character = QChar::surrogateToUcs4(text[i], text[i + 1]);
      ++i;
    }
    if (!QChar::isPrint(character)) return false;
  }
  return true;
}

}  // namespace

class Window::Canvas : public QWidget {
 public:
  explicit Canvas(Window& window) : window_(window) {
    // The root view paints every pixel.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_NoSystemBackground);
    setAttribute(Qt::WA_QuitOnClose, false);
    setFocusPolicy(Qt::StrongFocus);
    // Compositions of an input method arrive as input-method events, not as key presses.
    setAttribute(Qt::WA_InputMethodEnabled);
    // Moves with no button pressed too: the pointer's hover (ui::PointerMovement).
    setMouseTracking(true);
  }

 protected:
  void paintEvent(QPaintEvent* event) override { window_.paint(event->region()); }

  void resizeEvent(QResizeEvent* event) override {
    window_.setRootSize({static_cast<double>(event->size().width()), static_cast<double>(event->size().height())});
    window_.updateIfNeeded();
  }

  void mousePressEvent(QMouseEvent* event) override {
    if (event->button() != Qt::LeftButton) return;
    // A touch screen's finger reaches widgets as the mouse too; the device tells them apart.
    const QPointingDevice* device = event->pointingDevice();
    const ui::TouchSourceScope source(device && device->type() == QInputDevice::DeviceType::TouchScreen
                                          ? ui::TouchSource::finger
                                          : ui::TouchSource::pointer);
    // The stamp itself too: the dispatcher compares presses of different sequences by it.
    const ui::EventTime::Scope time(window_.eventClock_.map(event->timestamp()),
                                    ui::EventClock::seconds(event->timestamp()));
    window_.mousePressed(pointOf(event->position()));
  }
  // The second press of a double click is a press like the first: the dispatcher counts the taps
  // and keeps the second click off a screen that the first opened.
  void mouseDoubleClickEvent(QMouseEvent* event) override { mousePressEvent(event); }
  void mouseMoveEvent(QMouseEvent* event) override {
    if (event->buttons() & Qt::LeftButton) {
      const ui::EventTime::Scope time(window_.eventClock_.map(event->timestamp(), window_.touch_.has_value()));
      window_.mouseMoved(pointOf(event->position()));
    } else if (event->buttons() == Qt::NoButton) {
      // The button went up where the window did not hear it (its grab was lost): the drag was
      // never let go here, so it ends as cancelled.
      window_.releaseUnheard();
      window_.pointerMoved(pointOf(event->position()));
    }
  }
  void mouseReleaseEvent(QMouseEvent* event) override {
    if (event->button() != Qt::LeftButton) return;
    const ui::EventTime::Scope time(window_.eventClock_.map(event->timestamp(), window_.touch_.has_value()));
    window_.mouseReleased(pointOf(event->position()));
  }
  void focusOutEvent(QFocusEvent* event) override {
    QWidget::focusOutEvent(event);
    window_.cancelTouch();
  }
  void hideEvent(QHideEvent* event) override {
    QWidget::hideEvent(event);
    window_.cancelTouch();
  }

  void wheelEvent(QWheelEvent* event) override {
    const ui::EventTime::Scope time(window_.eventClock_.map(event->timestamp()));
    if (event->modifiers() & Qt::ControlModifier) {
      // Vertical notches only: a sideways tilt with Ctrl held means nothing here.
      const double notches = event->angleDelta().y() / kWheelNotch;
      if (notches != 0) {
        window_.pinchStep(pointOf(event->position()), std::pow(Window::wheelNotchZoom, notches), 0, true);
      }
      return;
    }
    // Ctrl went up outside the window, where its release was not heard.
    window_.controlReleased();
    // Qt's deltas are positive when the content should move down; ours when it moves up.
    const QPoint pixels = event->pixelDelta();
    const QPoint angle = event->angleDelta();
    const graphics::Point delta =
        pixels.isNull() ? graphics::Point{-angle.x() * kPointsPerWheelNotch / kWheelNotch,
                                          -angle.y() * kPointsPerWheelNotch / kWheelNotch}
                        : graphics::Point{-static_cast<double>(pixels.x()), -static_cast<double>(pixels.y())};
    window_.wheel(pointOf(event->position()), delta);
  }

  void keyPressEvent(QKeyEvent* event) override {
    bool taken = false;
    if (isQuitShortcut(*event)) {
      // The same way out as the window's close button, through closeEvent.
      close();
      return;
    }
    if (const auto command = editCommand(*event)) {
      taken = window_.editShortcut(command);
    } else {
      taken = window_.keyPressed(event->key(), event->text(), event->modifiers());
    }
    if (!taken) event->ignore();
  }
  void inputMethodEvent(QInputMethodEvent* event) override {
    window_.inputMethod(event->commitString(), event->preeditString());
    event->accept();
  }
  QVariant inputMethodQuery(Qt::InputMethodQuery query) const override {
    if (query == Qt::ImEnabled) return bool(dynamic_cast<ui::TextInput*>(ui::View::firstResponder().get()));
    return QWidget::inputMethodQuery(query);
  }
  void keyReleaseEvent(QKeyEvent* event) override {
    if (event->key() == Qt::Key_Control) window_.controlReleased();
    QWidget::keyReleaseEvent(event);
  }

  bool event(QEvent* event) override {
    // Tab and Shift+Tab move between the views' text inputs, not between Qt widgets.
    if (event->type() == QEvent::KeyPress) {
      auto* key = static_cast<QKeyEvent*>(event);
      if (key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab) {
        keyPressEvent(key);
        return true;
      }
    }
    if (event->type() != QEvent::NativeGesture) return QWidget::event(event);
    // Zoom values are changes of scale (0.1 is 10% larger than the step before), rotations
    // degrees clockwise since the step before.
    const auto* gesture = static_cast<QNativeGestureEvent*>(event);
    const graphics::Point location = pointOf(gesture->position());
    switch (gesture->gestureType()) {
      case Qt::ZoomNativeGesture:
        window_.pinchStep(location, 1 + gesture->value(), 0, false);
        break;
      case Qt::RotateNativeGesture:
        window_.pinchStep(location, 1, gesture->value() * std::numbers::pi / 180, false);
        break;
      case Qt::EndNativeGesture:
        window_.endPinch(false);
        break;
      default:
        break;
    }
    event->accept();
    return true;
  }

  void closeEvent(QCloseEvent* event) override {
    event->accept();
    window_.closed();
  }

  void changeEvent(QEvent* event) override {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::WindowStateChange && window_.minimisedHandler_) {
      window_.minimisedHandler_(windowState() & Qt::WindowMinimized);
    }
  }

 private:
  Window& window_;
};

namespace {

Application& requireApplication() {
  auto* application = Application::instance();
  if (!application) throw std::logic_error("display::Window needs a display::Application");
  return *application;
}

// Checked before any widget is made: Qt aborts on a widget without an application object.
ui::ViewPtr checkedRoot(ui::ViewPtr root) {
  requireApplication();
  return root ? std::move(root) : ui::View::make();
}

std::atomic<uint64_t> paintedFrames{0};
std::atomic<bool> animationRunning{false};

}  // namespace

uint64_t Window::framesPainted() {
  return paintedFrames.load(std::memory_order_relaxed);
}

bool Window::animating() {
  return animationRunning.load(std::memory_order_relaxed);
}

Window::Window(graphics::Size size, ui::ViewPtr root)
    : root_(checkedRoot(std::move(root))), dispatcher_(root_), canvas_(std::make_unique<Canvas>(*this)) {
  root_->setSafeAreaInsets({});
  resize(size);

  // Multi-taps as the desktop counts double-clicks, with its limits (a distance in points).
  const QStyleHints* hints = QGuiApplication::styleHints();
  const auto followHints = [this, hints] {
    dispatcher_.setMultiTapLimits(hints->mouseDoubleClickInterval() / 1000.0, hints->mouseDoubleClickDistance());
  };
  followHints();
  QObject::connect(hints, &QStyleHints::mouseDoubleClickIntervalChanged, canvas_.get(), followHints);

  frameTimer_ = new QTimer(canvas_.get());
  QObject::connect(frameTimer_, &QTimer::timeout, canvas_.get(), [this] { updateIfNeeded(); });
  drainObserver_ = requireApplication().addDrainObserver([this] { updateIfNeeded(); });
}

Window::~Window() {
  if (auto* application = Application::instance()) application->removeDrainObserver(drainObserver_);
  cancelTouch();
}

QWidget& Window::canvas() {
  return *canvas_;
}

void Window::show() {
  canvas_->show();
}

void Window::hide() {
  canvas_->hide();
}

bool Window::isVisible() const {
  return canvas_->isVisible();
}

graphics::Size Window::size() const {
  return root_->bounds().size;
}

void Window::resize(graphics::Size size) {
  const int width = std::max(1, static_cast<int>(std::lround(size.width)));
  const int height = std::max(1, static_cast<int>(std::lround(size.height)));
  canvas_->resize(width, height);
  // A hidden widget hears of its size only when shown; the tree follows at once.
  setRootSize({static_cast<double>(width), static_cast<double>(height)});
}

void Window::setRootSize(graphics::Size size) {
  if (root_->bounds().size == size) return screenChanged();
  // The screen's size first, so that the controllers hearing of the change read the new one.
  ui::Screen::main().setSize(size);
  if (auto window = std::dynamic_pointer_cast<ui::Window>(root_); window && ui::rootViewController(window)) {
    // The shown screens hear the new size before they are laid out in it.
    ui::resizeWindow(window, size);
  } else {
    root_->setFrame({{0, 0}, size});
  }
  screenChanged();
}

void Window::screenChanged() {
  // The window is the app's screen: its size decides the idiom, its pixel ratio the scale.
  ui::Screen::main().setSize(size());
  ui::Screen::main().setScale(scale());
}

double Window::scale() const {
  return canvas_->devicePixelRatioF();
}

void Window::updateIfNeeded() {
  const bool animating = ui::View::anyAnimationRunning();
  animationRunning.store(animating, std::memory_order_relaxed);
  if (animating) {
    if (!frameTimer_->isActive()) {
      const QScreen* screen = canvas_->screen();
      const double rate = screen && screen->refreshRate() > 0 ? screen->refreshRate() : kDefaultRefreshRate;
      frameTimer_->start(static_cast<int>(std::lround(1000 / rate)));
    }
    requestPaint();
    treeChanged();
    return;
  }
  Damage damage;
  damage.whole = root_->needsLayout();
  if (!damage.whole) collectDamage(*root_, *root_, damage);
  if (frameTimer_->isActive()) {
    // The frame after the last one, with every view at its final place.
    frameTimer_->stop();
    damage.whole = true;
  }
  if (damage.whole) {
    requestPaint();
    treeChanged();
  } else if (!damage.region.isEmpty()) {
    requestPaint(damage.region);
  }
}

void Window::treeChanged() {
  if (auto* application = Application::instance()) application->treeChanged();
}

void Window::requestPaint(const std::optional<QRegion>& region) {
  if (region) {
    canvas_->update(*region);
  } else {
    canvas_->update();
  }
  // Qt leaves what lies over a web page out of the canvas's paint: the surfaces that draw the
  // views over pages are asked for their share.
  for (PageOverlay* overlay : canvas_->findChildren<PageOverlay*>(Qt::FindDirectChildrenOnly)) {
    if (!overlay->isVisible()) continue;
    if (region) {
      overlay->update(region->translated(-overlay->pos()));
    } else {
      overlay->update();
    }
  }
}

void Window::paint(const QRegion& region) {
  paintedFrames.fetch_add(1, std::memory_order_relaxed);
  root_->layoutIfNeeded();
  const bool part = !(QRegion(canvas_->rect()) - region).isEmpty();
  if (part) {
    // A part was asked for, but the layout just done, or work since the request, may have
    // changed more than that part; the paint below clears every flag, so the rest is asked for
    // now, to follow this paint.
    Damage damage;
    collectDamage(*root_, *root_, damage, false);
    if (damage.whole || !(damage.region - region).isEmpty()) {
      QTimer::singleShot(0, canvas_.get(), [this] { requestPaint(); });
    }
  }
  // Qt clips the painter to `region` and sends only that part of the backing store to the screen;
  // the renderer leaves out what cannot reach it.
  QPainter painter(canvas_.get());
  renderer_.clear(*root_, painter, Qt::black);
  renderer_.paint(*root_, painter, part ? std::optional<QRectF>(region.boundingRect()) : std::nullopt);
}

QImage Window::renderToImage() {
  root_->layoutIfNeeded();
  QImage image = renderer_.render(*root_, size(), scale());
  // Rendering cleared the views' flags; the window must still show what changed.
  canvas_->update();
  return image;
}

bool Window::grabPng(const std::filesystem::path& path) {
  root_->layoutIfNeeded();
  const bool written = renderToPng(*root_, size(), scale(), path);
  canvas_->update();
  return written;
}

void Window::mousePressed(graphics::Point location) {
  if (touch_) return;
  endPinch(false);
  touch_ = dispatcher_.touchDown(location);
  updateIfNeeded();
}

void Window::mouseMoved(graphics::Point location) {
  if (!touch_) return;
  dispatcher_.touchMove(*touch_, location);
  updateIfNeeded();
}

void Window::pointerMoved(graphics::Point location) {
  // Nobody observing, nothing changed: the tree is not even looked at.
  if (ui::PointerMovement::report(*root_, location)) updateIfNeeded();
}

void Window::mouseReleased(graphics::Point location) {
  if (!touch_) return;
  // Wherever it is let go, outside the window too: the window system kept the pressed button's
  // moves and release for this window, and the views end their drags there.
  dispatcher_.touchUp(*std::exchange(touch_, std::nullopt), location);
  updateIfNeeded();
}

void Window::releaseUnheard() {
  if (!touch_) return;
  dispatcher_.touchCancel(*std::exchange(touch_, std::nullopt));
  updateIfNeeded();
}

void Window::cancelTouch() {
  endPinch(true);
  if (!touch_) return;
  dispatcher_.touchCancel(*std::exchange(touch_, std::nullopt));
  updateIfNeeded();
}

void Window::wheel(graphics::Point location, graphics::Point delta) {
  ui::ViewPtr view = root_->hitTest(location);
  if (!view) return;
  view->scrollWheel(view->convertPointFrom(location, nullptr), delta);
  updateIfNeeded();
}

std::pair<graphics::Point, graphics::Point> Window::Pinch::fingers() const {
  const double dx = radius * std::cos(angle);
  const double dy = radius * std::sin(angle);
  return {{centre.x - dx, centre.y - dy}, {centre.x + dx, centre.y + dy}};
}

void Window::pinchStep(graphics::Point location, double scale, double rotation, bool fromWheel) {
  if (touch_ || !std::isfinite(scale) || scale <= 0 || !std::isfinite(rotation)) return;
  if (!pinch_) {
    ui::ViewPtr view = root_->hitTest(location);
    if (!view) return;
    // Both fingers land on the view under the pointer, so that its own recognizers see both:
    // side by side, or one above the other when the view is taller than wide there.
    const graphics::Rect bounds = view->bounds();
    const graphics::Point topLeft = view->convertPoint(bounds.origin, nullptr);
    const graphics::Point bottomRight =
        view->convertPoint({bounds.origin.x + bounds.size.width, bounds.origin.y + bounds.size.height}, nullptr);
    const double across = std::min(location.x - topLeft.x, bottomRight.x - location.x);
    const double down = std::min(location.y - topLeft.y, bottomRight.y - location.y);
    Pinch pinch;
    pinch.centre = location;
    pinch.radius = std::clamp(std::max(across, down) - 1, 1.0, kFingerRadius);
    pinch.angle = across >= down ? 0 : std::numbers::pi / 2;
    pinch.fromWheel = fromWheel;
    const auto [first, second] = pinch.fingers();
    pinch.first = dispatcher_.touchDown(first);
    pinch.second = dispatcher_.touchDown(second);
    pinch_ = pinch;
  }
  pinch_->radius = std::clamp(pinch_->radius * scale, kMinimumFingerRadius, kMaximumFingerRadius);
  pinch_->angle += rotation;
  // A copy: a recognizer's target may end the sequence from inside a move.
  const Pinch pinch = *pinch_;
  const auto [first, second] = pinch.fingers();
  dispatcher_.touchMove(pinch.first, first);
  dispatcher_.touchMove(pinch.second, second);
  if (!pinch_) return;

  if (pinchQuiet_) pinchQuiet_->cancel();
  pinchQuiet_ = dispatch::main().after(pinchQuietTime, [this] { endPinch(false); });
  updateIfNeeded();
}

void Window::endPinch(bool cancelled) {
  if (pinchQuiet_) std::exchange(pinchQuiet_, nullptr)->cancel();
  if (!pinch_) return;
  const Pinch pinch = *std::exchange(pinch_, std::nullopt);
  if (cancelled) {
    dispatcher_.touchCancel(pinch.first);
    dispatcher_.touchCancel(pinch.second);
  } else {
    const auto [first, second] = pinch.fingers();
    dispatcher_.touchUp(pinch.first, first);
    dispatcher_.touchUp(pinch.second, second);
  }
  updateIfNeeded();
}

void Window::controlReleased() {
  if (pinch_ && pinch_->fromWheel) endPinch(false);
}

bool Window::keyPressed(int key, const QString& text, Qt::KeyboardModifiers modifiers) {
  if (key == Qt::Key_VolumeUp || key == Qt::Key_VolumeDown) {
    const bool taken = ui::HardwareKeys::volumeKeyPressed(key == Qt::Key_VolumeUp);
    updateIfNeeded();
    return taken;
  }
  if (const auto subtype = remoteControlSubtype(key)) {
    const bool taken = ui::Application::shared().sendRemoteControlEvent({ui::EventType::remoteControl, *subtype});
    updateIfNeeded();
    return taken;
  }
  if (key == Qt::Key_Tab || key == Qt::Key_Backtab || key == Qt::Key_Escape) {
    const bool taken =
        key == Qt::Key_Escape ? ui::keyboard::escape() : ui::keyboard::focusNextTextInput(key == Qt::Key_Backtab);
    updateIfNeeded();
    return taken;
  }
  ui::ViewPtr responder = ui::View::firstResponder();
  auto* input = dynamic_cast<ui::TextInput*>(responder.get());
  if (!input) return false;
  const bool selecting = modifiers & Qt::ShiftModifier;
  switch (key) {
    case Qt::Key_Backspace:
      input->deleteBackward();
      break;
    case Qt::Key_Delete:
      input->deleteForward();
      break;
    case Qt::Key_Return:
    case Qt::Key_Enter:
      input->returnKey();
      break;
    case Qt::Key_Left:
      input->moveCursor(-1, selecting);
      break;
    case Qt::Key_Right:
      input->moveCursor(1, selecting);
      break;
    case Qt::Key_Home:
    case Qt::Key_End:
      input->moveToLineEdge(key == Qt::Key_End, selecting);
      break;
    case Qt::Key_Up:
    case Qt::Key_Down:
      input->moveLines(key == Qt::Key_Up ? -1 : 1, selecting);
      break;
    default:
      // Control characters (Escape, Tab) are not text, and a key held with Ctrl or Meta is a
      // shortcut, whatever character the layout gives it.
      if (modifiers & (Qt::ControlModifier | Qt::MetaModifier)) return false;
      if (text.isEmpty() || !isPrintable(text)) return false;
      input->insertText(text.toStdString());
      break;
  }
  updateIfNeeded();
  return true;
}

bool Window::editShortcut(bool (*command)()) {
  const bool taken = command();
  updateIfNeeded();
  return taken;
}

void Window::inputMethod(const QString& commit, const QString& preedit) {
  ui::ViewPtr responder = ui::View::firstResponder();
  auto* input = dynamic_cast<ui::TextInput*>(responder.get());
  if (!input) return;
  if (!commit.isEmpty()) input->insertText(commit.toStdString());
  input->setMarkedText(preedit.toStdString());
  updateIfNeeded();
}

void Window::closed() {
  cancelTouch();
  if (quitsOnClose_) {
    if (auto* application = Application::instance()) application->quit();
  }
}

}  // namespace display
