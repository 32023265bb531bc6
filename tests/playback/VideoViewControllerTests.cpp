#include "app/playback/VideoViewController.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <numbers>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/localmedia/LocalPHAsset.h"
#include "app/model/DataModel.h"
#include "app/model/PlaybackRestore.h"
#include "app/services/AdvancedLogger.h"
#include "app/services/SettingsManager.h"
#include "app/streaming/AdvancedRenderer.h"
#include "app/streaming/BasicRenderer.h"
#include "app/streaming/UPnPRenderer.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/foundation/DeviceInfo.h"
#include "platform/ui/AlertController.h"
#include "platform/ui/EventDispatcher.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/PointerMovement.h"
#include "platform/ui/ProgressHUD.h"
#include "platform/ui/UiApplication.h"
#include "platform/ui/Window.h"
#include "tests/model/FakeDevices.h"
#include "tests/playback/PageFakes.h"
#include "tests/support/TestSupport.h"

namespace {

using playbacktest::FakeScreen;
using playbacktest::networkRenderer;
using playbacktest::RecordingRenderer;
using playbacktest::upnpRenderer;

constexpr graphics::Size kPhone{375, 667};
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInfinity = std::numeric_limits<double>::infinity();

// One preparation as the page asked for it, for the test to answer.
struct Preparation {
  PreviewOptionPtr option;
  BAMediaItem::PrepareProgress progress;
  BAMediaItem::PrepareCompletion completion;
};

// A video of a media server whose preparation the test answers.
class PreparedItem : public fakes::FakeItem {
 public:
  using fakes::FakeItem::FakeItem;
  void prepare(const PreviewOptionPtr& option, PrepareProgress progress, PrepareCompletion done) override {
    preparations.push_back({option, std::move(progress), std::move(done)});
  }
  void cancelPreparation() override { ++cancels; }
  std::vector<Preparation> preparations;
  int cancels = 0;
};

// A video of this computer's library whose preparation the test answers.
class PreparedAsset : public LocalPHAsset {
 public:
  explicit PreparedAsset(const std::string& id, std::string length = "0:15:00")
      : LocalPHAsset(media::PhotoAsset{id, media::PhotoAssetKind::video, "/videos/" + id, id, {}}, nullptr),
        length_(std::move(length)) {}
  std::optional<std::string> duration() const override { return length_; }
  PictureRequest loadPreviewImage(const PreviewOptionPtr&, ProgressHandler, ImageCompletion) override { return {}; }
  void prepare(const PreviewOptionPtr& option, PrepareProgress progress, PrepareCompletion done) override {
    preparations.push_back({option, std::move(progress), std::move(done)});
  }
  void cancelPreparation() override { ++cancels; }
  std::vector<Preparation> preparations;
  int cancels = 0;

 private:
  std::string length_;
};

class VideoPageTest : public testsupport::AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    advancedLogger.shutdown();
    DataModel::resetShared();
    SettingsManager::resetShared();
    PlaybackRestore::resetShared();
    VideoViewController::setLocalPlayerMaker([this](VideoViewController::LocalPlayer kind) {
      auto player = fakes::device<RecordingRenderer>(
          kind == VideoViewController::LocalPlayer::advanced ? AdvancedRenderer::kId : BasicRenderer::kId);
      player->local = true;
      players_.push_back(player);
      return player;
    });
    window_ = ui::Window::make({{0, 0}, kPhone});
    window_->makeKeyAndVisible();
  }

  void TearDown() override {
    page_.reset();
    navigation_.reset();
    window_.reset();
    VideoViewController::setLocalPlayerMaker(nullptr);
    ui::Application::shared().setIdleTimerDisabled(false);
    DataModel::resetShared();
    SettingsManager::resetShared();
    PlaybackRestore::resetShared();
    advancedLogger.shutdown();
    AppTest::TearDown();
  }

  void settle() {
    dispatch::main().runUntilIdle();
    window_->layoutIfNeeded();
  }

  // The page of `item` shown in a navigation controller, as the screen's page view shows it.
  void showPage(const BAMediaItemPtr& item) {
    page_ = VideoViewController::make();
    page_->setNode(MediaNode::make(item, std::make_shared<fakes::FakeSource>()));
    navigation_ = std::make_shared<ui::NavigationController>(page_);
    ui::setRootViewController(window_, navigation_);
    settle();
  }

  void choose(const std::shared_ptr<RecordingRenderer>& renderer) {
    DataModel::shared().devices.push_back(renderer);
    DataModel::shared().curRendererId = renderer->id();
  }

  // Activates the page and taps its play button.
  void activateAndPlay() {
    page_->activate(screen_);
    page_->playButtonDidTap();
    settle();
  }

  // The page of video "v1", remembered at 95 s, activated and played: the resume prompt it shows
  // (null when it shows none).
  std::shared_ptr<PlaybackRestoreViewController> openAtTheResumePrompt(const std::shared_ptr<PreparedItem>& item) {
    PlaybackRestore::shared().save("v1", 95);
    showPage(item);
    activateAndPlay();
    return std::dynamic_pointer_cast<PlaybackRestoreViewController>(navigation_->presentedViewController());
  }

  std::shared_ptr<ui::AlertController> alert() const {
    return std::dynamic_pointer_cast<ui::AlertController>(navigation_->presentedViewController());
  }

  Settings& settings() { return *SettingsManager::shared().currentSettings; }

  ui::WindowPtr window_;
  std::shared_ptr<ui::NavigationController> navigation_;
  std::shared_ptr<VideoViewController> page_;
  std::shared_ptr<FakeScreen> screen_ = std::make_shared<FakeScreen>();
  std::vector<std::shared_ptr<RecordingRenderer>> players_;
};

TEST_F(VideoPageTest, ListPlayStartsHalfASecondAfterActivationOnTheChosenRenderer) {
  auto tv = networkRenderer("tv");
  choose(tv);
  auto item = std::make_shared<PreparedItem>("v1", "Holiday.mkv");
  showPage(item);
  screen_->listPlaying = true;
  page_->activate(screen_);
  EXPECT_EQ(screen_->shownTitle, "Holiday.mkv");
  EXPECT_EQ(page_->renderer(), tv);

  dispatch::main().advance(0.4);
  EXPECT_TRUE(item->preparations.empty());
  dispatch::main().advance(0.1);
  ASSERT_EQ(item->preparations.size(), 1u);
  const auto& option = *item->preparations[0].option;
  EXPECT_EQ(option.transcoding, settings().transcoding);
  EXPECT_EQ(option.protocolInfo, "http-get:*:video/mp4:*");
  EXPECT_EQ(option.startPosition, -1);
  EXPECT_EQ(screen_->status, "Starting playback on TV tv...");
  EXPECT_EQ(tv->delegate().get(), static_cast<BARenderDelegate*>(page_.get()));
  EXPECT_TRUE(ui::Application::shared().isIdleTimerDisabled()) << "keep screen on is the default";

  item->preparations[0].completion(true);
  EXPECT_EQ(tv->calls, std::vector<std::string>{"setItem"});
  EXPECT_EQ(tv->options.back(), item->preparations[0].option);
}

// Which of this computer's players a page makes when no renderer is chosen.
TEST_F(VideoPageTest, LocalPlayerFollowsTheSettingAndTheTitlesLastExtension) {
  struct Case {
    const char* name;
    bool serverItem;
    const char* title;
    PlayerType setting;
    const char* player;
  };
  const Case cases[] = {
      {"server mkv, advanced setting", true, "holiday.mkv", PlayerType::advanced, AdvancedRenderer::kId},
      {"server MOV, advanced setting", true, "holiday.MOV", PlayerType::advanced, BasicRenderer::kId},
      {"only the last extension counts", true, "clip.mov.mp4", PlayerType::advanced, AdvancedRenderer::kId},
      {"server mkv, native setting", true, "holiday.mkv", PlayerType::native, BasicRenderer::kId},
      {"item of this computer", false, "holiday.mkv", PlayerType::advanced, BasicRenderer::kId},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    settings().playerType = c.setting;
    BAMediaItemPtr item = c.serverItem ? BAMediaItemPtr(fakes::didlItem("s1", BAItemType::videoItem, c.title))
                                       : BAMediaItemPtr(std::make_shared<PreparedItem>("l1", c.title));
    showPage(item);
    activateAndPlay();
    ASSERT_TRUE(page_->renderer());
    EXPECT_EQ(page_->renderer()->id(), c.player);
    page_->deactivate(nullptr, true);
    EXPECT_FALSE(page_->renderer()) << "this computer's players live only while they play";
  }
}

