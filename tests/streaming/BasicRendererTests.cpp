/*
 * These tests run a BasicRenderer with real clips, songs and a small HLS stream, and follow it
 * through the states it reports to a recording delegate. Videos go through a video player whose
 * frames appear in a container view, sounds through a separate audio player that starts without a
 * loading state. Player threads run in real time while timers follow the main queue's clock, so
 * some tests both wait and advance that clock. The fixture swaps in a null sound output and
 * restores the shared audio and application state afterwards.
 */
#include "app/streaming/BasicRenderer.h"

#include "app/model/LocalMusicItem.h"
#include "app/services/AdvancedLogger.h"
#include "app/streaming/PreviewView.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/foundation/Application.h"
#include "platform/media/AudioOutput.h"
#include "platform/media/AudioSession.h"
#include "platform/media/AudioSessionEvents.h"
#include "platform/media/MusicLibrary.h"
#include "platform/media/NullAudioOutput.h"
#include "platform/graphics/Image.h"
#include "platform/media/Player.h"
#include "tests/model/FakeDevices.h"
#include "tests/support/HttpFixtureServer.h"
#include "tests/support/MediaFixtures.h"
#include "tests/support/PeerLimits.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using S = BARenderState;

// Real player threads are waited for with this bound; clips are two seconds long.
constexpr double kWait = peerlimits::seconds(peerlimits::kState);

// An item of this computer that gives a fixed URL (or none).
class UrlItem : public fakes::FakeItem {
 public:
  UrlItem(std::string id, std::optional<foundation::Url> url, BAItemType type)
      : FakeItem(id, "title " + id, type), url_(std::move(url)) {}
  // Calls back within the call itself, so setItem already has its answer when it returns. The song
  // test relies on that when it looks for the audio player straight after loading.
  void getPreviewUrl(const PreviewOptionPtr&, PreviewUrlCompletion done) override { done(url_, nullptr); }

 private:
  std::optional<foundation::Url> url_;
};

// Reports are kept by kind, in order of arrival. The item id is ignored here, while the renderer's
// id and the code -1 are checked on every state.
class RecordingDelegate : public BARenderDelegate {
 public:
  void positionChanged(double seconds) override { positions.push_back(seconds); }
  void stateUpdated(const std::string& rendererId, const std::optional<std::string>&, BARenderState state,
                    int code) override {
    EXPECT_EQ(rendererId, "Local Renderer");
    EXPECT_EQ(code, -1);
    states.push_back(state);
  }
  void durationAvailable(double seconds) override { durations.push_back(seconds); }

  std::vector<double> positions;
  std::vector<BARenderState> states;
  std::vector<double> durations;
};

// Created once and kept until the process ends, so each clip is encoded for the first test that
// needs it and shared by the rest.
testsupport::MediaFolder& media() {
  static auto* folder = [] {
    auto* made = new testsupport::MediaFolder();
    made->add("clip.mp4", [](const fs::path& file) { testsupport::makeVideo(file, "160x90", 2.0); });
    made->add("tone.mp3", [](const fs::path& file) { testsupport::makeAudio(file, 2.0); });
    made->add("vod/index.m3u8", [](const fs::path& file) {
      fs::create_directories(file.parent_path());
      EXPECT_TRUE(
          testsupport::runFfmpeg({"-f", "lavfi", "-i", "testsrc=size=160x90:rate=25:duration=2", "-c:v", "libx264",
                                  "-f", "hls", "-hls_time", "1", "-hls_list_size", "0", file.string()}));
    });
    // Plain letters with no container header, so that neither a video nor a sound can be opened
    // from it.
    made->add("broken.mp4", [](const fs::path& file) { testsupport::writeFile(file, std::string(4096, 'x')); });
    made->add("long.mp4", [](const fs::path& file) { testsupport::makeVideo(file, "160x90", 8.0); });
    made->add("long.mp3", [](const fs::path& file) { testsupport::makeAudio(file, 8.0); });
    // long.mp4's pictures at 0:00 and at 0:05, as ffmpeg decodes them.
    made->add("long-at-0.png", [](const fs::path& file) {
      // This recipe calls media() itself. That works only because recipes run when a file is asked
      // for: run while the folder is still being set up, it would enter the static's
      // initialisation a second time.
      EXPECT_TRUE(testsupport::runFfmpeg({"-i", media()("long.mp4").string(), "-frames:v", "1", file.string()}));
    });
    made->add("long-at-5.png", [](const fs::path& file) {
      // Placed before the input, "-ss" makes ffmpeg seek in the clip first, so the single picture
      // written is the one at five seconds.
      EXPECT_TRUE(
          testsupport::runFfmpeg({"-ss", "5", "-i", media()("long.mp4").string(), "-frames:v", "1", file.string()}));
    });
    return made;
  }();
  return *folder;
}

