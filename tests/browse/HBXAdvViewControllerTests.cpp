/*
 * Tests the advert strip at three levels: what it shows as shipped, what parse() makes of a
 * configuration handed to it, and what jsonFetch() does with one downloaded from a local fixture
 * server. A tap is tested apart from these by setting the link directly and recording which
 * addresses are opened. Configuration, screen size, language and address opener are shared state,
 * so they are set before the advert opens and undone in TearDown.
 */
#include "app/browse/HBXAdvViewController.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/browse/MainStoryboard.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/foundation/DeviceInfo.h"
#include "platform/foundation/Locale.h"
#include "platform/foundation/ServiceConfiguration.h"
#include "platform/foundation/UrlOpener.h"
#include "platform/ui/Screen.h"
#include "platform/ui/Storyboard.h"
#include "platform/webimage/ImageCache.h"
#include "tests/support/HttpFixtureServer.h"
#include "tests/support/PeerLimits.h"
#include "tests/support/ScreenHost.h"
#include "tests/support/TestSupport.h"

namespace {

// Handed to the advert through the configuration override, so a test that finds this value in
// linkUrl knows that no entry's link was taken.
constexpr const char* kDefaultLink = "http://www.kelo.example/redir.php?id=bma_hearthbox";

class AdvertTest : public testsupport::AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    registerMainStoryboard();
    // In place before the advert is made, since linkUrl is already expected to hold this link
    // right after opening.
    foundation::ServiceConfiguration::shared().setOverrideForTesting(
        {{HBXAdvViewController::defaultLinkKey, kDefaultLink}});
  }

  void TearDown() override {
    host_.close();
    advert_.reset();
    ui::Storyboard::removeAllForTesting();
    ui::Screen::main().resetForTesting();
    // The resets run for every test, also for those that never changed the setting, so a test that
    // ends early at an assertion leaves nothing behind for the next.
    foundation::Locale::reset();
    foundation::UrlOpener::shared().stopRecordingForTesting();
    foundation::ServiceConfiguration::shared().setOverrideForTesting({});
    webimage::ImageCache::shared().clearMemory();
    AppTest::TearDown();
  }

  // The advert as an interface file embeds it: from the storyboard, shown in a strip.
  void open(graphics::Size size = {375, 80}) {
    advert_ = ui::Storyboard::named("Main")->instantiateViewController<HBXAdvViewController>(
        HBXAdvViewController::sceneIdentifier);
    ASSERT_TRUE(advert_);
    // The last argument is false so that the strip is shown without a navigation controller around
    // it.
    host_.show(advert_, size, false);
  }

  // The advert's labels are weak pointers, dereferenced here without a check, so these helpers may
  // be called only after open() has built the view.
  std::string title() const { return advert_->hbxTitleLabel.lock()->text(); }
  std::string linkText() const { return advert_->hbxLinkLabel.lock()->attributedText().string(); }
  std::optional<graphics::Image> picture() const { return advert_->hbxImageView.lock()->image(); }

  std::shared_ptr<HBXAdvViewController> advert_;
  testsupport::ScreenHost host_;
};

TEST_F(AdvertTest, ShowsTheShippedAdvertAtTheFontSizeOfTheScreen) {
  struct Case {
    graphics::Size screen;
    int fontSize;
  };
  // The size does not simply grow with the screen: 375 points wide gives 14 and 414 gives 15, but
  // both the small 320 and the large 1024 give 13.
  for (const Case& c : {Case{{375, 667}, 14}, Case{{414, 736}, 15}, Case{{320, 568}, 13}, Case{{1024, 768}, 13}}) {
    SCOPED_TRACE(c.screen.width);
    // Set before opening, because the check is about the font size that the advert picks for the
    // screen it opens on.
    ui::Screen::main().setSize(c.screen);
    open({c.screen.width, 80});
    EXPECT_EQ(advert_->fontSize(), c.fontSize);
    EXPECT_EQ(title(), "Kelo Hearthbox");
    EXPECT_EQ(advert_->hbxTitleLabel.lock()->font().size(), c.fontSize);
    const ui::AttributedString& link = advert_->hbxLinkLabel.lock()->attributedText();
    ASSERT_FALSE(link.empty());
    // The link text is written as markup; its style block must end up as attributes and not as
    // visible text.
    EXPECT_EQ(link.string().find("<style>"), std::string::npos);
    const ui::TextAttributes attributes = link.attributesAt(0);
    EXPECT_EQ(attributes.underline, ui::UnderlineStyle::single);
    // Fatal because both are optional and are dereferenced next.
    ASSERT_TRUE(attributes.font && attributes.foregroundColor);
    EXPECT_EQ(attributes.font->size(), c.fontSize);
    EXPECT_EQ(*attributes.foregroundColor, (graphics::Color{0, 0, 0, 1}));
    ASSERT_TRUE(picture());
    // Compares pixel sizes only, enough to tell that the shipped picture is loaded without
    // comparing its pixels.
    EXPECT_EQ(picture()->pixelSize(), graphics::Image::named("Kelo_Hearthbox")->pixelSize());
    EXPECT_EQ(advert_->linkUrl, kDefaultLink);
    host_.close();
  }
}

