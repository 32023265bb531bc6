/*
 * These tests put a real tutorial card over a root controller on a simulated screen and read its
 * frames, its page loads and the settings it writes. The fixture's show builds and lays out a
 * fresh card, tapView sends a touch through the window, and engine reaches the fake web engine
 * that records what the player asked for. Settings and the service configuration are shared by the
 * whole process, so they are put back around each test that uses the fixture. The language test
 * calls a static function and needs no screen.
 */
#include "app/settings/TutorialViewController.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/model/SettingsManager.h"
#include "platform/foundation/Locale.h"
#include "platform/foundation/ServiceConfiguration.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/services/FakeWebEngine.h"
#include "tests/settings/DeviceScreensFixture.h"

namespace {

class SkipRecorder : public TutorialViewControllerDelegate {
 public:
  void tutorialViewControllerWithDidSkip(ui::ViewController& tutorial) override {
    // The pointer is kept only to be counted: the card may be destroyed soon after this call, so
    // it must not be followed later.
    skipped.push_back(&tutorial);
    // By now the tutorial has left its parent.
    hadParent = tutorial.parent() != nullptr;
  }
  std::vector<ui::ViewController*> skipped;
  // Starts as true, so the skip test's check with a delegate passes only if the callback ran and
  // found no parent.
  bool hadParent = true;
};

// The tutorial card over a root screen, as a host shows it: a child whose view is added without
// a frame, in a window of the screen's size.
class TutorialTest : public devicescreens::DeviceScreenTest {
 protected:
  void SetUp() override {
    DeviceScreenTest::SetUp();
    // The settings are reset here and once more after the base fixture's TearDown, so a programme
    // choice saved by one test does not become the starting state of the next.
    SettingsManager::resetShared();
    foundation::ServiceConfiguration::shared().setOverrideForTesting({{"youtube.embedBaseURL", "https://embed.test"}});
  }
  void TearDown() override {
    // The fixture's reference to the card goes first, while the configuration and the base fixture
    // it was built on are still in place.
    tutorial_.reset();
    foundation::ServiceConfiguration::shared().setOverrideForTesting({});
    DeviceScreenTest::TearDown();
    SettingsManager::resetShared();
  }

  // The screen, the window and the root view all get the new size before the card exists, so the
  // card is laid out for the right size from the start. The previous card is not removed from the
  // root here: a test that calls this in a loop must skip the card first, or two would lie on top
  // of each other.
  void show(graphics::Size size) {
    ui::Screen::main().setSize(size);
    window_->setFrame({{0, 0}, size});
    root_->view()->setFrame({{0, 0}, size});
    tutorial_ = std::make_shared<TutorialViewController>();
    root_->addChild(tutorial_);
    root_->view()->addSubview(tutorial_->view());
    tutorial_->didMove(root_.get());
    settle();
  }
  // Taps the middle of the view, converted to window coordinates by the null target: a view with
  // bounds of 40 by 20 is touched at its own point (20, 10). The assertion leaves only this
  // helper, so a caller goes on after a missing view.
  void tapView(const ui::ViewPtr& view) {
    ASSERT_TRUE(view);
    const auto b = view->bounds();
    touches_->tap(view->convertPoint({b.size.width / 2, b.size.height / 2}, nullptr));
    settle();
  }
  // Gives null when the player has no web view or when its engine is not the fake one, so callers
  // check the result before use.
  services::FakeWebEngine* engine() {
    auto web = tutorial_->player->webView();
    return web ? dynamic_cast<services::FakeWebEngine*>(&web->engine()) : nullptr;
  }

  std::shared_ptr<TutorialViewController> tutorial_;
};

TEST(TutorialVideoTest, TheDeviceLanguageChoosesTheVersion) {
  const auto german = TutorialViewController::videoId("de");
  const auto french = TutorialViewController::videoId("fr");
  const auto spanish = TutorialViewController::videoId("es");
  const auto fallback = TutorialViewController::videoId(std::nullopt);
  // YouTube video ids are eleven characters long.
  EXPECT_EQ(fallback.size(), 11u);
  EXPECT_NE(german, fallback);
  EXPECT_NE(french, fallback);
  EXPECT_NE(spanish, fallback);
  // A code is matched by its language alone: "DE" and "de-AT" both give the German video, while a
  // language without its own version, or no code, gives the fallback.
  struct Case {
    std::optional<std::string> code;
    std::string video;
  } cases[] = {{"de", german},   {"DE", german},   {"de-AT", german}, {"fr", french},          {"es", spanish},
               {"en", fallback}, {"it", fallback}, {"", fallback},    {std::nullopt, fallback}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code.value_or("(none)"));
    EXPECT_EQ(TutorialViewController::videoId(c.code), c.video);
  }
}

