/*
 * Shows a web page under a navigation bar that a tap toggles, and maps the user's language to a
 * row number. Appearing shows the bar and builds the web view and the tap recognizer; the layout
 * pass then sizes the web view; disappearing takes both down and hides the bar again. Layout and
 * clean-up therefore test the two members before using them. The language lookup is independent of
 * the screen: it reads only the locale and a constant table.
 */
#include "app/help/MRWebLinkController.h"

#include <algorithm>
#include <optional>
#include <string_view>

#include "platform/foundation/Locale.h"
#include "platform/foundation/Text.h"
#include "platform/foundation/Url.h"
#include "platform/ui/NavigationController.h"

namespace {

// A language of the tables, with the regions that pick its row (none: any region, or none).
struct LanguageRule {
  std::string_view language;
  std::array<std::string_view, 2> regions;
  // Rules may share a row: "pt-BR" and "pt" both give 14, so the 21 rules cover rows 0 to 19.
  unsigned row;
};

// In the order they are tried: a language's region rows come before its plain row.
constexpr std::array<LanguageRule, 21> kLanguageRules{{
    {"cs", {}, 0},
    {"de", {}, 1},
    {"en", {"au", "aus"}, 2},
    {"en", {"gb", "gbr"}, 3},
    {"en", {}, 4},
    {"es", {"cl", "chl"}, 5},
    {"es", {}, 6},
    {"fr", {"ca", "can"}, 7},
    {"fr", {}, 8},
    {"it", {}, 9},
    {"ja", {}, 10},
    {"ko", {}, 11},
    {"nl", {}, 12},
    {"pl", {}, 13},
    {"pt-BR", {}, 14},
    {"pt", {}, 14},
    {"pt-PT", {}, 15},
    {"ru", {}, 16},
    {"sv", {}, 17},
    {"zh-Hans", {}, 18},
    {"zh-Hant", {}, 19},
}};

bool regionMatches(const LanguageRule& rule, const std::optional<std::string>& region) {
  if (rule.regions[0].empty()) return true;
  if (!region) return false;
  return std::any_of(rule.regions.begin(), rule.regions.end(), [&](std::string_view wanted) {
    // An unused slot must not count as a match, or a region given as empty text would pick a
    // regional row.
    return !wanted.empty() && foundation::equalsIgnoringCase(wanted, *region);
  });
}

// The page only ever shows web addresses: an address from a notification or the configuration
// must not open local files or other schemes in the app.
std::optional<foundation::Url> webAddress(const std::string& text) {
  auto url = foundation::Url::parse(text);
  if (!url || !foundation::isWebAddress(text)) return std::nullopt;
  return url;
}

}  // namespace

unsigned MRWebLinkController::localeLanguageCode() {
  const auto languages = foundation::Locale::preferredLanguages();
  if (languages.empty()) return kDefaultLanguage;
  const std::string& first = languages.front();
  const auto region = foundation::Locale::regionCode();
  // The first match wins. "en" with region "GB" fails the Australian rule and stops at row 3; "en"
  // with "US" falls through to the plain row 4.
  for (const auto& rule : kLanguageRules) {
    if (foundation::equalsIgnoringCase(rule.language, first) && regionMatches(rule, region)) return rule.row;
  }
  return kDefaultLanguage;
}

void MRWebLinkController::viewDidAppear(bool animated) {
  ui::ViewController::viewDidAppear(animated);
  if (auto navigation = navigationController()) navigation->setNavigationBarHidden(false, false);
  setupWebView();
}

void MRWebLinkController::setupWebView() {
  webView = services::WebView::make();
  if (auto url = webAddress(webLink)) webView->load({url->absoluteString()});
  view()->addSubview(webView);

  tapGestureRecognizer = std::make_shared<ui::TapGestureRecognizer>();
  tapGestureRecognizer->setNumberOfTapsRequired(1);
  // The screen owns the recognizer, which keeps this handler. A strong pointer in it would make
  // the two keep each other alive.
  std::weak_ptr<MRWebLinkController> weak = std::static_pointer_cast<MRWebLinkController>(shared_from_this());
  tapGestureRecognizer->addTarget(this, [weak](ui::GestureRecognizer& recognizer) {
    if (recognizer.state() != ui::GestureState::ended) return;
    if (auto screen = weak.lock()) screen->handleTapGesture();
  });
  // The page's own gestures (links, scrolling) go on beside the tap.
  tapGestureRecognizer->setSimultaneousRecognition([](const ui::GestureRecognizer&) { return true; });
  view()->addGestureRecognizer(tapGestureRecognizer);
  // The web view has no frame yet; the layout pass asked for here gives it one in
  // viewWillLayoutSubviews.
  view()->setNeedsLayout();
}

void MRWebLinkController::viewWillLayoutSubviews() {
  ui::ViewController::viewWillLayoutSubviews();
  if (webView) webView->setFrame(view()->bounds());
}

void MRWebLinkController::handleTapGesture() {
  auto navigation = navigationController();
  if (!navigation) return;
  navigation->setNavigationBarHidden(!navigation->isNavigationBarHidden(), true);
}

void MRWebLinkController::viewDidDisappear(bool animated) {
  ui::ViewController::viewDidDisappear(animated);
  if (toastView) {
    toastView->dismiss();
    toastView.reset();
  }
  cleanWebView();
  if (auto navigation = navigationController()) navigation->setNavigationBarHidden(true, false);
}

void MRWebLinkController::cleanWebView() {
  if (webView) {
    webView->removeFromSuperview();
    webView.reset();
  }
  // Every appearance adds a new recognizer to the same view. If an old one stayed, one tap would
  // toggle the bar twice and leave it as it was.
  if (tapGestureRecognizer) {
    view()->removeGestureRecognizer(tapGestureRecognizer.get());
    tapGestureRecognizer.reset();
  }
}
