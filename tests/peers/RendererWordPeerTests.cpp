#include "platform/foundation/Uuid.h"
#include "tests/peers/PeerSteps.h"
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
using peertest::Region;
using peertest::RendererProbe;
using peertest::Step;
using peertest::Transport;

constexpr const char* kTvName = "Test TV";
// Songs and the video outlast every test's steps.
constexpr int kSongSeconds = 120;
constexpr int kVideoSeconds = 90;
// How far the first item has played on the TV before the user goes on: far more than a seek may land
// early, and more than a busy machine needs for the next steps.
constexpr double kPlayedBefore = 25;
// How far a position may lie from where it should be: a seek lands at a key frame or a block, a
// little early, and the TV is asked once a second.
constexpr double kNear = 4;
// The other controller's file: it plays to its end while the test watches, and it lasts well beyond
// the polls in which the program learns of it.
constexpr int kOtherSeconds = 15;
// After the other controller's file ended: polls of the program that would have sent the next song.
constexpr auto kQuietAfterTheEnd = 5s;
// What the other controller sets the TV's volume to.
constexpr int kVolumeElsewhere = 30;

// Where the clicks land at one window size.
struct Layout {
  const char* name;
  peertest::WindowSize window;
  // Home → the library → its tab line → "Music": the two songs, Alpha above Beta.
  std::vector<Step> toTheMusic;
  Step alphaRow;
  Step betaRow;
  // From a page back to the library's list: the phone's back button; the tablet's column button,
  // which shows the list beside the page.
  std::vector<Step> backToTheList;
  // From the list to the video's page: the tab line, "Videos", the video's tile.
  std::vector<Step> toTheVideo;
  Step playTo;
  Step thisComputerRow;
  Step rendererRow;
  Step settings;
  Step settingsDone;
  Step playPause;
  Step volume;
  // Parts that keep changing by themselves: the activity indicator, the control bar's row.
  std::vector<Region> changing;
};

const Layout kPhone{"phone",
                    peertest::kPhoneWindow,
                    peertest::kPhoneToTheMusic,
                    {"alpha-row", 187, 150, {"GAScreen.music"}},
                    {"beta-row", 187, 210, {"GAScreen.music"}},
                    {{"back", 14, 20, {}}},
                    {{"tab-line", 76, 64, {}},
                     {"videos-tab", 93, 116, {"the grid of videos shows"}},
                     {"video-tile", 61, 221, {"GAScreen.video"}}},
                    {"play-to", 338, 638, {}},
                    {"this-computer-row", 187, 507, {}},
                    {"renderer-row", 187, 564, {}},
                    {"settings", 30, 638, {"GAScreen.settings"}},
                    {"settings-done", 14, 20, {"SettingsViewController did tap done button"}},
                    {"play-pause", 187, 645, {}},
                    {"volume", 348, 600, {}},
                    peertest::kPhonePageChanging};

// The library is a column beside the page; a song's page fills the window once chosen, and sheets
// open as pop-overs above their buttons.
const Layout kTablet{"tablet",
                     peertest::kTabletWindow,
                     peertest::kTabletToTheMusic,
                     {"alpha-row", 160, 158, {"GAScreen.music"}},
                     {"beta-row", 160, 218, {"GAScreen.music"}},
                     {{"column", 28, 21, {}}},
                     {{"tab-line", 76, 64, {}},
                      {"videos-tab", 93, 109, {"the grid of videos shows"}},
                      {"video-tile", 52, 212, {"GAScreen.video"}}},
                     {"play-to", 902, 746, {}},
                     {"this-computer-row", 863, 638, {}},
                     {"renderer-row", 863, 694, {}},
                     {"settings", 122, 746, {"GAScreen.settings"}},
                     {"settings-done", 20, 21, {"SettingsViewController did tap done button"}},
                     {"play-pause", 512, 746, {}},
                     {"volume", 997, 702, {}},
                     peertest::kTabletPageChanging};

// The commands the program sends the TV, as its log names each exchange.
constexpr const char* kCommands[] = {"postAction SetAVTransportURI ", "postAction Play ", "postAction Pause ",
                                     "postAction Stop ", "postAction Seek "};

