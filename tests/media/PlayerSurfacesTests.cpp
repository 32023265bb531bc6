/*
 * Exercises the media playback classes against small generated clips and checks what they report
 * through notifications, callbacks and getters. A shared fixture installs a null audio output and
 * gathers posted notifications in one ordered list, which the controller and player tests read
 * back. Tests that play or load something start it, then pump the main queue until a condition
 * holds or a time limit runs out, and only then check the results. Observers are registered before
 * the action that triggers them, so early reports aren't missed.
 */
#include "platform/media/AudioOutput.h"
#include "platform/media/AudioPlayer.h"
#include "platform/media/AudioSessionEvents.h"
#include "platform/media/MediaPlayerController.h"
#include "platform/media/MediaPlayerOptions.h"
#include "platform/media/NullAudioOutput.h"
#include "platform/media/Player.h"
#include "platform/media/PlayerItem.h"
#include "platform/media/PlayerLayer.h"

#include "platform/dispatch/MainQueue.h"
#include "platform/foundation/NotificationCenter.h"
#include "tests/support/MediaFixtures.h"
#include "tests/support/TestSupport.h"
#include "tests/support/PeerLimits.h"

#include <gtest/gtest.h>

#include <any>
#include <cmath>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;
using foundation::NotificationCenter;
using media::MediaPlayerController;

// Bounds the waits for a state or a short stretch of playback; kPlayLimit bounds those where a
// clip must run to its end.
constexpr double kPrepareLimit = peerlimits::seconds(peerlimits::kState);
constexpr double kPlayLimit = peerlimits::seconds(peerlimits::kPlaying);

// Built on the first call and shared by the tests after that. The folder is deliberately never
// deleted, so the returned reference stays valid until the process ends.
testsupport::MediaFolder& media() {
  static auto* folder = [] {
    auto* made = new testsupport::MediaFolder();
    made->add("clip.mp4", [](const fs::path& file) { testsupport::makeVideo(file, "64x48", 1.5); });
    // Made with direct ffmpeg arguments to pair H.264 video with an E-AC-3 sound track. The sound
    // must really be there, because a later test checks that an option hides it.
    made->add("eac3.mkv", [](const fs::path& file) {
      EXPECT_TRUE(testsupport::runFfmpeg({"-f", "lavfi", "-i", "testsrc=size=64x48:rate=25:duration=1.5", "-f", "lavfi",
                                          "-i", "sine=duration=1.5", "-shortest", "-c:v", "libx264", "-pix_fmt",
                                          "yuv420p", "-c:a", "eac3", file.string()}));
    });
    made->add("tone.mp3", [](const fs::path& file) { testsupport::makeAudio(file, 1.0); });
    made->add("picture.png", [](const fs::path& file) { testsupport::makePicture(file, "16x16"); });
    // The file exists and can be read, but 4096 repeated bytes form no media container, so the
    // failure comes from parsing the content and not from finding the file.
    made->add("corrupt.mp4", [](const fs::path& file) { testsupport::writeFile(file, std::string(4096, 'x')); });
    return made;
  }();
  return *folder;
}

