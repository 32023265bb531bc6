/*
 * Checks the web link screens: how the preferred language and region pick a row of addresses,
 * which address a tutorial or legal link becomes, and how a pushed link is opened, shown and taken
 * down. The language tests work on static calls or unshown screens, while the others present a
 * screen over the fixture's root and read what the recorded engines loaded. A new engine appears
 * for each web view, so the number of engines tells how often a page was built. Presentations and
 * delays need the clock to move before their results can be read.
 */
#include "app/help/MRWebLinkController.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/Views/NavigationController.h"
#include "app/help/MRNotificationWebLink.h"
#include "app/help/MRTutorialWebLink.h"
#include "app/help/NotifyManager.h"
#include "app/services/AdvancedLogger.h"
#include "platform/ui/NavigationItem.h"
#include "platform/ui/Toast.h"
#include "tests/help/WebScreensFixture.h"

namespace {

using foundation::Locale;
using services::WebNavigationType;

class MRWebLinkControllerTest : public webscreens::WebScreenTest {
 protected:
  // The screen pushed as the root of the app's navigation controller, presented full screen.
  std::shared_ptr<NavigationController> showInNavigation(const std::shared_ptr<MRWebLinkController>& screen) {
    // The presentation is animated, so half a second passes before the navigation is handed back.
    auto navigation = NavigationController::withRoot(screen);
    navigation->setModalPresentationStyle(ui::ModalPresentationStyle::fullScreen);
    root_->present(navigation, true);
    advance(0.5);
    return navigation;
  }
  // Asks for an address without showing the screen, so no web view is made. Type 0 gives the legal
  // address and any other value the tutorial.
  static std::string openedLink(uint64_t type) {
    auto screen = std::make_shared<MRTutorialWebLink>();
    screen->webLinkType = type;
    return type ? screen->totorialWebLink() : screen->legalWebLink();
  }
};

TEST_F(MRWebLinkControllerTest, PicksTheLanguageRowFromTheFirstPreferredLanguageAndTheRegion) {
  struct Case {
    std::vector<std::string> languages;
    std::optional<std::string> region;
    unsigned row;
  };
  // Tags are compared whole, ignoring case: "de" gives row 1, while "de-DE" and "en-GB" are not
  // listed and fall back to row 4. The region counts only beside a bare "en", "es" or "fr", and
  // may be a two- or three-letter code: "en" with GB or GBR gives 3, with AU 2, otherwise 4. Only
  // the first language is looked at, so "xx" before "de" gives 4.
  const std::vector<Case> cases = {
      {{}, "DE", 4},
      {{"cs"}, std::nullopt, 0},
      {{"de"}, "DE", 1},
      {{"DE"}, std::nullopt, 1},
      {{"de-DE"}, "DE", 4},
      {{"en"}, "AU", 2},
      {{"en"}, "gb", 3},
      {{"en"}, "GBR", 3},
      {{"en"}, "US", 4},
      {{"en"}, std::nullopt, 4},
      {{"en-GB"}, "GB", 4},
      {{"es"}, "CL", 5},
      {{"es"}, "MX", 6},
      {{"es"}, std::nullopt, 6},
      {{"fr"}, "CA", 7},
      {{"fr"}, "can", 7},
      {{"fr"}, "FR", 8},
      {{"it"}, std::nullopt, 9},
      {{"ja"}, std::nullopt, 10},
      {{"ko"}, std::nullopt, 11},
      {{"nl"}, std::nullopt, 12},
      {{"pl"}, std::nullopt, 13},
      {{"pt"}, "PT", 14},
      {{"pt-br"}, std::nullopt, 14},
      {{"pt-PT"}, std::nullopt, 15},
      {{"ru"}, std::nullopt, 16},
      {{"sv"}, std::nullopt, 17},
      {{"zh-Hans"}, "CN", 18},
      {{"zh-hant"}, "TW", 19},
      {{"zh"}, "CN", 4},
      {{"xx", "de"}, std::nullopt, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.languages) + " region " + c.region.value_or("none"));
    // The row is read from the locale at the call, so the override has to be in place first.
    Locale::setOverride(c.languages, c.region);
    EXPECT_EQ(MRWebLinkController::localeLanguageCode(), c.row);
  }
}

