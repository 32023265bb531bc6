#include "platform/display/QtWebEngine.h"

#include "platform/dispatch/MainQueue.h"
#include "platform/display/PageOverlay.h"
#include "platform/display/QtWebCookieStore.h"
#include "platform/display/WebEngineHost.h"

#include <QChildEvent>
#include <QCoreApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMetaObject>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>
#include <QUrl>
#include <QVariant>
#include <QWebChannel>
#include <QWebEngineHistory>
#include <QWebEngineLoadingInfo>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>
#include <QWebEngineView>
#include <QWidget>

#include <cmath>
#include <limits>
#include <optional>
#include <utility>

namespace display {

namespace {

using services::WebError;

// The key of the object a script's completion value becomes when the script threw.
constexpr const char* kScriptErrorKey = "__bmaScriptError";
constexpr const char* kMessagingScriptName = "bma-message-handlers";
constexpr const char* kBridgeName = "bmaBridge";

std::optional<foundation::PropertyValue> propertyValue(const QVariant& value) {
  if (!value.isValid() || value.isNull()) return std::nullopt;
  switch (value.typeId()) {
    case QMetaType::Bool:
      return foundation::PropertyValue(value.toBool());
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
      return foundation::PropertyValue(static_cast<int64_t>(value.toLongLong()));
    case QMetaType::Double:
    case QMetaType::Float: {
      // Scripts have only one kind of number; whole ones read as integers.
      const double number = value.toDouble();
      if (std::isfinite(number) && std::trunc(number) == number && std::fabs(number) < 9.0e15) {
        return foundation::PropertyValue(static_cast<int64_t>(number));
      }
      return foundation::PropertyValue(number);
    }
    case QMetaType::QString:
      return foundation::PropertyValue(value.toString().toStdString());
    case QMetaType::QVariantList:
    case QMetaType::QStringList: {
      foundation::PropertyValue::Array array;
      for (const QVariant& item : value.toList()) {
        if (auto converted = propertyValue(item)) array.push_back(std::move(*converted));
      }
      return foundation::PropertyValue(std::move(array));
    }
    case QMetaType::QVariantMap: {
      foundation::PropertyValue::Dictionary dictionary;
      const QVariantMap map = value.toMap();
      for (auto it = map.begin(); it != map.end(); ++it) {
        if (auto converted = propertyValue(it.value()))
          dictionary.emplace(it.key().toStdString(), std::move(*converted));
      }
      return foundation::PropertyValue(std::move(dictionary));
    }
    default:
      if (value.canConvert<QString>()) return foundation::PropertyValue(value.toString().toStdString());
      return std::nullopt;
  }
}

services::WebNavigationType navigationType(QWebEnginePage::NavigationType type) {
  switch (type) {
    case QWebEnginePage::NavigationTypeLinkClicked:
      return services::WebNavigationType::linkActivated;
    case QWebEnginePage::NavigationTypeFormSubmitted:
      return services::WebNavigationType::formSubmitted;
    case QWebEnginePage::NavigationTypeBackForward:
      return services::WebNavigationType::backForward;
    case QWebEnginePage::NavigationTypeReload:
      return services::WebNavigationType::reload;
    default:
      return services::WebNavigationType::other;
  }
}

// Chromium's network error numbers (net/base/net_error_list.h) as our codes.
WebError::Code errorCode(const QWebEngineLoadingInfo& info) {
  if (info.errorDomain() == QWebEngineLoadingInfo::CertificateErrorDomain)
    return WebError::Code::secureConnectionFailed;
  if (info.errorDomain() == QWebEngineLoadingInfo::DnsErrorDomain) return WebError::Code::cannotFindHost;
  switch (info.errorCode()) {
    case -3:  // ABORTED
      return WebError::Code::cancelled;
    case -7:    // TIMED_OUT
    case -118:  // CONNECTION_TIMED_OUT
      return WebError::Code::timedOut;
    case -102:  // CONNECTION_REFUSED
    case -104:  // CONNECTION_FAILED
    case -109:  // ADDRESS_UNREACHABLE
      return WebError::Code::cannotConnectToHost;
    case -105:  // NAME_NOT_RESOLVED
    case -137:  // NAME_RESOLUTION_FAILED
      return WebError::Code::cannotFindHost;
    case -100:  // CONNECTION_CLOSED
    case -101:  // CONNECTION_RESET
    case -106:  // INTERNET_DISCONNECTED
      return WebError::Code::networkConnectionLost;
    case -300:  // INVALID_URL
    case -301:  // DISALLOWED_URL_SCHEME
      return WebError::Code::badUrl;
    default:
      return info.errorCode() <= -200 && info.errorCode() > -300 ? WebError::Code::secureConnectionFailed
                                                                 : WebError::Code::unknown;
  }
}

// Defines window.webkit.messageHandlers.<name> for each name, posting through the web channel;
// messages posted before the channel is up wait for it. Safe to run again with more names.
QString messagingShim(const std::vector<std::string>& names) {
  QJsonArray array;
  for (const auto& name : names) array.append(QString::fromStdString(name));
  return QStringLiteral(R"JS(
(function (names) {
  var state = window.__bmaMessaging;
  if (!state) {
    state = window.__bmaMessaging = { bridge: null, queue: [] };
    if (typeof QWebChannel === 'function' && window.qt && qt.webChannelTransport) {
      new QWebChannel(qt.webChannelTransport, function (channel) {
        state.bridge = channel.objects.%1;
        state.queue.forEach(function (m) { state.bridge.post(m[0], m[1]); });
        state.queue = [];
      });
    }
  }
  window.webkit = window.webkit || {};
  var handlers = window.webkit.messageHandlers = window.webkit.messageHandlers || {};
  names.forEach(function (name) {
    if (handlers[name]) return;
    handlers[name] = { postMessage: function (body) {
      var json = JSON.stringify(body === undefined ? null : body);
      if (state.bridge) state.bridge.post(name, json); else state.queue.push([name, json]);
    } };
  });
})(%2);
)JS")
      .arg(QString::fromLatin1(kBridgeName), QString::fromUtf8(QJsonDocument(array).toJson(QJsonDocument::Compact)));
}

}  // namespace

class QtWebEngine::Page : public QWebEnginePage {
 public:
  Page(QtWebEngine& engine, QWebEngineProfile& profile, QObject* parent)
      : QWebEnginePage(&profile, parent), engine_(engine) {}