// Fixture that swaps the process-wide audio output factory for the length of a test and records
// notifications for later checks.
class PlayerSurfacesTest : public testsupport::AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    media::AudioOutput::setFactory(
        [](const media::AudioOutput::Format& format) { return std::make_unique<media::NullAudioOutput>(format); });
  }
  void TearDown() override {
    // The recording callbacks capture this fixture, so they must leave the shared notification
    // center before the fixture is destroyed.
    NotificationCenter::defaultCenter().removeObserver(this);
    media::AudioOutput::setFactory(nullptr);
    AppTest::TearDown();
  }
  // Records the notifications posted with `object`, by name, in order.
  void record(const std::vector<std::string>& names, std::shared_ptr<void> object) {
    for (const auto& name : names) {
      // Delivery on the posting thread keeps the recorded order equal to the posting order. It
      // also means seen_ is filled without a lock, so the recorded names have to be posted on the
      // thread that runs the test.
      NotificationCenter::defaultCenter().addObserver(
          this, name, NotificationCenter::Delivery::postingThread,
          [this](const foundation::Notification& note) { seen_.push_back(note); }, object);
    }
  }
  std::vector<std::string> seenNames() const {
    std::vector<std::string> names;
    for (const auto& note : seen_) names.push_back(note.name);
    return names;
  }
  size_t seenCount(const std::string& name) const {
    size_t n = 0;
    // The comparison is evaluated first and adds 1 for a match or 0 otherwise.
    for (const auto& note : seen_) n += note.name == name;
    return n;
  }

  // Whole notifications are kept, not just names, so tests can also check the object and user info
  // afterwards.
  std::vector<foundation::Notification> seen_;
};

// Observed together so that the order between different names can be checked, such as a state
// change coming just before the finish.
const std::vector<std::string> kControllerNotifications = {
    MediaPlayerController::preparedToPlayDidChangeNotification,
    MediaPlayerController::playbackStateDidChangeNotification,
    MediaPlayerController::playbackDidFinishNotification,
    MediaPlayerController::loadStateDidChangeNotification,
    MediaPlayerController::naturalSizeAvailableNotification,
};

TEST_F(PlayerSurfacesTest, ControllerReportsPreparedPlayingThenStoppedBeforeFinished) {
  auto options = media::MediaPlayerOptions::defaultOptions();
  options.setPlayerOptionIntValue("videotoolbox", 1);
  options.setFormatOptionIntValue("auto_convert", 1);
  options.setFormatOptionIntValue("probsize", 16384);
  auto player = MediaPlayerController::make(media()("clip.mp4").string(), options);
  // This test never calls play(), so reaching the end of the clip depends on this flag.
  player->shouldAutoplay = true;
  record(kControllerNotifications, player);
  player->prepareToPlay();

  ASSERT_TRUE(dispatch::main().runUntil([&] { return player->isPreparedToPlay(); }, kPrepareLimit));
  // Encoded streams rarely last exactly the requested time, so anything from 1.35 to 1.65 seconds
  // passes.
  EXPECT_NEAR(player->duration(), 1.5, 0.15);
  EXPECT_EQ(player->naturalSize(), (graphics::Size{64, 48}));
  EXPECT_EQ(player->videoCodecName(), "h264");
  EXPECT_EQ(player->audioCodecName(), "aac");
  // The load state is a set of bits; masking lets other bits be set as well.
  EXPECT_TRUE(player->loadState() & MediaPlayerController::loadStatePlayable);

  ASSERT_TRUE(dispatch::main().runUntil(
      [&] { return seenCount(MediaPlayerController::playbackDidFinishNotification) > 0; }, kPlayLimit));
  EXPECT_EQ(player->playbackState(), MediaPlayerController::PlaybackState::stopped);
  const auto names = seenNames();
  // Only the last two names are compared, because the number of load state changes before them
  // isn't fixed by this test.
  const std::vector<std::string> stateAndEnd(names.end() - 2, names.end());
  EXPECT_EQ(stateAndEnd, (std::vector<std::string>{MediaPlayerController::playbackStateDidChangeNotification,
                                                   MediaPlayerController::playbackDidFinishNotification}));
  EXPECT_EQ(seenCount(MediaPlayerController::playbackStateDidChangeNotification), 2u) << "playing, then stopped";
  EXPECT_EQ(seenCount(MediaPlayerController::preparedToPlayDidChangeNotification), 1u);
  EXPECT_EQ(seenCount(MediaPlayerController::naturalSizeAvailableNotification), 1u);
  // Refers into seen_, so it is valid only until another notification is recorded. The checks that
  // use it therefore come before the queue is pumped again.
  const auto& finish = seen_.back();
  // any_cast throws unless the stored type is exactly int, which is why the enum is converted on
  // the other side.
  EXPECT_EQ(std::any_cast<int>(finish.userInfo.at(MediaPlayerController::finishReasonUserInfoKey)),
            int(MediaPlayerController::FinishReason::playbackEnded));
  EXPECT_EQ(finish.object, std::shared_ptr<void>(player));
  EXPECT_FALSE(player->currentFrame().isNull());

  // The condition is never true, so the queue runs for the full 0.2 seconds and a late second
  // finish would be counted.
  dispatch::main().runUntil([] { return false; }, 0.2);
  EXPECT_EQ(seenCount(MediaPlayerController::playbackDidFinishNotification), 1u);
}

