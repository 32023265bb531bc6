#pragma once

#include <array>
#include <memory>
#include <string>

#include "platform/services/WebView.h"
#include "platform/ui/TapGestureRecognizer.h"
#include "platform/ui/Toast.h"
#include "platform/ui/ViewController.h"

// A screen that shows one web address full size. A tap anywhere on the page shows or hides the
// navigation bar; the page's own taps (links) keep working beside it. The web view is made afresh
// each time the screen comes on screen and dropped when it has gone, so every appearance loads the
// page again.
//
// Only web addresses (http, https) are loaded; a missing or other address leaves the web view
// empty, without a message. A page that fails stays as the web view shows it.
//
// Main thread only.
class MRWebLinkController : public ui::ViewController {
 public:
  // The rows of the language tables, chosen by localeLanguageCode.
  static constexpr unsigned kLanguageCount = 20;
  // The row of a language the tables do not name, and of plain English.
  static constexpr unsigned kDefaultLanguage = 4;

  // The row of the user's first preferred language: the whole code is compared, ignoring case
  // ("de" is row 1, "de-DE" matches no row). English, Spanish and French rows are chosen by the
  // current locale's region: AU and GB (English), CL (Spanish) and CA (French) have rows of their
  // own, given as two- or three-letter codes; any other region or none gets the language's plain
  // row. No preferred language gives kDefaultLanguage.
  static unsigned localeLanguageCode();

  // Set by the creator before the screen is shown.
  std::string webLink;
  // Present while the screen is on screen.
  std::shared_ptr<services::WebView> webView;
  // A toast over the page; taken down when the screen has gone.
  ui::ToastPtr toastView;
  std::shared_ptr<ui::TapGestureRecognizer> tapGestureRecognizer;

  // Makes the web view and the page tap, and starts loading `webLink`.
  void setupWebView();
  // Removes the web view and the page tap, if any.
  void cleanWebView();
  // Shows the navigation bar when it is hidden, hides it when it is shown, animated.
  void handleTapGesture();

 protected:
  void viewDidAppear(bool animated) override;
  void viewWillLayoutSubviews() override;
  void viewDidDisappear(bool animated) override;
};
