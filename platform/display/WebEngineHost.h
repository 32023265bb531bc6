#pragma once

#include <filesystem>
#include <memory>
#include <vector>

class QTimer;
class QWebEngineProfile;

namespace display {

class Application;
class QtWebCookieStore;
class QtWebEngine;

// Gives web views the Qt engine while a display::Application lives: installs the engine factory
// of services::WebView and the renderer's drawer that places pages, keeps the browsing profile
// that every page shares (cookies and storage under the app's data folder, its cache in the app's
// caches), and hides pages whose views left the screen and follows what the app draws over them
// (PageOverlay): after each round of main-queue work, and a few times a second while a page
// shows, for changes made outside main-queue work. Its
// end takes the Qt objects of every engine still alive with it. Main thread only.
class WebEngineHost {
 public:
  explicit WebEngineHost(Application& application);
  ~WebEngineHost();
  WebEngineHost(const WebEngineHost&) = delete;
  WebEngineHost& operator=(const WebEngineHost&) = delete;

  // Called by the engines themselves.
  void add(QtWebEngine* engine);
  void remove(QtWebEngine* engine);
  void pageShown();
  std::shared_ptr<QtWebCookieStore> cookieStore();

 private:
  QWebEngineProfile& profile();
  void checkShown();

  Application& application_;
  std::unique_ptr<QWebEngineProfile> profile_;
  std::shared_ptr<QtWebCookieStore> cookies_;
  std::vector<QtWebEngine*> engines_;
  int drainObserver_ = 0;
  std::unique_ptr<QTimer> shownCheck_;
};

}  // namespace display
