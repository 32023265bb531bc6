/*
 * Drives the About screen by simulated taps and checks its texts, its hidden test channel switch
 * and the pages its links open. Each open() builds a new screen from the storyboard and presents
 * it, so state that outlives a screen sits in shared settings, user defaults and the messaging
 * services. The fixture resets the shared services before and after each test. Taps are followed
 * by settle() or a step of the clock before results are read.
 */
#include "app/help/AboutViewController.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "app/Views/NavigationController.h"
#include "app/browse/MainStoryboard.h"
#include "app/help/NotifyManager.h"
#include "app/help/WebViewController.h"
#include "app/model/Util.h"
#include "app/services/SettingsManager.h"
#include "platform/foundation/DeviceInfo.h"
#include "platform/foundation/Locale.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/services/PushMessaging.h"
#include "platform/services/UserNotificationCenter.h"
#include "platform/ui/NavigationItem.h"
#include "platform/ui/Storyboard.h"
#include "tests/help/WebScreensFixture.h"

namespace {

using services::UserNotificationCenter;

// The About screen as the help menu opens it: from the storyboard, in a navigation controller
// presented over a root screen.
class AboutScreenTest : public webscreens::WebScreenTest {
 protected:
  // The scenes must be registered before open() can ask the storyboard for the screen.
  void SetUp() override {
    WebScreenTest::SetUp();
    SettingsManager::resetShared();
    UserNotificationCenter::current().resetForTesting();
    services::PushMessaging::shared().resetForTesting();
    registerMainStoryboard();
  }
  void TearDown() override {
    // The fixture lets go of its screen before it resets the services that the screen works with.
    screen_.reset();
    UserNotificationCenter::current().resetForTesting();
    services::PushMessaging::shared().resetForTesting();
    SettingsManager::resetShared();
    WebScreenTest::TearDown();
  }

  void open() {
    screen_ = ui::Storyboard::named("Main")->instantiateViewController<AboutViewController>(
        AboutViewController::sceneIdentifier);
    ASSERT_TRUE(screen_);
    root_->present(NavigationController::withRoot(screen_), false);
    settle();
  }
  // Taps the middle of the view, given in the view's own coordinates and converted for the
  // dispatcher: a view of 100 by 40 is touched at (50, 20). settle() runs only after the last tap,
  // so the taps follow each other directly.
  void tapTimes(const ui::ViewPtr& view, int taps) {
    ASSERT_TRUE(view);
    const auto b = view->bounds();
    for (int i = 0; i < taps; ++i) touches_->tap(view->convertPoint({b.size.width / 2, b.size.height / 2}, nullptr));
    settle();
  }
  std::string channelTitle() const {
    // A button without a title reads as an empty string, so the comparison fails with a message
    // instead of reading an empty optional.
    return screen_->testChannelBtn.lock()->title(ui::ControlState::normal).value_or("");
  }
  static bool testTopic() { return services::PushMessaging::shared().topics().contains("/topics/test"); }

  std::shared_ptr<AboutViewController> screen_;
};

TEST_F(AboutScreenTest, ShowsNameVersionAndNoticesButNoChannelSwitch) {
  open();
  EXPECT_EQ(screen_->title(), localizedString("About"));
  EXPECT_EQ(screen_->versionText.lock()->text(),
            localizedString("Kelo Beamora") + " " + foundation::DeviceInfo::appVersion());
  // Cutting the time down to whole days is what lets year_month_day split it into fields. The day
  // is counted in UTC.
  const auto today = std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now());
  const std::string year = std::to_string(static_cast<int>(std::chrono::year_month_day(today).year()));
  const std::string notice = screen_->license1.lock()->text();
  EXPECT_NE(notice.find(year), std::string::npos) << notice;
  // The localized notice carries a number placeholder for the year; finding it here would mean it
  // was never filled in.
  EXPECT_EQ(notice.find("%d"), std::string::npos);
  EXPECT_EQ(screen_->license2.lock()->text(), localizedString("about_legal_notice_2"));
  EXPECT_EQ(screen_->licenseText.lock()->text(), localizedString("end_user_license_agreement"));
  EXPECT_EQ(screen_->privacyStatementLabel.lock()->text(), localizedString("privacy_statement"));
  EXPECT_TRUE(screen_->navigationItem()->leftBarButtonItem());
  EXPECT_TRUE(screen_->testChannelBtn.lock()->isHidden());

  // Five taps are not enough; the sixth reveals it, titled for the current flag.
  tapTimes(screen_->openTestChannelButton.lock(), 5);
  // A second passes between the two rounds, so the six taps that follow form a series of their
  // own.
  advance(1);
  EXPECT_TRUE(screen_->testChannelBtn.lock()->isHidden());
  tapTimes(screen_->openTestChannelButton.lock(), 6);
  EXPECT_FALSE(screen_->testChannelBtn.lock()->isHidden());
  EXPECT_EQ(channelTitle(), AboutViewController::registerTitle);
}

