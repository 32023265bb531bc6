/*
 * Hooks web views up to Qt engines for as long as the host lives. The factory makes engines, the
 * drawer passes a view's paint on to its engine, and the tree observer has the listed engines
 * check what is shown. The factory and the observer capture the host, so the destructor removes
 * both before it detaches the engines and ends the profile.
 */
#include "platform/display/WebEngineHost.h"

#include "platform/display/Application.h"
#include "platform/display/QtWebEngine.h"
#include "platform/display/Renderer.h"
#include "platform/display/WebEngineModule.h"
#include "platform/foundation/AppFolders.h"
#include "platform/services/InMemoryWebCookieStore.h"
#include "platform/services/MissingWebEngine.h"
#include "platform/services/WebView.h"

#include <algorithm>
#include <utility>

namespace display {

WebEngineHost::WebEngineHost(Application& application, std::vector<std::filesystem::path> moduleCandidates)
    : application_(application), loader_(std::move(moduleCandidates)) {
  services::WebView::setEngineFactory([this] { return makeEngine(); });
  Renderer::registerDrawer(typeid(services::WebView), [](ui::View& view, QPainter& painter, TextShapes&) {
    // A view with a MissingWebEngine gives null here and draws nothing.
    if (auto* engine = dynamic_cast<QtWebEngine*>(&static_cast<services::WebView&>(view).engine())) {
      engine->painted(view, painter);
    }
  });
  treeObserver_ = application_.addTreeObserver([this] { checkShown(); });
}

void WebEngineHost::checkShown() {
  // A copy: a check may end an engine (a layout that drops its view).
  const std::vector<QtWebEngine*> engines = engines_;
  for (QtWebEngine* engine : engines) {
    // The copy may still name an engine that an earlier check ended, so a pointer is used only
    // while engines_ lists it.
    if (std::find(engines_.begin(), engines_.end(), engine) != engines_.end()) engine->checkShown();
  }
}

WebEngineHost::~WebEngineHost() {
  application_.removeTreeObserver(treeObserver_);
  Renderer::registerDrawer(typeid(services::WebView), {});
  services::WebView::setEngineFactory({});
  // Views may outlive the application; their pages may not outlive the profile.
  for (QtWebEngine* engine : std::exchange(engines_, {})) engine->detach();
  profile_.reset();
}

std::shared_ptr<services::WebEngine> WebEngineHost::makeEngine() {
  // Loaded and started with the first page: programs and runs without web views skip Chromium.
  if (!profile_) {
    // After a failed load, module() answers null at once, so later views go straight to the
    // fallback.
    if (WebEngineModule* module = loader_.module()) {
      profile_ = module->makeProfile((foundation::AppFolders::documents() / "WebData").string(),
                                     (foundation::AppFolders::caches() / "WebCache").string());
    }
  }
  if (profile_) return std::make_shared<QtWebEngine>(*this, *profile_);
  // One store for all missing engines, so that their pages share cookies.
  if (!missingCookies_) missingCookies_ = std::make_shared<services::InMemoryWebCookieStore>();
  return std::make_shared<services::MissingWebEngine>(missingCookies_);
}

void WebEngineHost::add(QtWebEngine* engine) {
  engines_.push_back(engine);
}

void WebEngineHost::remove(QtWebEngine* engine) {
  std::erase(engines_, engine);
}

}  // namespace display
