/*
 * Checks the promotion screen's layout on phone and tablet and the address its store button opens.
 * The fixture builds the screen from the storyboard, then reads the constants of its live
 * constraints and compares them with the controller's own spacing tables. Rotations go through the
 * window, and taps through simulated touches, so the screen reacts as it would in use. Device
 * idiom, locale and service configuration are process-wide, and the teardown restores them.
 */
#include "app/help/TipslyViewController.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/Views/NavigationController.h"
#include "app/browse/MainStoryboard.h"
#include "app/model/Util.h"
#include "platform/foundation/DeviceInfo.h"
#include "platform/foundation/Locale.h"
#include "platform/foundation/ServiceConfiguration.h"
#include "platform/foundation/UrlOpener.h"
#include "platform/graphics/Font.h"
#include "platform/ui/Storyboard.h"
#include "tests/devices/DeviceScreensFixture.h"

namespace {

using foundation::UrlOpener;
using ui::InterfaceOrientation;

// The promotion as the help menu opens it: from the storyboard, in a navigation controller
// presented over a root screen; the desktop's opener records instead of opening.
class TipslyScreenTest : public devicescreens::DeviceScreenTest {
 protected:
  // The storyboard must be registered before open() can look it up by name.
  void SetUp() override {
    DeviceScreenTest::SetUp();
    registerMainStoryboard();
    UrlOpener::shared().startRecordingForTesting({});
  }
  // The idiom goes back to phone because the phone test relies on that default and never sets it.
  void TearDown() override {
    screen_.reset();
    UrlOpener::shared().stopRecordingForTesting();
    foundation::ServiceConfiguration::shared().setOverrideForTesting({});
    foundation::Locale::reset();
    foundation::DeviceInfo::setIdiom(foundation::UserInterfaceIdiom::phone);
    DeviceScreenTest::TearDown();
  }

  // A test that needs the tablet idiom has to set it before calling this, since the screen is laid
  // out here. The ASSERT only leaves this helper, so a failed load does not by itself end the
  // test.
  void open() {
    screen_ = ui::Storyboard::named("Main")->instantiateViewController<TipslyViewController>(
        TipslyViewController::sceneIdentifier);
    ASSERT_TRUE(screen_);
    root_->present(NavigationController::withRoot(screen_), false);
    settle();
  }
  // The spacings now in force, in the order of TipslyViewController::Spacings.
  std::vector<double> spacings() const {
    std::vector<double> values = {screen_->tipslyTop->constant(), screen_->tipslyDesTop->constant(),
                                  screen_->appStoreTop->constant(), screen_->whatStringTop->constant(),
                                  screen_->latestStringTop->constant()};
    // Each of these five bullets has its own constraint, though the tables hold a single bulletTop
    // for them.
    for (const auto& bullet : {screen_->frequentlyStringTop, screen_->applicationStringTop, screen_->tutorialStringTop,
                               screen_->glossaryStringTop, screen_->endUserStringTop}) {
      values.push_back(bullet->constant());
    }
    return values;
  }
  // Repeats bulletTop five times to line up with the ten values of spacings(); a change in the
  // order of one needs the same change in the other.
  static std::vector<double> expected(const TipslyViewController::Spacings& s) {
    return {s.tipslyTop, s.tipslyDesTop, s.appStoreTop, s.whatStringTop, s.latestStringTop,
            s.bulletTop, s.bulletTop,    s.bulletTop,   s.bulletTop,     s.bulletTop};
  }
  // The order must match the list of text keys in the phone test, which pairs the two by index. A
  // label that no longer exists comes back null, so the caller checks each before use.
  std::vector<ui::LabelPtr> bulletLabels() const {
    return {screen_->latestLabel.lock(),    screen_->frequentlyLabel.lock(), screen_->applicationLabel.lock(),
            screen_->tutorialsLabel.lock(), screen_->glossaryLabel.lock(),   screen_->endUserLabel.lock()};
  }
  // Settling after the tap lets the button's action finish before the caller looks at the recorded
  // URLs.
  void tapStoreButton() {
    auto button = screen_->appStoreButton.lock();
    ASSERT_TRUE(button);
    touches_->tap(button->convertPoint({button->bounds().size.width / 2, button->bounds().size.height / 2}, nullptr));
    settle();
  }

