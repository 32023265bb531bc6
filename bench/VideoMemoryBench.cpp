// The program's memory around a video played on this computer, as the user sees it in the task
// manager: the whole program (build/app/BeamoraPRO) at tablet size on an X server of its own,
// clicked with xdotool, beside a TV (gmediarender) in network namespaces. A 720p clip (HEVC when
// the ffmpeg tool encodes it, else H.264; AAC sound) plays here for 30 s, moves to the TV, comes
// back and plays here again for 10 s, then the user goes home and the program is left alone for
// 10 s. Before each sheet's clicks the video is paused, so that the screen settles for them (a
// paused player holds what a playing one does). The resident set is read every 0.1 s; printed are
// each stage's figure, and the figure on the video's page before playing, the peak and the figure
// 10 s after, with their ratios to the first: the goals are peak <= 2.5 times and after <= 1.5
// times the figure before. Also the allocator's arenas at the start and at the end (gdb asks the
// program's malloc_info), which the program's policy bounds. The video paused here and moved to
// the TV waits there, paused, as any paused item moved does: play is pressed on the TV.
//
//   build/bench/video_memory_bench   (as root: namespaces; Xvfb, xdotool, gmediarender, ffmpeg)
//
// It reuses the clicked tests' session (tests/peers) and prints its figures; it is not a test.
#include "platform/foundation/Uuid.h"
#include "tests/peers/PeerSteps.h"
#include "tests/peers/RendererPageTest.h"
#include "tests/peers/RendererProbe.h"
#include "tests/peers/RunningApp.h"
#include "tests/support/MediaFixtures.h"
#include "tests/support/PeerLimits.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using peertest::kTabletPage;
using peertest::Step;

constexpr auto kPlayHere = 30s;
constexpr auto kOnTheTv = 10s;
constexpr auto kPlayHereAgain = 10s;
constexpr auto kLeftAlone = 10s;
// Longer than every stage together (30 s here, 10 s on the TV, 10 s here again, the moves and
// pauses on a busy machine), so that the video never ends on the way.
constexpr int kClipSeconds = 90;
constexpr auto kSample = 100ms;
// From the tablet's playback page home: the page's menu button shows the library's column, whose
// back button leads home.
const Step kColumn{"column", 28, 21, {}};
const Step kLibraryBack{"library-back", 20, 21, {}};

double megabytes(size_t bytes) {
  return double(bytes) / (1024.0 * 1024.0);
}

// The arenas of the program's allocator, as its malloc_info lists them: gdb attaches for a moment
// and has the program write the report. -1 when gdb is missing or could not attach.
int arenaCount(pid_t pid) {
  const fs::path report = fs::temp_directory_path() / ("video-memory-arenas-" + std::to_string(pid) + ".xml");
  fs::remove(report);
  const std::string command = "gdb -p " + std::to_string(pid) + " -batch -nx -q -ex 'set $f = (void*) fopen(\"" +
                              report.string() +
                              "\", \"w\")' -ex 'call (int) malloc_info(0, $f)' -ex 'call (int) fclose($f)'"
                              " >/dev/null 2>&1 </dev/null";
  if (std::system(command.c_str()) != 0 || !fs::exists(report)) return -1;
  const std::string text = testsupport::readFile(report);
  fs::remove(report);
  return int(testsupport::countIn(text, "<heap nr="));
}

// The clip, made with the ffmpeg tool: HEVC when it has libx265, else H.264, with moving detail so
// that the decoder works as on a real video. Encoding it takes a minute: it is kept beside the
// program for later runs. The codec's name, or empty when none could be made.
std::string makeClip(const fs::path& file) {
  fs::create_directories(file.parent_path());
  const fs::path kept = fs::read_symlink("/proc/self/exe").parent_path();
  for (const auto& [codec, name] : {std::pair{"libx265", "HEVC"}, std::pair{"libx264", "H.264"}}) {
    const fs::path clip = kept / (std::string("video-memory-") + codec + ".mp4");
    if (!fs::exists(clip)) {
      const fs::path part = clip.string() + ".part.mp4";
      if (!testsupport::runFfmpeg(
              {"-f", "lavfi", "-i", "testsrc2=size=1280x720:rate=30:duration=" + std::to_string(kClipSeconds), "-f",
               "lavfi", "-i", "sine=frequency=440:duration=" + std::to_string(kClipSeconds), "-c:v", codec, "-preset",
               "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest", part.string()})) {
        continue;
      }
      fs::rename(part, clip);
    }
    fs::copy_file(clip, file, fs::copy_options::overwrite_existing);
    return name;
  }
  return {};
}

class VideoMemoryBench : public peertest::RendererPageTest {
 protected:
  // The resident set, read every kSample on a thread of its own; the peak since the start.
  void startSampling() {
    peak_ = now();
    sampler_ = std::thread([this] {
      while (!stopSampling_.load()) {
        if (auto bytes = app().residentBytes()) {
          std::lock_guard lock(mutex_);
          peak_ = std::max(peak_, *bytes);
        }
        std::this_thread::sleep_for(kSample);
      }
    });
  }
  void stopSampling() {
    stopSampling_.store(true);
    if (sampler_.joinable()) sampler_.join();
  }
  size_t peak() {
    std::lock_guard lock(mutex_);
    return peak_;
  }
  size_t now() { return app().residentBytes().value_or(0); }
  void note(const std::string& stage) {
    std::printf("  %-44s %7.1f MB (peak so far %.1f MB)\n", stage.c_str(), megabytes(now()), megabytes(peak()));
    std::fflush(stdout);
  }
  // Pauses the video playing here, so that the screen settles for the clicks that follow: the
  // pointer over the picture brings the bars back, then moves to the play button and clicks at once
  // (the bars hide again 3 s after the pointer rests). Tried again when no pause followed: the
  // click came on hidden bars, which it only brought back.
  void pauseHere() {
    const auto& button = layout().playPause;
    for (int attempt = 0; attempt < 5; ++attempt) {
      const size_t from = app().logText().size();
      auto& screen = session_.screen();
      ASSERT_TRUE(screen.xdotool({"mousemove", "--window", session_.window(), "512", "380"}, peerlimits::kAnswer));
      std::this_thread::sleep_for(300ms);
      ASSERT_TRUE(screen.xdotool({"mousemove", "--window", session_.window(), std::to_string(button.x),
                                  std::to_string(button.y), "click", "1"},
                                 peerlimits::kAnswer));
      if (app().waitForLogLine({"stateChanged: paused"}, 5s, from)) {
        ASSERT_TRUE(app().waitUntilSettled(1s, peerlimits::kScreen)) << "the paused page never settled";
        return;
      }
    }
    FAIL() << "the video could not be paused; log:\n" << app().logText();
  }