TEST_F(PlayerSurfacesTest, ControllerFinishesWithAnErrorForAnUnreadableFile) {
  auto player =
      MediaPlayerController::make(media()("corrupt.mp4").string(), media::MediaPlayerOptions::defaultOptions());
  record(kControllerNotifications, player);
  player->prepareToPlay();
  ASSERT_TRUE(dispatch::main().runUntil(
      [&] { return seenCount(MediaPlayerController::playbackDidFinishNotification) > 0; }, kPrepareLimit));
  EXPECT_FALSE(player->isPreparedToPlay());
  const auto& finish = seen_.back();
  EXPECT_EQ(std::any_cast<int>(finish.userInfo.at(MediaPlayerController::finishReasonUserInfoKey)),
            int(MediaPlayerController::FinishReason::playbackError));
  // Only the sign is checked, leaving the exact error code free to vary.
  EXPECT_LT(std::any_cast<int>(finish.userInfo.at(MediaPlayerController::errorUserInfoKey)), 0);
}

TEST_F(PlayerSurfacesTest, ControllerWithoutSoundReportsNoAudioCodecAndStopAndShutdownAreQuiet) {
  auto options = media::MediaPlayerOptions::defaultOptions();
  options.setPlayerOptionIntValue("an", 1);
  auto player = MediaPlayerController::make(media()("eac3.mkv").string(), options);
  record(kControllerNotifications, player);
  player->prepareToPlay();
  ASSERT_TRUE(dispatch::main().runUntil([&] { return player->isPreparedToPlay(); }, kPrepareLimit));
  EXPECT_EQ(player->audioCodecName(), std::nullopt);
  EXPECT_EQ(player->videoCodecName(), "h264");

  player->play();
  // Stopping soon after 0.3 seconds of a 1.5 second clip keeps the natural end out of reach, so a
  // finish notification could not be explained by the clip running out.
  ASSERT_TRUE(dispatch::main().runUntil([&] { return player->currentPlaybackTime() > 0.3; }, kPrepareLimit));
  EXPECT_TRUE(player->isPlaying());
  player->stop();
  player->shutdown();
  // Taken after both calls, so notifications they post directly are allowed; only ones arriving
  // later change the count.
  const size_t seen = seen_.size();
  dispatch::main().runUntil([] { return false; }, 0.2);
  EXPECT_EQ(seen_.size(), seen);
  EXPECT_EQ(seenCount(MediaPlayerController::playbackDidFinishNotification), 0u);
  EXPECT_EQ(player->duration(), 0);
}

