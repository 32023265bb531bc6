/*
 * Drives a product list and the web page it can open through a host window, and checks what is
 * shown and where a tap leads. The first fixture records opened addresses, and the list given to
 * the recorder names the app schemes that count as installed, so a tap can be tried with and
 * without the app. App numbers go in before a screen is shown. The second fixture builds on the
 * first and adds a fake web engine, which the tests feed with answers and link clicks.
 */
#include "components/products/MoreProductsViewController.h"

#include <gtest/gtest.h>

#include "components/products/AdvWebViewController.h"
#include "components/products/MoreProductTableViewCell.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Locale.h"
#include "platform/foundation/UrlOpener.h"
#include "platform/ui/ProgressHUD.h"
#include "tests/components/KeloScreenHost.h"
#include "tests/support/FakeWebEngine.h"
#include "tests/support/TestSupport.h"

namespace {

// Keeps the order of the cards, so one comparison checks both which numbers survived and where
// they stand.
std::vector<int> advids(const MoreProductsViewController& screen) {
  std::vector<int> numbers;
  for (const auto& product : screen.dataList()) numbers.push_back(product.advid);
  return numbers;
}

class MoreProductsTest : public testsupport::AppTest {
 protected:
  // The empty list means no app counts as installed; a test that needs one starts the recording
  // again with its scheme.
  void SetUp() override {
    AppTest::SetUp();
    foundation::UrlOpener::shared().startRecordingForTesting({});
  }
  // Undoes SetUp in reverse, with the screens closed first. The locale is reset here, so a test
  // may override it and fail early without touching the next one.
  void TearDown() override {
    host_.close();
    foundation::UrlOpener::shared().stopRecordingForTesting();
    foundation::Locale::reset();
    AppTest::TearDown();
  }

  // The main screen and the window get the same size, and the main screen gets it before the nib
  // is loaded. The default size yields one card per row, 1024 by 768 yields two.
  std::shared_ptr<MoreProductsViewController> shown(std::vector<int> apps, graphics::Size size = {375, 667}) {
    ui::Screen::main().setSize(size);
    auto screen = MoreProductsViewController::fromNib();
    screen->setApps(apps);
    host_.show(screen, size);
    return screen;
  }

  KeloScreenHost host_;
};

TEST_F(MoreProductsTest, CardsFollowTheGivenNumbersAndSkipUnknownOnes) {
  foundation::Locale::setOverride({"en-US"}, "US");
  auto screen = shown({6, 2, 9, 1, -1});
  // 9 and -1 match no product and are dropped; the rest keep the given order and are not sorted.
  EXPECT_EQ(advids(*screen), (std::vector<int>{6, 2, 1}));
  auto table = screen->tableView.lock();
  ASSERT_TRUE(table);
  ASSERT_EQ(table->visibleCells().size(), 3u);
  auto first = std::dynamic_pointer_cast<MoreProductTableViewCell>(table->visibleCells()[0]);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->productNameLabel.lock()->text(), "Beamora Stick: the TV stick");
  EXPECT_TRUE(first->productImageView.lock()->image());
  EXPECT_EQ(first->boundsView.lock()->borderWidth(), 1);
  EXPECT_EQ(first->frame().size.height, MoreProductsViewController::rowHeight);
  // Every link names the host app as its campaign.
  for (const auto& product : screen->dataList()) {
    SCOPED_TRACE(product.advid);
    EXPECT_NE(product.linkUrl.find("BeamoraPRO"), std::string::npos);
    EXPECT_EQ(product.linkUrl.find("[APP]"), std::string::npos);
  }
  EXPECT_NE(screen->dataList()[0].linkUrl.find("/enu/beamora-stick/"), std::string::npos);
}

TEST_F(MoreProductsTest, AnAppNameWithSpacesIsPercentEncodedInTheLinks) {
  testsupport::TempDir bundle;
  testsupport::writeFile(bundle / "strings/Base.lproj/InfoPlist.json", R"({"CFBundleDisplayName": "Beam & Cast"})");
  const auto resources = foundation::Bundle::main().root();
  foundation::Bundle::setMainBundleRoot(bundle.path());
  auto screen = MoreProductsViewController::fromNib();
  screen->setApps({2});
  // The real root comes back before the first assertion, because a failing ASSERT leaves the test
  // at once and would leave later tests with the temporary bundle. The links checked below were
  // built while the temporary name was in force.
  foundation::Bundle::setMainBundleRoot(resources);
  ASSERT_EQ(screen->dataList().size(), 1u);
  EXPECT_NE(screen->dataList()[0].linkUrl.find("ct=Beam%20&%20Cast"), std::string::npos)
      << screen->dataList()[0].linkUrl;
}

