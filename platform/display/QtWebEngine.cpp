#include "platform/display/QtWebEngine.h"

#include "platform/dispatch/MainQueue.h"
#include "platform/display/PageOverlay.h"
#include "platform/display/QtConversions.h"
#include "platform/display/WebEngineHost.h"

#include <QChildEvent>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QMetaObject>
#include <QMouseEvent>
#include <QPainter>
#include <QWidget>

#include <optional>
#include <utility>

namespace display {

// Copies the left button's presses, moves and releases on the page (on whichever child widget of
// the view takes them) to the canvas under it, which turns them into touches of the view tree.
// The page still gets the originals.
//
// Escape, whatever in the page holds the keyboard focus (a text field included), goes to the
// canvas instead, whose key handling is the app's Escape rule: one thing closes per press. The
// page never sees it, so the engine cannot also hand it back to the window as a key it left
// unused.
//
// Only the page's own widgets count: a window the page opens (a script's alert, confirm or prompt,
// a file chooser, a login box, a drop-down's list) is a child of the view as well, but it takes its
// own keys and clicks. Its Escape closes it; taken from it, Escape would close the screen under a
// dialog still running its own event loop, and take the view with it.
class QtWebEngine::InputForwarder : public QObject {
 public:
  InputForwarder(QtWebEngine& engine, QObject* parent) : QObject(parent), engine_(engine) {}

  void watch(QObject* object) {
    object->installEventFilter(this);
    for (QObject* child : object->children()) {
      if (child->isWidgetType()) watch(child);
    }
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::ChildAdded) {
      // Windows too: a widget may become one, or stop being one, after it was added.
      QObject* child = static_cast<QChildEvent*>(event)->child();
      if (child->isWidgetType()) watch(child);
      return false;
    }
    // The page's widget is looked up only for the input acted on: the other events include those
    // of the view's own destruction (its children removed inside ~QWebEngineView), when it is no
    // longer a view and reading the page's pointer to it is undefined.
    switch (event->type()) {
      case QEvent::MouseButtonPress:
      case QEvent::MouseButtonDblClick:
      case QEvent::MouseMove:
      case QEvent::MouseButtonRelease:
        if (ofThePage(watched)) forward(static_cast<QWidget*>(watched), *static_cast<QMouseEvent*>(event));
        return false;
      case QEvent::KeyPress:
      case QEvent::KeyRelease:
        if (static_cast<QKeyEvent*>(event)->key() != Qt::Key_Escape || !ofThePage(watched)) return false;
        return escape(*static_cast<QKeyEvent*>(event));
      default:
        return false;
    }
  }

 private:
  // Whether `watched` is the page's widget or inside it without a window of its own between them.
  bool ofThePage(const QObject* watched) const {
    if (!watched->isWidgetType()) return false;
    const QWidget* widget = static_cast<const QWidget*>(watched);
    const QWidget* page = engine_.widget();
    for (; widget; widget = widget->parentWidget()) {
      if (widget == page) return true;
      if (widget->isWindow()) return false;
    }
    return false;
  }

  // True when the key goes to the canvas (its press; its release only stays away from the page).
  // The press goes once the page's widget is through with the event: what Escape closes may take
  // the page, and this filter, with it.
  bool escape(const QKeyEvent& event) {
    QPointer<QWidget> canvas = engine_.placement_.canvas;
    if (!canvas) return false;
    if (event.type() == QEvent::KeyPress) {
      QMetaObject::invokeMethod(
          canvas,
          [canvas, modifiers = event.modifiers(), text = event.text(), repeat = event.isAutoRepeat()] {
            QKeyEvent copy(QEvent::KeyPress, Qt::Key_Escape, modifiers, text, repeat);
            if (canvas) QCoreApplication::sendEvent(canvas, &copy);
          },
          Qt::QueuedConnection);
    }
    return true;
  }

  void forward(QWidget* source, const QMouseEvent& event) {
    QWidget* canvas = engine_.placement_.canvas;
    if (!canvas || !engine_.clip_ || engine_.clip_->parentWidget() != canvas) return;
    const QPointF local =
        source->mapTo(canvas, event.position().toPoint()) + (event.position() - event.position().toPoint().toPointF());
    QMouseEvent copy(event.type(), local, local, event.globalPosition(), event.button(), event.buttons(),
                     event.modifiers(), event.pointingDevice());
    QCoreApplication::sendEvent(canvas, &copy);
  }