 protected:
  bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override {
    return engine_.decide({url.toString().toStdString(), navigationType(type), isMainFrame}) ==
           services::WebNavigationPolicy::allow;
  }

 private:
  QtWebEngine& engine_;
};

// What the page's scripts reach through the web channel.
class QtWebEngine::Bridge : public QObject {
  Q_OBJECT
 public:
  Bridge(QtWebEngine& engine, QObject* parent) : QObject(parent), engine_(engine) {}

  Q_INVOKABLE void post(const QString& name, const QString& json) {
    engine_.scriptMessage(name.toStdString(), json.toStdString());
  }

 private:
  QtWebEngine& engine_;
};

// Copies the left button's presses, moves and releases on the page (on whichever child widget of
// the view takes them) to the canvas under it, which turns them into touches of the view tree.
// The page still gets the originals.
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
    switch (event->type()) {
      case QEvent::ChildAdded: {
        QObject* child = static_cast<QChildEvent*>(event)->child();
        if (child->isWidgetType()) watch(child);
        break;
      }
      case QEvent::MouseButtonPress:
      case QEvent::MouseButtonDblClick:
      case QEvent::MouseMove:
      case QEvent::MouseButtonRelease:
        forward(static_cast<QWidget*>(watched), *static_cast<QMouseEvent*>(event));
        break;
      default:
        break;
    }
    return false;
  }

 private:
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

