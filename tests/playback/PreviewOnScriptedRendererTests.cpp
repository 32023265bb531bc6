// The preview screen and its video page driving a real UPnP renderer object against a scripted
// device on loopback: what the user's taps send to the television, on the virtual clock.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/model/DataModel.h"
#include "app/playback/PreviewViewController.h"
#include "app/playback/VideoViewController.h"
#include "app/services/SettingsManager.h"
#include "app/settings/SettingsViewController.h"
#include "app/streaming/UPnPRenderer.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/ui/NavigationController.h"
#include "tests/model/FakeDevices.h"
#include "tests/playback/ScreenTest.h"
#include "tests/streaming/ScriptedUPnPDevice.h"
#include "tests/support/PeerLimits.h"
#include "tests/support/TestSupport.h"

namespace {

using testsupport::ScriptedUPnPDevice;
using Strings = std::vector<std::string>;

constexpr double kWait = peerlimits::seconds(peerlimits::kAnswer);  // loopback answers

// A media server's video, ready at once, that the television fetches by URL.
class ServerVideo : public fakes::FakeItem {
 public:
  explicit ServerVideo(const std::string& id = "v1")
      : FakeItem(id, "Holiday " + id + ".mp4", BAItemType::videoItem, std::nullopt, "0:01:40") {}
  void prepare(const PreviewOptionPtr&, PrepareProgress, PrepareCompletion done) override {
    if (done) done(true);
  }
  UPnPMediaInfoPtr makeUPnPMediaInfo(const PreviewOptionPtr&, const foundation::Url&) override {
    return std::make_shared<UPnPMediaInfo>("http://127.0.0.1:1/" + id() + ".mp4",
                                           "<DIDL-Lite><item id=\"" + id() + "\"/></DIDL-Lite>");
  }
};

testsupport::FixtureResponse transportState(const std::string& state) {
  return ScriptedUPnPDevice::success("GetTransportInfo",
                                     {{"CurrentTransportState", state}, {"CurrentTransportStatus", "OK"}});
}

class PreviewOnScriptedRendererTest : public playbacktest::ScreenTest {
 protected:
  void SetUp() override {
    ScreenTest::SetUp();
    device_.script("GetPositionInfo",
                   {ScriptedUPnPDevice::success("GetPositionInfo", {{"RelTime", "0:00:42"}, {"AbsTime", "0:00:42"}})});
    record_ = device_.makeRecord(
        {{"friendlyName", "Living Room TV"}, {"Sink", "http-get:*:video/mp4:*"}, {"localHost", "127.0.0.1"}});
    tv_ = std::make_shared<UPnPRenderer>(record_);
    DataModel::shared().devices = {tv_};
    DataModel::shared().curRendererId = tv_->id();
    settle();
  }

  void dropOwnState() override { tv_.reset(); }

  // Lets every action sent so far reach the device and every answer come back, with what the
  // answers send in turn.
  void settle() {
    for (int round = 0; round < 100; ++round) {
      if (record_) {
        ASSERT_TRUE(record_->waitForPendingActions(kWait)) << "the device did not answer";
      }
      if (dispatch::main().runUntilIdle() == 0) break;
    }
    if (window_) window_->layoutIfNeeded();
  }

  void advance(double seconds) {
    dispatch::main().advance(seconds);
    settle();
  }

  // The screen on the videos of `ids`, at the one of `start`, presented full screen as the list
  // screens present it.
  void open(const Strings& ids = {"v1"}, int start = 0) {
    auto screen = PreviewViewController::make();
    auto source = std::make_shared<fakes::FakeSource>();
    for (const auto& id : ids) screen->playlist.push_back(MediaNode::make(std::make_shared<ServerVideo>(id), source));
    screen->startIndex = start;
    present(screen);
    settle();
  }

  // The play button of the toolbar, and the television reporting that it plays.
  void playOnTheTelevision() {
    device_.script("GetTransportInfo", {transportState("PLAYING")});
    screen_->playOrPauseButton->sendAction();
    settle();
    advance(UPnPRenderer::kPollInterval);
    ASSERT_EQ(tv_->state(), BARenderState::playing);
    ASSERT_TRUE(screen_->isListPlaying());
  }

