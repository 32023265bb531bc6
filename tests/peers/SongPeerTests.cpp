#include "platform/foundation/Uuid.h"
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
// Qt's start on the X server; the renderer's answer delay (up to MX, 3 s) and description fetch.
constexpr auto kWindowLimit = peerlimits::kWindow;
constexpr auto kFoundLimit = peerlimits::kFound;
// A screen's push or a sheet's slide lasts a fraction of a second.
constexpr auto kScreenLimit = peerlimits::kScreen;
constexpr auto kStill = 400ms;
constexpr auto kPlayingLimit = peerlimits::kPlaying;
constexpr auto kExitLimit = peerlimits::kExit;
constexpr auto kPositionStep = 2500ms;
constexpr int kSkipAttempts = 10;
// Long enough to be still playing when the position is looked at twice.
constexpr int kSongSeconds = 30;

// A click, where it lands in the window, and the log line (all its parts) that shows it was taken.
struct Step {
  const char* name;
  int x;
  int y;
  std::vector<std::string> logLine;
};

// Where the clicks land at one window size.
struct Layout {
  const char* name;
  std::vector<std::string> arguments;  // the program's, for the window's size
  int width;
  int height;
  int screenWidth;
  int screenHeight;
  Step skipTutorial;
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
                    {},
                    375,
                    667,
                    480,
                    800,
                    {"skip-tutorial", 187, 583, {"TutorialViewController deinit"}},
                    {{"library", 185, 255, {"GAScreen.localLibrary"}},
                     {"tab-line", 76, 64, {}},
                     {"music-tab", 93, 152, {}},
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
                     {"--window-size", "1024x768"},
                     1024,
                     768,
                     1104,
                     848,
                     {"skip-tutorial", 512, 683, {"TutorialViewController deinit"}},
                     {{"library", 512, 326, {"GAScreen.localLibrary"}},
                      {"tab-line", 76, 64, {}},
                      {"music-tab", 93, 152, {}},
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
  // The session ends as a user's does: the program quits, and cleanly.
  void TearDown() override {
    if (!app_ || !app_->started()) return;
    const auto exit = app_->terminate(kExitLimit);
    ASSERT_TRUE(exit) << "the program did not end after SIGTERM";
    EXPECT_TRUE(WIFEXITED(*exit) && WEXITSTATUS(*exit) == 0) << "exit status " << *exit;
  }

  // gmediarender beside the program on an X server, `media` in the user's home before the start,
  // the window found and the tutorial closed. Skips where the peers cannot run.
  void startSession(const std::function<void(const fs::path& home)>& media, const Layout& layout) {
    layout_ = &layout;
    network_ = std::make_unique<PeerNetwork>();
    if (!network_->available()) GTEST_SKIP() << network_->unavailableReason();
    for (const char* tool : {"Xvfb", "xdotool"}) {
      if (testsupport::findProgram(tool).empty()) GTEST_SKIP() << "the run as a user needs " << tool;
    }
    const auto renderer = network_->startRenderer(kRendererName, foundation::makeUuid());
    ASSERT_TRUE(renderer.ready) << "gmediarender did not start";
    media(network_->workDir() / "home");
    if (HasFatalFailure()) return;

    screen_ = std::make_unique<peertest::VirtualScreen>(*network_, layout.screenWidth, layout.screenHeight);
    ASSERT_EQ(screen_->error(), "");
    app_ = std::make_unique<peertest::RunningApp>(
        *network_, std::vector<std::string>{"DISPLAY=" + screen_->display(), "QT_QPA_PLATFORM=xcb"}, layout.arguments);
    ASSERT_TRUE(app_->started());
    window_ = screen_->findWindow("BeamoraPRO", layout.width, layout.height, kWindowLimit);
    ASSERT_TRUE(window_) << "no " << layout.width << "x" << layout.height << " window; log:\n" << app_->logText();
    ASSERT_TRUE(app_->waitForLogLine({"device added", kRendererName}, kFoundLimit)) << "the renderer was not found";
    ASSERT_TRUE(app_->waitForLogLine({"show tutorial"}, kScreenLimit)) << "no tutorial on the first start";

    // The card's web page gives the window a new native surface once it shows, under a new id:
    // the window is found again until the click on "Skip" lands.
    bool skipped = false;
    for (int attempt = 0; attempt < kSkipAttempts && !skipped; ++attempt) {
      window_ = screen_->findWindow("BeamoraPRO", layout.width, layout.height, kWindowLimit);
      ASSERT_TRUE(window_);
      if (screen_->click(*window_, layout.skipTutorial.x, layout.skipTutorial.y)) {
        skipped = app_->waitForLogLine(layout.skipTutorial.logLine, kScreenLimit);
      }
    }
    ASSERT_TRUE(skipped) << "the tutorial did not close";
    save(layout.skipTutorial.name);
  }

  // Clicks, waits until the screen changed and settled (the changing parts left out) and for the
  // step's log line.
  void clickSteps(const std::vector<Step>& steps) {
    for (const auto& step : steps) {
      SCOPED_TRACE(step.name);
      const auto placed = screen_->onScreen(*window_, layout_->changing);
      ASSERT_TRUE(placed) << "the window's place on the screen is unknown";
      const auto activity = app_->activity(peerlimits::kAnswer);
      ASSERT_TRUE(activity) << "the program did not say what it did";
      const auto before = screen_->click(*window_, step.x, step.y);
      ASSERT_TRUE(before) << "xdotool could not click at " << step.x << "," << step.y;
      const auto wait = screen_->waitForChange(*before, kStill, kScreenLimit, *placed, app_->settledSince(*activity));
      const auto after = save(step.name);
      ASSERT_TRUE(wait) << wait.failure << "; see " << after;
      if (!step.logLine.empty()) {
        ASSERT_TRUE(app_->waitForLogLine(step.logLine, kScreenLimit))
            << "no log line with " << step.logLine.front() << "; log:\n"
            << app_->logText();
      }
    }
  }

  // The screen as it is now, numbered in the order of the run, in a folder of the test's own
  // (emptied by the run's first screen).
  fs::path save(const std::string& name) {
    const auto folder =
        fs::current_path() / "song-run" / ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::error_code ignored;
    if (shots_ == 0) fs::remove_all(folder, ignored);
    const auto file = folder / (std::to_string(shots_++) + "-" + name + ".png");
    screen_->save(file);
    return file;
  }

  // Whether the control bar's position text changes while the player runs on its own (real time).
  bool positionAdvances(const std::string& shot) {
    const auto first = screen_->region(*window_, layout_->position);
    std::this_thread::sleep_for(kPositionStep);
    const auto later = screen_->region(*window_, layout_->position);
    save(shot);
    return first && later && *first != *later;
  }

  // The song's page, the play-to sheet's row for this computer: the song plays here, from its file,
  // and nothing goes to the renderer.
  void playsHere() {
    clickSteps(layout_->playHere);
    if (HasFatalFailure()) return;
    ASSERT_TRUE(app_->waitForLogLine({"stateChanged: playing"}, kPlayingLimit)) << "log:\n" << app_->logText();
    EXPECT_TRUE(positionAdvances("song-playing")) << "the position does not advance";
    const auto log = app_->logText();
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
  std::unique_ptr<PeerNetwork> network_;
  std::unique_ptr<peertest::VirtualScreen> screen_;
  std::unique_ptr<peertest::RunningApp> app_;
  std::optional<std::string> window_;
  int shots_ = 0;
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