TEST_F(PlayerSurfacesTest, PlayerItemBecomesReadyOrFails) {
  struct Row {
    std::string name;
    std::string file;
    media::PlayerItem::Status status;
  };
  const std::vector<Row> rows = {
      {"video", "clip.mp4", media::PlayerItem::Status::readyToPlay},
      {"garbage", "corrupt.mp4", media::PlayerItem::Status::failed},
      {"missing", "missing.mp4", media::PlayerItem::Status::failed},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // The name missing.mp4 is not among the files registered in media(), so that row covers a path
    // with nothing behind it.
    auto item = media::PlayerItem::make(media()(row.file).string());
    std::vector<media::PlayerItem::Status> statuses;
    item->addStatusObserver([&](media::PlayerItem::Status status) { statuses.push_back(status); });
    // These checks must precede the pumping below, which is what lets the status change arrive.
    EXPECT_EQ(item->status(), media::PlayerItem::Status::unknown);
    // NaN compares unequal even to itself, so an unknown duration can't be tested with an equality
    // check.
    EXPECT_TRUE(std::isnan(item->duration()));
    ASSERT_TRUE(dispatch::main().runUntil([&] { return !statuses.empty(); }, kPrepareLimit));
    // Comparing the whole list also proves that the status changed once, with no intermediate
    // value.
    EXPECT_EQ(statuses, std::vector<media::PlayerItem::Status>{row.status});
    if (row.status == media::PlayerItem::Status::readyToPlay) {
      EXPECT_NEAR(item->duration(), 1.5, 0.15);
      EXPECT_EQ(item->presentationSize(), (graphics::Size{64, 48}));
      EXPECT_EQ(item->trackCodecNames(), (std::vector<std::string>{"h264", "aac"}));
      EXPECT_FALSE(item->error());
    } else {
      // A fatal check, because the next line dereferences the error.
      ASSERT_TRUE(item->error());
      EXPECT_LT(item->error()->code, 0);
    }
  }
}

TEST_F(PlayerSurfacesTest, PlayerPlaysSeeksReportsTimeAndTheEnd) {
  auto item = media::PlayerItem::make(media()("clip.mp4").string());
  auto player = media::Player::make(item);
  auto layer = media::PlayerLayer::make(player);
  record({media::PlayerItem::didPlayToEndTimeNotification, media::PlayerItem::failedToPlayToEndTimeNotification}, item);
  std::vector<double> times;
  const int observer = player->addPeriodicTimeObserver(0.5, [&](double time) { times.push_back(time); });

  player->play();
  // The rate shows what was requested at once, while the status stays at waiting until playback
  // really starts.
  EXPECT_EQ(player->rate(), 1.0f);
  EXPECT_EQ(player->timeControlStatus(), media::Player::TimeControlStatus::waitingToPlayAtSpecifiedRate);
  ASSERT_TRUE(dispatch::main().runUntil([&] { return player->currentTime() > 0.2; }, kPrepareLimit));
  EXPECT_EQ(player->timeControlStatus(), media::Player::TimeControlStatus::playing);
  dispatch::main().advance(1.0);
  // Starting just past 0.2 and moving on one second reaches about 1.2, which crosses the 0.5 and
  // 1.0 marks but not 1.5.
  EXPECT_EQ(times.size(), 2u);
  player->removeTimeObserver(observer);

  player->pause();
  EXPECT_EQ(player->timeControlStatus(), media::Player::TimeControlStatus::paused);
  // The first seek is overtaken (unfinished) when the engine's thread takes both at once, and
  // finished when that thread, scheduled in between on a loaded machine, landed it first: either
  // way each reports once, in order, and the last one lands.
  std::vector<std::pair<int, bool>> completions;
  player->seek(0.2, [&](bool finished) { completions.emplace_back(1, finished); });
  player->seek(1.0, [&](bool finished) { completions.emplace_back(2, finished); });
  ASSERT_TRUE(dispatch::main().runUntil([&] { return completions.size() == 2; }, kPrepareLimit));
  // Draining the queue gives a duplicate completion the chance to show up before the count is
  // checked again.
  dispatch::main().runUntilIdle();
  ASSERT_EQ(completions.size(), 2u);
  EXPECT_EQ(completions[0].first, 1);
  EXPECT_EQ(completions[1], std::make_pair(2, true));
  EXPECT_NEAR(player->currentTime(), 1.0, 0.1);
  // The frame at the target reaches the layer on its own way, after the seek's report.
  EXPECT_TRUE(dispatch::main().runUntil([&] { return !layer->currentFrame().isNull(); }, kPrepareLimit));

  // Playback resumes from about 1.0, so roughly half a second remains before the end notification.
  player->play();
  ASSERT_TRUE(dispatch::main().runUntil([&] { return !seen_.empty(); }, kPlayLimit));
  EXPECT_EQ(seenNames(), std::vector<std::string>{media::PlayerItem::didPlayToEndTimeNotification});

  // Starts false, so the check below passes only if the completion ran and reported an unfinished
  // seek. The queue isn't pumped in between, so the report has to arrive before replaceCurrentItem
  // returns.
  bool dropped = false;
  player->seek(0.5, [&](bool finished) { dropped = !finished; });
  player->replaceCurrentItem(nullptr);
  EXPECT_TRUE(dropped) << "a new item overtakes a pending seek";
  EXPECT_EQ(player->currentTime(), 0);
}