// Each case gives a configuration and the four things it may change: title, link text, link and
// visibility. The app's own list wins if it has entries, otherwise the common list is used, and
// within the list the first entry with device type 1 or 2 counts.
TEST_F(AdvertTest, ParseShowsTheFirstEntryMeantForThisApp) {
  // The link text the advert ships with; a case that expects it says that the configuration's text
  // was missing or not used.
  const std::string shipped = "Stream the films and music of your PC to every screen";
  struct Case {
    const char* name;
    std::string appName;
    const char* configuration;
    std::string title;
    std::string linkText;
    std::string linkUrl;
    bool shown;
  };
  // In the first case type 3 is passed over, then the text "2" is accepted as a number and that
  // entry wins, although a type 1 entry follows. In the last case a string and an array-typed
  // entry are passed over and 1.0 counts as 1; its title 7 and its object as link are ignored,
  // while "Kept" is used.
  const Case cases[] = {
      {"own list: entries of other device types skipped", "BeamoraPRO",
       R"({"contents": {"special": {"BeamoraPRO": [
             {"devicetype": 3, "title": "Three", "url": "https://three.example/"},
             {"devicetype": "2", "title": "Two", "linkText": "<u>Two link</u>", "url": "https://two.example/"},
             {"devicetype": 1, "title": "One"}]},
           "common": [{"devicetype": 1, "title": "Common"}]}})",
       "Two", "Two link", "https://two.example/", true},
      {"no list under this app's key: the common one", "BeamoraPRO",
       R"({"contents": {"special": {"Other": [{"devicetype": 1, "title": "Other"}]},
           "common": [{"devicetype": 1, "title": "Common", "url": "http://common.example/x"}]}})",
       "Common", shipped, "http://common.example/x", true},
      {"an empty own list: the common one", "BeamoraPRO",
       R"({"contents": {"special": {"BeamoraPRO": []}, "common": [{"devicetype": 2, "title": "Common"}]}})", "Common",
       shipped, kDefaultLink, true},
      {"no app name: the common one", "",
       R"({"contents": {"special": {"": [{"devicetype": 1, "title": "Blank"}]},
           "common": [{"devicetype": 1, "title": "Common"}]}})",
       "Common", shipped, kDefaultLink, true},
      {"without special nothing changes, even with a common list", "BeamoraPRO",
       R"({"contents": {"common": [{"devicetype": 1, "title": "Common"}]}})", "Kelo Hearthbox", shipped, kDefaultLink,
       false},
      {"without contents nothing changes", "BeamoraPRO", R"({"special": {}})", "Kelo Hearthbox", shipped, kDefaultLink,
       false},
      {"no entry of a used device type: the defaults, shown", "BeamoraPRO",
       R"({"contents": {"special": {}, "common": [{"devicetype": 3, "title": "Three"}, {"devicetype": "x"}]}})",
       "Kelo Hearthbox", shipped, kDefaultLink, true},
      {"a title with an empty link text keeps the link text", "BeamoraPRO",
       R"({"contents": {"special": {"BeamoraPRO": [{"devicetype": 1, "title": "New", "linkText": ""}]}}})", "New",
       shipped, kDefaultLink, true},
      {"a link text without a title keeps the title", "BeamoraPRO",
       R"({"contents": {"special": {"BeamoraPRO": [{"devicetype": 1, "linkText": "<b>Fresh</b>"}]}}})",
       "Kelo Hearthbox", "Fresh", kDefaultLink, true},
      {"links that are no web addresses are not taken", "BeamoraPRO",
       R"({"contents": {"special": {"BeamoraPRO": [{"devicetype": 1, "url": "file:///etc/passwd"}]}}})",
       "Kelo Hearthbox", shipped, kDefaultLink, true},
      {"web links without a host are not taken", "BeamoraPRO",
       R"({"contents": {"special": {"BeamoraPRO": [{"devicetype": 1, "url": "http:///x"}]}}})", "Kelo Hearthbox",
       shipped, kDefaultLink, true},
      {"entries and fields of other types are passed over", "BeamoraPRO",
       R"({"contents": {"special": {"BeamoraPRO": ["text", {"devicetype": [1]},
             {"devicetype": 1.0, "title": 7, "linkText": "Kept", "url": {"x": 1}}]}}})",
       "Kelo Hearthbox", "Kept", kDefaultLink, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new advert for every case, as parse() leaves unmentioned values as they were and a title
    // from the previous case would stay.
    open();
    // Picks the list under "special". An empty name leads to the common list even if the
    // configuration has a list under the empty key.
    advert_->appName = c.appName;
    // An interface file may start the advert hidden until a configuration arrives.
    advert_->view()->setHidden(true);
    // Called directly, so these cases need no server and the result can be checked at once.
    advert_->parse(nlohmann::json::parse(c.configuration));
    EXPECT_EQ(title(), c.title);
    EXPECT_EQ(linkText(), c.linkText);
    EXPECT_EQ(advert_->linkUrl, c.linkUrl);
    // The view was hidden just before, so being visible can only come from parse(). It happens
    // even when no entry fits, provided that "contents" and "special" are there.
    EXPECT_EQ(!advert_->view()->isHidden(), c.shown);
    host_.close();
  }
}

