#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <typeindex>
#include <vector>

#include "platform/dispatch/WorkItem.h"
#include "platform/services/WebCookieStore.h"
#include "platform/services/WebEngine.h"
#include "platform/ui/View.h"

namespace services {

class WebView;

// Hears a web view's navigations; held weakly. Called on the main queue.
class WebViewNavigationDelegate {
 public:
  virtual ~WebViewNavigationDelegate() = default;
  // Before each navigation of the page, the main frame's and its frames'; allowed by default.
  virtual WebNavigationPolicy decidePolicy(WebView& webView, const WebNavigationAction& action) {
    (void)webView;
    (void)action;
    return WebNavigationPolicy::allow;
  }
  virtual void didStartNavigation(WebView& webView) { (void)webView; }
  virtual void didFinishNavigation(WebView& webView) { (void)webView; }
  // Also when a load outlives its request's time-out (WebError::Code::timedOut): the load is
  // stopped then, and the cancellation that follows is not reported again.
  virtual void didFailNavigation(WebView& webView, const WebError& error) {
    (void)webView;
    (void)error;
  }
};

// A view showing web pages through a WebEngine. The display layer shows the real engine's page
// at this view's frame, clipped as the view is and hidden with it. Input on the page reaches the
// page, and the view tree as touches too: they land on this view, which hands them up like a
// plain view, so that the gesture recognizers of the views around it still see taps.
//
// Main thread only. Every callback (delegate, observers, script handlers, script completions)
// runs on the main queue's thread, later than the call that caused it, except decidePolicy, which
// an engine may ask from inside load().
class WebView : public ui::View {
 public:
  using EngineFactory = std::function<std::shared_ptr<WebEngine>()>;
  using ObserverToken = std::size_t;

  // With an engine from the installed factory (the display layer installs the real one); a
  // MissingWebEngine, whose pages fail to load, when none is installed.
  static std::shared_ptr<WebView> make(const graphics::Rect& frame = {});
  WebView(std::shared_ptr<WebEngine> engine, const graphics::Rect& frame);
  ~WebView() override;

  // An empty factory restores the MissingWebEngine.
  static void setEngineFactory(EngineFactory factory);

  WebEngine& engine() { return *engine_; }

  std::shared_ptr<WebViewNavigationDelegate> navigationDelegate() const { return delegate_.lock(); }
  void setNavigationDelegate(const std::weak_ptr<WebViewNavigationDelegate>& delegate) { delegate_ = delegate; }

  // Loads the request's URL. Past its time-out without a finish or a failure, the load is stopped
  // and fails with timedOut. A later load or another navigation the page starts (a link) ends the
  // time-out.
  void load(const WebRequest& request);
  void stopLoading();
  void reload();
  void goBack();
  void goForward();
  bool canGoBack() const { return engine_->canGoBack(); }
  bool canGoForward() const { return engine_->canGoForward(); }
  bool isLoading() const { return engine_->isLoading(); }

  // The page's address and title; empty before the first navigation.
  std::string url() const { return engine_->url(); }
  std::string title() const { return engine_->title(); }
  // Called with the new value after each change.
  ObserverToken addUrlObserver(std::function<void(const std::string& url)> observer);
  ObserverToken addTitleObserver(std::function<void(const std::string& title)> observer);
  void removeObserver(ObserverToken token);

  void evaluateJavaScript(const std::string& script, std::function<void(ScriptResult result)> completion = {});
  // Pages post to `name` with window.webkit.messageHandlers.<name>.postMessage(body); a name
  // added again replaces its handler.
  void addScriptMessageHandler(const std::string& name, std::function<void(const ScriptMessage& message)> handler);
  void removeScriptMessageHandler(const std::string& name);

  std::shared_ptr<WebCookieStore> cookieStore() { return engine_->cookieStore(); }

  std::type_index contentType() const override { return typeid(WebView); }

 private:
  class EngineClient;

  void cancelTimeout();
  void announceHandlerNames();
  void started();
  void finished();
  void failed(const WebError& error);

  std::shared_ptr<WebEngine> engine_;
  std::unique_ptr<EngineClient> client_;
  std::weak_ptr<WebViewNavigationDelegate> delegate_;

  // The time-out of the last load: armed by load(), held by its navigation's start, ended by any
  // navigation after that one.
  dispatch::WorkItemPtr timeout_;
  bool timeoutNavigationStarted_ = false;
  // The engine reports the stop that a time-out caused as a cancellation; that one is dropped.
  bool dropNextCancellation_ = false;

  struct Observer {
    ObserverToken token;
    std::function<void(const std::string&)> url;
    std::function<void(const std::string&)> title;
  };
  std::vector<Observer> observers_;
  ObserverToken nextToken_ = 1;
  std::map<std::string, std::function<void(const ScriptMessage&)>> scriptHandlers_;
};

}  // namespace services
