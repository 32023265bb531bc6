#include "platform/foundation/Uuid.h"
#include "tests/peers/PeerSteps.h"
#include "tests/peers/RendererPageTest.h"
#include "tests/peers/RendererProbe.h"
#include "tests/peers/RunningApp.h"
#include "tests/support/MediaFixtures.h"
#include "tests/support/PeerLimits.h"
#include "tests/support/PeerNetwork.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

// The program clicked as a user would (on an X server) while the TV (gmediarender) plays something
// other than what the screen last asked of it: another item of an earlier page, what another control
// point on the TV's network gave it, a volume set elsewhere. Each step is judged where the user would
// see it: at the TV, which answers for itself over UPnP, and by what the program says it shows.

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using peertest::kTvName;
using peertest::RendererProbe;
using peertest::Step;
using peertest::Transport;

// How far the first item has played on the TV before the user goes on: far more than a seek may land
// early, and more than a busy machine needs for the next steps.
constexpr double kPlayedBefore = 25;
// The other controller's file: it plays to its end while the test watches, and it lasts well beyond
// the polls in which the program learns of it.
constexpr int kOtherSeconds = 15;
// After the other controller's file ended: polls of the program that would have sent the next song.
constexpr auto kQuietAfterTheEnd = 5s;
// What the other controller sets the TV's volume to.
constexpr int kVolumeElsewhere = 30;

class RendererWordPeerTest : public peertest::RendererPageTest {
 protected:
  // After Alpha played past `kPlayedBefore` on the TV, the next item is opened by `openNext` and
  // sent to the TV: it starts from its beginning, not where Alpha was.
  void theNextItemStartsFromItsBeginning(const std::function<void()>& openNext, const std::string& title) {
    startSession();
    if (HasFatalFailure() || IsSkipped()) return;
    const auto alphaAt = playAlphaOnTheTv(kPlayedBefore);
    if (HasFailure()) return;
    clickSteps(layout().backToTheList);
    if (HasFatalFailure()) return;
    openNext();
    if (HasFatalFailure()) return;
    const auto sent = std::chrono::steady_clock::now();
    clickSteps({layout().playTo, layout().rendererRow});
    if (HasFatalFailure()) return;
    const auto next = waitUntilPlaying(title, servedPrefix());
    ASSERT_EQ(next.state, "PLAYING") << "log:\n" << app().logText();
    ASSERT_EQ(next.metadata.find("Alpha"), std::string::npos) << "still Alpha";
    // A few seconds in, by then a seek to Alpha's position would have landed.
    const auto there = waitForPosition([](double seconds) { return seconds >= 6; }, peerlimits::kState);
    const double elapsed = peertest::secondsSince(sent);
    save("next-playing");
    ASSERT_TRUE(there) << kTvName << " tells no position";
    EXPECT_LE(*there, elapsed + kNear) << "started at Alpha's " << alphaAt.value_or(-1) << " s, not at 0:00, "
                                       << elapsed << " s after it was sent; log:\n"
                                       << app().logText();
  }
};

// Song A played on the TV past 25 s; back in the list, song B is sent to the TV: B plays from 0:00.
TEST_P(RendererWordPeerTest, ANewSongStartsFromItsBeginningWhereAnotherPlayed) {
  theNextItemStartsFromItsBeginning([&] { clickSteps({layout().betaRow}); }, "Beta");
}

// The same with a video sent while the song still plays on the TV.
TEST_P(RendererWordPeerTest, ANewVideoStartsFromItsBeginningWhereASongPlayed) {
  theNextItemStartsFromItsBeginning([&] { clickSteps(layout().toTheVideo); }, "clip");
}

// A song moved from the TV to this computer goes on where the TV was.
TEST_P(RendererWordPeerTest, AMoveToThisComputerGoesOnWhereTheTvWas) {
  startSession();
  if (HasFatalFailure() || IsSkipped()) return;
  playAlphaOnTheTv(kPlayedBefore);
  if (HasFailure()) return;
  clickSteps({layout().playTo});
  if (HasFatalFailure()) return;
  const auto before = tv().position();
  ASSERT_TRUE(before) << kTvName << " tells no position";
  const auto moved = std::chrono::steady_clock::now();
  clickSteps({layout().thisComputerRow});
  if (HasFatalFailure()) return;
  EXPECT_EQ(tv().waitFor("STOPPED", peerlimits::kState).state, "STOPPED") << kTvName << " plays on";
  ASSERT_TRUE(app().waitForLogLine({"playback starts at"}, peerlimits::kState)) << "log:\n" << app().logText();
  const double elapsed = peertest::secondsSince(moved);
  save("playing-here");
  const std::regex startsAt("playback starts at ([0-9.]+)");
  std::smatch match;
  const auto log = app().logText();
  ASSERT_TRUE(std::regex_search(log, match, startsAt));
  const double start = std::stod(match[1].str());
  EXPECT_GE(start, *before - kNear) << kTvName << " was at " << *before << " s";
  EXPECT_LE(start, *before + elapsed + kNear) << "beyond where the song could be";
}