TEST_F(MRWebLinkControllerTest, TheTutorialScreenOpensTheLegalOrTheTutorialAddressOfTheLanguage) {
  struct Case {
    std::vector<std::string> languages;
    std::optional<std::string> region;
    uint64_t type;
    std::string link;
  };
  const std::string tutorial = "http://www.kelo.example/redir.php?id=bma_tutorial&product=bma&la=";
  // The legal and the tutorial addresses cover different languages: "cs" has its own tutorial
  // code, cs-CZ, but uses the enu legal page. No language at all gives en-US. Type 2 shows that
  // the tutorial is not tied to the value 1.
  const std::vector<Case> cases = {
      {{"de"}, std::nullopt, 0, "http://www.kelo.example/deu/corp-legal/end-user-agreement.php"},
      {{"en"}, "AU", 0, "http://www.kelo.example/ena/corp-legal/end-user-agreement.php"},
      {{"pt-PT"}, std::nullopt, 0, "http://www.kelo.example/enu/corp-legal/end-user-agreement.php"},
      {{"cs"}, std::nullopt, 0, "http://www.kelo.example/enu/corp-legal/end-user-agreement.php"},
      {{"zh-Hans"}, std::nullopt, 0, "http://www.kelo.example/chs/corp-legal/end-user-agreement.php"},
      {{"cs"}, std::nullopt, 1, tutorial + "cs-CZ"},
      {{"en"}, "GB", 2, tutorial + "en-US"},
      {{"pt"}, std::nullopt, 1, tutorial + "pt-BR"},
      {{"zh-Hant"}, std::nullopt, 1, tutorial + "zh-TW"},
      {{}, std::nullopt, 1, tutorial + "en-US"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.languages) + " type " + std::to_string(c.type));
    Locale::setOverride(c.languages, c.region);
    EXPECT_EQ(openedLink(c.type), c.link);
  }

  // The addresses come from the service configuration.
  Locale::setOverride({"fr"}, "CA");
  // The tutorial link given here has no query, so the language has to start one with "?la="; in
  // the default address it follows other parameters after "&".
  foundation::ServiceConfiguration::shared().setOverrideForTesting(
      {{MRTutorialWebLink::siteBaseUrlKey, "https://legal.test"},
       {MRTutorialWebLink::tutorialLinkKey, "https://go.test/r"}});
  // The region matters for the legal page, where French with CA gives frc, but not for the
  // tutorial, which stays fr-FR.
  EXPECT_EQ(openedLink(0), "https://legal.test/frc/corp-legal/end-user-agreement.php");
  EXPECT_EQ(openedLink(1), "https://go.test/r?la=fr-FR");

  // Shown, the screen loads the address it picked.
  foundation::ServiceConfiguration::shared().setOverrideForTesting({});
  auto screen = std::make_shared<MRTutorialWebLink>();
  screen->webLinkType = 1;
  showInNavigation(screen);
  EXPECT_EQ(screen->webLink, tutorial + "fr-FR");
  // One engine only: the screens built by openedLink() were never shown and made none.
  ASSERT_EQ(engines_.size(), 1u);
  EXPECT_EQ(loadedUrls(*engines_[0]), (std::vector<std::string>{tutorial + "fr-FR"}));
}

