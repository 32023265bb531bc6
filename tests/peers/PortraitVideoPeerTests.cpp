#include "tests/peers/PeerSteps.h"
#include "tests/peers/RendererPageTest.h"
#include "tests/peers/RunningApp.h"
#include "tests/support/PeerLimits.h"

#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

// A video as a phone records it upright (1080x1920 pixels, rows no multiple of the picture
// converter's vectors) in the user's Videos, clicked as a user would on the real program: its tile
// shows its picture, and its page plays it on this computer for seconds while the program keeps
// running and then quits cleanly.

namespace {

using namespace std::chrono_literals;
using peertest::Region;
using peertest::Step;

// Longer than the steps to its page and the watch: it must not end while watched.
constexpr int kVideoSeconds = 30;
constexpr auto kPlayedHere = 8s;
constexpr auto kLook = 500ms;
// testsrc's bars and gradient; a tile still waiting for its picture is one or two colours.
constexpr size_t kPictureColours = 6;

// Where the first tile of the Videos grid lies, a band across the playing picture's bars, and the
// picture's seconds counter, by window size.
struct Places {
  Region tile;
  Region bars;
  Region counter;
};

const Places& placesFor(const peertest::PageLayout& layout) {
  static const Places phone{{31, 191, 60, 60}, {50, 200, 280, 10}, {290, 298, 45, 70}};
  static const Places tablet{{22, 182, 60, 60}, {300, 200, 420, 10}, {630, 345, 48, 78}};
  return layout.window.width == peertest::kPhoneWindow.width ? phone : tablet;
}

size_t coloursIn(const std::string& rgb) {
  std::set<std::tuple<char, char, char>> seen;
  for (size_t i = 0; i + 2 < rgb.size(); i += 3) seen.emplace(rgb[i], rgb[i + 1], rgb[i + 2]);
  return seen.size();
}

class PortraitVideoPeerTest : public peertest::RendererPageTest {
 protected:
  bool alive() { return app().residentBytes().has_value(); }

  // Polls `part` of the window until it shows at least kPictureColours colours.
  bool waitForPicture(const Region& part, std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until && alive()) {
      const auto pixels = session_.screen().region(session_.window(), part);
      if (pixels && coloursIn(*pixels) >= kPictureColours) return true;
      std::this_thread::sleep_for(kLook);
    }
    return false;
  }
};

TEST_P(PortraitVideoPeerTest, APhonesUprightVideoShowsItsTileAndPlaysHere) {
  peertest::PageMedia media;
  media.videoSize = "1080x1920";
  media.videoSeconds = kVideoSeconds;
  startSession(media);
  if (HasFatalFailure() || IsSkipped()) return;
  const Places& places = placesFor(layout());

  clickSteps(layout().toTheMusic);
  if (HasFatalFailure()) return;
  const std::vector<Step> toTheGrid(layout().toTheVideo.begin(), layout().toTheVideo.end() - 1);
  clickSteps(toTheGrid);
  if (HasFatalFailure()) return;
  const bool tileShown = waitForPicture(places.tile, peerlimits::kScreen);
  save("tile");
  ASSERT_TRUE(alive()) << "the program ended while the tile was made; log:\n" << app().logText();
  EXPECT_TRUE(tileShown) << "the tile never showed the video's picture";

  clickSteps({layout().toTheVideo.back()});
  if (HasFatalFailure()) return;
  const size_t started = app().logText().size();
  ASSERT_TRUE(playThePageHere());
  EXPECT_TRUE(waitForPicture(places.bars, peerlimits::kScreen)) << "the page never showed the picture";
  const auto first = session_.screen().region(session_.window(), places.counter);
  save("playing-here");

  // testsrc's counter changes every second: the picture moves while the video plays.
  const auto watchUntil = std::chrono::steady_clock::now() + kPlayedHere;
  bool moved = false;
  while (std::chrono::steady_clock::now() < watchUntil && alive()) {
    std::this_thread::sleep_for(kLook);
    const auto now = session_.screen().region(session_.window(), places.counter);
    moved = moved || (first && now && *now != *first);
  }
  save("played-here");
  ASSERT_TRUE(alive()) << "the program ended while the video played; log:\n" << app().logText();
  EXPECT_TRUE(moved) << "the picture's counter stood still while the video played";
  const std::string log = app().logText().substr(started);
  EXPECT_EQ(log.find("stateChanged: failed"), std::string::npos) << log;
  EXPECT_EQ(log.find("stateChanged: stopped"), std::string::npos) << log;
}

INSTANTIATE_TEST_SUITE_P(Sizes, PortraitVideoPeerTest, ::testing::Values(&peertest::kPhonePage, &peertest::kTabletPage),
                         [](const auto& info) { return std::string(info.param->name); });

}  // namespace