  void TearDown() override {
    stopSampling();
    RendererPageTest::TearDown();
  }

  std::thread sampler_;
  std::atomic<bool> stopSampling_{false};
  std::mutex mutex_;
  size_t peak_ = 0;
};

TEST_P(VideoMemoryBench, AVideoPlayedMovedAndLeft) {
  // The session as the clicked tests start it, with the 720p clip in place of their small one.
  session_.prepare(1, {"gmediarender", "ffmpeg"});
  if (IsSkipped()) return;
  const fs::path home = session_.home();
  const std::string codec = makeClip(home / "Videos" / "clip.mp4");
  ASSERT_FALSE(codec.empty()) << "ffmpeg could not make the clip";
  peertest::storeDefaults(home, R"({"NoShowTutorial": true, "Transcoding": "Off"})");
  session_.launch(layout().window, layout().changing);
  if (HasFatalFailure()) return;
  tvService_ = session_.network().startRenderer(peertest::kTvName, foundation::makeUuid());
  ASSERT_TRUE(tvService_.ready) << "gmediarender did not start";
  probe_ = std::make_unique<peertest::RendererProbe>(session_.network(), tvService_.location);
  ASSERT_TRUE(app().waitForLogLine({"device added", peertest::kTvName}, peerlimits::kFound)) << "no TV";
  std::printf("video memory: a 720p %s clip, tablet window, load %s\n", codec.c_str(),
              testsupport::readFile("/proc/loadavg").substr(0, 14).c_str());

  startSampling();
  note("at home");
  const int arenasAtHome = arenaCount(app().pid());
  clickSteps(peertest::kTabletToTheVideo);
  if (HasFatalFailure()) return;
  ASSERT_TRUE(app().waitUntilSettled(2s, peerlimits::kScreen));
  const size_t before = now();
  note("the video's page, before playing");

  size_t from = app().logText().size();
  session_.clickStep(layout().playPause, false);
  if (HasFatalFailure()) return;
  ASSERT_TRUE(app().waitForLogLine({"stateChanged: playing"}, peerlimits::kState, from)) << app().logText();
  std::this_thread::sleep_for(kPlayHere);
  note("after 30 s playing here");

  // The move to the TV, from the paused page (its screen settles for the sheet's clicks). A paused
  // item moved waits there, paused: play is pressed once the TV holds it.
  pauseHere();
  if (HasFatalFailure()) return;
  from = app().logText().size();
  clickSteps({layout().playTo, layout().rendererRow});
  if (HasFatalFailure()) return;
  ASSERT_TRUE(app().waitForLogLine({"is prepared: a pause holds its start"}, peerlimits::kPlaying, from))
      << "the paused video was not held for the TV; log:\n"
      << app().logText().substr(from);
  ASSERT_TRUE(app().waitUntilSettled(1s, peerlimits::kScreen)) << "the page never settled after the move";
  session_.clickStep(layout().playPause, false);
  if (HasFatalFailure()) return;
  EXPECT_EQ(waitUntilPlaying("clip", servedPrefix()).state, "PLAYING") << app().logText();
  std::this_thread::sleep_for(kOnTheTv);
  note("playing on the TV");

  from = app().logText().size();
  session_.clickStep(layout().playTo);
  if (HasFatalFailure()) return;
  session_.clickStep(layout().thisComputerRow, false);
  if (HasFatalFailure()) return;
  ASSERT_TRUE(app().waitForLogLine({"stateChanged: playing"}, peerlimits::kPlaying, from)) << app().logText();
  std::this_thread::sleep_for(kPlayHereAgain);
  note("back here, playing");

  // Home: the page's menu column, then its way home.
  pauseHere();
  if (HasFatalFailure()) return;
  session_.clickStep(kColumn);
  if (HasFatalFailure()) return;
  session_.clickStep(kLibraryBack);
  if (HasFatalFailure()) return;
  note("at home");
  std::this_thread::sleep_for(kLeftAlone);
  const size_t after = now();
  note("10 s later");
  stopSampling();
  const size_t top = peak();
  std::printf("video memory: allocator arenas (malloc_info) at home %d, after the video %d\n", arenasAtHome,
              arenaCount(app().pid()));

  std::printf(
      "video memory: before %.1f MB, peak %.1f MB (%.2fx before; goal <= 2.5x), after %.1f MB (%.2fx before; "
      "goal <= 1.5x)\n",
      megabytes(before), megabytes(top), double(top) / double(before), megabytes(after),
      double(after) / double(before));
}

INSTANTIATE_TEST_SUITE_P(Tablet, VideoMemoryBench, ::testing::Values(&kTabletPage),
                         [](const auto& info) { return std::string(info.param->name); });

}  // namespace
