#pragma once

#include <filesystem>
#include <memory>
#include <vector>

#include "platform/display/WebEngineLoader.h"

namespace services {
class WebCookieStore;
class WebEngine;
}  // namespace services

namespace display {

class Application;
class QtWebEngine;
class WebProfile;

// Gives web views the Qt engine while a display::Application lives: installs the engine factory
// of services::WebView and the renderer's drawer that places pages, and hides pages whose views
// left the screen and follows what the app draws over them (PageOverlay) each time a window's
// tree changes (Application::addTreeObserver): a window where nothing moves costs nothing.
//
// Qt WebEngine itself is loaded (WebEngineLoader) with the first web view, which also makes the
// browsing profile that every page shares (cookies and storage under the app's data folder, its
// cache in the app's caches). When it cannot be loaded, web views get a MissingWebEngine: their
// pages fail to load, and the rest of the app goes on. Its end takes the pages of every engine
// still alive with it. Main thread only.
class WebEngineHost {
 public:
  explicit WebEngineHost(Application& application,
                         std::vector<std::filesystem::path> moduleCandidates = WebEngineLoader::defaultCandidates());
  ~WebEngineHost();
  WebEngineHost(const WebEngineHost&) = delete;
  WebEngineHost& operator=(const WebEngineHost&) = delete;

  // Called by the engines themselves.
  void add(QtWebEngine* engine);
  void remove(QtWebEngine* engine);

 private:
  std::shared_ptr<services::WebEngine> makeEngine();
  void checkShown();

  Application& application_;
  WebEngineLoader loader_;
  std::unique_ptr<WebProfile> profile_;
  // The cookies of the pages when the engine is missing.
  std::shared_ptr<services::WebCookieStore> missingCookies_;
  std::vector<QtWebEngine*> engines_;
  int treeObserver_ = 0;
};

}  // namespace display
