#include "app/help/TutorialViewController.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/services/SettingsManager.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/foundation/Locale.h"
#include "platform/foundation/ServiceConfiguration.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/ActivityIndicatorView.h"
#include "tests/devices/DeviceScreensFixture.h"
#include "tests/support/FakeWebEngine.h"

namespace {

class SkipRecorder : public TutorialViewControllerDelegate {
 public:
  void tutorialViewControllerWithDidSkip(ui::ViewController& tutorial) override {
    skipped.push_back(&tutorial);
    // By now the tutorial has left its parent.
    hadParent = tutorial.parent() != nullptr;
  }
  std::vector<ui::ViewController*> skipped;
  bool hadParent = true;
};

// The tutorial card over a root screen, as a host shows it: a child whose view is added without
// a frame, in a window of the screen's size.
class TutorialTest : public devicescreens::DeviceScreenTest {
 protected:
  void SetUp() override {
    DeviceScreenTest::SetUp();
    SettingsManager::resetShared();
    foundation::ServiceConfiguration::shared().setOverrideForTesting({{"youtube.embedBaseURL", "https://embed.test"}});
    // The video's page answers as the test says; unless told, it is still loading.
    services::WebView::setEngineFactory([this] {
      auto engine = std::make_shared<services::FakeWebEngine>();
      engine->answer(videoPage(), pageAnswer_);
      return engine;
    });
  }
  void TearDown() override {
    services::WebView::setEngineFactory({});
    tutorial_.reset();
    foundation::ServiceConfiguration::shared().setOverrideForTesting({});
    DeviceScreenTest::TearDown();
    SettingsManager::resetShared();
  }

  // Settled, the page has had its answer; unsettled, its load has only been asked for.
  void show(graphics::Size size, bool settled = true) {
    ui::Screen::main().setSize(size);
    window_->setFrame({{0, 0}, size});
    root_->view()->setFrame({{0, 0}, size});
    tutorial_ = std::make_shared<TutorialViewController>();
    root_->addChild(tutorial_);
    root_->view()->addSubview(tutorial_->view());
    tutorial_->didMove(root_.get());
    if (settled) settle();
  }
  void tapView(const ui::ViewPtr& view) {
    ASSERT_TRUE(view);
    const auto b = view->bounds();
    touches_->tap(view->convertPoint({b.size.width / 2, b.size.height / 2}, nullptr));
    settle();
  }
  static std::string videoPage() {
    return "https://embed.test/embed/" + TutorialViewController::videoId(foundation::Locale::languageCode()) +
           "?playsinline=1";
  }
  services::FakeWebEngine* engine() {
    auto web = tutorial_->player->webView();
    return web ? dynamic_cast<services::FakeWebEngine*>(&web->engine()) : nullptr;
  }