class RendererWordPeerTest : public ::testing::TestWithParam<const Layout*> {
 protected:
  const Layout& layout() const { return *GetParam(); }

  void TearDown() override { session_.end(); }

  // The program beside gmediarender on an X server, with two songs and a video in the user's home,
  // videos sent as they are (no conversion) and the tutorial seen before; the TV found.
  void startSession() {
    session_.prepare(1);
    if (IsSkipped()) return;
    const fs::path home = session_.home();
    for (const auto& [file, title, tone] :
         {std::tuple{"alpha.mp3", "Alpha", "440"}, std::tuple{"beta.mp3", "Beta", "660"}}) {
      fs::create_directories(home / "Music");
      ASSERT_TRUE(testsupport::runFfmpeg({"-f", "lavfi", "-i",
                                          std::string("sine=frequency=") + tone +
                                              ":duration=" + std::to_string(kSongSeconds),
                                          "-metadata", std::string("title=") + title, "-metadata", "artist=Band",
                                          (home / "Music" / file).string()}));
    }
    fs::create_directories(home / "Videos");
    ASSERT_FALSE(testsupport::makeVideo(home / "Videos" / "clip.mp4", "160x90", kVideoSeconds).empty());
    peertest::storeDefaults(home, R"({"NoShowTutorial": true, "Transcoding": "Off"})");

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

  std::string servedPrefix() { return peertest::servedPrefix(app()); }

  // Waits until the TV plays a file of the program whose metadata names `title` (any file of the
  // program when `title` is empty).
  Transport waitUntilPlaying(const std::string& title, const std::string& served) {
    return probe_->waitUntil(
        [&](const Transport& now) {
          return now.state == "PLAYING" && now.uri.rfind(served, 0) == 0 &&
                 (title.empty() || now.metadata.find(title) != std::string::npos);
        },
        peerlimits::kPlaying);
  }

  std::optional<double> waitForPosition(const std::function<bool(double)>& wanted, std::chrono::milliseconds limit) {
    return probe_->waitForPosition(wanted, limit);
  }

  // Alpha's page opened and the song sent to the TV, which plays it; the program has learnt that
  // it plays, and the TV is `playedTo` seconds in.
  std::optional<double> playAlphaOnTheTv(double playedTo) {
    clickSteps(layout().toTheMusic);
    if (HasFatalFailure()) return std::nullopt;
    clickSteps({layout().alphaRow, layout().playTo, layout().rendererRow});
    if (HasFatalFailure()) return std::nullopt;
    EXPECT_EQ(waitUntilPlaying("Alpha", servedPrefix()).state, "PLAYING") << "log:\n" << app().logText();
    const auto played = waitForPosition([&](double seconds) { return seconds >= playedTo; }, peerlimits::kPlaying);
    EXPECT_TRUE(played && *played >= playedTo) << kTvName << " did not play on";
    EXPECT_TRUE(app().waitForLogLine({"stateChanged: playing"}, peerlimits::kState)) << "the page never learnt it plays";
    save("alpha-playing");
    return played;
  }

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

  RendererProbe& tv() { return *probe_; }

  peertest::ClickedSession session_{"renderer-word"};
  std::unique_ptr<RendererProbe> probe_;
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
  for (const char* command : kCommands) {
    EXPECT_EQ(since.find(command), std::string::npos) << "sent after the other controller:" << command << "\n"
                                                       << since;
  }
  save("left-alone");
}

// Another control point sets the TV's volume: the volume pop-up shows that volume.
TEST_P(RendererWordPeerTest, TheVolumePopUpShowsAVolumeSetElsewhere) {
  startSession();
  if (HasFatalFailure() || IsSkipped()) return;
  playAlphaOnTheTv(2);
  if (HasFailure()) return;
  ASSERT_TRUE(tv().controlFromPeer(
      0, "SetVolume", {{"Channel", "Master"}, {"DesiredVolume", std::to_string(kVolumeElsewhere)}}, true));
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

INSTANTIATE_TEST_SUITE_P(Sizes, RendererWordPeerTest, ::testing::Values(&kPhone, &kTablet),
                         [](const auto& info) { return std::string(info.param->name); });

}  // namespace
