/*
 * These tests play real clips, made with ffmpeg or served as HLS by a local HTTP server, through
 * an AdvancedRenderer whose sound goes to a null output. The player works on its own threads and
 * the results are seen on the main queue, so the tests pump that queue until a condition holds or
 * kWait runs out. RecordingDelegate keeps what the renderer reports, and the tests compare that
 * history with the renderer's current state. Shared objects such as the audio session, the
 * application state and the log are set up and put back by the fixture.
 */
#include "app/streaming/AdvancedRenderer.h"

#include "app/services/AdvancedLogger.h"
#include "app/streaming/PreviewView.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/foundation/Application.h"
#include "platform/media/AudioOutput.h"
#include "platform/media/AudioSession.h"
#include "platform/media/MediaPlayerController.h"
#include "platform/media/NullAudioOutput.h"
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

// Real player threads are waited for with this bound; clips are two seconds long.
constexpr double kWait = peerlimits::seconds(peerlimits::kState);

// An item of this computer that gives a fixed URL (or none).
class UrlItem : public fakes::FakeItem {
 public:
  UrlItem(std::string id, std::optional<foundation::Url> url, BAItemType type)
      : FakeItem(id, "title " + id, type), url_(std::move(url)) {}
  // Answers before it returns, and with a null second argument even when there is no URL, so a
  // missing URL reaches the renderer as an empty value and nothing more.
  void getPreviewUrl(const PreviewOptionPtr&, PreviewUrlCompletion done) override { done(url_, nullptr); }

 private:
  std::optional<foundation::Url> url_;
};

// Each kind of report has its own list in order of arrival. The order between a duration and a
// state is therefore not recorded.
class RecordingDelegate : public BARenderDelegate {
 public:
  void positionChanged(double seconds) override { positions.push_back(seconds); }
  void stateUpdated(const std::string& rendererId, const std::optional<std::string>& itemId, BARenderState state,
                    int code) override {
    // Checked on every state report, so each test that plays something also proves the renderer's
    // id, the code -1 and the presence of an item id, for interruptions as well.
    EXPECT_EQ(rendererId, "Local Player");
    EXPECT_EQ(code, -1);
    EXPECT_TRUE(itemId.has_value());
    states.push_back(state);
  }
  void durationAvailable(double seconds) override { durations.push_back(seconds); }

  std::vector<double> positions;
  std::vector<BARenderState> states;
  std::vector<double> durations;
};

// One folder for the whole test run, created on first use and never deleted, so that tests share
// the encoded clips. Each entry pairs a name with the recipe that writes the file.
testsupport::MediaFolder& media() {
  static auto* folder = [] {
    auto* made = new testsupport::MediaFolder();
    // The sound options go after the video options and before the output path, because ffmpeg
    // applies output options to the file named after them.
    auto clip = [made](const std::string& name, std::vector<std::string> audio) {
      made->add(name, [audio](const fs::path& file) {
        std::vector<std::string> all = {"-f", "lavfi", "-i", "testsrc=size=160x90:rate=25:duration=2",
                                        "-f", "lavfi", "-i", "sine=frequency=440:duration=2", "-shortest",
                                        "-pix_fmt", "yuv420p", "-c:v", "libx264"};
        all.insert(all.end(), audio.begin(), audio.end());
        all.push_back(file.string());
        EXPECT_TRUE(testsupport::runFfmpeg(all)) << file.filename();
      });
    };
    clip("aac.mp4", {"-c:a", "aac"});
    made->add("long.mp4", [](const fs::path& file) { testsupport::makeVideo(file, "160x90", 8.0); });
    made->add("long-eac3.mkv", [](const fs::path& file) {
      EXPECT_TRUE(testsupport::runFfmpeg({"-f", "lavfi", "-i", "testsrc=size=160x90:rate=25:duration=8", "-f", "lavfi",
                                          "-i", "sine=frequency=440:duration=8", "-shortest", "-pix_fmt", "yuv420p",
                                          "-c:v", "libx264", "-c:a", "eac3", file.string()}));
    });
    clip("eac3.mkv", {"-c:a", "eac3"});
    // ffmpeg counts its DTS encoder as experimental and refuses it without "-strict -2".
    clip("dts.mkv", {"-c:a", "dca", "-strict", "-2", "-ar", "48000"});
    // A list size of 0 keeps every segment in the playlist instead of only the newest ones. The
    // folder has to be made first, since ffmpeg writes the segments beside the playlist.
    auto hls = [made](const std::string& name, std::vector<std::string> extra) {
      made->add(name, [extra](const fs::path& file) {
        fs::create_directories(file.parent_path());
        std::vector<std::string> all = {"-f", "lavfi", "-i", "testsrc=size=160x90:rate=25:duration=2", "-c:v",
                                        "libx264", "-f", "hls", "-hls_time", "1", "-hls_list_size", "0"};
        all.insert(all.end(), extra.begin(), extra.end());
        all.push_back(file.string());
        EXPECT_TRUE(testsupport::runFfmpeg(all)) << file.filename();
      });
    };
    hls("vod/index.m3u8", {});
    // Without the end marker a player must take the playlist as live and cannot know its length.
    hls("live/index.m3u8", {"-hls_flags", "omit_endlist"});
    made->add("broken.mp4", [](const fs::path& file) {
      std::string noise(64 * 1024, '\0');
      uint32_t state = 12345;
      // A fixed seed gives the same noise on every run. The unsigned state wraps at 32 bits by
      // design, and bits 16 to 23 become the byte: the first state is 3554416254, which gives
      // 0xDC.
      for (auto& byte : noise) byte = char((state = state * 1103515245 + 12345) >> 16);
      testsupport::writeFile(file, noise);
    });
    return made;
  }();
  return *folder;
}