TEST_F(TutorialTest, TheCardFitsOnEveryScreenWithItsInsetsByWidth) {
  // On a 320 point wide screen the card is 320 - 2 * 20 = 280 wide and the player could be 280 - 2
  // * 16 = 248. At 16:9 that would be about 441 high, too much for a 568 high screen with the rest
  // of the card, so the player is narrowed. On 375x1600 the full 275 wide player is about 489 high
  // and fits.
  struct Case {
    graphics::Size screen;
    double cardInset;
    double playerInset;
    bool playerNarrowed;  // a full-width portrait player would not fit
  } cases[] = {
      {{320, 568}, 20, 16, true},  {{375, 667}, 30, 20, true},   {{1024, 768}, 60, 30, true},
      {{768, 1024}, 60, 30, true}, {{375, 1600}, 30, 20, false}, {{600, 2000}, 30, 20, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(int(c.screen.width)) + "x" + std::to_string(int(c.screen.height)));
    show(c.screen);
    const auto card = tutorial_->winView->frame();
    EXPECT_EQ(tutorial_->view()->frame(), (graphics::Rect{{0, 0}, c.screen})) << "covers its host";
    EXPECT_DOUBLE_EQ(card.origin.x, c.cardInset);
    EXPECT_DOUBLE_EQ(card.size.width, c.screen.width - 2 * c.cardInset);
    EXPECT_GE(card.origin.y, TutorialViewController::kScreenMargin);
    EXPECT_LE(card.origin.y + card.size.height, c.screen.height - TutorialViewController::kScreenMargin);
    EXPECT_NEAR(card.origin.y + card.size.height / 2, c.screen.height / 2 - TutorialViewController::kCardLift, 1e-9);

    const auto player = tutorial_->player->frame();
    EXPECT_NEAR(player.size.height, player.size.width * 16 / 9, 1e-6) << "portrait";
    EXPECT_DOUBLE_EQ(player.origin.y, TutorialViewController::kPlayerTop);
    // Together with the check above this fixes the card's height as the top space, the player and
    // the bottom space, so a shorter card can only come from a smaller player.
    EXPECT_NEAR(card.size.height - player.origin.y - player.size.height, TutorialViewController::kPlayerBottomSpace,
                1e-6);
    EXPECT_NEAR(player.origin.x + player.size.width / 2, card.size.width / 2, 1e-9);
    if (c.playerNarrowed) {
      EXPECT_LT(player.size.width, card.size.width - 2 * c.playerInset);
    } else {
      EXPECT_DOUBLE_EQ(player.size.width, card.size.width - 2 * c.playerInset);
    }
    const auto skip = tutorial_->skipButton->frame();
    EXPECT_DOUBLE_EQ(skip.origin.y + skip.size.height, card.size.height);
    EXPECT_GE(tutorial_->privacyStatementButton->frame().origin.y, tutorial_->programButton->frame().origin.y);
    EXPECT_LE(
        tutorial_->privacyStatementButton->frame().origin.y + tutorial_->privacyStatementButton->frame().size.height,
        tutorial_->separator->frame().origin.y);
    // Takes this card off the root before the next size is shown.
    tutorial_->onSkip();
  }
}

TEST_F(TutorialTest, LoadsTheVideoAndTheCheckBoxSavesTheProgrammeAtOnce) {
  // Set before the card is shown, so that the box starts clear and the first tap switches it on.
  SettingsManager::shared().currentSettings->joinedProductImprovemnetProgram = false;
  show(devicescreens::kPhone);
  auto fake = engine();
  ASSERT_NE(fake, nullptr);
  ASSERT_EQ(fake->loads().size(), 1u);
  EXPECT_EQ(fake->loads()[0].url, "https://embed.test/embed/" +
                                      TutorialViewController::videoId(foundation::Locale::languageCode()) +
                                      "?playsinline=1");
  // A black loading view covers the player until its page is ready.
  ASSERT_TRUE(tutorial_->player->loadingView());
  EXPECT_EQ(tutorial_->player->loadingView()->superview(), tutorial_->player);

  EXPECT_FALSE(tutorial_->programButton->isSelected());
  tapView(tutorial_->programButton);
  EXPECT_TRUE(tutorial_->programButton->isSelected());
  EXPECT_TRUE(SettingsManager::shared().currentSettings->joinedProductImprovemnetProgram);
  // The key is spelled like the settings field and has to match the stored one letter for letter.
  EXPECT_EQ(foundation::UserDefaults::standard().boolForKey("JoinedProductImprovemnetProgram"), true)
      << "saved without leaving the card";
  tapView(tutorial_->programButton);
  EXPECT_EQ(foundation::UserDefaults::standard().boolForKey("JoinedProductImprovemnetProgram"), false);
}

TEST_F(TutorialTest, SkipStopsTheVideoLeavesTheHostAndTellsTheDelegateIfAny) {
  for (const bool withDelegate : {true, false}) {
    SCOPED_TRACE(withDelegate ? "home screen" : "help menu");
    show(devicescreens::kPhone);
    auto recorder = std::make_shared<SkipRecorder>();
    if (withDelegate) tutorial_->delegate = recorder;
    // The page outlives the card here, so that what happened to it can be read.
    auto web = tutorial_->player->webView();
    // A plain pointer into the page, valid only as long as web holds that page.
    auto fake = dynamic_cast<services::FakeWebEngine*>(&web->engine());
    ASSERT_NE(fake, nullptr);
    const auto loads = fake->loads().size();

    std::weak_ptr<TutorialViewController> weak = tutorial_;
    // Taken before the fixture lets go of the card, because the card cannot be reached through
    // tutorial_ afterwards.
    auto skip = tutorial_->skipButton;
    tutorial_.reset();  // only the parent relation holds it now
    tapView(skip);
    EXPECT_TRUE(weak.expired());
    EXPECT_TRUE(root_->children().empty());
    EXPECT_TRUE(root_->view()->subviews().empty());
    // Dropping the page shows up as one more load in the engine, so a larger count than before the
    // tap is the sign.
    EXPECT_GT(fake->loads().size(), loads) << "the page was dropped";
    EXPECT_EQ(recorder->skipped.size(), withDelegate ? 1u : 0u);
    EXPECT_FALSE(recorder->hadParent && withDelegate);
  }
  EXPECT_NE(log().find("TutorialViewController deinit"), std::string::npos);
}

}  // namespace