class BasicRendererTest : public testsupport::AppTest {
 protected:
  // The null output and the active state are in place before the renderer is created, and the
  // delegate is set before any item is loaded, so no report is lost.
  void SetUp() override {
    AppTest::SetUp();
    advancedLogger.shutdown();  // the log file of this test's app folder
    media::AudioOutput::setFactory(
        [](const media::AudioOutput::Format& format) { return std::make_unique<media::NullAudioOutput>(format); });
    foundation::Application::shared().setState(foundation::ApplicationState::active);
    renderer_ = std::make_shared<BasicRenderer>();
    renderer_->setDelegate(delegate_);
  }
  // Releasing the renderer and then draining the queue lets its remaining work finish before the
  // sound factory, the volume and the application state are restored.
  void TearDown() override {
    renderer_.reset();
    dispatch::main().runUntilIdle();
    foundation::Application::shared().resetForTesting();
    media::AudioSession::shared().setOutputVolume(1.0f);
    media::AudioOutput::setFactory(nullptr);
    advancedLogger.shutdown();
    AppTest::TearDown();
  }

  void load(const std::optional<foundation::Url>& url, BAItemType type = BAItemType::videoItem) {
    renderer_->setItem(std::make_shared<UrlItem>("item", url, type), std::make_shared<PreviewOption>());
  }
  // Waits for a number of reports, not for a certain state. A repeated state is not reported
  // again, so the number counts real changes; each caller then compares the list or its last
  // entry.
  bool waitForStates(size_t count) {
    return dispatch::main().runUntil([&] { return delegate_->states.size() >= count; }, kWait);
  }

  std::shared_ptr<RecordingDelegate> delegate_ = std::make_shared<RecordingDelegate>();
  std::shared_ptr<BasicRenderer> renderer_;
};

// A video from loading to its end, with the picture shown, position reports, a seek to a whole
// second, pause and resume.
TEST_F(BasicRendererTest, VideoPlaysToItsEnd) {
  load(foundation::Url::fileUrl(media()("clip.mp4")));
  ASSERT_TRUE(waitForStates(2));
  EXPECT_EQ(delegate_->states, (std::vector<S>{S::loading, S::playing}));
  ASSERT_EQ(delegate_->durations.size(), 1u);
  EXPECT_NEAR(delegate_->durations[0], 2.0, 0.2);
  EXPECT_EQ(renderer_->resolution(), (graphics::Size{160, 90}));
  ASSERT_TRUE(dispatch::main().runUntil([&] { return renderer_->position() > 0.2; }, kWait));
  // Makes the position timer due, which the wait above does not rely on: it reads the position
  // from the renderer itself.
  dispatch::main().advance(1.0);
  ASSERT_FALSE(delegate_->positions.empty());
  EXPECT_GT(delegate_->positions.back(), 0.0);
  // The container takes the decoder's newest frame on a main-queue timer; on a loaded machine the
  // decoding thread may not have had one ready at the instants the second above passed through.
  ASSERT_TRUE(dispatch::main().runUntil(
      [&] {
        // Each try moves the queue's clock by 1/25 second to fire the frame timer, while the
        // surrounding wait gives the decoding thread real time to deliver a frame.
        dispatch::main().advance(0.04);
        return renderer_->container()->image().has_value();
      },
      kWait))
      << "the container shows the video's frames";
  EXPECT_EQ(renderer_->container()->image()->pixelSize(), (graphics::Size{160, 90}));
  EXPECT_EQ(renderer_->container()->contentMode(), ui::ContentMode::scaleAspectFit);

  renderer_->seek(0.4, nullptr);
  // The limit lies below 0.4 on purpose. If the seek went to 0.4 exactly, the position would only
  // grow from there and never be seen under 0.3.
  ASSERT_TRUE(dispatch::main().runUntil([&] { return renderer_->position() < 0.3; }, kWait))
      << "0.4 s is sought as 0 s";
  renderer_->pause();
  EXPECT_FALSE(renderer_->isPositionTimerRunning());
  renderer_->play();
  EXPECT_TRUE(renderer_->isPositionTimerRunning());

  // The fifth state is the "stopped" at the clip's end, so this waits for the rest of the clip to
  // play.
  ASSERT_TRUE(waitForStates(5));
  EXPECT_EQ(delegate_->states, (std::vector<S>{S::loading, S::playing, S::paused, S::playing, S::stopped}));
  // Reaching the end drops the player and takes its layer off the container, which leaves the play
  // call below nothing to start.
  EXPECT_FALSE(renderer_->videoPlayer());
  EXPECT_FALSE(renderer_->container()->playerLayer());
  renderer_->play();
  dispatch::main().runUntilIdle();
  EXPECT_EQ(renderer_->state(), S::stopped) << "play after the end does nothing";
}

