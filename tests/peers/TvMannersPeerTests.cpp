#include "tests/peers/PeerSteps.h"
#include "tests/peers/RendererPageTest.h"
#include "tests/peers/RendererProbe.h"
#include "tests/peers/RunningApp.h"
#include "tests/support/PeerLimits.h"
#include "tests/support/PeerNetwork.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

// The program clicked as a user would (on an X server) with a TV of our own that has one of the
// manners real TVs have (tests/peers/ScriptedTvMain.cpp): its place in RelTime only, no Pause, a
// type it refuses, a restart on another port, slow answers. Judged by the TV's own account of what
// it was asked and where it stands, and by what the program says it shows.

namespace {

using namespace std::chrono_literals;
using peertest::kTvName;

// How often the TV's account is read.
constexpr auto kReadEvery = 100ms;
// A song short enough to play to its end in a test.
constexpr int kShortSong = 40;
// A TV frozen this long before a song's end, for this long (across the end).
constexpr double kFrozenBeforeTheEnd = 6;
constexpr auto kFrozenFor = 20s;
// Where the scripted TV listens after it was switched on again.
constexpr int kNewPort = 49170;
// How long it is off.
constexpr const char* kOffFor = "3";
// A user looks for the song on the TV again within this of its return.
constexpr double kBackWithin = 20;
// Every answer of the slow TV comes this late.
constexpr double kAnswerDelay = 2;
// How long the TV is watched while another host announces its UUID: past a search of the program.
constexpr auto kImpostorWatchedFor = 20s;
// How long the TV is watched after play on a TV that cannot pause: longer than a take-over's wait
// and its start.
constexpr auto kWatchedAfterPlay = 8s;

// How long the program is stopped (beyond an action's 30-s deadline), and how long it is watched
// after it goes on (a few polls of a slow TV).
constexpr auto kStoodStillFor = 60s;
constexpr auto kAfterStandingStill = 5s;

using Report = std::map<std::string, double>;

// The TV's account: "key value" lines (a line whose value is no number is left out).
Report readReport(const std::filesystem::path& file) {
  Report values;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    std::string key;
    double value = 0;
    if (fields >> key >> value) values[key] = value;
  }
  return values;
}

class TvMannersPeerTest : public peertest::RendererPageTest {
 protected:
  Report report() { return readReport(scriptedTvReport()); }

  // Reads the TV's account until `wanted` holds, at most `limit`; the last account read.
  std::optional<Report> waitForReport(const std::function<bool(const Report&)>& wanted,
                                      std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (true) {
      auto now = report();
      if (wanted(now)) return now;
      if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
      std::this_thread::sleep_for(kReadEvery);
    }
  }

