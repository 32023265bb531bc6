#include "tests/peers/PeerSteps.h"
#include "tests/peers/RendererPageTest.h"
#include "tests/peers/RendererProbe.h"
#include "tests/peers/RunningApp.h"
#include "tests/support/MediaFixtures.h"
#include "tests/support/PeerLimits.h"
#include "tests/support/PeerNetwork.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

// The program clicked as a user would (on an X server) while its TV (gmediarender) is stopped from
// outside, switched off and on again, or freezes: the page follows what the TV does, never takes
// it for the item's end, sends it nothing on its own, and the play button goes on where the item
// stood. Each step is judged at the TV, which answers for itself over UPnP, and by what the
// program says it shows.

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using peertest::kTvName;
using peertest::Transport;

// How far the item has played on the TV before it stops: far more than a seek may land early.
constexpr double kPlayedBefore = 25;
// How long the TV is watched after a stop from outside: the next item would have gone out in it.
constexpr auto kStaysStopped = 20s;
// The polls after the program let the TV go in which it would have sent the next item.
constexpr auto kQuiet = 6s;
// A 40-s song whose TV is away for 33 s at 0:11: the time away would carry it past its end.
constexpr int kShortSong = 40;
constexpr double kAwayAt = 11;
constexpr auto kAway = 33s;
// Each video of the list that plays to its end.
constexpr int kShortVideo = 12;
// How long a frozen TV stays frozen: longer than the program's 10 s of silence.
constexpr auto kFrozen = 20s;

class RendererStopPeerTest : public peertest::RendererPageTest {
 protected:
  // Play on the page: the TV plays `title` again from about `stood`.
  void playGoesOnNear(const std::string& title, double stood, bool throughResumePrompt) {
    const auto pressed = std::chrono::steady_clock::now();
    session_.clickStep(layout().playPause, false);
    if (HasFatalFailure()) return;
    if (throughResumePrompt) {
      ASSERT_TRUE(app().waitForLogLine({"the resume prompt asks where"}, peerlimits::kScreen))
          << "no resume prompt; log:\n"
          << app().logText();
      save("resume-prompt");
      session_.clickStep(layout().resume, false);
      if (HasFatalFailure()) return;
    }
    const auto again = waitUntilPlaying(title, servedPrefix());
    ASSERT_EQ(again.state, "PLAYING") << "log:\n" << app().logText();
    const auto at = waitForPosition([&](double seconds) { return seconds >= stood - kNear; }, peerlimits::kState);
    const double elapsed = peertest::secondsSince(pressed);
    save("playing-again");
    ASSERT_TRUE(at) << kTvName << " tells no position";
    EXPECT_GE(*at, stood - kNear) << "started again from 0:00, not where it stood at " << stood << "; log:\n"
                                  << app().logText();
    EXPECT_LE(*at, stood + elapsed + kNear) << "beyond where it stood";
  }

  // No command of the program reached the TV since `offset` of the log, and the TV played nothing
  // of the program's over `span`.
  void theTvIsLeftAlone(size_t offset, std::chrono::milliseconds span, const std::string& served) {
    const auto states = tv().statesDuring(span);
    EXPECT_EQ(std::count(states.begin(), states.end(), "PLAYING"), 0) << "the TV played again";
    const auto now = tv().transport();
    if (now.state == "PLAYING") {
      EXPECT_NE(now.uri.rfind(served, 0), 0u) << "the next item was sent: " << now.uri;
    }
    const auto sent = commandsSince(offset);
    EXPECT_TRUE(sent.empty()) << "sent to the TV: " << (sent.empty() ? "" : sent.front());
  }

  // The TV chosen on Alpha's page, which pauses it there; back in the list, the video's page plays
  // the video on the TV in list play (by its play button), `playedTo` seconds in.
  std::optional<double> playTheVideoInListPlay(double playedTo) {
    playAlphaOnTheTv(2);
    if (HasFailure()) return std::nullopt;
    session_.clickStep(layout().playPause, false);
    if (HasFatalFailure()) return std::nullopt;
    EXPECT_EQ(tv().waitFor("PAUSED_PLAYBACK", peerlimits::kState).state, "PAUSED_PLAYBACK");
    clickSteps(layout().backToTheList);
    if (HasFatalFailure()) return std::nullopt;
    clickSteps(layout().toTheVideo);
    if (HasFatalFailure()) return std::nullopt;
    session_.clickStep(layout().playPause, false);
    if (HasFatalFailure()) return std::nullopt;
    EXPECT_EQ(waitUntilPlaying("clip", servedPrefix()).state, "PLAYING") << "log:\n" << app().logText();
    const auto played = waitForPosition([&](double seconds) { return seconds >= playedTo; }, peerlimits::kPlaying);
    EXPECT_TRUE(played && *played >= playedTo) << kTvName << " did not play on";
    save("video-playing");
    return played;
  }
};