// An item moved here from a TV goes on where it was there: the first position the player reaches
// is the start position, not 0:00.
TEST_F(BasicRendererTest, AnItemMovedHereStartsAtItsStartPosition) {
  struct Case {
    const char* file;
    BAItemType type;
  };
  // The two files take the two different players, and each has to honour the start position.
  for (const auto& c : {Case{"long.mp4", BAItemType::videoItem}, Case{"long.mp3", BAItemType::audioItem}}) {
    SCOPED_TRACE(c.file);
    auto option = std::make_shared<PreviewOption>();
    option->startPosition = 5;
    renderer_->setItem(std::make_shared<UrlItem>("item", foundation::Url::fileUrl(media()(c.file)), c.type), option);
    ASSERT_TRUE(dispatch::main().runUntil([&] { return renderer_->state() == S::playing; }, kWait));
    // A wrong start at 0:00 would be caught just after 0.5, far below the 4.5 required next. A
    // right start is past both at once.
    ASSERT_TRUE(dispatch::main().runUntil([&] { return renderer_->position() > 0.5; }, kWait));
    EXPECT_GE(renderer_->position(), 4.5) << "started from 0:00";
    renderer_->stop();
  }
}

// The mean difference of two pictures per colour channel (0 to 255), at the first one's size.
double difference(const graphics::Image& a, const graphics::Image& b) {
  const auto size = a.pixelSize();
  const auto left = a.rgbaData();
  const auto right = b.scaledTo(size).rgbaData();
  // Pictures that cannot be read or do not match in size count as different as possible, so a
  // failed conversion never passes for a likeness.
  if (left.empty() || left.size() != right.size()) return 255;
  double sum = 0;
  for (size_t i = 0; i < left.size(); ++i) {
    // The bytes come as red, green, blue and alpha, and every fourth one is left out because alpha
    // says nothing about the picture.
    if (i % 4 != 3) sum += std::abs(int(left[i]) - int(right[i]));
  }
  // Three quarters of the bytes are colour: a 160x90 picture has 57600 bytes and the sum is
  // divided by 43200. If each colour byte differs by 10, the result is 10.
  return sum / (static_cast<double>(left.size()) * 3 / 4);
}

// The result is empty if the file does not decode, so callers check it before comparing.
std::optional<graphics::Image> picture(const fs::path& file) {
  const auto bytes = testsupport::readFile(file);
  return graphics::Image::decode({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()});
}