  QtWebEngine& engine_;
};

// Hands the page's reports to the web view's client. Most come from Qt's signals, outside
// main-queue work and input, where the windows do not look for what changed: a round of
// main-queue work after each has them see what the client did (a loading view taken off the
// page must stop covering it, a view shown must be painted).
class QtWebEngine::ClientRelay : public services::WebEngine::Client {
 public:
  explicit ClientRelay(Client& client) : client_(client) {}

  services::WebNavigationPolicy decidePolicy(const services::WebNavigationAction& action) override {
    const services::WebNavigationPolicy policy = client_.decidePolicy(action);
    lookAgain();
    return policy;
  }
  void didStartNavigation(const std::string& url) override {
    client_.didStartNavigation(url);
    lookAgain();
  }
  void didFinishNavigation() override {
    client_.didFinishNavigation();
    lookAgain();
  }
  void didFailNavigation(const services::WebError& error) override {
    client_.didFailNavigation(error);
    lookAgain();
  }
  void urlDidChange(const std::string& url) override {
    client_.urlDidChange(url);
    lookAgain();
  }
  void titleDidChange(const std::string& title) override {
    client_.titleDidChange(title);
    lookAgain();
  }
  void didReceiveScriptMessage(const services::ScriptMessage& message) override {
    client_.didReceiveScriptMessage(message);
  }

 private:
  // Static, and called last: the client may have replaced this relay (setClient) in the call.
  static void lookAgain() {
    dispatch::main().async([] {});
  }

  Client& client_;
};

QtWebEngine::QtWebEngine(WebEngineHost& host, WebProfile& profile) : host_(&host) {
  clip_ = new QWidget();
  clip_->hide();
  page_ = profile.makePage(*clip_);
  forwarder_ = new InputForwarder(*this, clip_);
  forwarder_->watch(page_->widget());
  host.add(this);
}

QtWebEngine::~QtWebEngine() {
  if (host_) host_->remove(this);
  detach();
}

void QtWebEngine::detach() {
  host_ = nullptr;
  // The page first: it completes its scripts and takes its widget with it.
  page_.reset();
  delete overlay_.data();
  overlay_ = nullptr;
  delete clip_.data();
  clip_ = nullptr;
  forwarder_ = nullptr;
}

void QtWebEngine::setClient(Client* client) {
  auto relay = client ? std::make_unique<ClientRelay>(*client) : nullptr;
  if (page_) page_->setClient(relay.get());
  // After the page has let go of it: this may run inside one of its reports.
  client_ = std::move(relay);
}

void QtWebEngine::load(const services::WebRequest& request) {
  if (page_) page_->load(request);
}

void QtWebEngine::stopLoading() {
  if (page_) page_->stopLoading();
}

void QtWebEngine::reload() {
  if (page_) page_->reload();
}

void QtWebEngine::goBack() {
  if (page_) page_->goBack();
}

void QtWebEngine::goForward() {
  if (page_) page_->goForward();
}

bool QtWebEngine::canGoBack() const {
  return page_ && page_->canGoBack();
}

bool QtWebEngine::canGoForward() const {
  return page_ && page_->canGoForward();
}

bool QtWebEngine::isLoading() const {
  return page_ && page_->isLoading();
}

std::string QtWebEngine::url() const {
  return page_ ? page_->url() : std::string();
}

std::string QtWebEngine::title() const {
  return page_ ? page_->title() : std::string();
}

void QtWebEngine::evaluateJavaScript(const std::string& script,
                                     std::function<void(services::ScriptResult)> completion) {
  if (page_) {
    page_->evaluateJavaScript(script, std::move(completion));
    return;
  }
  dispatch::main().async([completion = std::move(completion)] {
    completion({std::nullopt, std::string("The page is gone.")});
  });
}

void QtWebEngine::setScriptMessageHandlerNames(const std::vector<std::string>& names) {
  if (page_) page_->setScriptMessageHandlerNames(names);
}

std::shared_ptr<services::WebCookieStore> QtWebEngine::cookieStore() {
  return page_ ? page_->cookieStore() : nullptr;
}