TEST_F(VideoPageTest, StateReportsAboutThePagesItemDriveTheScreen) {
  auto item = std::make_shared<PreparedItem>("v1", "a.mp4");
  showPage(item);
  activateAndPlay();
  auto player = players_.back();
  item->preparations.back().completion(true);

  player->report(BARenderState::loading);
  EXPECT_TRUE(ui::ProgressHUD::HUDForView(page_->view()));
  player->report(BARenderState::playing);
  EXPECT_FALSE(ui::ProgressHUD::HUDForView(page_->view()));
  EXPECT_TRUE(screen_->listPlaying);
  dispatch::main().advance(VideoViewController::autoHideSeconds - 0.1);
  EXPECT_FALSE(screen_->fullScreen);
  dispatch::main().advance(0.1);
  EXPECT_TRUE(screen_->fullScreen) << "a local player goes full screen 3 s after it plays";

  player->report(BARenderState::paused);
  EXPECT_FALSE(screen_->listPlaying);

  // Reports about another item, or about none, change nothing.
  page_->stateUpdated(player->id(), "other", BARenderState::playing, -1);
  page_->stateUpdated(player->id(), std::nullopt, BARenderState::playing, -1);
  EXPECT_FALSE(screen_->listPlaying);
}

// The end of the item moves the list on when the page's own renderer reports it, including this
// computer's players, which the page lets go of as it stops.
TEST_F(VideoPageTest, StoppedReportFromThePagesRendererFinishesTheItem) {
  struct Case {
    const char* name;
    bool network;
    PlayerType setting;
    const char* reportingId;  // null: the renderer's own
    int finished;
  };
  const Case cases[] = {
      {"network renderer", true, PlayerType::native, nullptr, 1},
      {"native player", false, PlayerType::native, nullptr, 1},
      {"FFmpeg player", false, PlayerType::advanced, nullptr, 1},
      {"network renderer, another id", true, PlayerType::native, "someone else", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DataModel::resetShared();
    settings().playerType = c.setting;
    screen_->finished = 0;
    if (c.network) choose(networkRenderer("tv"));
    auto item = fakes::didlItem("s1", BAItemType::videoItem, "holiday.mkv");
    showPage(item);
    activateAndPlay();
    auto renderer = std::static_pointer_cast<RecordingRenderer>(page_->renderer());
    renderer->setItem(item, std::make_shared<PreviewOption>());
    PlaybackRestore::shared().save("s1", 40);
    page_->stateUpdated(c.reportingId ? c.reportingId : renderer->id(), "s1", BARenderState::stopped, -1);
    EXPECT_EQ(screen_->finished, c.finished);
    EXPECT_FALSE(PlaybackRestore::shared().lastVideoId()) << "the end of the item forgets its position";
    EXPECT_EQ(renderer->calls.back(), "stop");
    EXPECT_FALSE(renderer->delegate());
  }
}

// The TV plays what another controller gave it, or nothing after a restart: the video did not end.
// The page lets the TV go (no command, no next item), keeps the resume point, ends list play and
// full screen, and the status line says what happened; the play button starts the video again.
TEST_F(VideoPageTest, ARendererThatPlaysSomethingElseIsLetGo) {
  struct Case {
    const char* name;
    int code;
    const char* status;
  };
  const Case cases[] = {
      {"another controller's file", kRenderCodeOtherMedia, "TV tv now plays something else"},
      {"nothing after a restart", kRenderCodeMediaGone, "Playback on TV tv was interrupted"},
      {"a stop from outside", kRenderCodeStoppedElsewhere, "TV tv stopped playback"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DataModel::resetShared();
    PlaybackRestore::shared().clean();
    auto tv = networkRenderer("tv");
    choose(tv);
    auto item = std::make_shared<PreparedItem>("v1", "a.mp4");
    showPage(item);
    activateAndPlay();
    item->preparations.back().completion(true);
    tv->report(BARenderState::playing);
    page_->durationAvailable(100);
    page_->positionChanged(40);
    settle();
    screen_->fullScreen = true;
    screen_->finished = 0;
    tv->calls.clear();

    tv->report(BARenderState::interrupted, c.code);
    settle();
    EXPECT_EQ(screen_->finished, 0) << "not the video's end";
    EXPECT_FALSE(screen_->listPlaying);
    EXPECT_FALSE(screen_->fullScreen);
    EXPECT_TRUE(screen_->controlBarHidden) << "the other file's time is not shown as the video's";
    EXPECT_EQ(screen_->status, c.status);
    EXPECT_FALSE(alert()) << "nothing failed here";
    EXPECT_EQ(PlaybackRestore::shared().lastVideoId(), "v1") << "the resume point stays";
    EXPECT_EQ(PlaybackRestore::shared().lastVideoPlaybackPosition(), 40);
    EXPECT_FALSE(tv->delegate());
    EXPECT_FALSE(page_->playButton->isHidden());
  }
}

// A TV that does not answer: the page shows play and says so, fails nothing and converts nothing,
// keeps listening, and follows the TV again when it answers with the video.
TEST_F(VideoPageTest, ARendererThatDoesNotAnswerIsFollowedWhenItAnswersAgain) {
  PlaybackRestore::shared().clean();
  auto tv = networkRenderer("tv");
  choose(tv);
  auto item = std::make_shared<PreparedItem>("v1", "a.mp4");
  showPage(item);
  activateAndPlay();
  item->preparations.back().completion(true);
  tv->report(BARenderState::playing);
  page_->durationAvailable(100);
  page_->positionChanged(40);
  settle();
  ASSERT_TRUE(screen_->listPlaying);
  const auto preparations = item->preparations.size();
  tv->calls.clear();
  screen_->fullScreen = true;

  tv->report(BARenderState::interrupted, kRenderCodeNotAnswering);
  settle();
  EXPECT_FALSE(screen_->listPlaying) << "play shows";
  EXPECT_EQ(screen_->status, "TV tv does not answer");
  EXPECT_FALSE(screen_->fullScreen) << "the bars, and the status line with them, show";
  EXPECT_FALSE(alert()) << "nothing failed yet";
  EXPECT_EQ(item->preparations.size(), preparations) << "no conversion retry";
  EXPECT_TRUE(tv->calls.empty()) << "nothing is sent";
  EXPECT_EQ(tv->delegate(), page_) << "the page keeps listening";
  EXPECT_EQ(PlaybackRestore::shared().lastVideoPlaybackPosition(), 40);

  tv->report(BARenderState::playing);
  settle();
  EXPECT_TRUE(screen_->listPlaying) << "followed again without a tap";
  EXPECT_EQ(screen_->status, "") << "it plays the video: neither its silence nor a start is said";
}

TEST_F(VideoPageTest, DurationReports) {
  struct Case {
    const char* name;
    double duration;
    bool shown;
    std::optional<double> reported;
  };
  const Case cases[] = {
      {"zero", 0, false, std::nullopt},
      {"not a number", kNaN, false, std::nullopt},
      {"negative", -3, false, std::nullopt},
      {"two minutes", 120, true, 120.0},
      {"endless stream", kInfinity, true, std::nullopt},
  };
  auto tv = networkRenderer("tv");
  choose(tv);
  showPage(std::make_shared<PreparedItem>("v1", "a.mp4"));
  activateAndPlay();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    screen_->progress.clear();
    screen_->controlBarHidden = true;
    const auto before = SettingsManager::shared().streamingTimes;
    page_->durationAvailable(c.duration);
    EXPECT_EQ(!screen_->controlBarHidden, c.shown);
    EXPECT_EQ(SettingsManager::shared().streamingTimes - before, c.shown ? 1 : 0);
    ASSERT_EQ(screen_->progress.size(), c.shown ? 1u : 0u);
    if (c.shown) {
      EXPECT_EQ(screen_->progress[0].position, 0);
      EXPECT_EQ(screen_->progress[0].duration, c.reported);
    }
  }
}

TEST_F(VideoPageTest, LocalPlayersPictureIsFittedIntoThePage) {
  showPage(std::make_shared<PreparedItem>("v1", "a.mp4"));
  activateAndPlay();
  auto player = players_.back();
  player->size = {1920, 1080};
  page_->durationAvailable(60);
  ASSERT_TRUE(page_->renderView);
  const auto bounds = page_->view()->bounds().size;
  EXPECT_NEAR(page_->renderView->frame().size.width, bounds.width, 1e-9);
  EXPECT_NEAR(page_->renderView->frame().size.height, bounds.width * 1080 / 1920, 1e-9);
  EXPECT_EQ(page_->renderView->center(), (graphics::Point{bounds.width / 2, bounds.height / 2}));
  EXPECT_EQ(page_->renderView->superview(), page_->view());
  dispatch::main().advance(VideoViewController::fadeSeconds);
  EXPECT_TRUE(page_->imageView->isHidden());

  page_->stopPlayback();
  EXPECT_FALSE(page_->renderView);
  EXPECT_FALSE(player->picture->superview());
  EXPECT_FALSE(page_->imageView->isHidden());
}

// A video sent as it is under "Auto" that the TV refuses (403 to its URL; 714 or 716, its type or
// resource) is converted and sent once more; refused again, the alert names the TV's refusal,
// never the Wi-Fi.
TEST_F(VideoPageTest, InterruptionOfAnAutoConvertedVideoIsRetriedOnceWithConversion) {
  const std::pair<int, const char*> refusals[] = {
      {403, "This file cannot be played on this TV.\nTV tv does not support the format of videos/a.mov."},
      {kRenderCodeTypeRefused, "TV tv cannot play this kind of file"},
  };
  for (const auto& [code, message] : refusals) {
    SCOPED_TRACE(code);
    DataModel::resetShared();
    settings().transcoding = Transcoding::auto_;
    auto tv = networkRenderer("tv");
    choose(tv);
    auto asset = std::make_shared<PreparedAsset>("videos/a.mov");
    showPage(asset);
    activateAndPlay();
    ASSERT_EQ(asset->preparations.size(), 1u);
    EXPECT_EQ(asset->preparations[0].option->transcoding, Transcoding::auto_);
    EXPECT_TRUE(page_->isFirstTry);
    asset->preparations[0].completion(true);
    EXPECT_EQ(screen_->transcodeSwitch, false) << "no progress came: the switch is set at completion";

    tv->report(BARenderState::interrupted, code);
    ASSERT_EQ(asset->preparations.size(), 2u);
    EXPECT_EQ(asset->preparations[1].option->transcoding, Transcoding::on);
    EXPECT_EQ(asset->preparations[1].option->startPosition, -1);
    EXPECT_FALSE(page_->isFirstTry);
    EXPECT_FALSE(alert());

    asset->preparations[1].completion(true);
    tv->report(BARenderState::interrupted, code);
    settle();
    EXPECT_EQ(asset->preparations.size(), 2u);
    ASSERT_TRUE(alert());
    EXPECT_EQ(alert()->message(), message);
    EXPECT_FALSE(screen_->listPlaying);
    alert()->dismiss(false);
    settle();
  }
}

// An Auto video sent to the TV as it is, which the TV then reports interrupted: before it played,
// the TV refused the file, which is converted and tried once more from its beginning. Once the TV
// has played it (an error at its end, or on the way there) it took the file: nothing is converted
// and nothing is sent again, list play ends, and the failure is told.
TEST_F(VideoPageTest, AnAutoVideoTheTvHasPlayedIsNotTriedAgainConverted) {
  struct Row {
    const char* name;
    std::vector<double> positions;  // what the TV named before the interruption
    bool retried;
  };
  const Row rows[] = {
      {"before it played", {}, true},
      {"still at 0:00", {0}, true},
      {"at 0:20", {1, 2, 20}, false},
      {"at its end, 0:58 of 1:00", {1, 30, 58}, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    DataModel::resetShared();
    PlaybackRestore::shared().clean();
    *screen_ = FakeScreen{};
    settings().transcoding = Transcoding::auto_;
    auto tv = networkRenderer("tv");
    choose(tv);
    auto asset = std::make_shared<PreparedAsset>("videos/a.mov", "0:01:00");
    showPage(asset);
    screen_->listPlaying = true;
    activateAndPlay();
    ASSERT_EQ(asset->preparations.size(), 1u);
    asset->preparations[0].completion(true);
    tv->report(BARenderState::playing);
    for (const double seconds : row.positions) {
      tv->currentPosition = seconds;
      page_->positionChanged(seconds);
      dispatch::main().advance(1);
    }
    settle();

    tv->report(BARenderState::interrupted);
    settle();
    // A conversion of a minute's video takes its time: nothing may come of it meanwhile either.
    dispatch::main().advance(15);
    settle();
    if (row.retried) {
      ASSERT_EQ(asset->preparations.size(), 2u);
      EXPECT_EQ(asset->preparations[1].option->transcoding, Transcoding::on);
      EXPECT_FALSE(alert());
    } else {
      EXPECT_EQ(asset->preparations.size(), 1u) << "converted to be played again";
      EXPECT_EQ(std::count(tv->calls.begin(), tv->calls.end(), "setItem"), 1) << "sent again";
      EXPECT_FALSE(screen_->listPlaying);
      EXPECT_TRUE(alert()) << "the failure is told";
    }
    if (alert()) navigation_->dismiss(false);
    page_->deactivate(nullptr, true);
    settle();
  }
}

TEST_F(VideoPageTest, VideoOfThisComputerPlayedHereIsNeverConverted) {
  settings().transcoding = Transcoding::on;
  auto asset = std::make_shared<PreparedAsset>("videos/a.mov");
  showPage(asset);
  activateAndPlay();
  ASSERT_EQ(asset->preparations.size(), 1u);
  EXPECT_EQ(asset->preparations[0].option->transcoding, Transcoding::off);
  EXPECT_FALSE(page_->isFirstTry);
  EXPECT_EQ(screen_->status, "") << "no notice for this computer";
}

TEST_F(VideoPageTest, ConversionProgressShowsTheRingAndTimesTheConversion) {
  settings().transcoding = Transcoding::on;
  choose(networkRenderer("tv"));
  auto asset = std::make_shared<PreparedAsset>("videos/a.mov");
  showPage(asset);
  activateAndPlay();
  auto& preparation = asset->preparations.back();
  preparation.progress(ProgressType::downloading, 0.5);
  ASSERT_TRUE(page_->hud);
  EXPECT_EQ(page_->hud->labelText(), "Downloading");
  EXPECT_EQ(page_->hud->mode(), ui::ProgressHUD::Mode::annularDeterminate);
  EXPECT_EQ(screen_->transcodeSwitch, true);
  EXPECT_FALSE(page_->convertStartTime);
  EXPECT_FALSE(screen_->listPlaying);

  preparation.progress(ProgressType::transcoding, 0.25);
  EXPECT_EQ(page_->hud->labelText(), "Converting, please wait a moment...");
  EXPECT_DOUBLE_EQ(page_->hud->progress(), 0.25);
  ASSERT_TRUE(page_->convertStartTime);
  // The toolbar shows the video on its way to the TV (pause), not play; a later report leaves the
  // user's own tap on it alone.
  EXPECT_TRUE(screen_->listPlaying);
  screen_->listPlaying = false;
  preparation.progress(ProgressType::transcoding, 0.5);
  EXPECT_FALSE(screen_->listPlaying);
  dispatch::main().advance(7);
  preparation.completion(true);
  ASSERT_TRUE(page_->convertStoptTime);
  EXPECT_DOUBLE_EQ(*page_->convertStoptTime - *page_->convertStartTime, 7);
  EXPECT_TRUE(page_->hud->hasFinished());
}

// Only the latest preparation of an active page reaches the renderer.
TEST_F(VideoPageTest, StaleOrInactivePreparationsAreIgnored) {
  auto tv = networkRenderer("tv");
  choose(tv);
  auto item = std::make_shared<PreparedItem>("v1", "a.mp4");
  showPage(item);
  activateAndPlay();
  tv->currentState = BARenderState::playing;
  Settings off = settings();
  off.transcoding = Transcoding::off;
  page_->applySettings(off);  // the transcode switch: stop and prepare again
  ASSERT_EQ(item->preparations.size(), 2u);
  EXPECT_EQ(item->preparations[1].option->transcoding, Transcoding::off);
  EXPECT_GE(item->cancels, 1);

  item->preparations[0].progress(ProgressType::transcoding, 0.5);
  item->preparations[0].completion(true);
  EXPECT_FALSE(page_->hud);
  EXPECT_EQ(tv->calls, std::vector<std::string>{"stop"}) << "the first preparation is stale";

  page_->deactivate(nullptr, false);
  item->preparations[1].completion(true);
  EXPECT_EQ(tv->calls, (std::vector<std::string>{"stop", "stop"})) << "the page is no longer active";
}

TEST_F(VideoPageTest, RememberedVideoOffersToResume) {
  auto tv = networkRenderer("tv");
  choose(tv);
  auto item = std::make_shared<PreparedItem>("v1", "a.mp4");
  PlaybackRestore::shared().save("v1", 95);
  showPage(item);
  EXPECT_TRUE(page_->shouldRestorePlayback);
  activateAndPlay();
  auto prompt = std::dynamic_pointer_cast<PlaybackRestoreViewController>(navigation_->presentedViewController());
  ASSERT_TRUE(prompt);
  EXPECT_EQ(prompt->modalPresentationStyle(), ui::ModalPresentationStyle::overFullScreen);
  EXPECT_TRUE(item->preparations.empty()) << "nothing starts until the user chooses";

  prompt->resumeButtonDidTap();
  ASSERT_EQ(item->preparations.size(), 1u);
  EXPECT_EQ(item->preparations[0].option->startPosition, 95);

  // The first position report applies the stored position once, then every report is saved.
  item->preparations[0].completion(true);
  page_->positionChanged(3);
  settle();
  EXPECT_EQ(screen_->label->text(), "00:03");
  EXPECT_EQ(tv->calls.back(), "seek 95");
  EXPECT_TRUE(page_->playbackRestored);
  page_->positionChanged(97);
  settle();
  EXPECT_EQ(tv->calls, (std::vector<std::string>{"setItem", "seek 95"})) << "applied once only";
  EXPECT_EQ(PlaybackRestore::shared().lastVideoPlaybackPosition(), 97);
  EXPECT_EQ(page_->currentPosition, 97);
}

// The stored place is sought at the first position only when the renderer is not already there:
// a resume starts it at that place, and a second seek would hold the picture and the bar still.
TEST_F(VideoPageTest, AResumeIsSoughtOnlyWhenTheRendererIsNotAlreadyThere) {
  struct Case {
    const char* name;
    double firstPosition;
    bool sought;
  };
  const Case cases[] = {
      {"at the place", 95, false},     {"just past it", 96.9, false}, {"just before it", 93.2, false},
      {"from the beginning", 3, true}, {"well past it", 98, true},    {"well before it", 92, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DataModel::resetShared();
    auto tv = networkRenderer("tv");
    choose(tv);
    auto item = std::make_shared<PreparedItem>("v1", "a.mp4");
    auto prompt = openAtTheResumePrompt(item);
    ASSERT_TRUE(prompt);
    prompt->resumeButtonDidTap();
    settle();
    ASSERT_EQ(item->preparations.size(), 1u);
    item->preparations[0].completion(true);
    tv->calls.clear();
    page_->positionChanged(c.firstPosition);
    settle();
    page_->positionChanged(c.firstPosition + 1);
    settle();
    EXPECT_EQ(tv->calls, c.sought ? std::vector<std::string>{"seek 95"} : std::vector<std::string>{});
    EXPECT_TRUE(page_->playbackRestored);
    EXPECT_EQ(PlaybackRestore::shared().lastVideoPlaybackPosition(), c.firstPosition + 1) << "saved as it plays";
    page_->deactivate(nullptr, true);
    navigation_.reset();
  }
}

TEST_F(VideoPageTest, StartingOverForgetsThePosition) {
  auto item = std::make_shared<PreparedItem>("v1", "a.mp4");
  auto prompt = openAtTheResumePrompt(item);
  ASSERT_TRUE(prompt);
  prompt->maskDidTap();
  EXPECT_FALSE(PlaybackRestore::shared().lastVideoId());
  ASSERT_EQ(item->preparations.size(), 1u);
  EXPECT_EQ(item->preparations[0].option->startPosition, -1);
}

TEST_F(VideoPageTest, HoldingTheSliderPausesALocalPlayerAndFreezesThePosition) {
  showPage(std::make_shared<PreparedItem>("v1", "a.mp4"));
  activateAndPlay();
  auto player = players_.back();
  player->currentState = BARenderState::playing;
  page_->seekBegan();
  EXPECT_EQ(player->calls.back(), "pause");
  page_->positionChanged(30);
  EXPECT_EQ(screen_->label->text(), "");
  page_->seekEnded(-1);
  EXPECT_EQ(player->calls.back(), "play") << "released outside: resumes without seeking";
  page_->seekBegan();
  page_->seekEnded(42);
  EXPECT_EQ(player->calls, (std::vector<std::string>{"pause", "play", "pause", "seek 42", "play"}));
}

TEST_F(VideoPageTest, RestartPlaysOnTheNewlyChosenRendererFromWhereItWas) {
  showPage(std::make_shared<PreparedItem>("v1", "a.mp4"));
  activateAndPlay();
  auto item = std::static_pointer_cast<PreparedItem>(page_->node()->item);
  item->preparations.back().completion(true);
  auto player = players_.back();
  player->currentState = BARenderState::playing;
  player->currentPosition = 33;
  auto tv = networkRenderer("tv");
  choose(tv);
  page_->restart();
  EXPECT_EQ(player->calls.back(), "stop");
  EXPECT_EQ(page_->renderer(), tv);
  EXPECT_TRUE(page_->isPlayOne);
  EXPECT_EQ(item->preparations.back().option->startPosition, 33);
}

// A TV still playing the item of an earlier page (or screen) lends the new item no position: the
// new item starts from its beginning, or from its own resume point.
TEST_F(VideoPageTest, RestartTakesNoPositionFromAnotherItemTheRendererPlays) {
  struct Case {
    const char* name;
    std::optional<double> ownResumePoint;
  };
  const Case cases[] = {{"from the start", std::nullopt}, {"from its own resume point", 12}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DataModel::resetShared();
    PlaybackRestore::shared().clean();
    if (c.ownResumePoint) PlaybackRestore::shared().save("v2", *c.ownResumePoint);
    auto tv = networkRenderer("tv");
    choose(tv);
    tv->setItem(std::make_shared<PreparedItem>("song", "song.mp3"), std::make_shared<PreviewOption>());
    tv->currentState = BARenderState::playing;
    tv->currentPosition = 143;
    auto item = std::make_shared<PreparedItem>("v2", "b.mp4");
    showPage(item);
    page_->activate(screen_);
    page_->restart();
    ASSERT_FALSE(item->preparations.empty());
    EXPECT_EQ(item->preparations.back().option->startPosition, -1) << "not the song's 143 s";
    item->preparations.back().completion(true);
    tv->calls.clear();
    page_->positionChanged(1);
    settle();
    const std::vector<std::string> seeks =
        c.ownResumePoint ? std::vector<std::string>{"seek 12"} : std::vector<std::string>{};
    EXPECT_EQ(tv->calls, seeks);
  }
}

// The chosen TV still plays, or holds paused, a song of an earlier page: play on the video's page
// starts the video there (it neither leaves the song playing nor resumes it).
TEST_F(VideoPageTest, PlayStartsTheVideoOnATvThatHoldsAnotherItem) {
  for (const auto state : {BARenderState::playing, BARenderState::paused}) {
    SCOPED_TRACE(renderStateName(state));
    DataModel::resetShared();
    PlaybackRestore::shared().clean();
    auto tv = networkRenderer("tv");
    choose(tv);
    tv->setItem(std::make_shared<PreparedItem>("song", "song.mp3"), std::make_shared<PreviewOption>());
    tv->currentState = state;
    auto item = std::make_shared<PreparedItem>("v2", "b.mp4");
    showPage(item);
    page_->activate(screen_);
    tv->calls.clear();
    page_->playOrPause();
    EXPECT_TRUE(std::find(tv->calls.begin(), tv->calls.end(), "play") == tv->calls.end()) << "the song resumed";
    ASSERT_FALSE(item->preparations.empty()) << "the video did not start";
    item->preparations.back().completion(true);
    EXPECT_EQ(tv->item()->id(), "v2");
  }
}

// Chosen while the video plays on a TV: this computer plays it with its own player from where it
// was; a renderer that left meanwhile plays it nowhere. When the TV's record is gone (it expired,
// as the screen then chooses this computer) the video moves here from where the TV was, and the
// gone TV is sent nothing, not even the stop. A video paused on the TV keeps its place as a playing
// one does and waits there, paused in the player, which shows its picture at that place (not the
// preview's first frame), until play plays it on. All the while the control bar shows where the
// video stands, not 00:00.
// A move from a slow TV to this computer: this computer plays once the TV has taken its Stop, so
// that the two never play at once; a later move makes the wait void.
TEST_F(VideoPageTest, AMoveHereWaitsUntilTheTvHasTakenItsStop) {
  for (const bool movedAgain : {false, true}) {
    SCOPED_TRACE(movedAgain ? "moved back to the TV meanwhile" : "moved here");
    DataModel::resetShared();
    players_.clear();
    *screen_ = FakeScreen{};
    screen_->slider->setMaximumValue(1000);
    auto tv = networkRenderer("tv");
    choose(tv);
    auto item = std::make_shared<PreparedItem>("v1", "a.mp4", BAItemType::videoItem, std::nullopt, "0:01:40");
    showPage(item);
    activateAndPlay();
    item->preparations.back().completion(true);
    tv->currentState = BARenderState::playing;
    tv->currentPosition = 33;
    tv->stopOnItsWay = true;
    tv->calls.clear();
    DataModel::shared().curRendererId = foundation::DeviceInfo::deviceName();
    page_->restart();
    EXPECT_EQ(tv->calls, std::vector<std::string>{"stop"});
    settle();
    EXPECT_TRUE(players_.empty()) << "nothing plays here before the TV took its Stop";
    if (movedAgain) {
      tv->stopOnItsWay = false;
      DataModel::shared().curRendererId = tv->id();
      page_->restart();
    }
    const size_t preparations = item->preparations.size();
    ASSERT_EQ(tv->stopWaiters.size(), 1u);
    tv->stopWaiters.front()();
    settle();
    if (movedAgain) {
      EXPECT_TRUE(players_.empty()) << "the wait of the move here is void";
      EXPECT_EQ(item->preparations.size(), preparations);
      continue;
    }
    ASSERT_EQ(players_.size(), 1u);
    EXPECT_EQ(page_->renderer(), players_[0]);
    EXPECT_EQ(item->preparations.back().option->startPosition, 33) << "from where the TV stood";
  }
}

TEST_F(VideoPageTest, RestartOnThisComputerPlaysHereAndOnAGoneRendererNowhere) {
  struct Case {
    const char* name;
    std::optional<std::string> choice;
    bool here;
    bool tvGone;
    bool paused;
  };
  const Case cases[] = {
      {"this computer", foundation::DeviceInfo::deviceName(), true, false, false},
      {"a renderer that left", "gone", false, false, false},
      {"the TV's record gone", foundation::DeviceInfo::deviceName(), true, true, false},
      {"paused, this computer", foundation::DeviceInfo::deviceName(), true, false, true},
      {"paused, the TV's record gone", foundation::DeviceInfo::deviceName(), true, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DataModel::resetShared();
    players_.clear();
    *screen_ = FakeScreen{};
    screen_->slider->setMaximumValue(1000);
    auto tv = networkRenderer("tv");
    choose(tv);
    auto item = std::make_shared<PreparedItem>("v1", "a.mp4", BAItemType::videoItem, std::nullopt, "0:01:40");
    showPage(item);
    activateAndPlay();
    item->preparations.back().completion(true);
    tv->currentState = c.paused ? BARenderState::paused : BARenderState::playing;
    tv->currentPosition = 33;
    screen_->listPlaying = !c.paused;
    if (c.tvGone) DataModel::shared().removeDevice(tv->id());
    tv->calls.clear();
    DataModel::shared().curRendererId = c.choice;
    page_->restart();
    EXPECT_EQ(tv->calls, c.tvGone ? std::vector<std::string>{} : std::vector<std::string>{"stop"});
    EXPECT_FALSE(tv->delegate()) << "the TV's reports no longer reach the page";
    if (!c.here) {
      EXPECT_FALSE(page_->renderer());
      EXPECT_FALSE(screen_->listPlaying);
      continue;
    }
    ASSERT_EQ(players_.size(), 1u);
    const auto player = players_[0];
    EXPECT_EQ(page_->renderer(), player);
    EXPECT_TRUE(page_->isPlayOne);
    EXPECT_EQ(item->preparations.back().option->startPosition, 33);
    EXPECT_EQ(screen_->label->text(), "00:33") << "the bar keeps the place";
    item->preparations.back().completion(true);
    settle();
    // A paused video waits in the player, paused at its place, for the player to show its picture
    // there.
    EXPECT_EQ(player->calls, std::vector<std::string>{"setItem"});
    ASSERT_FALSE(player->options.empty());
    EXPECT_EQ(player->options.back()->startPosition, 33) << "from its place";
    EXPECT_EQ(player->options.back()->startPaused, c.paused);
    EXPECT_EQ(screen_->listPlaying, !c.paused);
    if (c.paused) {
      EXPECT_EQ(screen_->label->text(), "00:33") << "it waits where it stood";
      EXPECT_FALSE(screen_->controlBarHidden);
      player->size = {1920, 1080};
      player->report(BARenderState::paused);
      page_->durationAvailable(100);
      dispatch::main().advance(VideoViewController::fadeSeconds);
      settle();
      ASSERT_TRUE(page_->renderView);
      EXPECT_EQ(page_->renderView, player->picture);
      EXPECT_EQ(page_->renderView->superview(), page_->view()) << "the player's picture at its place shows";
      EXPECT_TRUE(page_->imageView->isHidden()) << "not the preview's first frame";
      EXPECT_EQ(screen_->label->text(), "00:33");
      EXPECT_FALSE(screen_->listPlaying);
      screen_->listPlaying = true;
      page_->playOrPause();
      EXPECT_EQ(player->calls, (std::vector<std::string>{"setItem", "play"})) << "play plays it there";
    }
    page_->durationAvailable(100);
    EXPECT_EQ(screen_->label->text(), "00:33") << "not 00:00 until the player names a position";
    EXPECT_EQ(screen_->slider->value(), 33);
  }
}

// While a video of this computer is converted for a UPnP TV, the TV shows the logo, unless the
// video is short or the TV is of a make that fails on it.
TEST_F(VideoPageTest, LongConversionShowsTheLogoOnUPnPTelevisions) {
  struct Case {
    const char* name;
    const char* length;
    std::optional<std::string> server;
    bool upnp;
    bool logo;
    const char* model = nullptr;
  };
  const Case cases[] = {
      {"15 minutes on a TV", "0:15:00", "Linux/5.4 UPnP/1.0 TV/1.0", true, true},
      // Its slide show would open for the logo and stay over the video.
      {"15 minutes on a TV that keeps a slide show", "0:15:00", "UPnP/1.0 DLNADOC/1.50 Platinum/1.0.5.13", true, false,
       "Kodi"},
      {"15 minutes, TV without a server header", "0:15:00", std::nullopt, true, true},
      {"10 seconds on a TV", "0:00:10", "Linux/5.4 UPnP/1.0 TV/1.0", true, false},
      {"15 minutes on a TV of that make", "0:15:00", "Android/9 UPnP/1.0 HUAWEI/1.0", true, false},
      {"15 minutes on another kind of renderer", "0:15:00", std::nullopt, false, false},
  };
  settings().transcoding = Transcoding::on;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DataModel::resetShared();
    std::map<std::string, std::string> properties{{"friendlyName", "TV"}};
    if (c.server) properties["server"] = *c.server;
    if (c.model) properties["modelName"] = c.model;
    BARenderControlPtr renderer =
        c.upnp ? BARenderControlPtr(upnpRenderer("tv-1", properties)) : BARenderControlPtr(networkRenderer("tv-1"));
    DataModel::shared().devices.push_back(renderer);
    DataModel::shared().curRendererId = renderer->id();
    auto asset = std::make_shared<PreparedAsset>("videos/a.mov", c.length);
    showPage(asset);
    activateAndPlay();
    ASSERT_EQ(asset->preparations.size(), 1u);
    asset->preparations[0].progress(ProgressType::transcoding, 0.1);
    asset->preparations[0].progress(ProgressType::transcoding, 0.2);
    const auto shown = renderer->item();
    EXPECT_EQ(shown && shown->id() == "transcoding", c.logo);
    page_->deactivate(nullptr, true);
    settle();
  }
}

TEST_F(VideoPageTest, RendererChoiceOnActivation) {
  const std::string computer = foundation::DeviceInfo::deviceName();
  auto speaker = upnpRenderer("speaker-1", {{"manufacturer", "Sonos, Inc."}});
  auto tv = upnpRenderer("1234-abcd", {{"manufacturer", "TV maker"}});
  DataModel::shared().devices = {speaker, tv};

  DataModel::shared().curRendererId = speaker->id();
  showPage(fakes::didlItem("s1", BAItemType::videoItem, "holiday.mkv"));
  page_->activate(screen_);
  EXPECT_FALSE(page_->renderer()) << "those speakers take no video";
  EXPECT_EQ(DataModel::shared().curRendererId, computer);

  // A renderer named by the opener wins over the selected one and becomes the selected one.
  page_->deactivate(nullptr, true);
  page_->setDestinationRender(tv->device());
  page_->activate(screen_);
  EXPECT_EQ(page_->renderer(), tv);
  EXPECT_EQ(DataModel::shared().curRendererId, tv->id());
  EXPECT_FALSE(page_->imageView->enableRotationGesture) << "a TV shows a server's video upright";
}

// The play button keeps its taps; a tap elsewhere on the page switches full screen.
TEST_F(VideoPageTest, TapsOnThePage) {
  auto item = std::make_shared<PreparedItem>("v1", "a.mp4");
  showPage(item);
  page_->activate(screen_);
  settle();
  ui::EventDispatcher touches(window_);
  const auto button = page_->playButton->convertRect(page_->playButton->bounds(), nullptr);
  EXPECT_EQ(page_->playButton->frame().size,
            (graphics::Size{VideoViewController::playButtonSize, VideoViewController::playButtonSize}));
  touches.tap({button.origin.x + button.size.width / 2, button.origin.y + button.size.height / 2});
  settle();
  EXPECT_EQ(item->preparations.size(), 1u);
  EXPECT_FALSE(screen_->fullScreen);

  touches.tap({20, kPhone.height - 20});
  settle();
  EXPECT_TRUE(screen_->fullScreen);
  EXPECT_EQ(item->preparations.size(), 1u);
}

// The mouse moving over the screen of a video that plays on this computer shows its hidden controls,
// as a tap does; they hide again once the pointer has rested for the same delay. A video on a TV,
// a page that is not active and a pointer over another window change nothing.
TEST_F(VideoPageTest, PointerMovesWakeTheControlsOfAVideoPlayedHere) {
  auto item = std::make_shared<PreparedItem>("v1", "a.mp4");
  showPage(item);
  activateAndPlay();
  auto player = players_.back();
  item->preparations.back().completion(true);
  player->report(BARenderState::playing);
  const int userChanges = screen_->userFullScreenChanges;
  dispatch::main().advance(VideoViewController::autoHideSeconds);
  ASSERT_TRUE(screen_->fullScreen);

  const graphics::Point middle{kPhone.width / 2, kPhone.height / 2};
  auto elsewhere = ui::Window::make({{0, 0}, kPhone});
  ui::PointerMovement::report(*elsewhere, middle);
  EXPECT_TRUE(screen_->fullScreen) << "the pointer is over another window";

  ui::PointerMovement::report(*window_, middle);
  EXPECT_FALSE(screen_->fullScreen) << "a move shows the controls";
  // Moving on keeps them: the delay counts from the last move.
  dispatch::main().advance(VideoViewController::autoHideSeconds - 1);
  ui::PointerMovement::report(*window_, {middle.x + 5, middle.y});
  dispatch::main().advance(VideoViewController::autoHideSeconds - 0.1);
  EXPECT_FALSE(screen_->fullScreen);
  dispatch::main().advance(0.1);
  EXPECT_TRUE(screen_->fullScreen) << "the pointer rested: they hide again";
  dispatch::main().advance(30);
  EXPECT_TRUE(screen_->fullScreen);
  EXPECT_EQ(screen_->userFullScreenChanges, userChanges) << "the pointer's bars hid or showed as the user's choice would";

  page_->deactivate(nullptr, true);
  ui::PointerMovement::report(*window_, middle);
  EXPECT_TRUE(screen_->fullScreen) << "an inactive page";

  auto tv = networkRenderer("tv");
  choose(tv);
  showPage(std::make_shared<PreparedItem>("v2", "b.mp4"));
  page_->activate(screen_);
  ui::PointerMovement::report(*window_, middle);
  EXPECT_TRUE(screen_->fullScreen) << "a video on a TV";
}

// A pause while the video is prepared for its renderer holds its start: nothing goes to the
// renderer then or when the preparation ends, the toolbar shows play, and play starts the video
// with what that preparation made, without preparing it again. Play before the end lets the
// preparation start it as usual. A conversion prepared again for the same TV meanwhile (the
// transcoding switch turned, or a setting changed, while the TV shows the logo) keeps the pause as
// it was. Taps are on the toolbar's play/pause button, as the screen passes them on.
TEST_F(VideoPageTest, APauseWhileTheVideoIsPreparedHoldsItsStart) {
  enum class Kind { conversion, download, none };
  enum class Pause { none, beforeTheFirstReport, pause, pauseThenPlay };
  enum class Then { nothing, theSwitch, aSetting };
  struct Row {
    const char* name;
    Kind kind;
    std::vector<std::pair<const char*, Then>> thens;
  };
  const std::pair<const char*, Then> nothing{"", Then::nothing};
  const Row kinds[] = {
      {"conversion",
       Kind::conversion,
       {nothing, {", the transcoding switch turned", Then::theSwitch}, {", the quality changed", Then::aSetting}}},
      {"download", Kind::download, {nothing}},
      {"no preparation", Kind::none, {nothing}}};
  const std::pair<const char*, Pause> pauses[] = {{"no pause", Pause::none},
                                                  {"pause before the first report", Pause::beforeTheFirstReport},
                                                  {"pause", Pause::pause},
                                                  {"pause, then play", Pause::pauseThenPlay}};
  auto tapPlayPause = [this] {
    screen_->listPlaying = !screen_->listPlaying;
    if (screen_->listPlaying) {
      page_->playOrPause();
    } else {
      page_->pause();
    }
    settle();
  };
  for (const auto& kind : kinds) {
    for (const auto& [pauseName, pause] : pauses) {
      for (const auto& [thenName, then] : kind.thens) {
        for (const bool success : {true, false}) {
          SCOPED_TRACE(std::string(kind.name) + ", " + pauseName + thenName + (success ? ", success" : ", failure"));
          DataModel::resetShared();
          PlaybackRestore::shared().clean();
          SettingsManager::resetShared();
          *screen_ = FakeScreen{};
          settings().transcoding = kind.kind == Kind::conversion ? Transcoding::on : Transcoding::off;
          auto tv = networkRenderer("tv");
          choose(tv);
          std::shared_ptr<PreparedAsset> asset;
          std::shared_ptr<PreparedItem> item;
          if (kind.kind == Kind::conversion) {
            asset = std::make_shared<PreparedAsset>("videos/a.mov");
            showPage(asset);
          } else {
            item = std::make_shared<PreparedItem>("v1", "a.mp4");
            showPage(item);
          }
          auto& preparations = asset ? asset->preparations : item->preparations;
          const int& cancels = asset ? asset->cancels : item->cancels;
          page_->activate(screen_);
          tapPlayPause();
          ASSERT_EQ(preparations.size(), 1u);
          const auto report = [&](double fraction) {
            if (kind.kind == Kind::none) return;
            preparations.back().progress(
                kind.kind == Kind::conversion ? ProgressType::transcoding : ProgressType::downloading, fraction);
          };
          if (pause == Pause::beforeTheFirstReport) tapPlayPause();
          report(0.3);
          if (pause == Pause::pause || pause == Pause::pauseThenPlay) tapPlayPause();
          if (pause == Pause::pauseThenPlay) tapPlayPause();
          report(0.6);
          EXPECT_EQ(preparations.size(), 1u) << "the preparation under way is not begun again";
          const bool held = pause == Pause::beforeTheFirstReport || pause == Pause::pause;
          EXPECT_EQ(screen_->listPlaying, !held) << (held ? "play shows" : "pause shows");
          // The TV shows the logo meanwhile: the switch and the settings reach the page.
          if (then != Then::nothing) tv->currentState = BARenderState::playing;
          if (then == Then::theSwitch) {
            Settings off = settings();
            off.transcoding = Transcoding::off;
            page_->applySettings(off);
          } else if (then == Then::aSetting) {
            settings().videoQuality = settings().lastVideoQuality == Quality::low ? Quality::high : Quality::low;
            page_->applySettings(std::nullopt);
          }
          const size_t prepared = then == Then::nothing ? 1 : 2;
          ASSERT_EQ(preparations.size(), prepared);
          report(0.1);
          EXPECT_EQ(screen_->listPlaying, !held) << "the new conversion keeps what the toolbar showed";
          preparations.back().completion(success);
          settle();

          const auto sent = std::count(tv->calls.begin(), tv->calls.end(), "setItem");
          EXPECT_EQ(std::count(tv->calls.begin(), tv->calls.end(), "pause"), 0)
              << "the TV holds nothing of the page's to pause";
          EXPECT_EQ(cancels, static_cast<int>(prepared)) << "the finished preparation is kept";
          if (!success) {
            EXPECT_EQ(sent, 0);
            EXPECT_FALSE(screen_->listPlaying);
            EXPECT_TRUE(alert()) << "the failure is told";
            continue;
          }
          EXPECT_EQ(sent, held ? 0 : 1) << (held ? "held by the pause" : "started at the end");
          EXPECT_EQ(screen_->listPlaying, !held);
          EXPECT_FALSE(alert());
          if (!held) {
            if (!tv->options.empty()) {
              EXPECT_EQ(tv->options.back(), preparations.back().option);
            }
            continue;
          }
          tapPlayPause();
          EXPECT_EQ(std::count(tv->calls.begin(), tv->calls.end(), "setItem"), 1) << "play starts it";
          ASSERT_FALSE(tv->options.empty());
          EXPECT_EQ(tv->options.back(), preparations.back().option) << "with what the preparation made";
          if (then == Then::theSwitch) {
            EXPECT_EQ(tv->options.back()->transcoding, Transcoding::off) << "as the switch said";
          }
          EXPECT_EQ(preparations.size(), prepared) << "nothing is prepared again";
          EXPECT_EQ(cancels, static_cast<int>(prepared));
          EXPECT_TRUE(screen_->listPlaying);
        }
      }
    }
  }
}

// A setting changed in the settings while a pause holds the video's start (during its conversion,
// or with the converted file waiting for play): the video is prepared again as the settings now
// say, and the pause still holds it, whatever the TV shows meanwhile (the logo, or nothing once it
// has stopped). Play then sends what that new preparation made. A video paused here at 0:40 and
// moved to the TV waits there at its place: the control bar keeps showing 00:40 through the
// change, as it did before it, and play starts it there.
TEST_F(VideoPageTest, ASettingChangedWhileAPauseHoldsTheStartIsWhatPlaySends) {
  enum class Change { quality, transcodingOff };
  const std::pair<const char*, Change> changes[] = {{"quality", Change::quality},
                                                    {"transcoding off", Change::transcodingOff}};
  constexpr double kPausedHereAt = 40;
  for (const bool moved : {false, true}) {
    for (const auto& [changeName, change] : changes) {
      for (const bool finished : {false, true}) {
        for (const auto tvState : {BARenderState::playing, BARenderState::stopped}) {
          SCOPED_TRACE(std::string(moved ? "paused here and moved, " : "paused while converting, ") + changeName +
                       (finished ? ", conversion finished" : ", converting") + ", the TV " +
                       renderStateName(tvState));
          DataModel::resetShared();
          PlaybackRestore::shared().clean();
          SettingsManager::resetShared();
          players_.clear();
          *screen_ = FakeScreen{};
          screen_->slider->setMaximumValue(1000);
          settings().transcoding = Transcoding::on;
          settings().videoQuality = Quality::low;
          auto tv = networkRenderer("tv");
          if (!moved) choose(tv);
          auto asset = std::make_shared<PreparedAsset>("videos/a.mov");
          showPage(asset);
          page_->activate(screen_);
          screen_->listPlaying = true;
          page_->playOrPause();
          ASSERT_EQ(asset->preparations.size(), 1u);
          if (moved) {
            // Played here, paused at 0:40, then sent to the TV from the play-to sheet.
            asset->preparations[0].completion(true);
            ASSERT_EQ(players_.size(), 1u);
            players_[0]->currentState = BARenderState::paused;
            players_[0]->currentPosition = kPausedHereAt;
            screen_->listPlaying = false;
            choose(tv);
            page_->restart();
            ASSERT_EQ(asset->preparations.size(), 2u);
            EXPECT_EQ(screen_->label->text(), "00:40");
          }
          const size_t first = asset->preparations.size() - 1;
          asset->preparations[first].progress(ProgressType::transcoding, 0.3);
          if (!moved) {
            screen_->listPlaying = false;
            page_->pause();
          }
          if (finished) asset->preparations[first].completion(true);
          settle();
          tv->currentState = tvState;
          const bool barShown = !screen_->controlBarHidden;
          EXPECT_EQ(barShown, moved) << "a video paused at its start has no place to show yet";

          // The settings screen keeps what was in force, and the user changes one.
          settings().saveLastValues();
          if (change == Change::quality) {
            settings().videoQuality = Quality::high;
          } else {
            settings().transcoding = Transcoding::off;
          }
          EXPECT_TRUE(page_->applySettings(std::nullopt));
          ASSERT_EQ(asset->preparations.size(), first + 2) << "prepared again";
          const auto& again = asset->preparations.back();
          EXPECT_EQ(again.option->quality, change == Change::quality ? Quality::high : Quality::low);
          EXPECT_EQ(again.option->transcoding, change == Change::quality ? Transcoding::on : Transcoding::off);
          EXPECT_EQ(!screen_->controlBarHidden, barShown) << "the bar row stays as it was";
          if (moved) {
            EXPECT_EQ(screen_->label->text(), "00:40");
          }
          if (change == Change::quality) again.progress(ProgressType::transcoding, 0.1);
          EXPECT_FALSE(screen_->listPlaying) << "still held";
          again.completion(true);
          settle();
          EXPECT_EQ(std::count(tv->calls.begin(), tv->calls.end(), "setItem"), 0) << "the pause still holds it";
          EXPECT_FALSE(screen_->listPlaying);
          EXPECT_EQ(!screen_->controlBarHidden, barShown) << "the bar row waits for play";
          if (moved) {
            EXPECT_EQ(screen_->label->text(), "00:40");
          }

          screen_->listPlaying = true;
          page_->playOrPause();
          EXPECT_EQ(std::count(tv->calls.begin(), tv->calls.end(), "setItem"), 1) << "play starts it";
          ASSERT_FALSE(tv->options.empty());
          EXPECT_EQ(tv->options.back(), again.option) << "with what the settings now say";
          EXPECT_EQ(tv->options.back()->startPosition, moved ? kPausedHereAt : -1);
          EXPECT_EQ(asset->preparations.size(), first + 2);
          page_->deactivate(nullptr, true);
        }
      }
    }
  }
}

// A move after the TV went silent or let the video go: what the page believed of the TV stays
// behind. The status line names the new target as the play-to list does (nothing for this
// computer), never one of this computer's players by its internal name, and says nothing of the
// old TV.
TEST_F(VideoPageTest, AMoveLeavesTheOldTargetsWordBehind) {
  for (const bool toAnotherTv : {false, true}) {
    for (const int code : {kRenderCodeNotAnswering, kRenderCodeMediaGone}) {
      SCOPED_TRACE(std::string(toAnotherTv ? "to another TV, " : "here, ") + std::to_string(code));
      DataModel::resetShared();
      PlaybackRestore::shared().clean();
      players_.clear();
      *screen_ = FakeScreen{};
      auto tv = networkRenderer("tv");
      auto other = networkRenderer("den");
      DataModel::shared().devices.push_back(other);
      choose(tv);
      auto item = std::make_shared<PreparedItem>("v1", "a.mp4");
      showPage(item);
      activateAndPlay();
      item->preparations.back().completion(true);
      tv->report(BARenderState::playing);
      page_->positionChanged(40);
      settle();
      tv->report(BARenderState::interrupted, code);
      settle();
      ASSERT_NE(screen_->status, "");

      DataModel::shared().curRendererId = toAnotherTv ? other->id() : foundation::DeviceInfo::deviceName();
      page_->restart();
      settle();
      ASSERT_EQ(item->preparations.size(), 2u);
      item->preparations.back().completion(true);
      const auto target = toAnotherTv ? other : (players_.empty() ? nullptr : players_.back());
      ASSERT_TRUE(target);
      const std::string said = toAnotherTv ? "Starting playback on TV den..." : "";
      EXPECT_EQ(screen_->status, said);
      // The notice goes once the new target plays the video.
      target->report(BARenderState::playing);
      settle();
      EXPECT_EQ(screen_->status, "");
      EXPECT_TRUE(screen_->listPlaying);
      tv->report(BARenderState::interrupted, kRenderCodeNotAnswering);
      EXPECT_EQ(screen_->status, "") << "the old TV's word no longer reaches the page";
    }
  }
}

// --- The local player's picture: fitted, turned with two fingers, kept turned on layout ---

class VideoTurnTest : public VideoPageTest {
 protected:
  // Plays the video on this computer's player, which reports `resolution`, after a preview image
  // of `preview` arrived.
  std::shared_ptr<RecordingRenderer> playHere(graphics::Size resolution, graphics::Size preview = {640, 360}) {
    auto item = std::make_shared<PreparedItem>("v1", "a.mp4");
    showPage(item);
    if (item->previewCompletion) item->previewCompletion(graphics::Image::solid(preview, {0.5, 0.5, 0.5, 1}, true));
    settle();
    activateAndPlay();
    auto player = players_.back();
    player->size = resolution;
    page_->durationAvailable(60);
    settle();
    return player;
  }

  // Two fingers 100 points apart about a point `below` the page's centre (clear of the play
  // button), turned together by `degrees`, lifted unless `lift` is false.
  void turn(double degrees, bool lift = true, double below = 0) {
    const double angle = degrees * std::numbers::pi / 180;
    const auto bounds = page_->view()->bounds().size;
    const auto c = page_->view()->convertPoint({bounds.width / 2, bounds.height / 2 + below}, nullptr);
    auto at = [&](double a, double side) {
      return graphics::Point{c.x + side * 50 * std::cos(a), c.y + side * 50 * std::sin(a)};
    };
    touches_ = std::make_unique<ui::EventDispatcher>(window_);
    fingers_ = {touches_->touchDown(at(0, -1)), touches_->touchDown(at(0, 1))};
    constexpr int steps = 20;
    for (int i = 1; i <= steps; ++i) {
      dispatch::main().advance(0.01);
      touches_->touchMove(fingers_[0], at(angle * i / steps, -1));
      touches_->touchMove(fingers_[1], at(angle * i / steps, 1));
    }
    end_ = {at(angle, -1), at(angle, 1)};
    if (lift) liftFingers();
  }
  void liftFingers() {
    touches_->touchUp(fingers_[1], end_[1]);
    touches_->touchUp(fingers_[0], end_[0]);
    settle();
  }

  std::unique_ptr<ui::EventDispatcher> touches_;
  std::vector<int> fingers_;
  std::vector<graphics::Point> end_;
};

TEST_F(VideoTurnTest, PictureIsFittedToThePreviewsShape) {
  struct Case {
    const char* name;
    graphics::Size resolution;
    graphics::Size preview;
    std::optional<graphics::Size> shown;  // none: left unplaced, the preview stays
  };
  const Case cases[] = {
      {"landscape video", {1920, 1080}, {640, 360}, graphics::Size{375, 375.0 * 1080 / 1920}},
      {"portrait preview turns the size", {1920, 1080}, {360, 640}, graphics::Size{375, 375.0 * 1920 / 1080}},
      {"no width", {0, 1080}, {640, 360}, std::nullopt},
      {"no height", {1920, 0}, {640, 360}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    playHere(c.resolution, c.preview);
    ASSERT_EQ(page_->view()->bounds().size, kPhone);
    dispatch::main().advance(VideoViewController::fadeSeconds);
    page_->view()->setNeedsLayout();
    settle();
    if (!c.shown) {
      EXPECT_FALSE(page_->renderView && page_->renderView->superview());
      EXPECT_FALSE(page_->imageView->isHidden());
    } else {
      ASSERT_TRUE(page_->renderView);
      const auto frame = page_->renderView->frame();
      EXPECT_NEAR(frame.size.width, c.shown->width, 1e-6);
      EXPECT_NEAR(frame.size.height, c.shown->height, 1e-6);
      EXPECT_NEAR(page_->renderView->center().x, kPhone.width / 2, 1e-6);
      EXPECT_NEAR(page_->renderView->center().y, kPhone.height / 2, 1e-6);
      EXPECT_TRUE(page_->imageView->isHidden());
    }
    page_->deactivate(nullptr, true);
  }
}

// Stopped before the preview gave way: the preview stays, there being no picture to show.
TEST_F(VideoTurnTest, PreviewStaysWhenStoppedBeforeItGaveWay) {
  playHere({1920, 1080});
  ASSERT_TRUE(page_->renderView);
  page_->stopPlayback();
  dispatch::main().advance(VideoViewController::fadeSeconds);
  EXPECT_FALSE(page_->imageView->isHidden());
}

// A turn snaps to the nearest quarter turn; an odd one fits the turned picture into the page.
TEST_F(VideoTurnTest, TwoFingerTurnSnapsToQuarterTurns) {
  using Orientation = graphics::ImageOrientation;
  struct Case {
    const char* name;
    double degrees;
    double snapped;  // degrees
    Orientation orientation;
  };
  const Case cases[] = {
      {"100 degrees", 100, 90, Orientation::right},
      {"30 degrees", 30, 0, Orientation::up},
      {"-100 degrees", -100, -90, Orientation::left},
      {"170 degrees", 170, 180, Orientation::down},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    playHere({1920, 1080});
    turn(c.degrees);
    dispatch::main().advance(VideoViewController::fadeSeconds);
    settle();
    const auto transform = page_->renderView->transform();
    EXPECT_NEAR(std::remainder(transform.rotation() - c.snapped * std::numbers::pi / 180, 2 * std::numbers::pi), 0,
                1e-9);
    EXPECT_EQ(page_->imageView->lastImageOri, c.orientation);
    const auto frame = page_->renderView->frame().size;
    if (c.orientation == Orientation::right || c.orientation == Orientation::left) {
      EXPECT_NEAR(frame.width, kPhone.width, 1e-6) << "turned and fitted: the sides swap";
      EXPECT_NEAR(frame.height, kPhone.width * 1920 / 1080, 1e-6);
    } else {
      EXPECT_NEAR(frame.width, kPhone.width, 1e-6);
      EXPECT_NEAR(frame.height, kPhone.width * 1080 / 1920, 1e-6);
    }
    EXPECT_FALSE(page_->isRotating);
    EXPECT_EQ(page_->lastRotation, 0);
    page_->deactivate(nullptr, true);
  }
}

// Laying the page out at another size refits the picture and keeps its turn.
TEST_F(VideoTurnTest, NewSizeKeepsTheTurn) {
  playHere({1920, 1080});
  turn(100);
  dispatch::main().advance(VideoViewController::fadeSeconds);
  ui::resizeWindow(window_, {kPhone.height, kPhone.width});
  settle();
  EXPECT_NEAR(page_->videoSize.width, kPhone.width * 1920 / 1080, 1e-6) << "fitted to the new height";
  EXPECT_NEAR(page_->videoSize.height, kPhone.width, 1e-6);
  EXPECT_NEAR(page_->renderView->transform().rotation(), std::numbers::pi / 2, 1e-9);
  EXPECT_EQ(page_->imageView->lastImageOri, graphics::ImageOrientation::right);
  const auto frame = page_->renderView->frame().size;
  EXPECT_NEAR(frame.height, kPhone.width, 1e-6) << "the turned picture fits the page's height";
}

// The play button steps aside while the preview is turned, unless it was already hidden.
TEST_F(VideoTurnTest, PlayButtonWhileThePreviewIsTurned) {
  for (const bool hidden : {false, true}) {
    SCOPED_TRACE(hidden ? "button hidden" : "button shown");
    showPage(std::make_shared<PreparedItem>("v1", "a.mp4"));
    page_->activate(screen_);
    page_->playButton->setHidden(hidden);
    page_->rotationBegan();
    dispatch::main().advance(VideoViewController::fadeSeconds);
    EXPECT_EQ(page_->playButton->alpha(), hidden ? 1 : 0);
    EXPECT_EQ(page_->playButton->isHidden(), hidden);
    page_->rotationEnded();
    dispatch::main().advance(VideoViewController::fadeSeconds);
    EXPECT_EQ(page_->playButton->isHidden(), hidden);
    EXPECT_EQ(page_->playButton->alpha(), 1);
    EXPECT_FALSE(page_->isRotating);
    page_->deactivate(nullptr, true);
  }
}

// A device turn during a turn of the preview ends it where it stands and refits the preview.
TEST_F(VideoTurnTest, DeviceTurnEndsATurnOfThePreview) {
  auto item = std::make_shared<PreparedItem>("v1", "a.mp4");
  showPage(item);
  item->previewCompletion(graphics::Image::solid({640, 360}, {0.5, 0.5, 0.5, 1}, true));
  settle();
  page_->activate(screen_);
  turn(60, false, VideoViewController::playButtonSize);
  ASSERT_TRUE(page_->imageView->isRotating);
  dispatch::main().advance(VideoViewController::fadeSeconds);
  EXPECT_EQ(page_->playButton->alpha(), 0);

  ASSERT_TRUE(ui::rotateWindow(window_, ui::InterfaceOrientation::landscapeLeft));
  settle();
  const auto& preview = page_->imageView;
  EXPECT_FALSE(preview->isRotating);
  EXPECT_EQ(preview->lastRotation, 0);
  EXPECT_FALSE(preview->rotateImageView->superview());
  EXPECT_FALSE(preview->rotateImageView->image());
  EXPECT_FALSE(preview->imageView->isHidden());
  EXPECT_EQ(preview->lastImageOri, graphics::ImageOrientation::up) << "not turned";
  EXPECT_DOUBLE_EQ(preview->zoomScale(), std::min(kPhone.height / 640, kPhone.width / 360))
      << "fitted to the turned page";
  dispatch::main().advance(VideoViewController::fadeSeconds);
  EXPECT_EQ(page_->playButton->alpha(), 1);
  liftFingers();
}

}  // namespace