// Serves a folder's files under "/hb/abc/" as the Hearthbox server serves a transcoded stream.
void serveFolder(testsupport::HttpFixtureServer& server, const fs::path& folder) {
  // Routes are made from what lies in the folder now, so the stream must have been written before
  // this call.
  for (const auto& entry : fs::directory_iterator(folder)) {
    server.route("GET", "/hb/abc/" + entry.path().filename().string(),
                 testsupport::FixtureResponse::text(200, testsupport::readFile(entry.path()),
                                                    entry.path().extension() == ".m3u8"
                                                        ? "application/vnd.apple.mpegurl"
                                                        : "video/mp2t"));
  }
  // The address the renderer asks for to end transcoding. It gets a route of its own because
  // ffmpeg writes no such file.
  server.route("GET", "/hb/abc/Endplaylist.m3u8", testsupport::FixtureResponse::text(200, "#EXTM3U\n"));
}

// Compares whole paths and looks at the requests received so far, so a request still on its way
// counts as absent. Tests that expect one poll this.
bool requested(const testsupport::HttpFixtureServer& server, const std::string& path) {
  for (const auto& request : server.requests()) {
    if (request.path == path) return true;
  }
  return false;
}

class AdvancedRendererTest : public testsupport::AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    advancedLogger.shutdown();  // the log file of this test's app folder
    // Replaces the sound device before any player can open one, so the tests run on machines
    // without sound.
    media::AudioOutput::setFactory(
        [](const media::AudioOutput::Format& format) { return std::make_unique<media::NullAudioOutput>(format); });
    foundation::Application::shared().setState(foundation::ApplicationState::active);
    renderer_ = std::make_shared<AdvancedRenderer>();
    renderer_->setDelegate(delegate_);
  }
  // The renderer goes first and the queue is then drained, so that work it left behind still finds
  // the null output and the active application. Only after that is the shared state put back.
  void TearDown() override {
    renderer_.reset();
    dispatch::main().runUntilIdle();
    foundation::Application::shared().resetForTesting();
    media::AudioSession::shared().setOutputVolume(1.0f);
    media::AudioOutput::setFactory(nullptr);
    advancedLogger.shutdown();
    AppTest::TearDown();
  }

  // Every item made here has the id "item" and default options, that is, without a start position
  // or a paused start set by the test.
  void load(const std::optional<foundation::Url>& url, BAItemType type = BAItemType::videoItem) {
    renderer_->setItem(std::make_shared<UrlItem>("item", url, type), std::make_shared<PreviewOption>());
  }
  void loadFile(const std::string& name) { load(foundation::Url::fileUrl(media()(name))); }
  // Searches the whole history, not the current state: once a state has been reported, this
  // returns true at once for it. Tests that load several files clear the list between them, and a
  // second "playing" has to be awaited by the number of states.
  bool waitFor(BARenderState state) {
    return dispatch::main().runUntil(
        [&] {
          for (auto seen : delegate_->states) {
            if (seen == state) return true;
          }
          return false;
        },
        kWait);
  }

  std::shared_ptr<RecordingDelegate> delegate_ = std::make_shared<RecordingDelegate>();
  std::shared_ptr<AdvancedRenderer> renderer_;
};

