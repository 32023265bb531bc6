#include "platform/foundation/Uuid.h"
#include "tests/peers/PeerSteps.h"
#include "tests/peers/RendererProbe.h"
#include "tests/peers/RunningApp.h"
#include "tests/support/MediaFixtures.h"
#include "tests/support/PeerLimits.h"
#include "tests/support/PeerNetwork.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

// The program clicked as a user would (on an X server) with a video that it converts for the TV
// (gmediarender), as its settings ask by default: the converted file is made once in the run and
// played again when the video comes back to the TV. Judged at the TV, which answers for itself over
// UPnP, and by the program's log.

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using peertest::Region;
using peertest::RendererProbe;
using peertest::Step;
using peertest::Transport;

constexpr const char* kTvName = "Test TV";
// Long enough to play on through the moves, and over the length (10 s) from which the TV shows the
// program's logo while the video is converted.
constexpr int kVideoSeconds = 60;
// A video that comes back to the TV with its converted file ready plays there again within this:
// the TV fetches the file and builds its pipeline, nothing is converted.
constexpr auto kPlaysAgain = peerlimits::bound(15s);
constexpr auto kLogPoll = 200ms;

// Where the clicks land at one window size.
struct Layout {
  const char* name;
  peertest::WindowSize window;
  // Home → the library → its tab line → "Videos" → the video's tile.
  std::vector<Step> toTheVideo;
  Step playTo;
  Step thisComputerRow;
  Step rendererRow;
  Step playPause;
  // A point over the page's picture, where a moving pointer shows the bars of a page that went full
  // screen.
  Step picture;
  // The navigation bar's title, the video's name: it shows while the page is not full screen. (The
  // toolbar is translucent over a tablet's picture: the video playing behind it changes it.)
  Region title;
  // Parts that keep changing by themselves: the activity indicator, the control bar's row.
  std::vector<Region> changing;
};

const Layout kPhone{"phone",
                    peertest::kPhoneWindow,
                    peertest::kPhoneToTheVideo,
                    {"play-to", 338, 638, {}},
                    {"this-computer-row", 187, 507, {}},
                    {"renderer-row", 187, 564, {}},
                    {"play-pause", 187, 645, {}},
                    {"picture", 187, 200, {}},
                    {150, 10, 75, 24},
                    peertest::kPhonePageChanging};

const Layout kTablet{"tablet",
                     peertest::kTabletWindow,
                     peertest::kTabletToTheVideo,
                     {"play-to", 902, 746, {}},
                     {"this-computer-row", 863, 638, {}},
                     {"renderer-row", 863, 694, {}},
                     {"play-pause", 512, 746, {}},
                     {"picture", 512, 250, {}},
                     {470, 10, 84, 24},
                     peertest::kTabletPageChanging};

class ConvertedVideoPeerTest : public ::testing::TestWithParam<const Layout*> {
 protected:
  const Layout& layout() const { return *GetParam(); }

  void TearDown() override { session_.end(); }

  // The program beside gmediarender on an X server, with a video in the user's home that the
  // default settings convert (at the "Low" quality, the quickest), the tutorial seen before; the
  // TV found.
  void startSession() {
    session_.prepare(1);
    if (IsSkipped()) return;
    const fs::path home = session_.home();
    const fs::path video = home / "Videos" / "clip.mp4";
    fs::create_directories(video.parent_path());
    ASSERT_TRUE(testsupport::runFfmpeg({"-f", "lavfi", "-i", "testsrc=size=320x240:rate=25", "-f", "lavfi", "-i",
                                        "sine", "-t", std::to_string(kVideoSeconds), "-pix_fmt", "yuv420p", "-c:v",
                                        "libx264", "-c:a", "aac", video.string()}));
    peertest::storeDefaults(home, R"({"NoShowTutorial": true, "VideoQuality": "Low"})");

    session_.launch(layout().window, layout().changing);
    if (HasFatalFailure()) return;
    const auto tv = session_.network().startRenderer(kTvName, foundation::makeUuid());
    ASSERT_TRUE(tv.ready) << "gmediarender did not start";
    probe_ = std::make_unique<RendererProbe>(session_.network(), tv.location);
    ASSERT_TRUE(probe_->ready()) << "no AVTransport control URL in " << tv.location;
    ASSERT_TRUE(app().waitForLogLine({"device added", kTvName}, peerlimits::kFound)) << "the TV was not found";
  }

