#include "platform/display/WebEngineHost.h"

#include "platform/display/Application.h"
#include "platform/display/QtWebCookieStore.h"
#include "platform/display/QtWebEngine.h"
#include "platform/display/Renderer.h"
#include "platform/foundation/AppFolders.h"
#include "platform/services/WebView.h"

#include <QString>
#include <QTimer>
#include <QWebEngineProfile>

#include <algorithm>

namespace display {

namespace {

// How often a shown page's view is checked between rounds of main-queue work.
constexpr int kShownCheckMilliseconds = 100;

QString folder(const std::filesystem::path& path) {
  return QString::fromStdString(path.string());
}

}  // namespace

WebEngineHost::WebEngineHost(Application& application) : application_(application) {
  services::WebView::setEngineFactory([this] { return std::make_shared<QtWebEngine>(*this, profile()); });
  Renderer::registerDrawer(typeid(services::WebView), [](ui::View& view, QPainter& painter) {
    if (auto* engine = dynamic_cast<QtWebEngine*>(&static_cast<services::WebView&>(view).engine())) {
      engine->painted(view, painter);
    }
  });
  drainObserver_ = application_.addDrainObserver([this] { checkShown(); });
  shownCheck_ = std::make_unique<QTimer>();
  shownCheck_->setInterval(kShownCheckMilliseconds);
  QObject::connect(shownCheck_.get(), &QTimer::timeout, [this] { checkShown(); });
}

void WebEngineHost::checkShown() {
  bool anyShown = false;
  for (QtWebEngine* engine : engines_) {
    engine->checkShown();
    anyShown = anyShown || engine->isShown();
  }
  if (!anyShown) shownCheck_->stop();
}

void WebEngineHost::pageShown() {
  if (!shownCheck_->isActive()) shownCheck_->start();
}

WebEngineHost::~WebEngineHost() {
  shownCheck_.reset();
  application_.removeDrainObserver(drainObserver_);
  Renderer::registerDrawer(typeid(services::WebView), {});
  services::WebView::setEngineFactory({});
  // Views may outlive the application; their pages may not outlive the profile.
  for (QtWebEngine* engine : std::exchange(engines_, {})) engine->detach();
  if (cookies_) cookies_->detach();
  profile_.reset();
}

QWebEngineProfile& WebEngineHost::profile() {
  // Made with the first page: the engine starts Chromium, which programs without web views skip.
  if (!profile_) {
    // A named profile keeps its cookies and storage between runs (Qt's default one keeps nothing).
    profile_ = std::make_unique<QWebEngineProfile>(QStringLiteral("BeamoraPRO"));
    profile_->setPersistentStoragePath(folder(foundation::AppFolders::documents() / "WebData"));
    profile_->setCachePath(folder(foundation::AppFolders::caches() / "WebCache"));
    cookies_ = std::make_shared<QtWebCookieStore>(*profile_->cookieStore());
  }
  return *profile_;
}

std::shared_ptr<QtWebCookieStore> WebEngineHost::cookieStore() {
  profile();
  return cookies_;
}

void WebEngineHost::add(QtWebEngine* engine) {
  engines_.push_back(engine);
}

void WebEngineHost::remove(QtWebEngine* engine) {
  std::erase(engines_, engine);
}

}  // namespace display
