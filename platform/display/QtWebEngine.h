#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/display/PageOverlay.h"
#include "platform/display/WebEngineModule.h"
#include "platform/services/WebEngine.h"
#include "platform/ui/View.h"

#include <QColor>
#include <QPointer>
#include <QRect>

class QPainter;
class QWidget;

namespace display {

class WebEngineHost;

// The web view's engine on Qt WebEngine (Chromium), whose page (a WebPage of the web engine
// module) is a native child of the window canvas that the web view was last painted into, placed
// at the view's frame there and clipped to what of it the clipping views around it leave visible;
// it is hidden when the view is hidden, is transparent, leaves that window's tree, or the window
// hides. Views in front of the web view (a sheet, an alert, a HUD) are drawn again above the page
// by a PageOverlay, which takes the clicks that land on them. Every services::WebEngine call goes
// to the page.
//
// Clicks and drags on the page go to the page and, copied, to the canvas, so that the view tree
// sees them as touches on the web view. Escape pressed while the page holds the keyboard focus
// goes to the canvas alone: the app's Escape rule, not the page, decides what it closes.
//
// Made by WebEngineHost (through services::WebView::make). Main thread only; every client call
// happens on it, from Qt's event handling.
class QtWebEngine : public services::WebEngine {
 public:
  QtWebEngine(WebEngineHost& host, WebProfile& profile);
  ~QtWebEngine() override;
  QtWebEngine(const QtWebEngine&) = delete;
  QtWebEngine& operator=(const QtWebEngine&) = delete;

  // From the renderer's drawer for the web view: `painter` paints `view`'s bounds space. Only a
  // painter on a widget (a window's canvas) places the page; images of the tree leave it out.
  void painted(ui::View& view, QPainter& painter);
  // After a change of the view's tree: hides the page once the view it was painted for is no
  // longer shown there, and follows what covers it while it shows.
  void checkShown();
  bool isShown() const;
  // The application is going away: the page goes first, and calls do nothing from then on.
  void detach();

  // For tests: the widget showing the page, null once detached, and the surface above it.
  QWidget* widget() const { return page_ ? page_->widget() : nullptr; }
  PageOverlay* overlay() const { return overlay_; }

  void setClient(Client* client) override;
  void load(const services::WebRequest& request) override;
  void stopLoading() override;
  void reload() override;
  void goBack() override;
  void goForward() override;
  bool canGoBack() const override;
  bool canGoForward() const override;
  bool isLoading() const override;
  std::string url() const override;
  std::string title() const override;
  void evaluateJavaScript(const std::string& script, std::function<void(services::ScriptResult)> completion) override;
  void setScriptMessageHandlerNames(const std::vector<std::string>& names) override;
  std::shared_ptr<services::WebCookieStore> cookieStore() override;

 private:
  class InputForwarder;
  class ClientRelay;

  void applyPlacement();
  // Shows above the page what of the tree covers it (see PageOverlay).
  void updateCover();

  WebEngineHost* host_;
  std::unique_ptr<ClientRelay> client_;  // what the page reports to
  // The clip is the visible part of the frame; the page sits inside it at the frame's place.
  QPointer<QWidget> clip_;
  std::unique_ptr<WebPage> page_;        // its widget is a child of clip_
  InputForwarder* forwarder_ = nullptr;  // owned by clip_
  QPointer<PageOverlay> overlay_;        // a child of the canvas, beside clip_

  // Where the last paint put the page; applied after the paint, not inside it.
  struct Placement {
    QPointer<QWidget> canvas;
    QRect frame;
    QRect visible;
  };
  Placement placement_;
  bool placementQueued_ = false;
  // The page's own background, the web view's (white when the view has none).
  QColor background_ = Qt::white;
  std::weak_ptr<ui::View> shownView_;
  const ui::View* shownRoot_ = nullptr;
};

}  // namespace display