  std::shared_ptr<TipslyViewController> screen_;
};

TEST_F(TipslyScreenTest, APhoneTurningSwitchesTheSpacingsAndKeepsTheButton) {
  open();
  EXPECT_EQ(screen_->title(), "Kelo Tipsly");
  EXPECT_EQ(spacings(), expected(TipslyViewController::kPhonePortrait));
  // Taken before the first turn, so the landscape check compares with the real portrait size and
  // not with a fixed number.
  const auto buttonSize = screen_->appStoreButton.lock()->frame().size;

  ASSERT_TRUE(ui::rotateWindow(window_, InterfaceOrientation::landscapeLeft));
  settle();
  EXPECT_EQ(spacings(), expected(TipslyViewController::kPhoneLandscape));
  EXPECT_EQ(screen_->appStoreButton.lock()->frame().size, buttonSize);
  // Turning back must bring the portrait values again, which shows that the spacings are chosen on
  // every turn and not only when the screen loads.
  ASSERT_TRUE(ui::rotateWindow(window_, InterfaceOrientation::portrait));
  settle();
  EXPECT_EQ(spacings(), expected(TipslyViewController::kPhonePortrait));

  EXPECT_EQ(screen_->tipslyLabel.lock()->text(), localizedString("kelo_tipsly_app"));
  EXPECT_EQ(screen_->tipslyLabel.lock()->font().size(), 17);
  EXPECT_EQ(screen_->whatLabel.lock()->font().size(), 17);
  EXPECT_EQ(screen_->masterLabel.lock()->font().size(), 15);
  const std::vector<const char*> keys = {"products_news",   "frequently_asked_questions", "applications_manuals",
                                         "video_tutorials", "massive_glossary",           "access_to_forum"};
  const auto bullets = bulletLabels();
  for (size_t i = 0; i < keys.size(); ++i) {
    SCOPED_TRACE(keys[i]);
    ASSERT_TRUE(bullets[i]);
    // The bullet and space are added in front of the translated text, so translations must not
    // contain them.
    EXPECT_EQ(bullets[i]->text(), std::string("\u2022 ") + localizedString(keys[i]));
    EXPECT_EQ(bullets[i]->font().size(), 15);
  }
}

TEST_F(TipslyScreenTest, ATabletHasItsOwnLayoutWhicheverWayItIsHeld) {
  // Set before the screen opens, so that its first layout already uses the tablet values.
  foundation::DeviceInfo::setIdiom(foundation::UserInterfaceIdiom::pad);
  open();
  EXPECT_EQ(spacings(), expected(TipslyViewController::kTablet));
  EXPECT_EQ(screen_->appStoreButton.lock()->frame().size, (graphics::Size{270, 80}));
  EXPECT_EQ(screen_->containerViewLeft->constant(), 80);
  // Tablet text is ten points larger than on the phone: 27 against 17 for the heading, 25 against
  // 15 for the bullets.
  EXPECT_EQ(screen_->tipslyLabel.lock()->font().size(), 27);
  EXPECT_EQ(screen_->latestLabel.lock()->font().size(), 25);
  ASSERT_TRUE(ui::rotateWindow(window_, InterfaceOrientation::landscapeLeft));
  settle();
  EXPECT_EQ(spacings(), expected(TipslyViewController::kTablet));
  EXPECT_EQ(screen_->appStoreButton.lock()->frame().size, (graphics::Size{270, 80}));
}

TEST_F(TipslyScreenTest, TheStoreButtonOpensThePageOfTheLocalizationsStorefront) {
  struct Case {
    std::string language;
    std::string storefront;
  };
  // A storefront is a country code, so some languages need translating: cs becomes cz, ja becomes
  // jp, ko becomes kr, sv becomes se and en becomes us. The region is ignored for en-GB and de-AT
  // but decides between br and pt for Portuguese, as the script does between cn and tw for
  // Chinese. Case does not matter, as ZH-HANT-TW shows.
  const std::vector<Case> cases = {
      {"en", "us"},         {"en-GB", "us"}, {"cs", "cz"},    {"ja-JP", "jp"},      {"ko", "kr"},
      {"pt-BR", "br"},      {"pt-PT", "pt"}, {"sv-SE", "se"}, {"zh-Hans-CN", "cn"}, {"zh-Hant", "tw"},
      {"ZH-HANT-TW", "tw"}, {"de", "de"},    {"de-AT", "de"},
  };
  open();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.language);
    // The screen is already open when the language changes, so the storefront has to be worked out
    // at each tap and not kept from loading.
    foundation::Locale::setOverride({c.language}, std::nullopt);
    tapStoreButton();
    // Stops the test before back() is called on an empty list, which would be undefined behaviour.
    ASSERT_FALSE(UrlOpener::shared().recordedUrlsForTesting().empty());
    EXPECT_EQ(UrlOpener::shared().recordedUrlsForTesting().back(),
              "https://apps.kelo.example/" + c.storefront + "/app/kelo-tipsly/id1000000000");
  }
  // A direct call with a lower-case region still finds br, and a language without a special rule,
  // such as fr, is returned unchanged.
  EXPECT_EQ(TipslyViewController::storefront("pt-br"), "br");
  EXPECT_EQ(TipslyViewController::storefront("fr"), "fr");

  // A configured address that is no web address, or no URL at all, opens nothing.
  const size_t opened = UrlOpener::shared().recordedUrlsForTesting().size();
  // The first address has a scheme other than http or https, the second a space in its host. Both
  // are configured while the screen is open, so the address too is read at the tap, and the count
  // of opened URLs must not move.
  for (const char* address : {"kelotipsly://store/%@", "https://bad host/%@"}) {
    SCOPED_TRACE(address);
    foundation::ServiceConfiguration::shared().setOverrideForTesting(
        {{TipslyViewController::storePageUrlKey, address}});
    tapStoreButton();
    EXPECT_EQ(UrlOpener::shared().recordedUrlsForTesting().size(), opened);
  }
}

}  // namespace