// Another control point gives the TV its own file and plays it: the program lets the TV go. It sends
// the TV nothing more (not Alpha's next song when that file ends) and its screen says so.
TEST_P(RendererWordPeerTest, AnotherControllersFileLeavesTheTvToIt) {
  startSession();
  if (HasFatalFailure() || IsSkipped()) return;
  const fs::path other = session_.network().workDir() / "other.mp3";
  ASSERT_TRUE(testsupport::runFfmpeg(
      {"-f", "lavfi", "-i", "sine=frequency=880:duration=" + std::to_string(kOtherSeconds), other.string()}));
  playAlphaOnTheTv(5);
  if (HasFailure()) return;
  const std::string served = servedPrefix();

  const size_t before = app().logText().size();
  const std::string uri = "file://" + other.string();
  ASSERT_TRUE(tv().controlFromPeer(0, "SetAVTransportURI", {{"CurrentURI", uri}, {"CurrentURIMetaData", ""}}));
  ASSERT_TRUE(tv().controlFromPeer(0, "Play", {{"Speed", "1"}}));
  // The screen says so (the status line reads it).
  EXPECT_TRUE(app().waitForLogLine({"plays what another controller gave it"}, peerlimits::kState));
  save("taken-elsewhere");

  // The other file plays to its end, and the program lets it.
  const auto end = tv().waitUntil([](const Transport& now) { return now.state == "STOPPED"; }, peerlimits::kState);
  EXPECT_EQ(end.state, "STOPPED");
  std::this_thread::sleep_for(kQuietAfterTheEnd);
  const auto after = tv().transport();
  EXPECT_NE(after.state, "PLAYING") << "the next song was sent: " << after.uri;
  EXPECT_NE(after.uri.rfind(served, 0), 0u) << "the program took the TV back: " << after.uri;
  const std::string since = app().logText().substr(before);
  for (const char* command : peertest::kTvCommands) {
    EXPECT_EQ(since.find(command), std::string::npos) << "sent after the other controller:" << command << "\n" << since;
  }
  save("left-alone");
}

// Another control point sets the TV's volume: the volume pop-up shows that volume.
TEST_P(RendererWordPeerTest, TheVolumePopUpShowsAVolumeSetElsewhere) {
  startSession();
  if (HasFatalFailure() || IsSkipped()) return;
  playAlphaOnTheTv(2);
  if (HasFailure()) return;
  ASSERT_TRUE(tv().controlFromPeer(0, "SetVolume",
                                   {{"Channel", "Master"}, {"DesiredVolume", std::to_string(kVolumeElsewhere)}}, true));
  ASSERT_EQ(tv().volume(), kVolumeElsewhere);
  session_.clickStep(layout().volume);
  if (HasFatalFailure()) return;
  EXPECT_TRUE(app().waitForLogLine({"the volume pop-up shows " + std::to_string(kVolumeElsewhere) + " for", kTvName},
                                   peerlimits::kState))
      << "log:\n"
      << app().logText();
  save("volume-shown");
}

// The settings opened over a song that plays on the TV and closed: the play button still pauses the
// TV (it does not start the song again from 0:00).
TEST_P(RendererWordPeerTest, ThePlayButtonAfterTheSettingsMatchesTheTv) {
  startSession();
  if (HasFatalFailure() || IsSkipped()) return;
  const auto played = playAlphaOnTheTv(8);
  if (HasFailure()) return;
  clickSteps({layout().settings, layout().settingsDone});
  if (HasFatalFailure()) return;
  EXPECT_EQ(tv().transport().state, "PLAYING") << "the settings stopped the TV";
  session_.clickStep(layout().playPause, false);
  if (HasFatalFailure()) return;
  const auto paused = tv().waitFor("PAUSED_PLAYBACK", peerlimits::kState);
  save("paused-after-settings");
  EXPECT_EQ(paused.state, "PAUSED_PLAYBACK") << "log:\n" << app().logText();
  const auto at = tv().position();
  ASSERT_TRUE(at);
  EXPECT_GE(*at, played.value_or(0) - kNear) << "the song started again";
}

INSTANTIATE_TEST_SUITE_P(Sizes, RendererWordPeerTest, ::testing::Values(&peertest::kPhonePage, &peertest::kTabletPage),
                         [](const auto& info) { return std::string(info.param->name); });

}  // namespace