TEST_F(MoreProductsTest, WithoutAnAppNameTheListStaysAsItWas) {
  testsupport::TempDir bundle;
  const auto resources = foundation::Bundle::main().root();
  foundation::Bundle::setMainBundleRoot(bundle.path());
  auto screen = MoreProductsViewController::fromNib();
  // Both numbers are known products, so only the absent app name can keep the list empty. A new
  // screen starts with no cards.
  screen->setApps({0, 1});
  foundation::Bundle::setMainBundleRoot(resources);
  EXPECT_TRUE(screen->dataList().empty());
}

TEST_F(MoreProductsTest, TheStickPageIsInTheSitesLanguage) {
  struct Case {
    std::vector<std::string> languages;
    std::optional<std::string> region;
    const char* code;
  };
  // The code is not simply the language or the region: pt-PT gives br, and KO in capitals without
  // a region still gives kr. With no language at all, or with de-AT although the region is DE, the
  // result falls back to enu.
  const Case cases[] = {
      {{"pt-PT"}, "PT", "br"},  {{"zh-Hant-TW"}, "TW", "tw"}, {{"zh-Hans-CN"}, "CN", "cn"}, {{"en-US"}, "US", "enu"},
      {{"de-DE"}, "DE", "de"},  {{"KO"}, std::nullopt, "kr"}, {{"sv"}, "SE", "se"},         {{}, "US", "enu"},
      {{"de-AT"}, "DE", "enu"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.languages.empty() ? "none" : c.languages.front());
    foundation::Locale::setOverride(c.languages, c.region);
    EXPECT_EQ(MoreProductsViewController::getLanguageCode(), c.code);
    // The slashes make the code match as a whole path segment, not as letters inside another word.
    EXPECT_NE(MoreProductsViewController::getVantorUrl().find(std::string("/") + c.code + "/"), std::string::npos);
  }
}

TEST_F(MoreProductsTest, OnATabletTwoCardsShareARowAndATapOpensTheTappedCard) {
  auto screen = shown({2, 1, 0, 5, 7}, {1024, 768});
  auto table = screen->tableView.lock();
  // Five cards at two per row make three rows, the last one half filled.
  ASSERT_EQ(screen->numberOfRows(*table, 0), 3);
  auto cells = table->visibleCells();
  ASSERT_EQ(cells.size(), 3u);
  auto last = std::dynamic_pointer_cast<MoreProduct4PadTableViewCell>(cells[2]);
  ASSERT_TRUE(last);
  EXPECT_FALSE(last->productBoundView1.lock()->isHidden());
  // The tag carries the card's index: row 2, left side, is 2 * 2 + 0 = 4. There is no card 5, so
  // the right side is hidden.
  EXPECT_EQ(last->productBoundView1.lock()->tag(), 4);
  EXPECT_TRUE(last->productBoundView2.lock()->isHidden());

  auto middle = std::dynamic_pointer_cast<MoreProduct4PadTableViewCell>(cells[1]);
  // Row 1, right side, is card 1 * 2 + 1 = 3.
  host_.tap(middle->productBoundView2.lock());
  // Card 3 is number 5: its app is not installed here, so its store page opens.
  EXPECT_EQ(foundation::UrlOpener::shared().recordedUrlsForTesting(),
            std::vector<std::string>{"https://apps.kelo.example/store/kelotips?ct=BeamoraPRO"});
}

TEST_F(MoreProductsTest, ATapOpensTheInstalledAppElseTheStickPageElseTheStorePage) {
  auto screen = shown({6, 2, 5});
  std::vector<std::string> events;
  // The text depends on whether a page is already presented when the callback runs, so the
  // expected "hit" also proves that the callback comes before the page.
  screen->setVantorHittedBlock([&] { events.push_back(screen->presentedViewController() ? "hit after page" : "hit"); });
  int carts = 0;
  screen->setAddtoChartBlock([&] { ++carts; });
  auto& opener = foundation::UrlOpener::shared();

  // The help app is installed: it opens and nothing else happens.
  opener.startRecordingForTesting({"kelotipsly"});
  screen->hitProduct(2);
  EXPECT_EQ(opener.recordedUrlsForTesting(), std::vector<std::string>{"kelotipsly:"});

  // Not installed: the store page in the browser.
  opener.startRecordingForTesting({});
  // Starting the recording again emptied it, so just this tap's address is in the list.
  screen->hitProduct(1);
  EXPECT_EQ(opener.recordedUrlsForTesting(),
            std::vector<std::string>{"https://apps.kelo.example/store/keloscan?ct=BeamoraPRO"});
  EXPECT_TRUE(events.empty());

  // The stick: the callback, then its page inside the app.
  screen->hitProduct(0);
  host_.settleAnimations();
  EXPECT_EQ(events, std::vector<std::string>{"hit"});
  auto navigation = std::dynamic_pointer_cast<ui::NavigationController>(screen->presentedViewController());
  ASSERT_TRUE(navigation);
  auto page = std::dynamic_pointer_cast<AdvWebViewController>(navigation->topViewController());
  ASSERT_TRUE(page);
  EXPECT_EQ(page->url->absoluteString(), screen->dataList()[0].linkUrl);
  EXPECT_TRUE(page->showIndicator);
  // Calling the page's block reaches the counter set on the list screen, which shows that the
  // callback is handed on to the page.
  page->addtoChartBlock();
  EXPECT_EQ(carts, 1);
  EXPECT_EQ(opener.recordedUrlsForTesting().size(), 1u);

  screen->hitProduct(3);  // past the cards: nothing
  EXPECT_EQ(opener.recordedUrlsForTesting().size(), 1u);
}