// Keeps each reported result in order, so a test can tell a single successful finish from a failed
// or repeated one.
class RecordingDelegate : public media::AudioPlayerDelegate {
 public:
  void audioPlayerDidFinishPlaying(media::AudioPlayer&, bool successfully) override {
    finished.push_back(successfully);
  }
  std::vector<bool> finished;
};

TEST_F(PlayerSurfacesTest, AudioPlayerPlaysALocalFileToItsEnd) {
  // Both a file without sound and a path without a file are refused at creation with a null
  // player, not through the delegate.
  EXPECT_EQ(media::AudioPlayer::make(media()("picture.png").string()), nullptr);
  EXPECT_EQ(media::AudioPlayer::make((media().path() / "missing.mp3").string()), nullptr);

  auto player = media::AudioPlayer::make(media()("tone.mp3").string());
  ASSERT_NE(player, nullptr);
  auto delegate = std::make_shared<RecordingDelegate>();
  player->delegate = delegate;
  EXPECT_NEAR(player->duration(), 1.0, 0.1);
  EXPECT_TRUE(player->prepareToPlay());
  EXPECT_TRUE(player->play());
  ASSERT_TRUE(dispatch::main().runUntil([&] { return !delegate->finished.empty(); }, kPlayLimit));
  EXPECT_EQ(delegate->finished, std::vector<bool>{true});
  // The position stays near the end after finishing instead of returning to zero.
  EXPECT_NEAR(player->currentTime(), 1.0, 0.2);
  EXPECT_FALSE(player->isPlaying());
}

TEST_F(PlayerSurfacesTest, InterruptionsArePostedWithTheSessionAsObject) {
  std::vector<foundation::UserInfo> infos;
  // Filtering on the session object means the count of two below also proves which object was
  // posted. Delivery on the posting thread fills infos before postInterruption returns, so no
  // pumping is needed.
  NotificationCenter::defaultCenter().addObserver(
      this, media::AudioSessionEvents::interruptionNotification, NotificationCenter::Delivery::postingThread,
      [&](const foundation::Notification& note) { infos.push_back(note.userInfo); },
      media::AudioSessionEvents::sessionObject());
  media::AudioSessionEvents::postInterruption(media::AudioSessionEvents::began);
  media::AudioSessionEvents::postInterruption(media::AudioSessionEvents::ended,
                                              media::AudioSessionEvents::optionShouldResume);
  ASSERT_EQ(infos.size(), 2u);
  // Literal numbers pin the raw values that observers receive: 1 for began and 0 for ended.
  EXPECT_EQ(std::any_cast<int>(infos[0].at(media::AudioSessionEvents::interruptionTypeKey)), 1);
  // Without an option argument the key is left out entirely, not stored as zero.
  EXPECT_FALSE(infos[0].count(media::AudioSessionEvents::interruptionOptionKey));
  EXPECT_EQ(std::any_cast<int>(infos[1].at(media::AudioSessionEvents::interruptionTypeKey)), 0);
  EXPECT_EQ(std::any_cast<int>(infos[1].at(media::AudioSessionEvents::interruptionOptionKey)), 1);
}

}  // namespace
