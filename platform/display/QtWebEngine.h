#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/display/PageOverlay.h"
#include "platform/services/WebEngine.h"
#include "platform/ui/View.h"

#include <QPointer>
#include <QRect>

class QPainter;
class QWebChannel;
class QWebEngineProfile;
class QWebEngineView;
class QWidget;

namespace display {

class WebEngineHost;

// The web view's engine on Qt WebEngine (Chromium). Its page is a native child of the window
// canvas that the web view was last painted into, placed at the view's frame there and clipped to
// what of it the clipping views around it leave visible; it is hidden when the view is hidden, is
// transparent, leaves that window's tree, or the window hides. Views in front of the web view (a
// sheet, an alert, a HUD) are drawn again above the page by a PageOverlay, which takes the clicks
// that land on them. A failed load shows no error page of the engine's: the page stays as it was.
//
// Clicks and drags on the page go to the page and, copied, to the canvas, so that the view tree
// sees them as touches on the web view. Scripts run in the page's own world; pages post messages
// through window.webkit.messageHandlers.<name>.postMessage, carried by a web channel.
//
// Made by WebEngineHost (through services::WebView::make). Main thread only; every client call
// happens on it, from Qt's event handling.
class QtWebEngine : public services::WebEngine {
 public:
  QtWebEngine(WebEngineHost& host, QWebEngineProfile& profile);
  ~QtWebEngine() override;
  QtWebEngine(const QtWebEngine&) = delete;
  QtWebEngine& operator=(const QtWebEngine&) = delete;

  // From the renderer's drawer for the web view: `painter` paints `view`'s bounds space. Only a
  // painter on a widget (a window's canvas) places the page; images of the tree leave it out.
  void painted(ui::View& view, QPainter& painter);
  // Hides the page once the view it was painted for is no longer shown there, and follows what
  // covers it while it shows.
  void checkShown();
  bool isShown() const;
  // The application is going away: the Qt objects go first, and calls do nothing from then on.
  void detach();

  // For tests: the widget showing the page, null once detached, and the surface above it.
  QWebEngineView* widget() const { return view_; }
  PageOverlay* overlay() const { return overlay_; }

  void setClient(Client* client) override { client_ = client; }
  void load(const services::WebRequest& request) override;
  void stopLoading() override;
  void reload() override;
  void goBack() override;
  void goForward() override;
  bool canGoBack() const override;
  bool canGoForward() const override;
  bool isLoading() const override { return loading_; }
  std::string url() const override;
  std::string title() const override;
  void evaluateJavaScript(const std::string& script, std::function<void(services::ScriptResult)> completion) override;
  void setScriptMessageHandlerNames(const std::vector<std::string>& names) override;
  std::shared_ptr<services::WebCookieStore> cookieStore() override;

 private:
  class Page;
  class Bridge;
  class InputForwarder;

  friend class Page;
  friend class Bridge;

  services::WebNavigationPolicy decide(const services::WebNavigationAction& action);
  void scriptMessage(const std::string& name, const std::string& json);
  void applyPlacement();
  // Shows above the page what of the tree covers it (see PageOverlay).
  void updateCover();
  void installMessagingScript();

  WebEngineHost* host_;
  Client* client_ = nullptr;
  // The clip is the visible part of the frame; the page sits inside it at the frame's place.
  QPointer<QWidget> clip_;
  QWebEngineView* view_ = nullptr;       // owned by clip_
  Page* page_ = nullptr;                 // owned by view_
  QWebChannel* channel_ = nullptr;       // owned by page_
  Bridge* bridge_ = nullptr;             // owned by page_
  InputForwarder* forwarder_ = nullptr;  // owned by clip_
  QPointer<PageOverlay> overlay_;        // a child of the canvas, beside clip_
  bool loading_ = false;
  std::string url_;
  std::vector<std::string> handlerNames_;

  // Where the last paint put the page; applied after the paint, not inside it.
  struct Placement {
    QPointer<QWidget> canvas;
    QRect frame;
    QRect visible;
  };
  Placement placement_;
  bool placementQueued_ = false;
  std::weak_ptr<ui::View> shownView_;
  const ui::View* shownRoot_ = nullptr;

  // Script completions not yet called; the page's end completes them with an error.
  std::map<uint64_t, std::function<void(services::ScriptResult)>> pendingScripts_;
  uint64_t nextScript_ = 1;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace display
