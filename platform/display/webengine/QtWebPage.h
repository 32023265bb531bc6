#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/display/WebEngineModule.h"

#include <QPointer>

class QWebChannel;
class QWebEngineProfile;
class QWebEngineView;

namespace display {

class QtWebCookieStore;

// A page on Qt WebEngine (Chromium) in a QWebEngineView. A failed load shows no error page of the
// engine's: the page stays as it was. Scripts run in the page's own world; pages post messages
// through window.webkit.messageHandlers.<name>.postMessage, carried by a web channel.
//
// Main thread only; client callbacks come from Qt's event handling on it, script completions
// and messages later on the main queue.
class QtWebPage : public WebPage {
 public:
  QtWebPage(QWebEngineProfile& profile, std::shared_ptr<QtWebCookieStore> cookies, QWidget& parent);
  ~QtWebPage() override;
  QtWebPage(const QtWebPage&) = delete;
  QtWebPage& operator=(const QtWebPage&) = delete;

  QWidget* widget() const override;
  void setBackgroundColor(const QColor& color) override;

  void setClient(Client* client) override { client_ = client; }
  void load(const services::WebRequest& request) override;
  void stopLoading() override;
  void reload() override;
  void goBack() override;
  void goForward() override;
  bool canGoBack() const override;
  bool canGoForward() const override;
  bool isLoading() const override { return loading_; }
  std::string url() const override { return url_; }
  std::string title() const override;
  void evaluateJavaScript(const std::string& script, std::function<void(services::ScriptResult)> completion) override;
  void setScriptMessageHandlerNames(const std::vector<std::string>& names) override;
  std::shared_ptr<services::WebCookieStore> cookieStore() override;

 private:
  class Page;
  class Bridge;

  friend class Page;
  friend class Bridge;

  // Null once the page is gone with the widget it was made in.
  Page* page() const;
  services::WebNavigationPolicy decide(const services::WebNavigationAction& action);
  void scriptMessage(const std::string& name, const std::string& json);
  void installMessagingScript();

  Client* client_ = nullptr;
  std::shared_ptr<QtWebCookieStore> cookies_;
  QPointer<QWebEngineView> view_;   // a child of the parent widget, which may delete it first
  Page* page_ = nullptr;            // owned by view_
  QWebChannel* channel_ = nullptr;  // owned by page_
  Bridge* bridge_ = nullptr;        // owned by page_
  bool loading_ = false;
  std::string url_;
  std::vector<std::string> handlerNames_;

  // Script completions not yet called; the page's end completes them with an error.
  std::map<uint64_t, std::function<void(services::ScriptResult)>> pendingScripts_;
  uint64_t nextScript_ = 1;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace display