TEST_F(AdvancedRendererTest, IdentityAndFormats) {
  EXPECT_EQ(renderer_->id(), "Local Player");
  EXPECT_EQ(renderer_->name(), "Local Player");
  EXPECT_TRUE(renderer_->isLocal());
  EXPECT_TRUE(renderer_->isReady());
  // The length covers the whole list, so adding or removing a format means changing this number.
  EXPECT_EQ(renderer_->protocolInfo().size(), 333u);
  EXPECT_EQ(renderer_->protocolInfo().back(), ',');
  EXPECT_EQ(renderer_->state(), BARenderState::stopped);
  EXPECT_EQ(renderer_->position(), 0);
  EXPECT_NE(renderer_->view({}), renderer_->view({})) << "without a player each call gives a new view";
}

// Sound the player does not play is dropped by preparing the file again without it; other sound
// plays from the first preparation.
TEST_F(AdvancedRendererTest, RetriesWithoutSoundForDtsAndEac3) {
  // The duration is reported once for each preparation, so the number of durations tells how often
  // the file was prepared: one for AAC, two for the files that are opened again without sound.
  struct Case {
    const char* file;
    size_t preparations;
    bool hasSound;
  };
  for (const auto& c : {Case{"aac.mp4", 1, true}, Case{"eac3.mkv", 2, false}, Case{"dts.mkv", 2, false}}) {
    SCOPED_TRACE(c.file);
    delegate_->durations.clear();
    // Stopping does not empty the history, and the wait for "playing" would otherwise be met by
    // the previous file.
    delegate_->states.clear();
    loadFile(c.file);
    ASSERT_TRUE(waitFor(BARenderState::playing));
    ASSERT_TRUE(renderer_->player());
    EXPECT_EQ(delegate_->states.front(), BARenderState::loading);
    ASSERT_EQ(delegate_->durations.size(), c.preparations);
    EXPECT_NEAR(delegate_->durations.back(), 2.0, 0.2);
    // After the second preparation the player has no sound track open, so it names no audio codec.
    EXPECT_EQ(renderer_->player()->audioCodecName().has_value(), c.hasSound);
    EXPECT_EQ(renderer_->resolution(), (graphics::Size{160, 90}));
    renderer_->stop();
  }
}

// An item moved here from a TV goes on where it was there, also when the player is prepared again
// without sound: the first position it reaches is the start position, not 0:00.
TEST_F(AdvancedRendererTest, AnItemMovedHereStartsAtItsStartPosition) {
  // The second file is prepared twice because of its sound, so its start position has to survive
  // the first player being replaced.
  for (const char* file : {"long.mp4", "long-eac3.mkv"}) {
    SCOPED_TRACE(file);
    auto option = std::make_shared<PreviewOption>();
    option->startPosition = 5;
    renderer_->setItem(std::make_shared<UrlItem>("item", foundation::Url::fileUrl(media()(file)), BAItemType::videoItem),
                       option);
    ASSERT_TRUE(dispatch::main().runUntil([&] { return renderer_->state() == BARenderState::playing; }, kWait));
    // Waits for the first position that can tell the two cases apart. A start from 0:00 would end
    // the wait just above 0.5 and fail the next check, while a start at 5 is already past it.
    ASSERT_TRUE(dispatch::main().runUntil([&] { return renderer_->position() > 0.5; }, kWait));
    EXPECT_GE(renderer_->position(), 4.5) << "started from 0:00";
    renderer_->stop();
  }
}

