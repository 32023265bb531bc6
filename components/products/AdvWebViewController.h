#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/foundation/Url.h"
#include "platform/services/WebView.h"
#include "platform/ui/ViewController.h"

// A product offer's web page inside the app (the stick's product page). The first navigation to
// the web shop's cart in the screen's life runs `addtoChartBlock` once. Made from the framework's
// interface file "AdvWebViewController"; the presenter sets `url`, the callback and
// `showIndicator` before presenting it in a navigation controller.
//
// Main thread only: navigation callbacks and actions run there.
class AdvWebViewController : public ui::ViewController, public services::WebViewNavigationDelegate {
 public:
  static constexpr const char* nibName = "AdvWebViewController";
  // The web shop's cart: a navigation whose address starts with this reaches it.
  static constexpr const char* cartUrl = "https://shop.kelo.example/cart";

  static std::shared_ptr<AdvWebViewController> fromNib();

  std::optional<foundation::Url> url;
  std::function<void()> addtoChartBlock;
  // A progress HUD over the page while a page loads.
  bool showIndicator = false;
  bool eventSended = false;
  std::weak_ptr<services::WebView> webView;

  void onDone();

  services::WebNavigationPolicy decidePolicy(services::WebView& webView,
                                             const services::WebNavigationAction& action) override;
  void didStartNavigation(services::WebView& webView) override;
  void didFinishNavigation(services::WebView& webView) override;
  void didFailNavigation(services::WebView& webView, const services::WebError& error) override;

 protected:
  void loadView() override;
  void viewDidLoad() override;
};