TEST_F(MRWebLinkControllerTest, APushWebLinkOpensModallyAndAPageTapTogglesTheBarBesideTheLinks) {
  // The link travels as JSON text inside the message value, so the page address is spliced between
  // two raw strings.
  NotifyManager::shared().handleNotificationAction(
      {{"message", R"({"IntentType":"4","IntentData":")" + webscreens::kPage + R"("})"}});
  // The link opens after a delay: nothing may be there at 0.9 seconds, and the page must be up by
  // 1.5.
  advance(0.9);
  EXPECT_EQ(root_->presentedViewController(), nullptr);
  advance(0.6);
  auto navigation = presentedNavigation();
  ASSERT_TRUE(navigation);
  EXPECT_EQ(navigation->modalPresentationStyle(), ui::ModalPresentationStyle::fullScreen);
  EXPECT_FALSE(navigation->navigationBar()->isTranslucent());
  EXPECT_EQ(navigation->navigationBar()->barTintColor(), (graphics::Color{0, 0.8, 0.8, 1}));
  auto screen = std::dynamic_pointer_cast<MRNotificationWebLink>(navigation->topViewController());
  // Checks the cast and the web view together, as the lines below go through both.
  ASSERT_TRUE(screen && screen->webView);
  EXPECT_EQ(screen->webLink, webscreens::kPage);
  EXPECT_FALSE(navigation->isNavigationBarHidden());
  EXPECT_EQ(screen->webView->frame(), screen->view()->bounds());
  EXPECT_GT(screen->webView->frame().size.height, 0);
  ASSERT_EQ(engines_.size(), 1u);
  EXPECT_EQ(loadedUrls(*engines_[0]), (std::vector<std::string>{webscreens::kPage}));
  EXPECT_EQ(screen->webView->title(), "Page");

  tapView(screen->webView);
  advance(0.5);
  EXPECT_TRUE(navigation->isNavigationBarHidden());
  EXPECT_TRUE(navigation->navigationBar()->isHidden());
  // The web view fills the screen's view with the bar hidden just as it did with the bar shown.
  EXPECT_EQ(screen->webView->frame(), screen->view()->bounds());
  tapView(screen->webView);
  advance(0.5);
  EXPECT_FALSE(navigation->isNavigationBarHidden());
  EXPECT_FALSE(navigation->navigationBar()->isHidden());

  // The page's link goes through the web view's own navigation, untouched by the screen.
  engines_[0]->clickLink(webscreens::kOther);
  settle();
  // The list is asserted to be non-empty because back() is undefined on an empty one; its last
  // entry is the question raised by the click.
  ASSERT_FALSE(engines_[0]->policyQuestions().empty());
  EXPECT_EQ(engines_[0]->policyQuestions().back().navigationType, WebNavigationType::linkActivated);
  EXPECT_EQ(screen->webView->url(), webscreens::kOther);
  EXPECT_EQ(screen->webView->title(), "Other");

  // The test still holds the screen after it is closed, so it can see that the web view and the
  // recognizer were let go on leaving and not merely by destruction.
  tapBack(*navigation);
  EXPECT_EQ(root_->presentedViewController(), nullptr);
  EXPECT_EQ(screen->webView, nullptr);
  EXPECT_EQ(screen->tapGestureRecognizer, nullptr);
}

TEST_F(MRWebLinkControllerTest, APushLinkThatIsNoWebAddressOrHasNothingToShowOnIsDropped) {
  // A local file, a script, a host with a space and a transfer address: each must be refused
  // before any screen is presented.
  for (const std::string link :
       {"file:///etc/passwd", "javascript:alert(1)", "http://bad host/", "ftp://pages.test/"}) {
    SCOPED_TRACE(link);
    NotifyManager::shared().presentWebLink(link);
    settle();
    EXPECT_EQ(root_->presentedViewController(), nullptr);
  }
  // With no root controller even a good address has nowhere to go; the link is dropped and the log
  // says why.
  ui::setRootViewController(window_, nullptr);
  NotifyManager::shared().presentWebLink(webscreens::kPage);
  settle();
  // Covers the whole test: none of the links, good or bad, led to a web view.
  EXPECT_TRUE(engines_.empty());
  EXPECT_NE(log().find("nothing on screen"), std::string::npos);
}