// An item moved here while paused waits paused at its place: it never plays, the video's player
// shows its picture there (not its first one), and play plays it on from there.
TEST_F(BasicRendererTest, AnItemMovedHerePausedWaitsAtItsPlaceUntilPlay) {
  const auto first = picture(media()("long-at-0.png"));
  const auto atTheStart = picture(media()("long-at-5.png"));
  ASSERT_TRUE(first && atTheStart);
  // Guards the test itself: the later check asks which reference is nearer, and that means nothing
  // if the two are nearly alike.
  ASSERT_GT(difference(*atTheStart, *first), 10) << "the two pictures tell nothing apart";
  struct Case {
    const char* file;
    BAItemType type;
  };
  for (const auto& c : {Case{"long.mp4", BAItemType::videoItem}, Case{"long.mp3", BAItemType::audioItem}}) {
    SCOPED_TRACE(c.file);
    delegate_->states.clear();
    auto option = std::make_shared<PreviewOption>();
    option->startPosition = 5;
    option->startPaused = true;
    renderer_->setItem(std::make_shared<UrlItem>("item", foundation::Url::fileUrl(media()(c.file)), c.type), option);
    ASSERT_TRUE(dispatch::main().runUntil([&] { return renderer_->state() == S::paused; }, kWait));
    // Runs what is still queued, so that a "playing" arriving after "paused" would be found in the
    // history.
    dispatch::main().runUntilIdle();
    ASSERT_FALSE(delegate_->states.empty());
    // Only the last state is fixed, because a video reports loading on its way here and a song
    // does not.
    EXPECT_EQ(delegate_->states.back(), S::paused);
    EXPECT_EQ(std::count(delegate_->states.begin(), delegate_->states.end(), S::playing), 0) << "it played";
    EXPECT_FALSE(renderer_->isPositionTimerRunning());
    EXPECT_NEAR(renderer_->position(), 5, 0.5);
    if (c.type == BAItemType::videoItem) {
      EXPECT_EQ(renderer_->videoPlayer()->rate(), 0);
      // The container takes the player's newest picture on a main-queue timer.
      const bool shown = dispatch::main().runUntil(
          [&] {
            dispatch::main().advance(0.04);
            const auto image = renderer_->container()->image();
            // Nearness is compared instead of equality, since the player's decoding and ffmpeg's
            // PNG need not agree in every colour value.
            return image && difference(*atTheStart, *image) < difference(*first, *image);
          },
          kWait);
      EXPECT_TRUE(shown) << "the picture at 0:05 does not show";
      // The loop above moved the queue's clock many steps at most and real time passed too, so a
      // player that was secretly running would have left its place.
      EXPECT_NEAR(renderer_->position(), 5, 0.5) << "it moved on while paused";
    }
    renderer_->play();
    // Lies above the highest paused position the earlier check accepts, so reaching it needs real
    // playback.
    ASSERT_TRUE(dispatch::main().runUntil([&] { return renderer_->position() > 5.5; }, kWait)) << "play did not play";
    EXPECT_EQ(renderer_->state(), S::playing);
    renderer_->stop();
  }
}

// A song of this computer plays through the audio player: no loading state, duration reported on
// a later turn, an interruption pauses it and its end resumes it, the end of the file stops.
TEST_F(BasicRendererTest, LocalSongPlaysThroughTheAudioPlayer) {
  load(foundation::Url::fileUrl(media()("tone.mp3")), BAItemType::audioItem);
  // True without any waiting, because the audio player is created while the item is being set.
  EXPECT_TRUE(renderer_->hasAudioPlayer());
  EXPECT_FALSE(renderer_->videoPlayer());
  // The duration is reported on a later turn of the queue, so the queue has to run before the
  // lists are compared.
  dispatch::main().runUntilIdle();
  EXPECT_EQ(delegate_->states, std::vector<S>{S::playing});
  ASSERT_EQ(delegate_->durations.size(), 1u);
  EXPECT_NEAR(delegate_->durations[0], 2.0, 0.2);

  // The state follows within the call, so no waiting is needed between the two notifications.
  media::AudioSessionEvents::postInterruption(media::AudioSessionEvents::began);
  EXPECT_EQ(renderer_->state(), S::paused);
  media::AudioSessionEvents::postInterruption(media::AudioSessionEvents::ended,
                                              media::AudioSessionEvents::optionShouldResume);
  EXPECT_EQ(renderer_->state(), S::playing);
  renderer_->seek(0.7, nullptr);

  // The fourth state is the end of the file. The seek before it adds no state of its own.
  ASSERT_TRUE(waitForStates(4));
  EXPECT_EQ(delegate_->states, (std::vector<S>{S::playing, S::paused, S::playing, S::stopped}));
  EXPECT_FALSE(renderer_->hasAudioPlayer());
}