QtWebEngine::QtWebEngine(WebEngineHost& host, QWebEngineProfile& profile) : host_(&host) {
  clip_ = new QWidget();
  clip_->hide();
  view_ = new QWebEngineView(clip_);
  page_ = new Page(*this, profile, view_);
  view_->setPage(page_);
  // A failed load leaves the page as it was, as the phone's web view does, with no page of the
  // engine's own naming the error; the screens show what they show on a failure themselves.
  page_->settings()->setAttribute(QWebEngineSettings::ErrorPageEnabled, false);
  forwarder_ = new InputForwarder(*this, clip_);
  forwarder_->watch(view_);

  channel_ = new QWebChannel(page_);
  bridge_ = new Bridge(*this, page_);
  channel_->registerObject(QString::fromLatin1(kBridgeName), bridge_);
  page_->setWebChannel(channel_, QWebEngineScript::MainWorld);
  installMessagingScript();

  QObject::connect(page_, &QWebEnginePage::loadingChanged, page_, [this](const QWebEngineLoadingInfo& info) {
    switch (info.status()) {
      case QWebEngineLoadingInfo::LoadStartedStatus: {
        loading_ = true;
        // The page's own URL moves only when the new document commits; the view shows where it
        // is going from the start.
        const std::string url = info.url().toString().toStdString();
        const bool moved = url != url_;
        url_ = url;
        if (client_) client_->didStartNavigation(url);
        if (moved && client_) client_->urlDidChange(url);
        break;
      }
      case QWebEngineLoadingInfo::LoadSucceededStatus:
        loading_ = false;
        if (client_) client_->didFinishNavigation();
        break;
      case QWebEngineLoadingInfo::LoadStoppedStatus:
        loading_ = false;
        if (client_) client_->didFailNavigation({WebError::Code::cancelled, -3, "The navigation was stopped."});
        break;
      case QWebEngineLoadingInfo::LoadFailedStatus:
        loading_ = false;
        if (!client_) break;
        // An HTTP error status still shows the server's page: the load itself worked.
        if (info.errorDomain() == QWebEngineLoadingInfo::HttpStatusCodeDomain) {
          client_->didFinishNavigation();
        } else {
          client_->didFailNavigation({errorCode(info), info.errorCode(), info.errorString().toStdString()});
        }
        break;
    }
  });
  QObject::connect(page_, &QWebEnginePage::urlChanged, page_, [this](const QUrl& changed) {
    const std::string url = changed.toString().toStdString();
    if (url == url_) return;
    url_ = url;
    if (client_) client_->urlDidChange(url);
  });
  QObject::connect(page_, &QWebEnginePage::titleChanged, page_, [this](const QString& title) {
    if (client_) client_->titleDidChange(title.toStdString());
  });
  host.add(this);
}

QtWebEngine::~QtWebEngine() {
  if (host_) host_->remove(this);
  detach();
}

void QtWebEngine::detach() {
  client_ = nullptr;
  *alive_ = false;
  host_ = nullptr;
  // Completions are owed exactly once, even when the page is gone.
  for (auto& [id, completion] : std::exchange(pendingScripts_, {})) {
    dispatch::main().async([completion = std::move(completion)] {
      completion({std::nullopt, std::string("The page went away before the script finished.")});
    });
  }
  delete overlay_.data();
  overlay_ = nullptr;
  delete clip_.data();
  clip_ = nullptr;
  view_ = nullptr;
  page_ = nullptr;
  channel_ = nullptr;
  bridge_ = nullptr;
  forwarder_ = nullptr;
}

services::WebNavigationPolicy QtWebEngine::decide(const services::WebNavigationAction& action) {
  return client_ ? client_->decidePolicy(action) : services::WebNavigationPolicy::allow;
}

void QtWebEngine::load(const services::WebRequest& request) {
  if (page_) page_->load(QUrl(QString::fromStdString(request.url)));
}

void QtWebEngine::stopLoading() {
  if (page_) page_->triggerAction(QWebEnginePage::Stop);
}

void QtWebEngine::reload() {
  if (page_) page_->triggerAction(QWebEnginePage::Reload);
}

void QtWebEngine::goBack() {
  if (page_) page_->triggerAction(QWebEnginePage::Back);
}

void QtWebEngine::goForward() {
  if (page_) page_->triggerAction(QWebEnginePage::Forward);
}

bool QtWebEngine::canGoBack() const {
  return page_ && page_->history()->canGoBack();
}

bool QtWebEngine::canGoForward() const {
  return page_ && page_->history()->canGoForward();
}

std::string QtWebEngine::url() const {
  return url_;
}

std::string QtWebEngine::title() const {
  return page_ ? page_->title().toStdString() : std::string();
}

void QtWebEngine::evaluateJavaScript(const std::string& script,
                                     std::function<void(services::ScriptResult)> completion) {
  const uint64_t id = nextScript_++;
  pendingScripts_.emplace(id, std::move(completion));
  if (!page_) {
    auto pending = pendingScripts_.extract(id);
    dispatch::main().async([completion = std::move(pending.mapped())] {
      completion({std::nullopt, std::string("The page is gone.")});
    });
    return;
  }
  // A try statement's completion value is its block's, so the script's value comes back as it
  // would bare; what it throws comes back as a marked object. A script that does not parse gives
  // no value.
  const QString wrapped = QStringLiteral("try {\n%1\n} catch (e) { ({%2: String(e)}) }")
                              .arg(QString::fromStdString(script), QString::fromLatin1(kScriptErrorKey));
  page_->runJavaScript(wrapped, QWebEngineScript::MainWorld, [this, alive = alive_, id](const QVariant& value) {
    if (!*alive) return;
    auto pending = pendingScripts_.extract(id);
    if (pending.empty()) return;
    services::ScriptResult result;
    const QVariantMap map = value.toMap();
    if (value.typeId() == QMetaType::QVariantMap && map.size() == 1 && map.contains(kScriptErrorKey)) {
      result.error = map.value(kScriptErrorKey).toString().toStdString();
    } else {
      result.value = propertyValue(value);
    }
    // Qt may answer from inside runJavaScript; the caller hears later either way.
    dispatch::main().async([completion = std::move(pending.mapped()), result = std::move(result)]() mutable {
      completion(std::move(result));
    });
  });
}

