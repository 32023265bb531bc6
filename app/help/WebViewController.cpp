/*
 * Shows a single address in a web view that fills the screen. fromNib sees to it that a view is
 * registered, loadView takes that view and finds the web view in it, and viewDidLoad starts the
 * page and adds the back button. Both url and shouldDisplayBack are read only there, so they must
 * be set before the view loads, as showWebPage does before presenting.
 */
#include "app/help/WebViewController.h"

#include "app/Views/ViewHelpers.h"
#include "app/services/AdvancedLogger.h"
#include "platform/graphics/Color.h"
#include "platform/ui/NavigationItem.h"
#include "platform/ui/NibRegistry.h"
#include "platform/ui/View.h"

namespace {

std::shared_ptr<services::WebView> fillingWebView(const ui::View& view) {
  auto webView = services::WebView::make(view.bounds());
  webView->setAutoresizingMask(ui::AutoresizingMask::flexibleWidth | ui::AutoresizingMask::flexibleHeight);
  return webView;
}

}  // namespace

std::shared_ptr<WebViewController> WebViewController::fromNib() {
  if (!ui::NibRegistry::contains(nibName)) {
    ui::NibRegistry::registerNib(nibName, [] {
      auto view = ui::View::make();
      view->setBackgroundColor(graphics::Color{1, 1, 1, 1});
      view->addSubview(fillingWebView(*view));
      return view;
    });
  }
  return std::make_shared<WebViewController>();
}

void WebViewController::loadView() {
  if (auto view = ui::NibRegistry::load(nibName)) {
    setView(std::move(view));
  } else {
    // Reached when nothing loads under the name; the base class then supplies the view.
    ui::ViewController::loadView();
  }
  for (const auto& subview : view()->subviews()) {
    if (auto found = std::dynamic_pointer_cast<services::WebView>(subview)) {
      // Only direct subviews are searched, and the first web view found is used.
      webView = found;
      return;
    }
  }
  // An interface file of the app's own without a web view still gets one.
  auto made = fillingWebView(*view());
  view()->addSubview(made);
  webView = made;
}

void WebViewController::viewDidLoad() {
  ui::ViewController::viewDidLoad();
  // Without a url the screen still opens, with nothing loaded.
  if (auto page = webView.lock(); page && url) {
    page->load({url->absoluteString(), kLoadTimeoutSeconds});
  }
  if (shouldDisplayBack) {
    std::weak_ptr<WebViewController> weak = std::static_pointer_cast<WebViewController>(shared_from_this());
    navigationItem()->setLeftBarButtonItem(makeBackButton([weak] {
      if (auto screen = weak.lock()) screen->onDone();
    }));
  }
}

void WebViewController::onDone() {
  advancedLogger.info("WebViewController did tap back button");
  dismiss(true);
}

void showWebPage(ui::ViewController& controller, const std::string& url) {
  // Parsing comes first, so bad text returns before a controller is made.
  auto parsed = foundation::Url::parse(url);
  if (!parsed) {
    advancedLogger.error("not a web page address: {}", url);
    return;
  }
  auto page = WebViewController::fromNib();
  page->url = std::move(parsed);
  page->shouldDisplayBack = true;
  presentInAccentNavigation(controller, page);
}
