#include "tests/peers/PeerSteps.h"
#include "tests/peers/RunningApp.h"
#include "tests/support/MediaFixtures.h"
#include "tests/support/PeerLimits.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

// On a tablet, a video plays here; "Menu" brings the library's column over the page and the user
// drops its tab list down. When the video ends and the next one starts, the page goes full screen
// and the column slides away: its tab list goes with it, and nothing of it (the list's wide shadow
// reached over the page's top-left corner for minutes) stays drawn over the page. The videos are
// black, so that the full-screen page is black wherever nothing lies over it. Judged by the
// window's pixels in that corner.

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr int kVideoSeconds = 12;
// The page's top-left corner, where the shadow of a list left open in the hidden column showed.
constexpr peertest::Region kCorner{0, 0, 100, 260};
// Brighter than this (any channel) is something drawn over the black page.
constexpr int kDark = 16;

// The brightest channel of any pixel in `rgb`.
int brightest(const std::string& rgb) {
  int most = 0;
  for (const char c : rgb) most = std::max(most, static_cast<int>(static_cast<unsigned char>(c)));
  return most;
}

class TabletColumnPeerTest : public ::testing::Test {
 protected:
  void TearDown() override { session_.end(); }

  peertest::ClickedSession session_{"tablet-column"};
};

TEST_F(TabletColumnPeerTest, TheColumnsTabListGoesWithTheColumnWhenTheNextVideoStarts) {
  session_.prepare(1);
  if (IsSkipped()) return;
  const fs::path videos = session_.home() / "Videos";
  fs::create_directories(videos);
  for (const std::string name : {"clip0.mp4", "clip1.mp4"}) {
    ASSERT_TRUE(testsupport::runFfmpeg({"-f", "lavfi", "-i", "color=c=black:s=640x360:r=25", "-f", "lavfi", "-i",
                                        "sine", "-t", std::to_string(kVideoSeconds), "-pix_fmt", "yuv420p", "-c:v",
                                        "libx264", "-c:a", "aac", (videos / name).string()}))
        << name;
  }
  peertest::storeDefaults(session_.home(), R"({"NoShowTutorial": true, "Transcoding": "Off"})");
  session_.launch(peertest::kTabletWindow, peertest::kTabletPageChanging);
  if (HasFatalFailure()) return;
  ASSERT_TRUE(session_.app().waitUntilSettled(400ms, peerlimits::kScreen)) << "home never settled";
  session_.clickSteps(peertest::kTabletToTheVideo);
  if (HasFatalFailure()) return;
  session_.clickStep({"play", 513, 746, {"stateChanged: playing"}}, false);
  if (HasFatalFailure()) return;

  // The hand moves over the playing video (its bars show), clicks "Menu" and, in the column that
  // slides in, the tab line: one xdotool run, so that the bars are still there for the clicks.
  const std::string window = session_.window();
  ASSERT_TRUE(session_.screen().xdotool(
      {"mousemove", "--window",  window,     "420",  "320",       "sleep",    "0.1",   "mousemove", "--window", window,
       "440",       "340",       "sleep",    "0.1",  "mousemove", "--window", window,  "460",       "360",      "sleep",
       "0.5",       "mousemove", "--window", window, "28",        "21",       "click", "1",         "sleep",    "1.2",
       "mousemove", "--window",  window,     "76",   "64",        "click",    "1"},
      peerlimits::kScreen))
      << "xdotool could not click";
  session_.save("menu-and-tab-list");
  session_.parkPointer();

  ASSERT_TRUE(session_.app().waitForLogLine({"playback url", "clip1.mp4"}, peerlimits::kScreen))
      << "the next video never started; log:\n"
      << session_.app().logText();
  // The page goes full screen and the column slides away; then the corner is the black page's.
  int seen = 255;
  const auto deadline = std::chrono::steady_clock::now() + peerlimits::kScreen;
  while (std::chrono::steady_clock::now() < deadline) {
    const auto corner = session_.screen().region(window, kCorner);
    ASSERT_TRUE(corner) << "the window's pixels could not be read";
    seen = brightest(*corner);
    if (seen <= kDark) break;
    std::this_thread::sleep_for(200ms);
  }
  const auto shot = session_.save("next-video");
  EXPECT_LE(seen, kDark) << "something stays drawn over the page's top-left corner; see " << shot;
}

}  // namespace
