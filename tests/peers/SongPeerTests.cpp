#include "platform/foundation/Uuid.h"
#include "tests/peers/PeerSteps.h"
#include "tests/peers/RunningApp.h"
#include "tests/support/MediaFixtures.h"
#include "tests/support/PeerLimits.h"
#include "tests/support/PeerNetwork.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

// Songs of the user's library played on this computer by a user's clicks on the real program (on
// an X server, beside gmediarender, whose row the play-to sheet offers too): a FLAC song, which
// cannot be exported, and an MP3 song with the transcoding setting switched off. Both play here
// from their files and the running position shows it.

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using peertest::Region;
using testsupport::PeerNetwork;

constexpr const char* kRendererName = "Test TV";
// The renderer's answer delay (up to MX, 3 s) and description fetch.
constexpr auto kFoundLimit = peerlimits::kFound;
constexpr auto kPlayingLimit = peerlimits::kPlaying;
constexpr auto kPositionStep = 2500ms;
// Long enough to be still playing when the position is looked at twice.
constexpr int kSongSeconds = 30;

using peertest::Step;

// Where the clicks land at one window size.
struct Layout {
  const char* name;
  peertest::WindowSize window;
  // Home → the library → its tab line → "Music" → the song's row: the song's page.
  std::vector<Step> toTheSong;
  // The page's play-to button, then the sheet's first row: this computer.
  std::vector<Step> playHere;
  // The page's play-to button, then the sheet's row of the renderer.
  std::vector<Step> playOnTheRenderer;
  // The page's gear → "Video transcoding" → "Off" (the list closes itself) → "Done".
  std::vector<Step> transcodingOff;
  // The control bar's position text, left of the slider.
  Region position;
  // Parts that keep changing by themselves (the activity indicator, the control bar's row); a
  // step's screen has settled when the rest has.
  std::vector<Region> changing;
};

const Layout kPhone{"phone",
                    peertest::kPhoneWindow,
                    {{"library", 185, 255, {"GAScreen.localLibrary"}},
                     {"tab-line", 76, 64, {}},
                     {"music-tab", 93, 152, {"the list of music shows"}},
                     {"song-row", 187, 150, {"GAScreen.music"}}},
                    {{"play-to", 338, 638, {}}, {"this-computer-row", 187, 507, {}}},
                    {{"play-to", 338, 638, {}}, {"renderer-row", 187, 564, {}}},
                    {{"settings", 30, 638, {"GAScreen.settings"}},
                     {"transcoding-list", 187, 453, {"did tap row 1 of section 1"}},
                     {"transcoding-off", 187, 211, {"SettingslistViewController did choose Off"}},
                     {"settings-done", 14, 20, {"SettingsViewController did tap done button"}}},
                    {8, 588, 46, 26},
                    {{40, 284, 298, 102}, {0, 578, 375, 44}}};

// The library's column beside the song's page; the page's toolbar along the window's bottom and
// the control bar above it; the settings fill the window.
const Layout kTablet{"tablet",
                     peertest::kTabletWindow,
                     {{"library", 512, 326, {"GAScreen.localLibrary"}},
                      {"tab-line", 76, 64, {}},
                      {"music-tab", 93, 152, {"the list of music shows"}},
                      {"song-row", 160, 158, {"GAScreen.music"}}},
                     {{"play-to", 902, 746, {}}, {"this-computer-row", 863, 638, {}}},
                     {{"play-to", 902, 746, {}}, {"renderer-row", 863, 694, {}}},
                     {{"settings", 122, 746, {"GAScreen.settings"}},
                      {"transcoding-list", 512, 453, {"did tap row 1 of section 1"}},
                      {"transcoding-off", 512, 211, {"SettingslistViewController did choose Off"}},
                      {"settings-done", 20, 21, {"SettingsViewController did tap done button"}}},
                     {8, 688, 46, 26},
                     {{362, 332, 300, 104}, {0, 680, 1024, 44}}};

// A song of `kSongSeconds` with a title and an artist, at `file` under the user's home.
void makeSong(const fs::path& home, const std::string& file, const std::string& title) {
  const fs::path song = home / "Music" / file;
  fs::create_directories(song.parent_path());
  ASSERT_TRUE(
      testsupport::runFfmpeg({"-f", "lavfi", "-i", "sine=frequency=440:duration=" + std::to_string(kSongSeconds),
                              "-metadata", "title=" + title, "-metadata", "artist=Band", song.string()}));
}