// The TV's remote (another controller's Stop) stops a song at 25 s: it is no end. The TV stays
// stopped, the page says so, and its play button plays the song on where it stood.
TEST_P(RendererStopPeerTest, ASongStoppedFromOutsideGoesOnWhereItStood) {
  startSession();
  if (HasFatalFailure() || IsSkipped()) return;
  playAlphaOnTheTv(kPlayedBefore);
  if (HasFailure()) return;
  const std::string served = servedPrefix();
  const auto stood = tv().position();
  ASSERT_TRUE(stood);
  const size_t offset = app().logText().size();
  ASSERT_TRUE(tv().controlFromPeer(0, "Stop", {}));
  EXPECT_TRUE(app().waitForLogLine({"was stopped from outside: the page lets it go"}, peerlimits::kState, offset))
      << "log:\n"
      << app().logText();
  save("stopped-from-outside");
  theTvIsLeftAlone(offset, kStaysStopped, served);
  playGoesOnNear("Alpha", *stood, false);
}

// A video in list play stopped from outside (no next video), or given over to another controller's
// file: the resume prompt's "Resume playback" goes on where it stood.
TEST_P(RendererStopPeerTest, AVideoTakenFromOutsideResumesWhereItStood) {
  startSession({.videoSeconds = 120, .videoCount = 2});
  if (HasFatalFailure() || IsSkipped()) return;
  const fs::path other = session_.network().workDir() / "other.mp3";
  ASSERT_TRUE(testsupport::runFfmpeg({"-f", "lavfi", "-i", "sine=frequency=880:duration=60", other.string()}));
  for (const bool otherFile : {false, true}) {
    SCOPED_TRACE(otherFile ? "another controller's file" : "a stop from outside");
    const auto played = otherFile ? tv().position() : playTheVideoInListPlay(12);
    if (HasFailure()) return;
    if (otherFile) {
      // The video plays on the TV again from the first round; it goes on a while more.
      ASSERT_TRUE(waitForPosition([&](double s) { return played && s >= *played + 6; }, peerlimits::kState));
    }
    const std::string served = servedPrefix();
    const auto title = tv().transport().metadata;
    const std::string which = title.find("clip2") != std::string::npos ? "clip2" : "clip";
    const auto stood = tv().position();
    ASSERT_TRUE(stood);
    const size_t offset = app().logText().size();
    if (otherFile) {
      ASSERT_TRUE(tv().controlFromPeer(0, "SetAVTransportURI",
                                       {{"CurrentURI", "file://" + other.string()}, {"CurrentURIMetaData", ""}}));
      ASSERT_TRUE(tv().controlFromPeer(0, "Play", {{"Speed", "1"}}));
      EXPECT_TRUE(app().waitForLogLine({"plays what another controller gave it"}, peerlimits::kState, offset));
      save("taken-by-another-controller");
      const auto sent = commandsSince(offset);
      EXPECT_TRUE(sent.empty()) << "sent to the TV: " << (sent.empty() ? "" : sent.front());
    } else {
      ASSERT_TRUE(tv().controlFromPeer(0, "Stop", {}));
      EXPECT_TRUE(app().waitForLogLine({"was stopped from outside: the page lets it go"}, peerlimits::kState, offset))
          << "log:\n"
          << app().logText();
      save("stopped-from-outside");
      theTvIsLeftAlone(offset, kQuiet, served);
    }
    playGoesOnNear(which, *stood, true);
    if (HasFailure()) return;
  }
}

