/*
 * Checks the prompt that offers notifications: what its two buttons say, what each one stores or
 * requests, and how the prompt leaves the screen. The fixture lays a dimming view and then the
 * prompt over a root view, taps real button positions and advances time by hand. Results are read
 * from the shared notification center, the settings and the user defaults. The prompt removes both
 * its own view and the dimming view, so the tests watch the two together.
 */
#include "app/help/NotifyViewController.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/help/NotifyManager.h"
#include "app/model/Util.h"
#include "app/services/SettingsManager.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/services/UserNotificationCenter.h"
#include "platform/ui/AffineTransform.h"
#include "tests/devices/DeviceScreensFixture.h"

namespace {

using foundation::UserDefaults;
using services::UserNotificationCenter;

// Stands for the application delegate that receives notifications.
class CenterDelegate : public services::UserNotificationCenterDelegate {
 public:
  // Neither callback does anything or calls its completion handler; the tests only compare which
  // delegate the center holds.
  void userNotificationCenterWillPresent(UserNotificationCenter&, const services::UserNotification&,
                                         std::function<void(unsigned)>) override {}
  void userNotificationCenterDidReceive(UserNotificationCenter&, const services::UserNotification&,
                                        std::function<void()>) override {}
};

// The prompt as a host shows it: its view over the host's content, above a dimming view.
class NotificationPromptTest : public devicescreens::DeviceScreenTest {
 protected:
  // The manager is given the delegate here, but the center should receive it only once the user
  // asks for notifications, which a later test checks.
  void SetUp() override {
    DeviceScreenTest::SetUp();
    SettingsManager::resetShared();
    UserNotificationCenter::current().resetForTesting();
    NotifyManager::shared().notificationCenterDelegate = appDelegate_;
  }
  void TearDown() override {
    prompt_.reset();
    NotifyManager::shared().notificationCenterDelegate.reset();
    UserNotificationCenter::current().resetForTesting();
    SettingsManager::resetShared();
    DeviceScreenTest::TearDown();
  }

  // Both properties are set before the prompt's view is first asked for, so they are in place when
  // it is used. The dimming view is added first to lie underneath. A second call replaces both
  // members with new objects.
  void show(bool neverShow) {
    dim_ = ui::View::make(root_->view()->bounds());
    prompt_ = std::make_shared<NotifyViewController>();
    prompt_->isNeverShow = neverShow;
    prompt_->popTransparentView = dim_;
    root_->view()->addSubview(dim_);
    root_->view()->addSubview(prompt_->view());
    prompt_->view()->setFrame(root_->view()->bounds());
    settle();
  }
  // The centre of the button is converted out of its own coordinates, so the touch goes through
  // hit testing like a finger's. Only work already due is run, which leaves the zoom-out
  // unfinished for the caller to observe. A failed ASSERT leaves this helper, not the calling
  // test.
  void tap(const std::weak_ptr<ui::Button>& button) {
    auto shown = button.lock();
    ASSERT_TRUE(shown);
    touches_->tap(shown->convertPoint({shown->bounds().size.width / 2, shown->bounds().size.height / 2}, nullptr));
    dispatch::main().runUntilIdle();
  }
  // Being shown means having a superview; a prompt faded to alpha 0 still counts until it is
  // removed.
  bool promptShown() const { return prompt_->view()->superview() != nullptr; }
  bool dimShown() const { return dim_->superview() != nullptr; }

  std::shared_ptr<CenterDelegate> appDelegate_ = std::make_shared<CenterDelegate>();
  std::shared_ptr<NotifyViewController> prompt_;
  ui::ViewPtr dim_;
};

TEST_F(NotificationPromptTest, TheSecondButtonOffersNeverAskingOnlyWhenTheHostSaysSo) {
  for (bool neverShow : {false, true}) {
    SCOPED_TRACE(neverShow);
    show(neverShow);
    EXPECT_EQ(prompt_->titleLabel.lock()->text(), localizedString("nofication_title"));
    EXPECT_EQ(prompt_->questionLabel.lock()->text(), localizedString("nofication_question"));
    EXPECT_EQ(prompt_->getNotifyBtn.lock()->title(ui::ControlState::normal), localizedString("get_notifications"));
    EXPECT_EQ(prompt_->notNowBtn.lock()->title(ui::ControlState::normal),
              localizedString(neverShow ? "never_ask_again" : "not_now"));

    tap(prompt_->notNowBtn);
    EXPECT_EQ(SettingsManager::shared().nevershowNotification, neverShow);
    // Choosing "not now" must leave the key unwritten rather than store false, hence the check for
    // a value and not for its content.
    EXPECT_EQ(UserDefaults::standard().boolForKey("Nerver Show Notification").has_value(), neverShow);
    EXPECT_TRUE(UserNotificationCenter::current().authorizationRequests().empty());
    advance(0.3);
    EXPECT_FALSE(promptShown());
    EXPECT_FALSE(dimShown());
    // Setting and stored key are both cleared so that one pass cannot influence the next.
    SettingsManager::resetShared();
    UserDefaults::standard().remove("Nerver Show Notification");
  }
}

TEST_F(NotificationPromptTest, GettingNotificationsAsksOnceThenZoomsOut) {
  show(false);
  tap(prompt_->getNotifyBtn);
  auto& center = UserNotificationCenter::current();
  // Comparing with a one-element list checks the number of requests and the requested value at
  // once.
  EXPECT_EQ(center.authorizationRequests(), (std::vector<unsigned>{7}));
  EXPECT_EQ(center.remoteNotificationRegistrations(), 1);
  EXPECT_EQ(center.delegate(), appDelegate_);
  EXPECT_TRUE(SettingsManager::shared().systemNotificationShowed);
  EXPECT_EQ(UserDefaults::standard().boolForKey("System Notification Show"), true);

  // A quarter of a second growing and fading, then both views go.
  EXPECT_EQ(prompt_->view()->transform(), ui::AffineTransform::makeScale(1.3, 1.3));
  EXPECT_EQ(prompt_->view()->alpha(), 0);
  // After 0.2 seconds the quarter-second animation is still running; the next step brings the
  // total to 0.3, past its end.
  advance(0.2);
  EXPECT_TRUE(promptShown());
  advance(0.1);
  EXPECT_FALSE(promptShown());
  EXPECT_FALSE(dimShown());

  // Shown again later: no second request; the desktop has no settings page to open.
  show(false);
  tap(prompt_->getNotifyBtn);
  advance(0.3);
  // The center's counts add up over the whole test, so staying at 1 shows that the second tap
  // requested nothing. The settings are not reset in between, so the first request is still
  // remembered.
  EXPECT_EQ(center.authorizationRequests().size(), 1u);
  EXPECT_EQ(center.remoteNotificationRegistrations(), 1);
  EXPECT_FALSE(promptShown());
  EXPECT_NE(log().find("desktop's own settings"), std::string::npos);
}

TEST_F(NotificationPromptTest, AnInterruptedZoomOutRemovesNothing) {
  show(false);
  tap(prompt_->notNowBtn);
  // Setting alpha by hand while the fade is running interrupts it. Even after 0.5 seconds, twice
  // the animation's length, both views must remain, because removal depends on the animation
  // finishing and not merely on time passing.
  prompt_->view()->setAlpha(1);
  advance(0.5);
  EXPECT_TRUE(promptShown());
  EXPECT_TRUE(dimShown());
}

}  // namespace