  std::shared_ptr<TutorialViewController> tutorial_;
  services::FakeWebEngine::Answer pageAnswer_{"", std::nullopt, true};
};

// Whether `view` or anything under it asks to be painted again, clearing the asks as a paint does.
bool askedForDisplay(ui::View& view) {
  bool asked = view.needsDisplay();
  view.clearNeedsDisplay();
  for (const auto& subview : view.subviews()) asked = askedForDisplay(*subview) || asked;
  return asked;
}

// The first activity indicator in `view`'s tree, or none.
std::shared_ptr<ui::ActivityIndicatorView> findSpinner(const ui::ViewPtr& view) {
  if (auto spinner = std::dynamic_pointer_cast<ui::ActivityIndicatorView>(view)) return spinner;
  for (const auto& subview : view->subviews()) {
    if (auto spinner = findSpinner(subview)) return spinner;
  }
  return nullptr;
}

TEST(TutorialVideoTest, TheDeviceLanguageChoosesTheVersion) {
  const auto german = TutorialViewController::videoId("de");
  const auto french = TutorialViewController::videoId("fr");
  const auto spanish = TutorialViewController::videoId("es");
  const auto fallback = TutorialViewController::videoId(std::nullopt);
  EXPECT_EQ(fallback.size(), 11u);
  EXPECT_NE(german, fallback);
  EXPECT_NE(french, fallback);
  EXPECT_NE(spanish, fallback);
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
  struct Case {
    graphics::Size screen;
    double cardInset;
    double playerInset;
    bool playerNarrowed;  // a full-width portrait player would not fit
  } cases[] = {
      {{320, 480}, 20, 16, true},  {{320, 568}, 20, 16, true},   {{375, 667}, 30, 20, true},   {{1024, 768}, 60, 30, true},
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
    EXPECT_NEAR(card.size.height - player.origin.y - player.size.height, TutorialViewController::kPlayerBottomSpace,
                1e-6);
    EXPECT_NEAR(player.origin.x + player.size.width / 2, card.size.width / 2, 1e-9);
    if (c.playerNarrowed) {
      EXPECT_LT(player.size.width, card.size.width - 2 * c.playerInset);
    } else {
      EXPECT_DOUBLE_EQ(player.size.width, card.size.width - 2 * c.playerInset);
    }
    // What the check box agrees to is read whole, inside the card.
    const auto row = tutorial_->programButton->frame();
    EXPECT_GE(row.origin.x, 0);
    EXPECT_LE(row.origin.x + row.size.width, card.size.width);
    const auto& consent = *tutorial_->programButton->titleLabel();
    EXPECT_GE(consent.frame().size.width + 0.5, consent.intrinsicContentSize().width) << "the consent line is cut";
    const auto skip = tutorial_->skipButton->frame();
    EXPECT_DOUBLE_EQ(skip.origin.y + skip.size.height, card.size.height);
    EXPECT_GE(tutorial_->privacyStatementButton->frame().origin.y, tutorial_->programButton->frame().origin.y);
    EXPECT_LE(
        tutorial_->privacyStatementButton->frame().origin.y + tutorial_->privacyStatementButton->frame().size.height,
        tutorial_->separator->frame().origin.y);
    tutorial_->onSkip();
  }
}

TEST_F(TutorialTest, LoadsTheVideoAndTheCheckBoxSavesTheProgrammeAtOnce) {
  SettingsManager::shared().currentSettings->joinedProductImprovemnetProgram = false;
  show(devicescreens::kPhone);
  auto fake = engine();
  ASSERT_NE(fake, nullptr);
  ASSERT_EQ(fake->loads().size(), 1u);
  EXPECT_EQ(fake->loads()[0].url, videoPage());
  // A black loading view covers the player until its page is ready.
  ASSERT_TRUE(tutorial_->player->loadingView());
  EXPECT_EQ(tutorial_->player->loadingView()->superview(), tutorial_->player);

  EXPECT_FALSE(tutorial_->programButton->isSelected());
  tapView(tutorial_->programButton);
  EXPECT_TRUE(tutorial_->programButton->isSelected());
  EXPECT_TRUE(SettingsManager::shared().currentSettings->joinedProductImprovemnetProgram);
  EXPECT_EQ(foundation::UserDefaults::standard().boolForKey("JoinedProductImprovemnetProgram"), true)
      << "saved without leaving the card";
  tapView(tutorial_->programButton);
  EXPECT_EQ(foundation::UserDefaults::standard().boolForKey("JoinedProductImprovemnetProgram"), false);
}

// Offline the page never comes: once it has failed, the black player stays without its spinner and
// the idle card asks for no paint and runs no timer. A page that loads ends the same way.
TEST_F(TutorialTest, TheLoadingViewGoesWhenThePageLoadsOrFails) {
  using Code = services::WebError::Code;
  struct Case {
    const char* name;
    services::FakeWebEngine::Answer page;
    double waited;  // after the first steps of the load
  } cases[] = {
      {"loaded", {"Tutorial", std::nullopt, false}, 0},
      {"no name server", {"", services::WebError{Code::cannotFindHost, -105, "not resolved"}, false}, 0},
      {"no route", {"", services::WebError{Code::cannotConnectToHost, -109, "unreachable"}, false}, 0},
      {"offline", {"", services::WebError{Code::networkConnectionLost, -106, "disconnected"}, false}, 0},
      // No answer at all: the web view's own time-out ends the load.
      {"no answer", {"", std::nullopt, true}, services::WebRequest::kDefaultTimeoutSeconds + 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    pageAnswer_ = c.page;
    show(devicescreens::kPhone, false);
    auto player = tutorial_->player;
    ASSERT_TRUE(player->loadingView());
    std::weak_ptr<ui::View> loading = player->loadingView();
    std::weak_ptr<ui::ActivityIndicatorView> spinner = findSpinner(player->loadingView());
    ASSERT_FALSE(spinner.expired());
    ASSERT_TRUE(spinner.lock()->isAnimating());
    settle();
    if (c.waited > 0) {
      EXPECT_TRUE(player->loadingView()) << "still loading";
      advance(c.waited);
    }

    EXPECT_FALSE(player->loadingView());
    EXPECT_TRUE(loading.expired()) << "the loading view is kept";
    EXPECT_TRUE(spinner.expired()) << "the spinner lives on";
    EXPECT_EQ(player->isReady(), c.page.title == "Tutorial");
    EXPECT_EQ(player->webView()->superview(), player) << "the black page stays";
    askedForDisplay(*window_);
    // Past the load's own time-out too, whose cancelled timer waits until then.
    advance(services::WebRequest::kDefaultTimeoutSeconds + 1);
    EXPECT_FALSE(askedForDisplay(*window_)) << "the idle card asks for paints";
    EXPECT_EQ(dispatch::main().pendingCount(), 0u) << "a timer runs on";
    tutorial_->onSkip();
    settle();
  }
}

// A load replaced by a later one ends as cancelled: the later load's loading view stays until that
// load ends.
TEST_F(TutorialTest, AReplacedLoadLeavesTheNextLoadingViewInPlace) {
  show(devicescreens::kPhone);
  auto player = tutorial_->player;
  player->loadWithVideoId(TutorialViewController::videoId(foundation::Locale::languageCode()));
  settle();
  ASSERT_EQ(engine()->loads().size(), 2u);
  EXPECT_TRUE(player->loadingView());
  EXPECT_EQ(player->loadingView()->superview(), player);
}

TEST_F(TutorialTest, SkipStopsTheVideoLeavesTheHostAndTellsTheDelegateIfAny) {
  for (const bool withDelegate : {true, false}) {
    SCOPED_TRACE(withDelegate ? "home screen" : "help menu");
    show(devicescreens::kPhone);
    auto recorder = std::make_shared<SkipRecorder>();
    if (withDelegate) tutorial_->delegate = recorder;
    // The page outlives the card here, so that what happened to it can be read.
    auto web = tutorial_->player->webView();
    auto fake = dynamic_cast<services::FakeWebEngine*>(&web->engine());
    ASSERT_NE(fake, nullptr);
    const auto loads = fake->loads().size();

    std::weak_ptr<TutorialViewController> weak = tutorial_;
    auto skip = tutorial_->skipButton;
    tutorial_.reset();  // only the parent relation holds it now
    tapView(skip);
    EXPECT_TRUE(weak.expired());
    EXPECT_TRUE(root_->children().empty());
    EXPECT_TRUE(root_->view()->subviews().empty());
    EXPECT_GT(fake->loads().size(), loads) << "the page was dropped";
    EXPECT_EQ(recorder->skipped.size(), withDelegate ? 1u : 0u);
    EXPECT_FALSE(recorder->hadParent && withDelegate);
  }
  EXPECT_NE(log().find("TutorialViewController deinit"), std::string::npos);
}

}  // namespace