  // The URL of the last SetAVTransportURI the television received.
  std::optional<std::string> lastURI() const {
    std::optional<std::string> uri;
    for (const auto& action : device_.actions()) {
      if (action.name == "SetAVTransportURI") uri = action.arguments.at("CurrentURI");
    }
    return uri;
  }

  // The transport controls the television received, without the polls.
  Strings controls() const {
    Strings sent;
    for (const auto& name : device_.names("AVTransport")) {
      if (name.rfind("Get", 0) != 0) sent.push_back(name);
    }
    return sent;
  }

  std::shared_ptr<ui::NavigationController> settingsShown() const {
    return std::dynamic_pointer_cast<ui::NavigationController>(screen_->presentedViewController());
  }

  ScriptedUPnPDevice device_;
  SSDPDevicePtr record_;
  std::shared_ptr<UPnPRenderer> tv_;
};

// The settings button while a video plays on the television: the video waits paused (never
// stopped) on the same file while the settings cover the screen, and plays on from there.
TEST_F(PreviewOnScriptedRendererTest, SettingsLookedAtPauseTheVideoAndPlayResumesIt) {
  open();
  playOnTheTelevision();
  const auto page = screen_->currentPage();
  ASSERT_EQ(controls(), (Strings{"Stop", "SetAVTransportURI", "Play"}));

  device_.script("GetTransportInfo", {transportState("PAUSED_PLAYBACK")});
  screen_->settingsButton->sendAction();
  settle();
  EXPECT_FALSE(screen_->isListPlaying());
  EXPECT_TRUE(screen_->isKeepRender);
  advance(1.0);  // the settings slide in; the poll goes on
  auto settings = settingsShown();
  ASSERT_TRUE(settings && std::dynamic_pointer_cast<SettingsViewController>(settings->topViewController()));
  EXPECT_EQ(tv_->state(), BARenderState::paused);

  advance(3.0);  // a setting looked at
  std::static_pointer_cast<SettingsViewController>(settings->topViewController())->onDone();
  advance(1.0);
  EXPECT_FALSE(screen_->presentedViewController());
  EXPECT_FALSE(screen_->isKeepRender);
  EXPECT_EQ(screen_->currentPage(), page);
  EXPECT_EQ(page->renderer(), tv_);
  EXPECT_EQ(tv_->delegate().get(), dynamic_cast<BARenderDelegate*>(page.get())) << "the page still follows it";
  EXPECT_EQ(controls(), (Strings{"Stop", "SetAVTransportURI", "Play", "Pause"})) << "paused, never stopped";
  EXPECT_EQ(tv_->state(), BARenderState::paused);

  device_.script("GetTransportInfo", {transportState("PLAYING")});
  screen_->playOrPauseButton->sendAction();
  settle();
  EXPECT_EQ(controls(), (Strings{"Stop", "SetAVTransportURI", "Play", "Pause", "Play"}));
  EXPECT_EQ(tv_->state(), BARenderState::playing);
  advance(UPnPRenderer::kPollInterval);
  EXPECT_EQ(tv_->state(), BARenderState::playing);
  EXPECT_TRUE(screen_->isListPlaying());
}

// A quality chosen in the settings starts the video again on the television from where it stood.
TEST_F(PreviewOnScriptedRendererTest, QualityChangedInTheSettingsContinuesFromThePosition) {
  open();
  playOnTheTelevision();
  advance(UPnPRenderer::kPollInterval);  // the position: 42 s
  screen_->settingsButton->sendAction();
  advance(1.0);
  auto settings = settingsShown();
  ASSERT_TRUE(settings);
  auto& current = *SettingsManager::shared().currentSettings;
  current.videoQuality = current.videoQuality == Quality::low ? Quality::high : Quality::low;
  std::static_pointer_cast<SettingsViewController>(settings->topViewController())->onDone();
  advance(1.0);
  // The page stops the television, which takes the new file after a stop of its own, then seeks.
  const Strings expected{"Stop", "SetAVTransportURI", "Play", "Pause", "Stop",
                         "Stop", "SetAVTransportURI", "Play", "Seek"};
  EXPECT_EQ(controls(), expected);
  std::optional<std::string> target;
  for (const auto& action : device_.actions()) {
    if (action.name == "Seek") target = action.arguments.at("Target");
  }
  EXPECT_EQ(target, "00:00:42");
}

// Pause, then play again within a second: the pause's answer is the television's state at once,
// so the play is sent rather than lost until the next poll.
TEST_F(PreviewOnScriptedRendererTest, PauseThenPlayWithinASecondPlaysAgain) {
  open();
  playOnTheTelevision();
  device_.script("GetTransportInfo", {transportState("PAUSED_PLAYBACK")});
  screen_->playOrPauseButton->sendAction();
  settle();
  EXPECT_EQ(tv_->state(), BARenderState::paused);
  dispatch::main().advance(0.4);
  settle();
  device_.script("GetTransportInfo", {transportState("PLAYING")});
  screen_->playOrPauseButton->sendAction();
  settle();
  EXPECT_EQ(controls(), (Strings{"Stop", "SetAVTransportURI", "Play", "Pause", "Play"}));
  EXPECT_EQ(tv_->state(), BARenderState::playing);
  EXPECT_TRUE(screen_->isListPlaying());
  advance(UPnPRenderer::kPollInterval);
  EXPECT_EQ(tv_->state(), BARenderState::playing);
  EXPECT_EQ(controls().size(), 5u) << "nothing more is sent";
}

// Next and previous while a video plays on the television: after a start with the play button
// (list play) the television goes on with the video shown; after a start from the play-to sheet,
// which plays that one video, paging away ends list play and stops the television.
TEST_F(PreviewOnScriptedRendererTest, NextAndPreviousGoOnAfterThePlayButtonAndStopAfterThePlayToSheet) {
  struct Case {
    const char* name;
    bool fromThePlayToSheet;
    bool next;
    const char* then;  // the last video the television was given after the tap
  };
  const Case cases[] = {
      {"play button, next", false, true, "http://127.0.0.1:1/v3.mp4"},
      {"play button, previous", false, false, "http://127.0.0.1:1/v1.mp4"},
      {"play-to sheet, next", true, true, "http://127.0.0.1:1/v2.mp4"},
      {"play-to sheet, previous", true, false, "http://127.0.0.1:1/v2.mp4"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    open({"v1", "v2", "v3"}, 1);
    device_.script("GetTransportInfo", {transportState("PLAYING")});
    if (c.fromThePlayToSheet) {
      screen_->selectRenderer(tv_->id());
    } else {
      screen_->playOrPauseButton->sendAction();
    }
    settle();
    advance(UPnPRenderer::kPollInterval);
    ASSERT_EQ(lastURI(), "http://127.0.0.1:1/v2.mp4");
    ASSERT_EQ(tv_->state(), BARenderState::playing);
    ASSERT_TRUE(screen_->isListPlaying()) << "the pause picture shows while it plays";

    (c.next ? screen_->nextButton : screen_->previousButton)->sendAction();
    advance(1.0);  // the page slides in and, with list play on, starts after its short wait
    EXPECT_EQ(screen_->currentIndex(), c.next ? 2 : 0);
    EXPECT_EQ(lastURI(), c.then);
    if (c.fromThePlayToSheet) {
      EXPECT_FALSE(screen_->isListPlaying()) << "the play picture shows";
      EXPECT_EQ(controls().back(), "Stop") << "the television stops with the page it played";
    } else {
      EXPECT_TRUE(screen_->isListPlaying());
      advance(UPnPRenderer::kPollInterval);
      EXPECT_EQ(tv_->state(), BARenderState::playing);
      EXPECT_EQ(tv_->item(), screen_->currentPage()->node()->item);
    }

    root_->dismiss(false);
    settle();
    tv_->stop();
    settle();
  }
}

}  // namespace
