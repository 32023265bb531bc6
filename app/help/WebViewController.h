#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/foundation/Url.h"
#include "platform/services/WebView.h"
#include "platform/ui/ViewController.h"

// The in-app web page screen: one page in a web view, nothing else. Made from the interface file
// "WebViewController" (a view with the web view filling it). The creator sets `url` and, before
// the view loads, whether a back button closes the screen; the page loads when the view does. A
// page that fails stays as the web view shows it.
//
// Main thread only.
class WebViewController : public ui::ViewController {
 public:
  static constexpr const char* nibName = "WebViewController";
  // How long the page may take to load before the web view gives up on it.
  static constexpr double kLoadTimeoutSeconds = 60;

  // A new controller whose view comes from the interface file (registered on first use unless the
  // app registered its own under that name).
  static std::shared_ptr<WebViewController> fromNib();

  std::optional<foundation::Url> url;
  bool shouldDisplayBack = false;
  bool eventSended = false;
  // The interface file's web view; the view owns it.
  std::weak_ptr<services::WebView> webView;

  // The back button's action: takes the screen down, with the navigation controller it is the
  // root of.
  void onDone();

 protected:
  void loadView() override;
  void viewDidLoad() override;
};

// The in-app web page of `url`, full screen, with a back button, over `controller`. Text that is
// not a URL is logged and shows nothing. Main thread only.
void showWebPage(ui::ViewController& controller, const std::string& url);
