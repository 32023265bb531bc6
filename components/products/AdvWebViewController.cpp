/*
 * Shows one web page and watches its navigations. loadView finds the web view, viewDidLoad makes
 * the controller its delegate and starts loading url, and from then on the delegate methods drive
 * the progress HUD and the one-time cart callback. Because url is read just once, in viewDidLoad,
 * it has to be set before the view loads.
 */
#include "components/products/AdvWebViewController.h"

#include "components/support/KeloNibView.h"
#include "components/support/KeloResources.h"
#include "platform/ui/BarButtonItem.h"
#include "platform/ui/NavigationItem.h"
#include "platform/ui/ProgressHUD.h"
#include "platform/ui/Screen.h"

namespace {

ui::ViewPtr makeScreen() {
  auto view = std::make_shared<KeloNibView>(graphics::Rect{{0, 0}, ui::Screen::main().bounds().size});
  view->setBackgroundColor(graphics::Color{1, 1, 1, 1});
  auto page = services::WebView::make(view->bounds());
  page->setAutoresizingMask(ui::AutoresizingMask::flexibleWidth | ui::AutoresizingMask::flexibleHeight);
  view->addSubview(page);
  // The key must match the one loadView asks for; otherwise webView stays empty and no page is
  // loaded.
  view->outlets["webView"] = page;
  return view;
}

}  // namespace

std::shared_ptr<AdvWebViewController> AdvWebViewController::fromNib() {
  return std::make_shared<AdvWebViewController>();
}

void AdvWebViewController::loadView() {
  auto view = loadKeloNib(nibName, makeScreen);
  if (!view) {
    ui::ViewController::loadView();
    return;
  }
  if (auto nib = std::dynamic_pointer_cast<KeloNibView>(view)) webView = nib->outlet<services::WebView>("webView");
  setView(std::move(view));
}

void AdvWebViewController::viewDidLoad() {
  ui::ViewController::viewDidLoad();
  eventSended = false;
  // The controller owns the button through its navigation item, so a strong capture would keep
  // both alive for good.
  std::weak_ptr<AdvWebViewController> weak = std::static_pointer_cast<AdvWebViewController>(shared_from_this());
  navigationItem()->setLeftBarButtonItem(
      ui::BarButtonItem::withImage(keloImage("Adv_Nav_Back").value_or(graphics::Image()), ui::BarButtonItemStyle::plain,
                                   [weak](const ui::BarButtonItemPtr&) {
                                     if (auto screen = weak.lock()) screen->onDone();
                                   }));
  auto page = webView.lock();
  if (!page) return;
  // Set before the load starts, so that the first navigation is reported as well.
  page->setNavigationDelegate(std::static_pointer_cast<AdvWebViewController>(shared_from_this()));
  if (url) page->load(services::WebRequest{url->absoluteString()});
}

void AdvWebViewController::onDone() {
  dismiss(true);
}

services::WebNavigationPolicy AdvWebViewController::decidePolicy(services::WebView&,
                                                                 const services::WebNavigationAction& action) {
  if (action.url.starts_with(cartUrl) && !eventSended) {
    // Set before the callback, so a navigation it causes cannot run it again. The match is by
    // prefix: the cart address followed by a path or query counts too.
    eventSended = true;
    if (addtoChartBlock) addtoChartBlock();
  }
  return services::WebNavigationPolicy::allow;
}

void AdvWebViewController::didStartNavigation(services::WebView&) {
  if (!showIndicator) return;
  // A navigation may start before the last one has ended; clearing first keeps HUDs from piling
  // up.
  ui::ProgressHUD::hideAllHUDsForView(view(), false);
  ui::ProgressHUD::showHUDAddedTo(view(), true);
}

void AdvWebViewController::didFinishNavigation(services::WebView&) {
  if (showIndicator) ui::ProgressHUD::hideHUDForView(view(), true);
}

// The web view has one failure report for a load, whether or not the page had begun to show; a load
// that fails ends the indicator either way, so that no HUD stays over a page that will not finish.
void AdvWebViewController::didFailNavigation(services::WebView&, const services::WebError&) {
  if (showIndicator) ui::ProgressHUD::hideHUDForView(view(), true);
}
