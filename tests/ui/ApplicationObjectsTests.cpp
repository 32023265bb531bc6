#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/dispatch/MainQueue.h"
#include "platform/foundation/DeviceInfo.h"
#include "platform/ui/Screen.h"
#include "platform/ui/StatusBar.h"
#include "platform/ui/UiApplication.h"

namespace {

using foundation::UserInterfaceIdiom;
using ui::StatusBarAnimation;

class ApplicationObjectsTest : public ::testing::Test {
 protected:
  void SetUp() override { dispatch::main().useVirtualClock(); }
  void TearDown() override {
    ui::Screen::main().resetForTesting();
    ui::StatusBar::shared().resetForTesting();
    ui::Application::shared().resetForTesting();
  }
};

TEST_F(ApplicationObjectsTest, TheScreenWidthDecidesTheIdiom) {
  auto& screen = ui::Screen::main();
  EXPECT_EQ(screen.bounds(), (graphics::Rect{{0, 0}, {375, 667}}));
  EXPECT_EQ(screen.scale(), 2);
  EXPECT_EQ(ui::userInterfaceIdiom(), UserInterfaceIdiom::phone);

  struct Case {
    graphics::Size size;
    UserInterfaceIdiom idiom;
  };
  for (const auto& c : {Case{{414, 736}, UserInterfaceIdiom::phone}, Case{{700, 900}, UserInterfaceIdiom::phone},
                        Case{{701, 500}, UserInterfaceIdiom::pad}, Case{{1024, 768}, UserInterfaceIdiom::pad},
                        Case{{667, 375}, UserInterfaceIdiom::phone}}) {
    SCOPED_TRACE(c.size.width);
    screen.setSize(c.size);
    EXPECT_EQ(screen.bounds().size, c.size);
    EXPECT_EQ(ui::userInterfaceIdiom(), c.idiom);
    EXPECT_EQ(foundation::DeviceInfo::idiom(), c.idiom) << "the device info agrees";
  }
  screen.setScale(0.5);
  EXPECT_EQ(screen.scale(), 1);
  screen.resetForTesting();
  EXPECT_EQ(ui::userInterfaceIdiom(), UserInterfaceIdiom::phone);
}

// Answers the status bar reads from a screen in full-screen playback.
class FullScreenPlayer : public ui::ViewController {
 public:
  bool fullScreen = false;
  bool prefersStatusBarHidden() const override { return fullScreen; }
  ui::StatusBarStyle preferredStatusBarStyle() const override { return ui::StatusBarStyle::lightContent; }
  StatusBarAnimation preferredStatusBarUpdateAnimation() const override { return StatusBarAnimation::slide; }
};

TEST_F(ApplicationObjectsTest, StatusBarChangesReachObservers) {
  auto& bar = ui::StatusBar::shared();
  std::vector<std::string> seen;
  const auto token = bar.addObserver([&seen](const ui::StatusBar& b, StatusBarAnimation animation) {
    seen.push_back(std::string(b.isHidden() ? "hidden" : "shown") + "/" + std::to_string(static_cast<int>(animation)));
  });
  EXPECT_EQ(bar.frame(), (graphics::Rect{{0, 0}, {375, 20}}));

  bar.setHidden(true, true);
  bar.setHidden(true, false);  // no change, no call
  EXPECT_EQ(bar.frame(), graphics::Rect{});
  FullScreenPlayer player;
  bar.updateAppearance(player);
  EXPECT_EQ(bar.style(), ui::StatusBarStyle::lightContent);
  player.fullScreen = true;
  bar.updateAppearance(player);
  EXPECT_EQ(seen, (std::vector<std::string>{"hidden/1", "shown/2", "hidden/2"}));

  bar.removeObserver(token);
  bar.setHidden(false);
  EXPECT_EQ(seen.size(), 3u);
}

TEST_F(ApplicationObjectsTest, RemoteControlEventsReachTheNewestReceiverWhileReceiving) {
  auto& app = ui::Application::shared();
  std::vector<std::string> got;
  const auto older = app.addRemoteControlReceiver([&got](const ui::RemoteControlEvent& event) {
    got.push_back("older " + std::to_string(static_cast<int>(event.subtype)));
  });
  const auto newer = app.addRemoteControlReceiver([&got](const ui::RemoteControlEvent& event) {
    got.push_back("newer " + std::to_string(static_cast<int>(event.subtype)));
  });
  const ui::RemoteControlEvent play{ui::EventType::remoteControl, ui::EventSubtype::remoteControlPlay};
  const ui::RemoteControlEvent next{ui::EventType::remoteControl, ui::EventSubtype::remoteControlNextTrack};

  EXPECT_FALSE(app.sendRemoteControlEvent(play)) << "not receiving yet";
  app.beginReceivingRemoteControlEvents();
  EXPECT_TRUE(app.sendRemoteControlEvent(play));
  app.removeRemoteControlReceiver(newer);
  EXPECT_TRUE(app.sendRemoteControlEvent(next));
  app.endReceivingRemoteControlEvents();
  EXPECT_FALSE(app.sendRemoteControlEvent(next));
  app.beginReceivingRemoteControlEvents();
  app.removeRemoteControlReceiver(older);
  EXPECT_FALSE(app.sendRemoteControlEvent(next)) << "no receiver";
  EXPECT_EQ(got, (std::vector<std::string>{"newer 100", "older 104"}));
}

TEST_F(ApplicationObjectsTest, IdleTimerFlagTellsTheDisplayOfChanges) {
  auto& app = ui::Application::shared();
  std::vector<bool> told;
  app.setIdleTimerHandler([&told](bool disabled) { told.push_back(disabled); });
  app.setIdleTimerDisabled(true);
  app.setIdleTimerDisabled(true);
  EXPECT_TRUE(app.isIdleTimerDisabled());
  app.setIdleTimerDisabled(false);
  EXPECT_EQ(told, (std::vector<bool>{true, false}));
}

}  // namespace