// --- The product page ---

class AdvWebViewTest : public MoreProductsTest {
 protected:
  // The factory has to be in place before a page is shown, since the helper below casts the page's
  // engine to the fake.
  void SetUp() override {
    MoreProductsTest::SetUp();
    services::WebView::setEngineFactory([] { return std::make_shared<services::FakeWebEngine>(); });
  }
  void TearDown() override {
    services::WebView::setEngineFactory({});
    MoreProductsTest::TearDown();
  }

  // Address, indicator and callback are set before the page is shown, because showing it starts
  // the first load.
  std::shared_ptr<AdvWebViewController> page(bool indicator) {
    auto screen = AdvWebViewController::fromNib();
    screen->url = foundation::Url::parse("https://www.kelo.example/enu/beamora-stick/index.html");
    screen->showIndicator = indicator;
    screen->addtoChartBlock = [this] { ++carts_; };
    host_.show(screen);
    return screen;
  }
  // Works only once the page is shown and its web view exists. The reference cast throws if the
  // engine is not the fake, so a wrong setup fails loudly.
  static services::FakeWebEngine& engine(AdvWebViewController& screen) {
    return dynamic_cast<services::FakeWebEngine&>(screen.webView.lock()->engine());
  }
  static std::size_t huds(AdvWebViewController& screen) {
    std::size_t count = 0;
    for (const auto& view : screen.view()->subviews())
      count += std::dynamic_pointer_cast<ui::ProgressHUD>(view) ? 1 : 0;
    return count;
  }

  int carts_ = 0;
};

TEST_F(AdvWebViewTest, TheCartCallsBackOnceWhateverFollowsItsAddress) {
  auto screen = page(false);
  auto& fake = engine(*screen);
  ASSERT_EQ(fake.loads().size(), 1u);
  EXPECT_EQ(fake.loads()[0].url, "https://www.kelo.example/enu/beamora-stick/index.html");
  // Both forms of the cart address get an answer, as an address without one counts as a failed
  // load.
  fake.answer("https://shop.kelo.example/cart?added=1", {});
  fake.answer("https://shop.kelo.example/cart", {});
  fake.clickLink("https://shop.kelo.example/cart?added=1");
  host_.settle();
  fake.clickLink("https://shop.kelo.example/cart");
  host_.settle();
  EXPECT_EQ(carts_, 1);
  EXPECT_TRUE(screen->eventSended);
  host_.settleAnimations();
  EXPECT_EQ(huds(*screen), 0u);
}

TEST_F(AdvWebViewTest, TheIndicatorShowsOneHudAtATimeAndGoesWhenTheLoadEnds) {
  auto screen = page(true);
  host_.settleAnimations();
  auto& fake = engine(*screen);
  // The first page had no answer and failed: its HUD is gone.
  EXPECT_EQ(huds(*screen), 0u);
  services::FakeWebEngine::Answer hangs;
  // A load that hangs never ends by itself, so its HUD is still there to be counted when the next
  // click comes.
  hangs.hangs = true;
  fake.answer("https://www.kelo.example/slow", hangs);
  fake.answer("https://www.kelo.example/next", {});
  fake.clickLink("https://www.kelo.example/slow");
  host_.settle();
  EXPECT_EQ(huds(*screen), 1u);
  fake.clickLink("https://www.kelo.example/next");
  host_.settleAnimations();
  // Had the second load stacked another HUD on the first, ending one load could leave one behind;
  // zero shows that none was lost.
  EXPECT_EQ(huds(*screen), 0u);
  EXPECT_EQ(carts_, 0);
}

}  // namespace
