#include "tests/peers/PeerSteps.h"
#include "tests/peers/RendererPageTest.h"
#include "tests/peers/RendererProbe.h"
#include "tests/peers/RunningApp.h"
#include "tests/support/PeerLimits.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <thread>
#include <vector>

// The program clicked as a user would (on an X server) with a TV (gmediarender): a song paused on
// the TV and moved to this computer with the play-to sheet keeps its place. The TV stops, the song
// waits here, paused where it stood (nothing plays, the toolbar shows play, the control bar its
// place), and play then plays it here from there. Judged at the TV, which answers for itself over
// UPnP, and by the program's log; the screenshots show the page.

namespace {

using namespace std::chrono_literals;
using peertest::kTvName;

// Where the song is paused on the TV.
constexpr double kPausedAt = 27;
// How long nothing may start here after the move, the song waiting for play.
constexpr auto kWaitsPaused = 4s;
const std::vector<std::string> kHeldAgain{"starts again: the pause still holds it"};
const std::vector<std::string> kHoldLogged{"is prepared: a pause holds its start"};
// This computer's player, starting the song at a place, and the page learning it plays.
const std::vector<std::string> kStartsHere{"playback starts at "};
const std::vector<std::string> kPlaying{"stateChanged: playing"};

class PausedMovePeerTest : public peertest::RendererPageTest {
 protected:
  // The place in the first of `lines` (log lines that end in a time in seconds, possibly followed
  // by " s)").
  static std::optional<double> placeIn(const std::vector<std::string>& lines, const std::string& after) {
    if (lines.empty()) return std::nullopt;
    const auto at = lines.front().find(after);
    if (at == std::string::npos) return std::nullopt;
    try {
      return std::stod(lines.front().substr(at + after.size()));
    } catch (...) {
      return std::nullopt;
    }
  }
};

TEST_P(PausedMovePeerTest, ASongPausedOnTheTvAndMovedHereWaitsThereAndPlaysFromItsPlace) {
  startSession();
  if (HasFatalFailure() || IsSkipped()) return;
  playAlphaOnTheTv(kPausedAt);
  if (HasFailure()) return;

  const size_t pausing = app().logText().size();
  session_.clickStep(layout().playPause, false);
  if (HasFatalFailure()) return;
  ASSERT_EQ(tv().waitFor("PAUSED_PLAYBACK", peerlimits::kState).state, "PAUSED_PLAYBACK") << kTvName << " plays on";
  ASSERT_TRUE(app().waitForLogLine({"stateChanged: paused"}, peerlimits::kState, pausing))
      << "the page never learnt it is paused";
  const auto place = tv().position();
  ASSERT_TRUE(place && *place >= kPausedAt) << kTvName << " tells no place";
  save("paused-on-the-tv");

  const size_t moved = app().logText().size();
  clickSteps({layout().playTo, layout().thisComputerRow});
  if (HasFatalFailure()) return;
  EXPECT_EQ(tv().waitFor("STOPPED", peerlimits::kState).state, "STOPPED") << kTvName << " was not stopped";
  ASSERT_TRUE(app().waitForLogLine(kHoldLogged, peerlimits::kState, moved)) << "the song was not held here; log:\n"
                                                                            << app().logText().substr(moved);
  const auto held = linesSince(moved, kHeldAgain);
  ASSERT_EQ(held.size(), 1u) << "the move did not keep the pause; log:\n" << app().logText().substr(moved);
  const auto heldAt = placeIn(held, "(from ");
  ASSERT_TRUE(heldAt) << held.front();
  EXPECT_NEAR(*heldAt, *place, kNear) << "held away from where the song stood";
  // The song waits for play: nothing starts here meanwhile.
  std::this_thread::sleep_for(kWaitsPaused);
  save("moved-here-paused");
  EXPECT_TRUE(linesSince(moved, kStartsHere).empty()) << app().logText().substr(moved);
  EXPECT_TRUE(linesSince(moved, kPlaying).empty()) << app().logText().substr(moved);
  EXPECT_EQ(tv().transport().state, "STOPPED") << "the TV was sent the song again";
  if (HasFailure()) return;

  const size_t played = app().logText().size();
  session_.clickStep(layout().playPause, false);
  if (HasFatalFailure()) return;
  ASSERT_TRUE(app().waitForLogLine(kStartsHere, peerlimits::kPlaying, played))
      << "the song did not start here at a place; log:\n"
      << app().logText().substr(played);
  const auto startedAt = placeIn(linesSince(played, kStartsHere), kStartsHere.front());
  ASSERT_TRUE(startedAt);
  EXPECT_NEAR(*startedAt, *place, kNear) << "not from where the song was paused";
  EXPECT_TRUE(app().waitForLogLine(kPlaying, peerlimits::kState, played)) << "the page never learnt it plays";
  save("playing-here");
  EXPECT_EQ(tv().transport().state, "STOPPED") << "the TV plays it too";
}

INSTANTIATE_TEST_SUITE_P(Sizes, PausedMovePeerTest, ::testing::Values(&peertest::kPhonePage, &peertest::kTabletPage),
                         [](const auto& info) { return std::string(info.param->name); });

}  // namespace