// Songs of this computer's library come named as the library names them (its asset URL): the
// audio player plays the song's file. A sound that cannot be opened is reported interrupted, so
// that the page shows the failure instead of waiting in silence.
TEST_F(BasicRendererTest, LibrarySongsPlayByTheirAssetUrlAndUnopenableSoundIsReported) {
  fs::create_directories(root_ / "Music");
  fs::copy_file(media()("tone.mp3"), root_ / "Music" / "tone.mp3");
  auto& library = media::MusicLibrary::shared();
  // The library is shared by the process. It is pointed at a folder of this test holding one
  // copied song, and reads it only on reload.
  library.setFolder(root_ / "Music");
  library.reload();
  ASSERT_EQ(library.songs().size(), 1u);
  const auto song = library.songs().front();
  // Uses the app's own item type instead of UrlItem, so the URL comes from the song and is the
  // library's asset URL, not a file path.
  renderer_->setItem(std::make_shared<LocalMusicItem>(song), std::make_shared<PreviewOption>());
  EXPECT_TRUE(renderer_->hasAudioPlayer()) << song->assetUrl;
  dispatch::main().runUntilIdle();
  EXPECT_EQ(delegate_->states, std::vector<S>{S::playing});
  ASSERT_EQ(delegate_->durations.size(), 1u);
  EXPECT_NEAR(delegate_->durations[0], 2.0, 0.2);
  EXPECT_TRUE(dispatch::main().runUntil([&] { return renderer_->position() > 0; }, kWait)) << "the song plays";

  struct Case {
    const char* name;
    std::optional<foundation::Url> url;
  };
  // Two ways to fail: an asset URL whose id is not in the library, and a file that exists but
  // holds no sound.
  const Case cases[] = {
      {"a song the library does not know", foundation::Url::parse("ipod-library://item/item.mp3?id=12345")},
      {"a file without sound", foundation::Url::fileUrl(media()("broken.mp4"))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The previous song is stopped and its reports delivered before the history is cleared.
    // Otherwise its "stopped" could land in the list that must hold only "interrupted".
    renderer_->stop();
    dispatch::main().runUntilIdle();
    delegate_->states.clear();
    load(c.url, BAItemType::audioItem);
    dispatch::main().runUntilIdle();
    EXPECT_FALSE(renderer_->hasAudioPlayer());
    EXPECT_EQ(delegate_->states, std::vector<S>{S::interrupted});
    EXPECT_EQ(renderer_->state(), S::interrupted);
  }
  // Takes the test's folder away from the shared library, so later tests do not find this song
  // there.
  library.setFolder({});
}

// The resume at the end of an interruption applies only to playback that the interruption itself
// paused. Here the caller had paused before, and that choice stands even though the system offers
// to resume.
TEST_F(BasicRendererTest, InterruptionWhilePausedDoesNotResume) {
  load(foundation::Url::fileUrl(media()("tone.mp3")), BAItemType::audioItem);
  renderer_->pause();
  media::AudioSessionEvents::postInterruption(media::AudioSessionEvents::began);
  media::AudioSessionEvents::postInterruption(media::AudioSessionEvents::ended,
                                              media::AudioSessionEvents::optionShouldResume);
  EXPECT_EQ(renderer_->state(), S::paused);
}

// Stopping a Hearthbox stream asks the server to stop transcoding, only while the app is active.
TEST_F(BasicRendererTest, StopSendsTheTranscodingStopWhileActive) {
  // The active pass has to come first: the second one leaves the application in the background,
  // and only TearDown puts that back.
  for (bool active : {true, false}) {
    SCOPED_TRACE(active ? "active" : "in the background");
    testsupport::HttpFixtureServer server;
    media()("vod/index.m3u8");
    for (const auto& entry : fs::directory_iterator(media().path() / "vod")) {
      // Every file goes out as "video/mp2t", the playlist included, so the stream has to be
      // recognised without help from the content type.
      server.route("GET", "/hb/abc/" + entry.path().filename().string(),
                   testsupport::FixtureResponse::text(200, testsupport::readFile(entry.path()), "video/mp2t"));
    }
    server.route("GET", "/hb/abc/Endplaylist.m3u8", testsupport::FixtureResponse::text(200, "#EXTM3U\n"));
    // Removes the states of the first pass, including its "stopped", so that the wait for two
    // counts only this stream's loading and playing.
    delegate_->states.clear();
    load(foundation::Url::parse(server.url("/hb/abc/index.m3u8")));
    ASSERT_TRUE(waitForStates(2));
    EXPECT_EQ(delegate_->states.back(), S::playing);
    if (!active) foundation::Application::shared().setState(foundation::ApplicationState::background);
    EXPECT_EQ(renderer_->state(), active ? S::playing : S::paused) << "a video pauses in the background";
    renderer_->stop();
    // Stopping reaches "stopped" in both passes, from playing as well as from the background
    // pause. Only the request to the server depends on the application state.
    EXPECT_EQ(renderer_->state(), S::stopped);
    auto stopAsked = [&] {
      for (const auto& request : server.requests()) {
        if (request.path == "/hb/abc/Endplaylist.m3u8") return true;
      }
      return false;
    };
    if (active) {
      EXPECT_TRUE(dispatch::main().runUntil(stopAsked, kWait));
    } else {
      // An absence cannot be waited for, so the queue is emptied first and the requests are read
      // once.
      dispatch::main().runUntilIdle();
      EXPECT_FALSE(stopAsked());
    }
  }
}

TEST_F(BasicRendererTest, FailuresAndItemsThatDoNotPlay) {
  load(foundation::Url::fileUrl(media()("broken.mp4")));
  ASSERT_TRUE(waitForStates(2));
  EXPECT_EQ(delegate_->states, (std::vector<S>{S::loading, S::interrupted}));
  EXPECT_FALSE(renderer_->videoPlayer());
  EXPECT_NE(testsupport::readFile(advancedLogger.logFilePath()).find("broken.mp4"), std::string::npos);

  delegate_->states.clear();
  // The state is still "interrupted" from the broken file, so neither of these two loads changes
  // it and neither is reported.
  load(foundation::Url::fileUrl(media()("clip.mp4")), BAItemType::imageItem);
  load(std::nullopt);
  // Pausing without a player still changes the state to paused. The second call finds it there
  // already and adds nothing.
  renderer_->pause();
  renderer_->pause();
  dispatch::main().runUntilIdle();
  EXPECT_EQ(delegate_->states, (std::vector<S>{S::paused}))
      << "a picture and a missing URL (already interrupted) report nothing; a repeated state is reported once";
}

TEST_F(BasicRendererTest, VolumeFollowsTheOutput) {
  media::AudioSession::shared().setOutputVolume(0.625f);
  // The level belongs to the audio session, so this call changes nothing: 0.625 still reads as
  // 62.5 percent, rounded to 63.
  renderer_->setVolume(5);
  EXPECT_EQ(renderer_->volume(), 63);
  EXPECT_FALSE(renderer_->mute());
  media::AudioSession::shared().setOutputVolume(0.0f);
  // Asks for sound while the output is at 0, and mute stays true because it is read from the
  // output level.
  renderer_->setMute(false);
  EXPECT_TRUE(renderer_->mute());
  EXPECT_EQ(renderer_->maxVolume(), 100);
  EXPECT_EQ(renderer_->view({}), renderer_->view({})) << "one container for the renderer's life";
  EXPECT_EQ(renderer_->protocolInfo().size(), 333u);
}

}  // namespace