// The TV switched off while a 40-s song plays at 0:11: within seconds the page says that it does
// not answer. Switched on again 33 s later, holding nothing: that is no end of the song (no next
// song goes out), and the play button plays the song on from its place.
TEST_P(RendererStopPeerTest, ATvSwitchedOffAndOnAgainIsNotTheSongsEnd) {
  startSession({.songSeconds = kShortSong});
  if (HasFatalFailure() || IsSkipped()) return;
  playAlphaOnTheTv(kAwayAt);
  if (HasFailure()) return;
  const std::string served = servedPrefix();
  const auto stood = tv().position();
  ASSERT_TRUE(stood);
  const size_t offset = app().logText().size();
  const auto away = std::chrono::steady_clock::now();
  tvService().process->kill();
  EXPECT_TRUE(app().waitForLogLine({"does not answer: the page shows play"}, peerlimits::kState, offset))
      << "log:\n"
      << app().logText();
  save("does-not-answer");
  std::this_thread::sleep_until(away + kAway);
  restartTv();
  if (HasFatalFailure()) return;
  EXPECT_TRUE(app().waitForLogLine({"holds nothing now: the page lets it go"}, peerlimits::kState, offset))
      << "log:\n"
      << app().logText();
  save("switched-on-again");
  const std::string since = app().logText().substr(offset);
  EXPECT_EQ(since.find("stateChanged: stopped"), std::string::npos) << "taken for the song's end:\n" << since;
  theTvIsLeftAlone(offset, kQuiet, served);
  playGoesOnNear("Alpha", *stood, false);
}

// The TV freezes for 20 s: the page says that it does not answer, and follows it again without a
// tap once it answers, sending it nothing meanwhile.
TEST_P(RendererStopPeerTest, AFrozenTvIsFollowedAgainWhenItAnswers) {
  startSession();
  if (HasFatalFailure() || IsSkipped()) return;
  playAlphaOnTheTv(5);
  if (HasFailure()) return;
  const size_t offset = app().logText().size();
  const pid_t pid = tvService().process->pid();
  ASSERT_EQ(::kill(pid, SIGSTOP), 0);
  const auto frozen = std::chrono::steady_clock::now();
  const bool said = app().waitForLogLine({"does not answer: the page shows play"}, peerlimits::kState, offset);
  save("frozen");
  std::this_thread::sleep_until(frozen + kFrozen);
  ASSERT_EQ(::kill(pid, SIGCONT), 0);
  EXPECT_TRUE(said) << "log:\n" << app().logText();
  EXPECT_TRUE(app().waitForLogLine({"answers again: the page follows it"}, peerlimits::kState, offset))
      << "log:\n"
      << app().logText();
  EXPECT_TRUE(app().waitForLogLine({"stateChanged: playing"}, peerlimits::kState, offset));
  save("followed-again");
  EXPECT_EQ(tv().transport().state, "PLAYING");
  const auto sent = commandsSince(offset);
  EXPECT_TRUE(sent.empty()) << "sent to the TV: " << (sent.empty() ? "" : sent.front());
}

// List play to the end: the second and last video plays to its end on the TV once, and then the TV
// is left alone, stopped (nothing starts it again, the video's end is not taken for a failure to be
// tried again), and the page shows play.
TEST_P(RendererStopPeerTest, TheLastVideoOfAListEndsOnce) {
  startSession({.videoSeconds = kShortVideo, .videoCount = 2});
  if (HasFatalFailure() || IsSkipped()) return;
  playTheVideoInListPlay(2);
  if (HasFailure()) return;
  const std::string served = servedPrefix();
  ASSERT_EQ(waitUntilPlaying("clip2", served).state, "PLAYING") << "the list did not go on; log:\n" << app().logText();
  save("last-video-playing");
  const size_t playing = app().logText().size();
  const auto ended = tv().waitFor("STOPPED", std::chrono::seconds(kShortVideo) + peerlimits::kState);
  ASSERT_EQ(ended.state, "STOPPED") << kTvName << " did not play the last video to its end";
  ASSERT_TRUE(app().waitForLogLine({"stateChanged: stopped"}, peerlimits::kState, playing))
      << "the page never learnt of the end; log:\n"
      << app().logText().substr(playing);
  // Counted from the page's word of the end: the log file may take a moment to hold the lines
  // before it on a busy machine, the last video's own sending among them.
  const std::string atTheEnd = app().logText();
  const size_t sent = peertest::countIn(atTheEnd, "setAVTransportURI");
  theTvIsLeftAlone(atTheEnd.size(), kStaysStopped, served);
  save("after-the-list");
  const std::string log = app().logText();
  EXPECT_EQ(peertest::countIn(log, "setAVTransportURI"), sent) << "sent again:\n" << log.substr(playing);
}

INSTANTIATE_TEST_SUITE_P(Sizes, RendererStopPeerTest, ::testing::Values(&peertest::kPhonePage, &peertest::kTabletPage),
                         [](const auto& info) { return std::string(info.param->name); });

}  // namespace