  // What the TV printed: one line per action it was asked, and its own events.
  std::string tvLog() {
    std::ifstream in(tvService().process->logFile());
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  std::string account(size_t offset) {
    return "the TV was asked:\n" + tvLog() + "log:\n" + app().logText().substr(offset);
  }

  // A TV that has no Pause (602, none in its service description): pause, then play. The page
  // says that it cannot pause the song at the first tap (its service description told), no Pause
  // goes, and play never starts the song again: the TV is given the song once and plays on from
  // where it was.
  void pauseThenPlayOnATvThatCannotPause() {
    startSession({}, {"--no-pause"});
    if (HasFatalFailure() || IsSkipped()) return;
    const auto played = playAlphaOnTheTv(5);
    if (HasFailure()) return;
    ASSERT_TRUE(played);
    EXPECT_TRUE(app().waitForLogLine({"service description", "lists no Pause"}, peerlimits::kState, 0))
        << "the TV's service description was not read";
    const size_t offset = app().logText().size();
    const double pausesBefore = report()["asked_Pause"];
    session_.clickStep(layout().playPause, false);
    if (HasFatalFailure()) return;
    EXPECT_TRUE(app().waitForLogLine({"cannot pause", "it plays on"}, peerlimits::kState, offset))
        << "the page did not say so; " << account(offset);
    save("cannot-pause");
    EXPECT_EQ(report()["asked_Pause"], pausesBefore) << "the first tap sent a Pause; " << account(offset);
    session_.clickStep(layout().playPause, false);
    if (HasFatalFailure()) return;
    std::this_thread::sleep_for(kWatchedAfterPlay);
    save("played-on");
    EXPECT_EQ(report()["asked_SetAVTransportURI"], 1) << "the song was sent again; " << account(offset);
    const auto position = tv().position();
    ASSERT_TRUE(position);
    EXPECT_GE(*position, *played + 5) << "the song went back; " << account(offset);
    EXPECT_EQ(tv().transport().state, "PLAYING");
  }

  // A TV that answers 714 to the song's MP3 takes it as LPCM, which every DLNA audio renderer
  // plays (`refused` "audio/mpeg"); one that refuses every sound ("audio/"): the page says that
  // the TV cannot play this kind of file. Never that the Wi-Fi failed.
  void songToATvThatRefuses(const std::string& refused) {
    startSession({}, {"--refuse-type", refused});
    if (HasFatalFailure() || IsSkipped()) return;
    clickSteps(layout().toTheMusic);
    if (HasFatalFailure()) return;
    const size_t offset = app().logText().size();
    clickSteps({layout().alphaRow, layout().playTo, layout().rendererRow});
    if (HasFatalFailure()) return;
    if (refused == "audio/mpeg") {
      EXPECT_EQ(waitUntilPlaying("Alpha", servedPrefix()).state, "PLAYING") << account(offset);
      EXPECT_NE(tv().transport().uri.find(".pcm"), std::string::npos) << account(offset);
      save("plays-as-lpcm");
    } else {
      EXPECT_TRUE(app().waitForLogLine({"playback error", std::string(kTvName) + " cannot play this kind of file"},
                                       peerlimits::kState, offset))
          << account(offset);
      save("cannot-play-this-kind");
    }
    const std::string since = app().logText().substr(offset);
    EXPECT_EQ(since.find("Wi-Fi"), std::string::npos) << since;
  }
};

// A 40-s song on a TV whose AbsTime stands at 0:00:00 while RelTime moves: the song plays to its
// end there and the next song (Beta) follows on the TV, without a word that the TV stopped.
TEST_P(TvMannersPeerTest, ASongEndsOnATvThatReportsRelTimeOnlyAndTheNextFollows) {
  startSession({.songSeconds = kShortSong}, {"--abs-time-zero"});
  if (HasFatalFailure() || IsSkipped()) return;
  playAlphaOnTheTv(2);
  if (HasFailure()) return;
  const size_t offset = app().logText().size();
  ASSERT_TRUE(tvService().process->waitForLog("the item ended", peerlimits::kPlaying)) << account(offset);
  const auto next = waitUntilPlaying("Beta", servedPrefix());
  save("the-next-song-plays");
  EXPECT_EQ(next.state, "PLAYING") << "the next song did not follow; " << account(offset);
  const std::string since = app().logText().substr(offset);
  EXPECT_EQ(since.find("stopped from outside"), std::string::npos) << "the end was taken for a stop:\n" << since;
}

// The TV switched off at the plug while the song plays and on again 3 s later on another port
// under the same UUID, holding nothing; it says alive with its new LOCATION. Play on the page
// plays the song there again within 20 s of its return.
TEST_P(TvMannersPeerTest, ATvBackOnANewPortPlaysTheSongThereAgain) {
  startSession({}, {"--restart-port", std::to_string(kNewPort), "--restart-gap", kOffFor});
  if (HasFatalFailure() || IsSkipped()) return;
  playAlphaOnTheTv(8);
  if (HasFailure()) return;
  const size_t offset = app().logText().size();
  ASSERT_TRUE(tvService().process->waitUntilCatching(SIGUSR1, peerlimits::kAnswer));
  ASSERT_EQ(::kill(tvService().process->pid(), SIGUSR1), 0);
  ASSERT_TRUE(tvService().process->waitForLog("back on port", peerlimits::kState)) << account(offset);
  const auto back = std::chrono::steady_clock::now();
  tvService_.location = "http://" + testsupport::PeerNetwork::peerAddress(0) + ":" + std::to_string(kNewPort) +
                        "/description.xml";
  probe_ = std::make_unique<peertest::RendererProbe>(session_.network(), tvService_.location);
  ASSERT_TRUE(tv().ready()) << "no AVTransport control URL at the new port";
  // The page learns that the TV holds nothing of its own now (it never plays on by itself).
  EXPECT_TRUE(app().waitForLogLine({"holds nothing now: the page lets it go"}, peerlimits::kState, offset))
      << account(offset);
  save("back-holding-nothing");
  session_.clickStep(layout().playPause, false);
  if (HasFatalFailure()) return;
  const auto again = tv().waitUntil(
      [&](const peertest::Transport& now) {
        return now.state == "PLAYING" && now.metadata.find("Alpha") != std::string::npos;
      },
      std::chrono::milliseconds(static_cast<int>(kBackWithin * 1000)));
  const double took = peertest::secondsSince(back);
  save("playing-there-again");
  EXPECT_EQ(again.state, "PLAYING") << account(offset);
  EXPECT_LE(took, kBackWithin) << account(offset);
  RecordProperty("seconds_from_return_to_playing", std::to_string(took));
  std::cout << "the song played on the TV again " << took << " s after its return\n";
}

// Another host on the TV's network (a second peer namespace) announces the TV's UUID with a
// LOCATION of its own every 2 s and answers searches with it; it is a whole scripted TV that
// describes itself with the same UDN and counts every request it gets. The program sends it
// nothing, says so once in its log, and the song plays on on the TV, which is asked for nothing
// but a read of its description.
TEST_P(TvMannersPeerTest, AnotherHostAnnouncingTheTvsUuidIsSentNothingAndTheSongPlaysOn) {
  startSession({.peers = 2}, {"--alive-every", "30"});
  if (HasFatalFailure() || IsSkipped()) return;
  const auto played = playAlphaOnTheTv(2);
  if (HasFailure()) return;
  ASSERT_TRUE(played);
  const size_t offset = app().logText().size();
  const Report before = report();
  const std::string impostorAddress = testsupport::PeerNetwork::peerAddress(1);
  const auto impostorReport = session_.network().workDir() / "impostor.report";
  const auto impostor = session_.network().runInPeer(
      {BMA_SCRIPTED_TV_BINARY, "--address", impostorAddress, "--port", "49160", "--uuid", tvService().uuid, "--name",
       kTvName, "--report", impostorReport.string(), "--alive-every", "2"},
      1);
  ASSERT_TRUE(impostor && impostor->waitForLog("ready", peerlimits::kStart)) << "the other host did not start";
  EXPECT_TRUE(app().waitForLogLine({"announced by " + impostorAddress, "not taken"}, peerlimits::kState, offset))
      << "the program never heard the other host; " << account(offset);
  // Past a search of the program (every 15 s), which the other host answers too.
  std::this_thread::sleep_for(kImpostorWatchedFor);
  save("the-song-plays-on");
  const Report other = readReport(impostorReport);
  EXPECT_EQ(other.contains("requests") ? other.at("requests") : -1, 0)
      << "the other host was sent something; " << account(offset);
  const auto transport = tv().transport();
  EXPECT_EQ(transport.state, "PLAYING") << account(offset);
  EXPECT_NE(transport.metadata.find("Alpha"), std::string::npos) << account(offset);
  const auto position = tv().position();
  ASSERT_TRUE(position);
  EXPECT_GE(*position, *played + 10) << "the song did not play on; " << account(offset);
  const Report after = report();
  for (const char* asked : {"asked_SetAVTransportURI", "asked_Stop", "asked_Play", "asked_Pause", "asked_Seek"}) {
    EXPECT_EQ(after.contains(asked) ? after.at(asked) : 0, before.contains(asked) ? before.at(asked) : 0)
        << asked << "; " << account(offset);
  }
  EXPECT_EQ(linesSince(offset, {"announced by " + impostorAddress}).size(), 1u) << account(offset);
  const std::string since = app().logText().substr(offset);
  for (const char* wrong : {"moved from", "interrupted", "does not answer"}) {
    EXPECT_EQ(since.find(wrong), std::string::npos) << wrong << "; " << account(offset);
  }
}

// A TV that answers every request 2 s late: a pause reaches it within one answer's time and a
// second of the tap, and a move of the song back here stops it before this computer plays.
TEST_P(TvMannersPeerTest, ASlowTvTakesThePauseAtOnceAndIsStoppedBeforeThisComputerPlays) {
  startSession({}, {"--answer-delay", std::to_string(kAnswerDelay)});
  if (HasFatalFailure() || IsSkipped()) return;
  playAlphaOnTheTv(4);
  if (HasFailure()) return;
  size_t offset = app().logText().size();
  const auto tapped = std::chrono::steady_clock::now();
  session_.clickStep(layout().playPause, false);
  if (HasFatalFailure()) return;
  const auto paused =
      waitForReport([](const Report& now) { return now.contains("asked_Pause"); }, peerlimits::kState);
  const double took = peertest::secondsSince(tapped);
  save("paused");
  ASSERT_TRUE(paused) << "the pause never reached the TV; " << account(offset);
  EXPECT_LE(took, kAnswerDelay + 1) << account(offset);
  RecordProperty("seconds_from_tap_to_pause_at_the_tv", std::to_string(took));
  std::cout << "the pause reached the TV " << took << " s after the tap\n";

  offset = app().logText().size();
  session_.clickStep(layout().playPause, false);
  if (HasFatalFailure()) return;
  ASSERT_TRUE(waitForReport([](const Report& now) { return now.contains("asked_Play") && now.at("asked_Play") >= 2; },
                            peerlimits::kState))
      << "play never reached the TV; " << account(offset);
  ASSERT_TRUE(app().waitForLogLine({"stateChanged: playing"}, peerlimits::kState, offset))
      << "the page never learnt that the TV plays again; " << account(offset);

  const double stopsBefore = report()["asked_Stop"];
  session_.clickStep(layout().playTo);
  if (HasFatalFailure()) return;
  offset = app().logText().size();
  session_.clickStep(layout().thisComputerRow, false);
  if (HasFatalFailure()) return;
  // Whichever comes first, as the test sees them: the TV's account of a Stop, or this computer
  // saying that it plays.
  std::optional<double> stoppedAt;
  std::optional<double> playingHereAt;
  const auto moved = std::chrono::steady_clock::now();
  const auto deadline = moved + peerlimits::kPlaying;
  while ((!stoppedAt || !playingHereAt) && std::chrono::steady_clock::now() < deadline) {
    const auto now = report();
    if (!stoppedAt && now.contains("asked_Stop") && now.at("asked_Stop") > stopsBefore) {
      stoppedAt = peertest::secondsSince(moved);
    }
    if (!playingHereAt && app().logText().find("stateChanged: playing", offset) != std::string::npos) {
      playingHereAt = peertest::secondsSince(moved);
    }
    std::this_thread::sleep_for(kReadEvery);
  }
  save("playing-here");
  ASSERT_TRUE(playingHereAt) << "nothing plays here; " << account(offset);
  ASSERT_TRUE(stoppedAt) << "the TV was never stopped; " << account(offset);
  std::cout << "after the move the TV was stopped at " << *stoppedAt << " s, this computer played at "
            << *playingHereAt << " s\n";
  EXPECT_LE(*stoppedAt, *playingHereAt) << "this computer played " << *stoppedAt - *playingHereAt
                                        << " s beside the TV; " << account(offset);
}

// A TV that loses the song's SetAVTransportURI twice (it resets the connection unanswered): the
// request goes again, the song plays there, and nothing is said of the Wi-Fi.
TEST_P(TvMannersPeerTest, ASongPlaysOnATvThatLosesItsUriTwiceWithoutAWordOfTheWiFi) {
  startSession({}, {"--drop-only", "SetAVTransportURI", "--drop-first", "2", "--drop-closes"});
  if (HasFatalFailure() || IsSkipped()) return;
  const size_t offset = app().logText().size();
  const auto played = playAlphaOnTheTv(2);
  save("played-after-two-losses");
  ASSERT_TRUE(played) << account(offset);
  const std::string log = tvLog();
  size_t lost = 0;
  for (size_t at = log.find("SetAVTransportURI lost"); at != std::string::npos;
       at = log.find("SetAVTransportURI lost", at + 1)) {
    ++lost;
  }
  EXPECT_EQ(lost, 2u) << account(offset);
  const std::string since = app().logText().substr(offset);
  EXPECT_EQ(since.find("Wi-Fi"), std::string::npos) << since;
  EXPECT_EQ(tv().transport().state, "PLAYING");
}

// The program stopped for 60 s (SIGSTOP) while the TV plays, with the TV's
// answers slow enough that a question is out when it stops (its deadline passes meanwhile). When it
// goes on, it reads the TV as it stands: no word that the TV was restarted or does not answer, the
// song is not let go, and a pause tap reaches the TV.
TEST_P(TvMannersPeerTest, AfterTheProgramStoodStillItReadsTheTvAsItStands) {
  startSession({}, {"--answer-delay", "0.8"});
  if (HasFatalFailure() || IsSkipped()) return;
  const auto played = playAlphaOnTheTv(4);
  if (HasFailure()) return;
  ASSERT_TRUE(played);
  const size_t offset = app().logText().size();
  ASSERT_EQ(::kill(app().pid(), SIGSTOP), 0);
  std::this_thread::sleep_for(kStoodStillFor);
  ASSERT_EQ(::kill(app().pid(), SIGCONT), 0);
  EXPECT_TRUE(app().waitForLogLine({"the app stood still for"}, peerlimits::kState, offset)) << account(offset);
  std::this_thread::sleep_for(kAfterStandingStill);
  save("after-standing-still");
  const std::string since = app().logText().substr(offset);
  for (const char* wrong : {"it was restarted", "has not answered", "it is let go"}) {
    EXPECT_EQ(since.find(wrong), std::string::npos) << wrong << "; " << account(offset);
  }
  const auto position = tv().position();
  ASSERT_TRUE(position);
  EXPECT_GE(*position, *played + 60) << "the TV did not play on; " << account(offset);
  EXPECT_FALSE(report().contains("asked_Pause"));
  session_.clickStep(layout().playPause, false);
  if (HasFatalFailure()) return;
  const auto paused =
      waitForReport([](const Report& now) { return now.contains("asked_Pause"); }, peerlimits::kState);
  save("paused-after-standing-still");
  EXPECT_TRUE(paused) << "the page no longer drives the TV; " << account(offset);
}

// A TV frozen for 20 s across the end of a song (SIGSTOP, SIGCONT: a busy TV, a Wi-Fi stall): the
// page says it does not answer; when it answers again, stopped at the song's end, the song has
// ended and the next one plays there.
TEST_P(TvMannersPeerTest, ATvFrozenAcrossASongsEndPlaysTheNextOneWhenItThaws) {
  // The scripted TV with its ordinary manners: its clock runs on while it is stopped.
  startSession({.songSeconds = kShortSong}, {"--tolerance", "2"});
  if (HasFatalFailure() || IsSkipped()) return;
  playAlphaOnTheTv(kShortSong - kFrozenBeforeTheEnd);
  if (HasFailure()) return;
  const size_t offset = app().logText().size();
  const pid_t tvPid = tvService().process->pid();
  ASSERT_EQ(::kill(tvPid, SIGSTOP), 0);
  std::this_thread::sleep_for(kFrozenFor);
  const bool saidSilent = app().waitForLogLine({"does not answer"}, peerlimits::kState, offset);
  ASSERT_EQ(::kill(tvPid, SIGCONT), 0);
  EXPECT_TRUE(saidSilent) << account(offset);
  const auto next = waitUntilPlaying("Beta", servedPrefix());
  save("the-next-song-plays-after-the-thaw");
  EXPECT_EQ(next.state, "PLAYING") << "the next song did not follow the thaw; " << account(offset);
}

// The song's screen left while the TV plays it (the phone's back button): the song plays on, and
// at its end the next song of the list follows on the TV.
TEST_P(TvMannersPeerTest, AListGoesOnOnTheTvWhenTheScreenIsLeft) {
  startSession({.songSeconds = kShortSong});
  if (HasFatalFailure() || IsSkipped()) return;
  playAlphaOnTheTv(2);
  if (HasFailure()) return;
  const size_t offset = app().logText().size();
  clickSteps(layout().backToTheList);
  if (HasFatalFailure()) return;
  EXPECT_TRUE(app().waitForLogLine({"plays the list on from item 1 of"}, peerlimits::kState, offset))
      << account(offset);
  save("the-list-left");
  const auto next = waitUntilPlaying("Beta", servedPrefix());
  save("the-next-song-plays-without-the-screen");
  EXPECT_EQ(next.state, "PLAYING") << "the list stopped with the screen; " << account(offset);
}

// The flows that are the page's own at the tablet's size too.
class TvMannersTabletPeerTest : public TvMannersPeerTest {};

TEST_P(TvMannersPeerTest, PauseThenPlayNeverRestartsTheSongOnATvThatCannotPause) {
  pauseThenPlayOnATvThatCannotPause();
}

TEST_P(TvMannersTabletPeerTest, PauseThenPlayNeverRestartsTheSongOnATvThatCannotPause) {
  pauseThenPlayOnATvThatCannotPause();
}

TEST_P(TvMannersPeerTest, ATvThatRefusesTheTypeIsNamedNotTheWiFi) {
  songToATvThatRefuses("audio/mpeg");
}

TEST_P(TvMannersTabletPeerTest, ATvThatRefusesTheTypeIsNamedNotTheWiFi) {
  songToATvThatRefuses("audio/");
}

INSTANTIATE_TEST_SUITE_P(Sizes, TvMannersPeerTest, ::testing::Values(&peertest::kPhonePage),
                         [](const auto& info) { return std::string(info.param->name); });

INSTANTIATE_TEST_SUITE_P(Sizes, TvMannersTabletPeerTest, ::testing::Values(&peertest::kTabletPage),
                         [](const auto& info) { return std::string(info.param->name); });

}  // namespace