TEST_F(AdvertTest, TapOpensOnlyWebLinksWithTheShoppingRewriteForChineseUsers) {
  struct Case {
    const char* name;
    const char* language;
    bool shoppingAppInstalled;
    std::string link;
    std::vector<std::string> opened;
  };
  const Case cases[] = {
      {"web link", "en", true, "https://shop.example/a", {"https://shop.example/a"}},
      {"Chinese user with the shopping app: every https:// rewritten",
       "zh-Hans",
       true,
       "https://shop.example/a?next=https://b.example/",
       {"taobao://shop.example/a?next=taobao://b.example/"}},
      {"Chinese user without the shopping app", "zh-Hans", false, "https://shop.example/a", {"https://shop.example/a"}},
      {"Chinese user, plain http link", "zh-Hans", true, "http://shop.example/a", {"http://shop.example/a"}},
      {"no web link", "zh-Hans", true, "taobao://shop.example/a", {}},
      {"web link without a host", "en", true, "https:///a", {}},
      {"no link", "en", true, "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    foundation::Locale::setOverride({c.language}, std::nullopt);
    // The recorder is told which schemes can be opened; adding the shopping scheme is what makes
    // that app count as installed.
    std::set<std::string> schemes = {"http", "https"};
    if (c.shoppingAppInstalled) schemes.insert("taobao");
    foundation::UrlOpener::shared().startRecordingForTesting(schemes);
    open();
    // Set directly, past the check that parse() makes on links, so the tap itself has to refuse an
    // address that is no web link, has no host or is empty.
    advert_->linkUrl = c.link;
    // Aimed at the title and not at the underlined link: a tap there must open the address as
    // well.
    host_.tap(advert_->hbxTitleLabel.lock());
    // An empty list is the expected record for a refused link, so these cases also fail if a wrong
    // address is opened.
    EXPECT_EQ(foundation::UrlOpener::shared().recordedUrlsForTesting(), c.opened);
    host_.close();
  }
}

// Adds a local server for the download tests. A test sets its routes and calls useBase() before
// jsonFetch(), which takes the address from the configuration.
class AdvertFetchTest : public AdvertTest {
 protected:
  // The configuration's address: the content server's base URL is the fixture server's `base`.
  void useBase(const std::string& base) {
    // The override replaces the earlier one as a whole, so the default link is given again;
    // otherwise it would be lost along with the values from SetUp.
    foundation::ServiceConfiguration::shared().setOverrideForTesting(
        {{HBXAdvViewController::defaultLinkKey, kDefaultLink},
         {HBXAdvViewController::contentBaseUrlKey, server_.url(base)}});
  }

  testsupport::HttpFixtureServer server_;
};

TEST_F(AdvertFetchTest, AppliesTheDownloadedConfigurationWithItsPictureRedrawnSmaller) {
  std::vector<uint8_t> png = graphics::Image::solid({4000, 3000}, {1, 0, 0, 1}, true).pngData().value();
  // Pads the encoded picture with zeros to 1,049,600 bytes, 1,024 more than a mebibyte. This
  // relies on the single-colour picture encoding to fewer bytes than that, since resize() would
  // cut a longer one.
  png.resize(1'049'600, 0);  // bytes after the end chunk: large data, the same picture
  testsupport::FixtureResponse large;
  large.headers.emplace_back("Content-Type", "image/png");
  large.body.assign(png.begin(), png.end());
  server_.route("GET", "/pictures/large.png", large);
  // The innermost extra pair of braces makes the app's value an array with one entry, as the
  // advert expects a list there. The test never sets appName, so the entry is found only if the
  // advert's own default name is this key.
  nlohmann::json configuration = {{"contents",
                                   {{"special",
                                     {{"BeamoraPRO",
                                       {{{"devicetype", 2},
                                         {"icon", server_.url("/pictures/large.png")},
                                         {"title", "Fetched"},
                                         {"url", "https://fetched.example/"}}}}}}}}};
  server_.route("GET", "/ads/bma/ad_config.json",
                testsupport::FixtureResponse::text(200, configuration.dump(), "application/json"));
  useBase("/ads");
  open();
  // Hidden first, so that the visible view at the end is proof that the downloaded configuration
  // was applied.
  advert_->view()->setHidden(true);

  advert_->jsonFetch();
  // Decoding and redrawing the 4000×3000 picture takes a second or two here, several times that in
  // a ThreadSanitizer build.
  ASSERT_TRUE(dispatch::main().runUntil([&] { return picture() && picture()->pixelSize().width == 1280; },
                                        peerlimits::seconds(peerlimits::kScreen)));
  // The width goes from 4000 to 1280 and the height follows in proportion: 3000 × 1280 / 4000 =
  // 960.
  EXPECT_EQ(picture()->pixelSize(), (graphics::Size{1280, 960}));
  // Checked after the picture because the picture's address comes from the same entry, so by now
  // the configuration must have been read.
  EXPECT_EQ(title(), "Fetched");
  EXPECT_EQ(advert_->linkUrl, "https://fetched.example/");
  EXPECT_FALSE(advert_->view()->isHidden());
  const std::vector<testsupport::FixtureRequest> requests = server_.requests();
  // At least two requests, the configuration and the picture. Fatal because front() on an empty
  // list is undefined.
  ASSERT_GE(requests.size(), 2u);
  EXPECT_EQ(requests.front().target, "/ads/bma/ad_config.json");
}

// All adverts are started first and watched together, so the bounded wait is spent once and not
// once per case.
TEST_F(AdvertFetchTest, KeepsItsDefaultsWhenTheAnswerIsNoConfiguration) {
  struct Case {
    const char* name;
    const char* base;
    testsupport::FixtureResponse answer;
  };
  const std::vector<Case> cases = {
      {"not JSON", "/html", testsupport::FixtureResponse::text(404, "<html>gone</html>", "text/html")},
      {"no special", "/common", testsupport::FixtureResponse::text(200, R"({"contents": {"common": []}})")},
      {"empty", "/empty", testsupport::FixtureResponse::text(200, "")},
  };
  // Keeps every advert alive until the checks at the end; a local pointer alone would let it go
  // before its answer came.
  std::vector<std::shared_ptr<HBXAdvViewController>> adverts;
  for (const Case& c : cases) {
    // Each case has a base path of its own, so every advert gets its own answer although all of
    // them use one server.
    server_.route("GET", std::string(c.base) + "/bma/ad_config.json", c.answer);
    useBase(c.base);
    auto advert = HBXAdvViewController::make();
    // The advert is made without a window here, so its view has to be loaded by hand before it can
    // be hidden and its labels read.
    advert->loadViewIfNeeded();
    advert->view()->setHidden(true);
    advert->jsonFetch();
    adverts.push_back(advert);
  }
  // Makes sure every request was really sent; otherwise the quiet that follows might only mean
  // that nothing had been asked yet.
  ASSERT_TRUE(server_.waitForRequests(cases.size()));
  // Nothing is to happen: give the answers a bounded while to arrive, then look.
  EXPECT_FALSE(dispatch::main().runUntil(
      [&] {
        // One advert becoming visible is enough to end the wait early, and the expectation around
        // it then fails.
        for (const auto& advert : adverts) {
          if (!advert->view()->isHidden()) return true;
        }
        return false;
      },
      0.5));
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    // Repeated for each case under its own trace, so a failure names the answer that was wrongly
    // taken for a configuration.
    EXPECT_TRUE(adverts[i]->view()->isHidden());
    EXPECT_EQ(adverts[i]->hbxTitleLabel.lock()->text(), "Kelo Hearthbox");
    EXPECT_EQ(adverts[i]->linkUrl, kDefaultLink);
  }
}

}  // namespace