  peertest::RunningApp& app() { return session_.app(); }
  void clickSteps(const std::vector<Step>& steps) { session_.clickSteps(steps); }
  fs::path save(const std::string& name) { return session_.save(name); }

  // How many lines of the log hold every one of `parts`.
  size_t logLines(const std::vector<std::string>& parts) const {
    size_t count = 0;
    std::istringstream lines(session_.app().logText());
    for (std::string line; std::getline(lines, line);) {
      bool all = true;
      for (const auto& part : parts) all = all && line.find(part) != std::string::npos;
      count += all ? 1 : 0;
    }
    return count;
  }

  // Waits until more than `seen` lines hold `parts`; false when time ran out.
  bool waitForMoreLines(const std::vector<std::string>& parts, size_t seen, std::chrono::milliseconds limit) const {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (logLines(parts) <= seen) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(kLogPoll);
    }
    return true;
  }

  // The navigation bar's title as it shows now; absent when the screen could not be read.
  std::optional<std::string> title() { return session_.screen().region(session_.window(), layout().title); }

  // Waits until the navigation bar's title looks as `shown` (`shows`) or not; false when time ran
  // out.
  bool waitForBars(const std::string& shown, bool shows) {
    const auto deadline = std::chrono::steady_clock::now() + peerlimits::kScreen;
    for (;;) {
      const auto now = title();
      if (now && (*now == shown) == shows) return true;
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(kLogPoll);
    }
  }

  // Waits until the TV plays the program's converted video.
  Transport waitUntilTheVideoPlays(std::chrono::milliseconds limit) {
    const std::string served = peertest::servedPrefix(app());
    return probe_->waitUntil(
        [&](const Transport& now) {
          return now.state == "PLAYING" && now.uri.rfind(served, 0) == 0 && now.uri.ends_with(".mp4") &&
                 now.metadata.find("clip") != std::string::npos;
        },
        limit);
  }

  peertest::ClickedSession session_{"converted-video"};
  std::unique_ptr<RendererProbe> probe_;
};