TEST_F(AboutScreenTest, TheChannelSwitchRegistersAskingForPermissionAndUnregistersWithout) {
  open();
  // The switch starts hidden and has to be revealed before it can be tapped.
  tapTimes(screen_->openTestChannelButton.lock(), 6);
  auto& center = UserNotificationCenter::current();

  tapTimes(screen_->testChannelBtn.lock(), 1);
  // Compares the whole list, so a second request or other options would fail as well.
  EXPECT_EQ(center.authorizationRequests(), (std::vector<unsigned>{7}));
  EXPECT_EQ(center.remoteNotificationRegistrations(), 1);
  EXPECT_EQ(channelTitle(), AboutViewController::unregisterTitle);
  EXPECT_TRUE(SettingsManager::shared().hasTestRegistered);
  // The flag lives both in the settings object and in the stored defaults; checking both shows
  // that the change was written through.
  EXPECT_EQ(foundation::UserDefaults::standard().boolForKey("hasTestRegistered"), true);
  EXPECT_EQ(foundation::UserDefaults::standard().boolForKey("System Notification Show"), true);
  EXPECT_TRUE(testTopic());

  advance(1);
  tapTimes(screen_->testChannelBtn.lock(), 1);
  // The counts are the same as after registering: switching off neither asks for permission again
  // nor registers the device once more.
  EXPECT_EQ(center.authorizationRequests().size(), 1u);
  EXPECT_EQ(center.remoteNotificationRegistrations(), 1);
  EXPECT_EQ(channelTitle(), AboutViewController::registerTitle);
  EXPECT_FALSE(SettingsManager::shared().hasTestRegistered);
  EXPECT_EQ(foundation::UserDefaults::standard().boolForKey("hasTestRegistered"), false);
  EXPECT_FALSE(testTopic());

  // Shown again, the switch is hidden and offers what the stored flag allows.
  root_->dismiss(false);
  settle();
  // Sets the flag directly, without the button, so the title checked below can only come from the
  // stored state and not from an earlier tap.
  SettingsManager::shared().hasTestRegistered = true;
  open();
  EXPECT_TRUE(screen_->testChannelBtn.lock()->isHidden());
  tapTimes(screen_->openTestChannelButton.lock(), 6);
  EXPECT_EQ(channelTitle(), AboutViewController::unregisterTitle);
}

TEST_F(AboutScreenTest, TheLinksOpenTheirPagesOnTheNavigationStack) {
  struct Case {
    std::vector<std::string> languages;
    bool license;
    std::string url;
    std::string title;
  };
  // The titles are looked up here, before any case sets its language. The language selects the
  // path segment: "de-DE" gives deu and "en" gives enu for the licence, while "fr" gives eng for
  // the privacy page, which also has no viewmode parameter.
  const std::vector<Case> cases = {
      {{"de-DE"},
       true,
       "http://www.kelo.example/deu/corp-legal/end-user-agreement.php?viewmode=blank",
       localizedString("end_user_license_agreement")},
      {{"en"},
       true,
       "http://www.kelo.example/enu/corp-legal/end-user-agreement.php?viewmode=blank",
       localizedString("end_user_license_agreement")},
      {{"fr"}, false, "http://www.kelo.example/eng/corp-legal/privacy.php", localizedString("privacy_statement")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    // Set before open(), so the screen is built and tapped under the case's language.
    foundation::Locale::setOverride(c.languages, std::nullopt);
    open();
    auto link = c.license ? screen_->licenseText.lock() : screen_->privacyStatementLabel.lock();
    tapTimes(link, 1);
    advance(0.5);
    auto navigation = screen_->navigationController();
    // The link pushes its page onto the navigation controller that holds the About screen, so the
    // page is at the top of that stack.
    auto page = std::dynamic_pointer_cast<WebViewController>(navigation->topViewController());
    ASSERT_TRUE(page);
    ASSERT_TRUE(page->url);
    EXPECT_EQ(page->url->absoluteString(), c.url);
    EXPECT_EQ(page->title(), c.title);
    EXPECT_FALSE(page->shouldDisplayBack);
    ASSERT_FALSE(engines_.empty());
    // The engines pile up over the cases, so the last one belongs to the page just opened, and it
    // must have loaded this one address.
    EXPECT_EQ(loadedUrls(*engines_.back()), (std::vector<std::string>{c.url}));
    // Takes the whole navigation down so that the next case can present a new one from the same
    // root.
    root_->dismiss(false);
    settle();
  }
}

}  // namespace