void QtWebEngine::painted(ui::View& view, QPainter& painter) {
  auto* canvas = dynamic_cast<QWidget*>(painter.device());
  // Another page's overlay paints what covers that page, this one among them: it is placed by
  // the canvas's own paint.
  if (!canvas || dynamic_cast<PageOverlay*>(canvas) || !clip_ || painter.opacity() < 0.01) return;
  // The page shows the web view's background where it draws nothing (before its first document,
  // a failed load), as the view would, not the engine's white. A native page cannot let the
  // window through: a view with no background, or a see-through one, keeps the white.
  const auto& background = view.backgroundColor();
  const QColor wanted = background && background->alpha >= 1 ? toQColor(*background) : QColor(Qt::white);
  if (wanted != background_ && page_) {
    background_ = wanted;
    page_->setBackgroundColor(wanted);
  }
  const QTransform transform = painter.worldTransform();
  const graphics::Rect& bounds = view.bounds();
  const QRect frame =
      transform.mapRect(QRectF(bounds.origin.x, bounds.origin.y, bounds.size.width, bounds.size.height)).toRect();
  QRect visible = frame & canvas->rect();
  if (painter.hasClipping()) visible &= transform.mapRect(painter.clipBoundingRect()).toAlignedRect();
  const bool moved = placement_.canvas != canvas || placement_.frame != frame || placement_.visible != visible;
  placement_ = {canvas, frame, visible};
  shownView_ = view.sharedView();
  shownRoot_ = view.rootView();
  // Where the page already is (a spinner over it turned), what covers it was found when the tree
  // last changed (checkShown).
  if (!moved && isShown()) return;
  // Moving widgets inside the canvas's paint would ask for more paints from within it.
  if (!std::exchange(placementQueued_, true)) {
    QMetaObject::invokeMethod(
        clip_, [this] { applyPlacement(); }, Qt::QueuedConnection);
  }
}

void QtWebEngine::applyPlacement() {
  placementQueued_ = false;
  if (!clip_ || !placement_.canvas) return;
  if (clip_->parentWidget() != placement_.canvas) clip_->setParent(placement_.canvas);
  if (placement_.visible.isEmpty()) {
    clip_->hide();
    if (overlay_) overlay_->uncover();
    return;
  }
  if (clip_->geometry() != placement_.visible) clip_->setGeometry(placement_.visible);
  const QRect inside = placement_.frame.translated(-placement_.visible.topLeft());
  if (QWidget* page = widget(); page && page->geometry() != inside) page->setGeometry(inside);
  if (clip_->isHidden()) clip_->show();
  updateCover();
}

void QtWebEngine::updateCover() {
  if (!clip_ || !placement_.canvas || clip_->isHidden()) return;
  if (overlay_ && overlay_->parentWidget() != placement_.canvas) delete overlay_.data();
  if (!overlay_) {
    overlay_ = new PageOverlay(placement_.canvas, [this]() -> QWidget* {
      QWidget* page = widget();
      if (!page) return nullptr;
      return page->focusProxy() ? page->focusProxy() : page;
    });
  }
  overlay_->cover(shownView_.lock(), placement_.visible);
}

bool QtWebEngine::isShown() const {
  return clip_ && !clip_->isHidden();
}

void QtWebEngine::checkShown() {
  if (!clip_ || clip_->isHidden()) return;
  auto view = shownView_.lock();
  // The window lays the tree out when it paints next; what covers the page is looked for where
  // that paint puts it. (The layout may take the view off the screen: it is looked at after.)
  if (view) view->rootView()->layoutIfNeeded();
  bool shown = view && view->rootView() == shownRoot_ && placement_.canvas && placement_.canvas->isVisible();
  for (const ui::View* ancestor = view.get(); shown && ancestor; ancestor = ancestor->superview().get()) {
    shown = !ancestor->isHidden() && ancestor->alpha() >= 0.01;
  }
  if (!shown) {
    clip_->hide();
    if (overlay_) overlay_->uncover();
    return;
  }
  // A page that fills what the canvas shows leaves it nothing to paint, and a paint that leaves
  // the page where it was places nothing: what covers the page is looked for here.
  updateCover();
}

}  // namespace display
