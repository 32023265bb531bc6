#include "platform/display/webengine/QtWebPage.h"

#include "platform/dispatch/MainQueue.h"
#include "platform/display/webengine/QtWebCookieStore.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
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

#include <algorithm>
#include <cmath>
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

class QtWebPage::Page : public QWebEnginePage {
 public:
  Page(QtWebPage& engine, QWebEngineProfile& profile, QObject* parent)
      : QWebEnginePage(&profile, parent), engine_(engine) {}

 protected:
  bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override {
    return engine_.decide({url.toString().toStdString(), navigationType(type), isMainFrame}) ==
           services::WebNavigationPolicy::allow;
  }

 private:
  QtWebPage& engine_;
};

// What the page's scripts reach through the web channel.
class QtWebPage::Bridge : public QObject {
  Q_OBJECT
 public:
  Bridge(QtWebPage& engine, QObject* parent) : QObject(parent), engine_(engine) {}

  Q_INVOKABLE void post(const QString& name, const QString& json) {
    engine_.scriptMessage(name.toStdString(), json.toStdString());
  }

 private:
  QtWebPage& engine_;
};

void QtWebPage::setBackgroundColor(const QColor& color) {
  if (Page* shown = page()) shown->setBackgroundColor(color);
}

QtWebPage::QtWebPage(QWebEngineProfile& profile, std::shared_ptr<QtWebCookieStore> cookies, QWidget& parent)
    : cookies_(std::move(cookies)) {
  view_ = new QWebEngineView(&parent);
  page_ = new Page(*this, profile, view_);
  view_->setPage(page_);
  // A failed load leaves the page as it was, as the phone's web view does, with no page of the
  // engine's own naming the error; the screens show what they show on a failure themselves.
  page_->settings()->setAttribute(QWebEngineSettings::ErrorPageEnabled, false);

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
}

QtWebPage::~QtWebPage() {
  client_ = nullptr;
  *alive_ = false;
  // Completions are owed exactly once, even when the page is gone.
  for (auto& [id, completion] : std::exchange(pendingScripts_, {})) {
    dispatch::main().async([completion = std::move(completion)] {
      completion({std::nullopt, std::string("The page went away before the script finished.")});
    });
  }
  delete view_.data();
}

QWidget* QtWebPage::widget() const {
  return view_;
}

services::WebNavigationPolicy QtWebPage::decide(const services::WebNavigationAction& action) {
  return client_ ? client_->decidePolicy(action) : services::WebNavigationPolicy::allow;
}

QtWebPage::Page* QtWebPage::page() const {
  // The page goes with its view, which goes with the widget it was made in.
  return view_ ? page_ : nullptr;
}

void QtWebPage::load(const services::WebRequest& request) {
  if (Page* page = this->page()) page->load(QUrl(QString::fromStdString(request.url)));
}

void QtWebPage::stopLoading() {
  if (Page* page = this->page()) page->triggerAction(QWebEnginePage::Stop);
}

void QtWebPage::reload() {
  if (Page* page = this->page()) page->triggerAction(QWebEnginePage::Reload);
}

void QtWebPage::goBack() {
  if (Page* page = this->page()) page->triggerAction(QWebEnginePage::Back);
}

void QtWebPage::goForward() {
  if (Page* page = this->page()) page->triggerAction(QWebEnginePage::Forward);
}

bool QtWebPage::canGoBack() const {
  Page* page = this->page();
  return page && page->history()->canGoBack();
}

bool QtWebPage::canGoForward() const {
  Page* page = this->page();
  return page && page->history()->canGoForward();
}

std::string QtWebPage::title() const {
  Page* page = this->page();
  return page ? page->title().toStdString() : std::string();
}

void QtWebPage::evaluateJavaScript(const std::string& script, std::function<void(services::ScriptResult)> completion) {
  Page* page = this->page();
  if (!page) {
    dispatch::main().async([completion = std::move(completion)] {
      completion({std::nullopt, std::string("The page is gone.")});
    });
    return;
  }
  const uint64_t id = nextScript_++;
  pendingScripts_.emplace(id, std::move(completion));
  // A try statement's completion value is its block's, so the script's value comes back as it
  // would bare; what it throws comes back as a marked object. A script that does not parse gives
  // no value.
  const QString wrapped = QStringLiteral("try {\n%1\n} catch (e) { ({%2: String(e)}) }")
                              .arg(QString::fromStdString(script), QString::fromLatin1(kScriptErrorKey));
  page->runJavaScript(wrapped, QWebEngineScript::MainWorld, [this, alive = alive_, id](const QVariant& value) {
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

void QtWebPage::setScriptMessageHandlerNames(const std::vector<std::string>& names) {
  handlerNames_ = names;
  Page* page = this->page();
  if (!page) return;
  installMessagingScript();
  page->runJavaScript(messagingShim(names), QWebEngineScript::MainWorld);
}

void QtWebPage::installMessagingScript() {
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

void QtWebPage::scriptMessage(const std::string& name, const std::string& json) {
  if (!client_ || std::find(handlerNames_.begin(), handlerNames_.end(), name) == handlerNames_.end()) return;
  // Wrapped in an array: a bare number or string is not a JSON document to Qt.
  const QJsonDocument document = QJsonDocument::fromJson(QByteArray("[") + QByteArray::fromStdString(json) + "]");
  services::ScriptMessage message{name, propertyValue(document.array().at(0).toVariant())};
  // Out of the channel's delivery, which is inside Qt's handling of the page's IPC.
  dispatch::main().async([alive = alive_, this, message = std::move(message)] {
    if (*alive && client_) client_->didReceiveScriptMessage(message);
  });
}

std::shared_ptr<services::WebCookieStore> QtWebPage::cookieStore() {
  return cookies_;
}

}  // namespace display

#include "QtWebPage.moc"