class SongPeerTest : public ::testing::Test {
 protected:
  void TearDown() override { session_.end(); }

  // gmediarender beside the program on an X server, `media` in the user's home before the start,
  // the window found and the tutorial closed. Skips where the peers cannot run.
  void startSession(const std::function<void(const fs::path& home)>& media, const Layout& layout) {
    layout_ = &layout;
    session_.prepare();
    if (IsSkipped()) return;
    const auto renderer = session_.network().startRenderer(kRendererName, foundation::makeUuid());
    ASSERT_TRUE(renderer.ready) << "gmediarender did not start";
    media(session_.home());
    if (HasFatalFailure()) return;

    session_.launch(layout.window, layout.changing);
    if (HasFatalFailure()) return;
    ASSERT_TRUE(app().waitForLogLine({"device added", kRendererName}, kFoundLimit)) << "the renderer was not found";
    session_.skipTutorial(layout.window.skipTutorial);
    if (HasFatalFailure()) return;
    save(layout.window.skipTutorial.name);
  }

  void clickSteps(const std::vector<Step>& steps) { session_.clickSteps(steps); }
  fs::path save(const std::string& name) { return session_.save(name); }
  peertest::RunningApp& app() { return session_.app(); }

  // Whether the control bar's position text changes while the player runs on its own (real time).
  bool positionAdvances(const std::string& shot) {
    const auto first = session_.screen().region(session_.window(), layout_->position);
    std::this_thread::sleep_for(kPositionStep);
    const auto later = session_.screen().region(session_.window(), layout_->position);
    save(shot);
    return first && later && *first != *later;
  }

  // The song's page, the play-to sheet's row for this computer: the song plays here, from its file,
  // and nothing goes to the renderer.
  void playsHere() {
    clickSteps(layout_->playHere);
    if (HasFatalFailure()) return;
    ASSERT_TRUE(app().waitForLogLine({"stateChanged: playing"}, kPlayingLimit)) << "log:\n" << app().logText();
    EXPECT_TRUE(positionAdvances("song-playing")) << "the position does not advance";
    const auto log = app().logText();
    for (const char* fault : {"cannot export", "no audio player", "setAVTransportURI", "export of"}) {
      EXPECT_EQ(log.find(fault), std::string::npos) << fault << "; log:\n" << log;
    }
  }

  void aFlacSongPlaysHere(const Layout& layout) {
    startSession([](const fs::path& home) { makeSong(home, "gamma.flac", "Gamma Flac"); }, layout);
    if (HasFatalFailure() || IsSkipped()) return;
    clickSteps(layout.toTheSong);
    if (HasFatalFailure()) return;
    playsHere();
  }

  void anMp3SongPlaysHereWithTranscodingOff(const Layout& layout) {
    startSession([](const fs::path& home) { makeSong(home, "beta.mp3", "Beta Song"); }, layout);
    if (HasFatalFailure() || IsSkipped()) return;
    clickSteps(layout.toTheSong);
    if (HasFatalFailure()) return;
    clickSteps(layout.transcodingOff);
    if (HasFatalFailure()) return;
    playsHere();
  }

  const Layout* layout_ = &kPhone;
  peertest::ClickedSession session_{"song-run"};
};

TEST_F(SongPeerTest, AFlacSongPlaysOnThisComputer) {
  aFlacSongPlaysHere(kPhone);
}

TEST_F(SongPeerTest, AFlacSongPlaysOnThisComputerInATabletSizedWindow) {
  aFlacSongPlaysHere(kTablet);
}

TEST_F(SongPeerTest, WithTranscodingOffAnMp3SongPlaysOnThisComputer) {
  anMp3SongPlaysHereWithTranscodingOff(kPhone);
}

TEST_F(SongPeerTest, WithTranscodingOffAnMp3SongPlaysOnThisComputerInATabletSizedWindow) {
  anMp3SongPlaysHereWithTranscodingOff(kTablet);
}

}  // namespace