// An item moved here while paused waits paused at its place, also when the player is prepared
// again without sound: it never plays until play, which plays it on from there.
TEST_F(AdvancedRendererTest, AnItemMovedHerePausedWaitsAtItsPlaceUntilPlay) {
  for (const char* file : {"long.mp4", "long-eac3.mkv"}) {
    SCOPED_TRACE(file);
    delegate_->states.clear();
    auto option = std::make_shared<PreviewOption>();
    option->startPosition = 5;
    option->startPaused = true;
    renderer_->setItem(std::make_shared<UrlItem>("item", foundation::Url::fileUrl(media()(file)), BAItemType::videoItem),
                       option);
    ASSERT_TRUE(dispatch::main().runUntil([&] { return renderer_->state() == BARenderState::paused; }, kWait));
    // Lets reports still waiting on the queue arrive, so that a late "playing" is counted too.
    dispatch::main().runUntilIdle();
    EXPECT_EQ(std::count(delegate_->states.begin(), delegate_->states.end(), BARenderState::playing), 0)
        << "it played";
    EXPECT_FALSE(renderer_->isPositionTimerRunning());
    EXPECT_NEAR(renderer_->position(), 5, 0.5);
    renderer_->play();
    // The paused position may be as much as 5.5 by the check above, so only a position beyond that
    // proves that the clip moved on.
    ASSERT_TRUE(dispatch::main().runUntil([&] { return renderer_->position() > 5.5; }, kWait)) << "play did not play";
    EXPECT_EQ(renderer_->state(), BARenderState::playing);
    renderer_->stop();
  }
}

// A Hearthbox stream that plays to its end: loading, playing with position reports, paused and
// playing again, stopped at the end, and one stop request for the stream's folder.
TEST_F(AdvancedRendererTest, StreamPlaysToItsEndAndStopsTranscoding) {
  testsupport::HttpFixtureServer server;
  // Called only so that the stream gets written; its folder is served in the next step.
  media()("vod/index.m3u8");
  serveFolder(server, media().path() / "vod");
  load(foundation::Url::parse(server.url("/hb/abc/index.m3u8")));
  ASSERT_TRUE(waitFor(BARenderState::playing));
  EXPECT_TRUE(renderer_->isPositionTimerRunning());
  ASSERT_TRUE(dispatch::main().runUntil([&] { return renderer_->position() > 0.2; }, kWait));
  // Moves the queue's clock by one second, which fires the position timer once. The size check
  // below also shows that the waiting before it produced no report.
  dispatch::main().advance(1.0);
  ASSERT_EQ(delegate_->positions.size(), 1u);
  EXPECT_GT(delegate_->positions[0], 0.0);

  renderer_->pause();
  ASSERT_TRUE(waitFor(BARenderState::paused));
  EXPECT_FALSE(renderer_->isPositionTimerRunning());
  renderer_->play();
  // Counts states instead of calling waitFor, which would find the first "playing" and return at
  // once. The four are loading, playing, paused and playing.
  ASSERT_TRUE(dispatch::main().runUntil([&] { return delegate_->states.size() >= 4; }, kWait));

  ASSERT_TRUE(waitFor(BARenderState::stopped));
  EXPECT_EQ(delegate_->states, (std::vector<BARenderState>{BARenderState::loading, BARenderState::playing,
                                                            BARenderState::paused, BARenderState::playing,
                                                            BARenderState::stopped}));
  // The player says "stopped" and then "finished", in two notifications: the finish lets it go.
  EXPECT_TRUE(dispatch::main().runUntil([&] { return !renderer_->player(); }, kWait));
  // The request goes out on its own after the end, so it is waited for. Its path is the playlist's
  // folder with the last part replaced.
  EXPECT_TRUE(dispatch::main().runUntil([&] { return requested(server, "/hb/abc/Endplaylist.m3u8"); }, kWait));
}

TEST_F(AdvancedRendererTest, StopKeepsTheStateAndSendsNothing) {
  testsupport::HttpFixtureServer server;
  media()("vod/index.m3u8");
  serveFolder(server, media().path() / "vod");
  load(foundation::Url::parse(server.url("/hb/abc/index.m3u8")));
  ASSERT_TRUE(waitFor(BARenderState::playing));
  // A seek is put in flight just before the stop, to show that its completion is dropped with the
  // player.
  renderer_->seek(1.0, [] { ADD_FAILURE() << "the completion is never called"; });
  renderer_->stop();
  // Anything the stop had queued would run here, which gives the absence checks below their
  // meaning.
  dispatch::main().runUntilIdle();
  // A stop by the caller lets the player go but leaves the last state standing and reports
  // nothing, so the history stays at loading and playing. Only a stream that reaches its own end
  // reports "stopped".
  EXPECT_EQ(renderer_->state(), BARenderState::playing);
  EXPECT_EQ(delegate_->states.size(), 2u);
  EXPECT_FALSE(renderer_->player());
  EXPECT_FALSE(renderer_->isPositionTimerRunning());
  EXPECT_FALSE(requested(server, "/hb/abc/Endplaylist.m3u8"));
}