void QtWebEngine::setScriptMessageHandlerNames(const std::vector<std::string>& names) {
  handlerNames_ = names;
  if (!page_) return;
  installMessagingScript();
  page_->runJavaScript(messagingShim(names), QWebEngineScript::MainWorld);
}

void QtWebEngine::installMessagingScript() {
  // The web channel's client library ships inside Qt as a resource.
  static const QString channelLibrary = [] {
    QFile file(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
  }();
  QWebEngineScriptCollection& scripts = page_->scripts();
  for (const QWebEngineScript& old : scripts.find(QString::fromLatin1(kMessagingScriptName))) scripts.remove(old);
  QWebEngineScript script;
  script.setName(QString::fromLatin1(kMessagingScriptName));
  script.setInjectionPoint(QWebEngineScript::DocumentCreation);
  script.setWorldId(QWebEngineScript::MainWorld);
  script.setRunsOnSubFrames(false);
  script.setSourceCode(channelLibrary + messagingShim(handlerNames_));
  scripts.insert(script);
}

void QtWebEngine::scriptMessage(const std::string& name, const std::string& json) {
  if (!client_ || std::find(handlerNames_.begin(), handlerNames_.end(), name) == handlerNames_.end()) return;
  // Wrapped in an array: a bare number or string is not a JSON document to Qt.
  const QJsonDocument document = QJsonDocument::fromJson(QByteArray("[") + QByteArray::fromStdString(json) + "]");
  services::ScriptMessage message{name, propertyValue(document.array().at(0).toVariant())};
  // Out of the channel's delivery, which is inside Qt's handling of the page's IPC.
  dispatch::main().async([alive = alive_, this, message = std::move(message)] {
    if (*alive && client_) client_->didReceiveScriptMessage(message);
  });
}

std::shared_ptr<services::WebCookieStore> QtWebEngine::cookieStore() {
  if (host_) return host_->cookieStore();
  return nullptr;
}

void QtWebEngine::painted(ui::View& view, QPainter& painter) {
  auto* canvas = dynamic_cast<QWidget*>(painter.device());
  // Another page's overlay paints what covers that page, this one among them: it is placed by
  // the canvas's own paint.
  if (!canvas || dynamic_cast<PageOverlay*>(canvas) || !clip_ || painter.opacity() < 0.01) return;
  const QTransform transform = painter.worldTransform();
  const graphics::Rect& bounds = view.bounds();
  const QRect frame =
      transform.mapRect(QRectF(bounds.origin.x, bounds.origin.y, bounds.size.width, bounds.size.height)).toRect();
  QRect visible = frame & canvas->rect();
  if (painter.hasClipping()) visible &= transform.mapRect(painter.clipBoundingRect()).toAlignedRect();
  placement_ = {canvas, frame, visible};
  shownView_ = view.sharedView();
  shownRoot_ = view.rootView();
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
  if (view_->geometry() != inside) view_->setGeometry(inside);
  if (clip_->isHidden()) {
    clip_->show();
    if (host_) host_->pageShown();
  }
  updateCover();
}

void QtWebEngine::updateCover() {
  if (!clip_ || !placement_.canvas || clip_->isHidden()) return;
  if (overlay_ && overlay_->parentWidget() != placement_.canvas) delete overlay_.data();
  if (!overlay_) {
    overlay_ = new PageOverlay(placement_.canvas, [this]() -> QWidget* {
      if (!view_) return nullptr;
      return view_->focusProxy() ? view_->focusProxy() : view_;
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
  bool shown = view && view->rootView() == shownRoot_ && placement_.canvas && placement_.canvas->isVisible();
  for (const ui::View* ancestor = view.get(); shown && ancestor; ancestor = ancestor->superview().get()) {
    shown = !ancestor->isHidden() && ancestor->alpha() >= 0.01;
  }
  if (!shown) {
    clip_->hide();
    if (overlay_) overlay_->uncover();
    return;
  }
  // A page that fills what the canvas shows leaves it nothing to paint, so no placement follows a
  // change of what covers the page: it is looked for here too.
  updateCover();
}

}  // namespace display

#include "QtWebEngine.moc"