// Each appearance builds the page afresh: one web view, loaded again; leaving takes the toast, the
// web view and the page tap down and hides the bar.
TEST_F(MRWebLinkControllerTest, LeavingAndComingBackShowsOneWebViewLoadedAgain) {
  auto screen = std::make_shared<MRWebLinkController>();
  screen->webLink = webscreens::kUnreachable;
  auto navigation = showInNavigation(screen);
  ASSERT_EQ(engines_.size(), 1u);
  auto first = screen->webView;
  ASSERT_TRUE(first);
  EXPECT_EQ(loadedUrls(*engines_[0]), (std::vector<std::string>{webscreens::kUnreachable}));
  // The load is over by now, and it put no alert over the screen.
  EXPECT_FALSE(first->isLoading());
  EXPECT_EQ(screen->presentedViewController(), nullptr);

  bool toastGone = false;
  screen->toastView = ui::Toast::make(screen->view()->bounds());
  screen->toastView->setTitle("Saved", std::nullopt);
  // The callback writes to a local by reference, so the toast has to finish before the test
  // returns.
  screen->toastView->presentToView(screen->view(), [&] { toastGone = true; });
  advance(0.2);
  // The screen drops its toast on leaving, so the test keeps its own reference to follow what
  // becomes of it.
  auto toast = screen->toastView;

  // Pushing another screen makes this one disappear without destroying it, which is the case where
  // leftovers would pile up.
  navigation->push(std::make_shared<ui::ViewController>(), false);
  settle();
  EXPECT_EQ(screen->webView, nullptr);
  EXPECT_EQ(screen->tapGestureRecognizer, nullptr);
  EXPECT_EQ(screen->toastView, nullptr);
  EXPECT_EQ(first->superview(), nullptr);
  EXPECT_TRUE(navigation->isNavigationBarHidden());
  EXPECT_TRUE(screen->view()->gestureRecognizers().empty());
  // The screen forgets the toast at once, but its callback and its removal from the view are
  // checked only after another half second.
  advance(0.5);
  EXPECT_TRUE(toastGone);
  EXPECT_EQ(toast->superview(), nullptr);

  navigation->pop(false);
  settle();
  ASSERT_EQ(engines_.size(), 2u);
  ASSERT_TRUE(screen->webView);
  // The first web view is still held here, so a different pointer proves that a new one was made.
  EXPECT_NE(screen->webView, first);
  EXPECT_EQ(webViewsIn(screen->view()), (std::vector<std::shared_ptr<services::WebView>>{screen->webView}));
  EXPECT_EQ(loadedUrls(*engines_[1]), (std::vector<std::string>{webscreens::kUnreachable}));
  // One recognizer, not two: coming back must not add a second page tap, or one touch would toggle
  // the bar twice.
  EXPECT_EQ(screen->view()->gestureRecognizers().size(), 1u);
  EXPECT_FALSE(navigation->isNavigationBarHidden());
}

TEST_F(MRWebLinkControllerTest, AnAddressThatIsNoWebAddressLeavesTheWebViewEmpty) {
  // The last address has no scheme, which is enough to refuse it. Here the link is set on the
  // screen directly, so the screen itself has to turn it down.
  for (const std::string link : {"", "not a url", "file:///etc/passwd", "pages.test/page"}) {
    SCOPED_TRACE(link);
    // Emptied for each case, so the count below covers only the screen of this case.
    engines_.clear();
    auto screen = std::make_shared<MRWebLinkController>();
    screen->webLink = link;
    showInNavigation(screen);
    ASSERT_EQ(engines_.size(), 1u);
    ASSERT_TRUE(screen->webView);
    // The web view is built and placed as usual, but nothing is ever asked of its engine.
    EXPECT_TRUE(engines_[0]->loads().empty());
    EXPECT_EQ(screen->webView->url(), "");
    EXPECT_EQ(screen->webView->superview(), screen->view());
    // Clears the root, so the next case can present its own navigation.
    root_->dismiss(false);
    settle();
  }
}

}  // namespace
