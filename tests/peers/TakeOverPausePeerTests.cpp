#include "tests/peers/PeerSteps.h"
#include "tests/peers/RendererPageTest.h"
#include "tests/peers/RendererProbe.h"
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

// The program clicked as a user would (on an X server) while the TV (gmediarender) plays what
// another control point gave it: play on a song's page takes the TV over (it stops the TV and sends
// the song 2 s later), and the user pauses within those 2 s. The song does not play on the TV and
// the TV is sent nothing; play then plays it. Judged at the TV, which answers for itself over UPnP,
// and by the program's log.

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using peertest::kTvName;
using peertest::Transport;

// The other controller's file: it plays far beyond the steps of the test.
constexpr int kOtherSeconds = 120;
// The pause comes this long after the click on play (two clicks, not one double-click).
constexpr auto kSecondClick = 600ms;
// After the take-over's wait, the TV would have been sent the song and played it within this.
constexpr auto kHeld = 15s;
constexpr auto kPoll = 250ms;
// What the program logs when it takes the TV over, sends the TV a file, sends it a pause, or holds
// a start for a pause.
const std::vector<std::string> kTakenOver{"is taken over: Beta starts in"};
constexpr const char* kSent = "setAVTransportURI '";
constexpr const char* kPauseSent = "postAction Pause ";
constexpr const char* kPauseHeld = "paused while Beta is on its way to ";

class TakeOverPausePeerTest : public peertest::RendererPageTest {
 protected:
  // Whether the TV plays a file of the program now.
  static bool playsOurs(const Transport& now, const std::string& served) {
    return now.state == "PLAYING" && now.uri.rfind(served, 0) == 0;
  }

  // The log since `from` once it says that a pause was sent or held (bounded).
  std::string waitForThePause(size_t from) {
    const auto end = std::chrono::steady_clock::now() + peerlimits::kState;
    std::string since;
    do {
      const auto log = app().logText();
      since = from < log.size() ? log.substr(from) : std::string();
      if (since.find(kPauseSent) != std::string::npos || since.find(kPauseHeld) != std::string::npos) break;
      std::this_thread::sleep_for(kPoll);
    } while (std::chrono::steady_clock::now() < end);
    return since;
  }
};

// Alpha played on the TV until another controller's file took it; the page let the TV go. Beta's
// page, play, then pause within the take-over's 2 s: nothing of the program's plays on the TV for
// 15 s, and play then plays Beta there.
TEST_P(TakeOverPausePeerTest, APauseInTheTakeOverOfABusyTvHoldsTheSong) {
  startSession({.songSeconds = 300});
  if (HasFatalFailure() || IsSkipped()) return;
  const fs::path other = session_.network().workDir() / "other.mp3";
  ASSERT_TRUE(testsupport::runFfmpeg(
      {"-f", "lavfi", "-i", "sine=frequency=880:duration=" + std::to_string(kOtherSeconds), other.string()}));
  playAlphaOnTheTv(3);
  if (HasFailure()) return;
  const std::string served = servedPrefix();
  ASSERT_TRUE(tv().controlFromPeer(0, "SetAVTransportURI",
                                   {{"CurrentURI", "file://" + other.string()}, {"CurrentURIMetaData", ""}}));
  ASSERT_TRUE(tv().controlFromPeer(0, "Play", {{"Speed", "1"}}));
  ASSERT_TRUE(app().waitForLogLine({"plays what another controller gave it"}, peerlimits::kState)) << "log:\n"
                                                                                                   << app().logText();
  save("taken-elsewhere");
  clickSteps(layout().backToTheList);
  if (HasFatalFailure()) return;
  clickSteps({layout().betaRow});
  if (HasFatalFailure()) return;

  // Play: the page takes the TV over. Pause in the wait that follows.
  const size_t before = app().logText().size();
  const auto played = std::chrono::steady_clock::now();
  session_.clickStep(layout().playPause, false);
  if (HasFatalFailure()) return;
  ASSERT_TRUE(app().waitForLogLine(kTakenOver, peerlimits::kState, before)) << "log:\n"
                                                                            << app().logText().substr(before);
  std::this_thread::sleep_until(played + kSecondClick);
  ASSERT_TRUE(session_.screen().xdotool({"click", "--window", session_.window(), "1"}, peerlimits::kAnswer))
      << "xdotool could not click";
  {
    const std::string since = waitForThePause(before);
    save("paused-in-the-take-over");
    // A machine too busy to take the click within the 2 s sent the song before the pause came.
    const auto sent = since.find(kSent);
    const auto paused = std::min(since.find(kPauseSent), since.find(kPauseHeld));
    if (paused != std::string::npos && sent < paused) {
      GTEST_SKIP() << "the pause came after the take-over's wait; log:\n" << since;
    }
  }

  const auto end = std::chrono::steady_clock::now() + kHeld;
  bool playedThere = false;
  while (!playedThere && std::chrono::steady_clock::now() < end) {
    playedThere = playsOurs(tv().transport(), served);
    if (!playedThere) std::this_thread::sleep_for(kPoll);
  }
  save("held");
  const std::string since = app().logText().substr(before);
  EXPECT_FALSE(playedThere) << kTvName << " plays the song the user paused; log:\n" << since;
  EXPECT_EQ(peertest::countIn(since, kPauseHeld), 1u) << "the pause was not taken as one on the way";
  EXPECT_EQ(peertest::countIn(since, "is prepared: a pause holds its start"), 1u) << "the hold was not logged";
  EXPECT_EQ(peertest::countIn(since, kSent), 0u) << "the song was sent";
  EXPECT_EQ(peertest::countIn(since, kPauseSent), 0u) << "a Pause went to a TV that held nothing of the program's";
  if (HasFailure()) return;

  session_.clickStep(layout().playPause, false);
  if (HasFatalFailure()) return;
  const auto now = waitUntilPlaying("Beta", served);
  save("playing");
  EXPECT_EQ(now.state, "PLAYING") << kTvName << " does not play the song after play; log:\n"
                                  << app().logText().substr(before);
}

INSTANTIATE_TEST_SUITE_P(Sizes, TakeOverPausePeerTest, ::testing::Values(&peertest::kPhonePage),
                         [](const auto& info) { return std::string(info.param->name); });

}  // namespace