TEST_F(AdvancedRendererTest, LiveStreamHasAnInfiniteDuration) {
  testsupport::HttpFixtureServer server;
  media()("live/index.m3u8");
  serveFolder(server, media().path() / "live");
  load(foundation::Url::parse(server.url("/hb/abc/index.m3u8")));
  ASSERT_TRUE(dispatch::main().runUntil([&] { return !delegate_->durations.empty(); }, kWait));
  EXPECT_EQ(delegate_->durations[0], std::numeric_limits<double>::infinity());
  // With an infinite duration, a position worked out from it could turn into NaN; it has to stay a
  // number.
  EXPECT_FALSE(std::isnan(renderer_->position()));
}

TEST_F(AdvancedRendererTest, BrokenFileIsInterruptedAndLogged) {
  loadFile("broken.mp4");
  ASSERT_TRUE(waitFor(BARenderState::interrupted));
  EXPECT_EQ(delegate_->states, (std::vector<BARenderState>{BARenderState::loading, BARenderState::interrupted}));
  EXPECT_FALSE(renderer_->player());
  // The fixture shut the logger down in SetUp, so the file read here belongs to this test's own
  // folder.
  EXPECT_NE(testsupport::readFile(advancedLogger.logFilePath()).find("broken.mp4"), std::string::npos);
}

// An item without a URL goes straight to "interrupted", with no "loading" before it. The picture
// that follows leaves that state as it was, which is why the second check still expects it.
TEST_F(AdvancedRendererTest, ItemsThatDoNotPlay) {
  load(std::nullopt);
  dispatch::main().runUntilIdle();
  EXPECT_EQ(delegate_->states, std::vector<BARenderState>{BARenderState::interrupted});

  load(foundation::Url::fileUrl(media()("aac.mp4")), BAItemType::imageItem);
  dispatch::main().runUntilIdle();
  EXPECT_EQ(renderer_->state(), BARenderState::interrupted) << "a picture loads nothing";
  EXPECT_FALSE(renderer_->player());
}

TEST_F(AdvancedRendererTest, StopUrlAndVolume) {
  struct UrlCase {
    const char* url;
    std::optional<std::string> stop;
  };
  // Only a playlist has a stop address: the last part of an .m3u8 path is replaced, at any depth,
  // and an .mp4 gives none.
  for (const auto& c : {UrlCase{"http://10.0.0.2:8080/hb/abc/index.m3u8", "http://10.0.0.2:8080/hb/abc/Endplaylist.m3u8"},
                        UrlCase{"http://10.0.0.2/live.m3u8", "http://10.0.0.2/Endplaylist.m3u8"},
                        UrlCase{"http://10.0.0.2/video.mp4", std::nullopt}}) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(AdvancedRenderer::stopTranscodingUrl(foundation::Url::parse(c.url)), c.stop);
  }
  struct VolumeCase {
    float output;
    int volume;
    bool mute;
  };
  // The volume is the output level in percent, rounded to a whole number: 0.625 gives 62.5 and so
  // 63. Mute is true at level 0 and false at the other levels tried.
  for (const auto& c : {VolumeCase{0.625f, 63, false}, VolumeCase{0.0f, 0, true}, VolumeCase{1.0f, 100, false}}) {
    SCOPED_TRACE(c.output);
    media::AudioSession::shared().setOutputVolume(c.output);
    // Both setters are given values that differ from the expected ones, so the checks fail if
    // either call has an effect.
    renderer_->setVolume(10);
    renderer_->setMute(!c.mute);
    EXPECT_EQ(renderer_->volume(), c.volume);
    EXPECT_EQ(renderer_->mute(), c.mute);
    EXPECT_EQ(renderer_->maxVolume(), 100);
  }
}

}  // namespace