// The video converted and played on the TV, moved to this computer, paused there and moved back to
// the TV: it waits there, paused, and play plays it on the TV at once, from the file converted the
// first time; the log holds one conversion, and the TV was shown the converting logo once.
TEST_P(ConvertedVideoPeerTest, AVideoMovedBackToTheTvIsNotConvertedAgain) {
  startSession();
  if (HasFatalFailure() || IsSkipped()) return;
  clickSteps(layout().toTheVideo);
  if (HasFatalFailure()) return;
  clickSteps({layout().playTo, layout().rendererRow});
  if (HasFatalFailure()) return;
  const auto first = waitUntilTheVideoPlays(peerlimits::kConverted);
  ASSERT_EQ(first.state, "PLAYING") << "log:\n" << app().logText();
  ASSERT_TRUE(app().waitForLogLine({"stateChanged: playing"}, peerlimits::kState)) << "the page never learnt it plays";
  save("converted-on-the-tv");
  // The logo the TV shows while the video is converted: an image served by the program.
  const std::vector<std::string> logoSent{"setAVTransportURI '", ".jpg'"};
  ASSERT_EQ(logLines(logoSent), 1u) << "log:\n" << app().logText();

  const auto bars = title();
  ASSERT_TRUE(bars) << "the screen could not be read";

  // The video plays here: its picture keeps changing, so the clicks wait for the page's word.
  const size_t playing = logLines({"stateChanged: playing"});
  session_.clickStep(layout().playTo);
  if (HasFatalFailure()) return;
  session_.clickStep(layout().thisComputerRow, false);
  if (HasFatalFailure()) return;
  EXPECT_EQ(probe_->waitFor("STOPPED", peerlimits::kState).state, "STOPPED") << kTvName << " plays on";
  ASSERT_TRUE(waitForMoreLines({"stateChanged: playing"}, playing, peerlimits::kPlaying))
      << "nothing plays here; log:\n"
      << app().logText();
  // A video playing here takes the whole page a few seconds in; the pointer moved over it brings
  // the bars back (a click would first move it there, then hide them again).
  ASSERT_TRUE(waitForBars(*bars, false)) << "the page never went full screen";
  save("playing-here");
  // Paused here, so that the play-to sheet's screen settles. The pointer moves from the picture to
  // the play button, which brings the bars back, and clicks at once: they hide again 3 s after the
  // pointer rests, and a click on hidden bars only brings them back, as a tap does. (A click step
  // waits for the pointer's drawing to settle, which a playing video never lets happen.) On a busy
  // machine the bars may still have hidden before the click came: the pointer moves again.
  const auto& picture = layout().picture;
  const auto& button = layout().playPause;
  const size_t paused = logLines({"stateChanged: paused"});
  bool pausedHere = false;
  for (int attempt = 0; attempt < 3 && !pausedHere; ++attempt) {
    for (int step = 0; step <= 8; ++step) {
      const int x = picture.x + (button.x - picture.x) * step / 8;
      const int y = picture.y + (button.y - picture.y) * step / 8;
      ASSERT_TRUE(session_.screen().xdotool(
          {"mousemove", "--window", session_.window(), std::to_string(x), std::to_string(y)}, peerlimits::kAnswer))
          << "xdotool could not move the pointer";
    }
    ASSERT_TRUE(waitForBars(*bars, true)) << "the bars did not come back";
    ASSERT_TRUE(session_.screen().xdotool({"click", "--window", session_.window(), "1"}, peerlimits::kAnswer))
        << "xdotool could not click";
    pausedHere = waitForMoreLines({"stateChanged: paused"}, paused, peerlimits::kState);
  }
  ASSERT_TRUE(pausedHere) << "log:\n" << app().logText();

  // Paused here, the video waits paused when it moves to the TV, its converted file ready; play
  // then plays it there.
  const size_t moving = app().logText().size();
  clickSteps({layout().playTo, layout().rendererRow});
  if (HasFatalFailure()) return;
  ASSERT_TRUE(app().waitForLogLine({"is prepared: a pause holds its start"}, peerlimits::kState, moving))
      << "the paused video did not wait on the TV; log:\n"
      << app().logText().substr(moving);
  save("waits-on-the-tv");
  const auto played = std::chrono::steady_clock::now();
  session_.clickStep(layout().playPause, false);
  if (HasFatalFailure()) return;
  const auto again = waitUntilTheVideoPlays(kPlaysAgain);
  const double took = peertest::secondsSince(played);
  save("on-the-tv-again");
  EXPECT_EQ(again.state, "PLAYING") << kTvName << " does not play the video " << took << " s after play; log:\n"
                                    << app().logText();
  EXPECT_EQ(again.uri.ends_with(".mp4"), true) << again.uri;
  EXPECT_EQ(logLines({"converting videos/clip.mp4"}), 1u) << "log:\n" << app().logText();
  EXPECT_EQ(logLines(logoSent), 1u) << "the TV was shown the converting logo again; log:\n" << app().logText();
}

INSTANTIATE_TEST_SUITE_P(Sizes, ConvertedVideoPeerTest, ::testing::Values(&kPhone, &kTablet),
                         [](const auto& info) { return std::string(info.param->name); });

}  // namespace
