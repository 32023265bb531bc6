#include "platform/foundation/Uuid.h"
#include "platform/graphics/Image.h"
#include "tests/peers/PeerSteps.h"
#include "tests/peers/RendererProbe.h"
#include "tests/peers/RunningApp.h"
#include "tests/support/MediaFixtures.h"
#include "tests/support/PeerLimits.h"
#include "tests/support/PeerNetwork.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using peertest::Region;
using testsupport::PeerNetwork;

constexpr const char* kRendererName = "Test TV";
// The window's size when nothing else asks for one (peertest::kPhoneWindow); every position below
// is in its coordinates.
constexpr int kWindowWidth = 375;
constexpr int kWindowHeight = 667;
// A tablet-sized window (peertest::kTabletWindow).
constexpr int kTabletWidth = 1024;
constexpr int kTabletHeight = 768;
// The activity indicator's box in the middle of the page, and the control bar's row.
constexpr Region kTabletIndicator{362, 332, 300, 104};
constexpr Region kTabletControlBar{0, 680, kTabletWidth, 44};

// Qt's start on the X server; the renderer's answer delay (up to MX, 3 s) and description fetch.
constexpr auto kWindowLimit = peerlimits::kWindow;
constexpr auto kFoundLimit = peerlimits::kFound;
// A screen's push or a sheet's slide lasts a fraction of a second; thumbnails come from FFmpeg.
constexpr auto kScreenLimit = peerlimits::kScreen;
constexpr auto kStill = 400ms;
// The app converts the video first (its settings convert by default), then gmediarender fetches the
// file and builds its GStreamer pipeline before it says PLAYING.
constexpr auto kPlayingLimit = peerlimits::kConverted;
constexpr auto kStateLimit = peerlimits::kState;
constexpr auto kAnswerLimit = peerlimits::kAnswer;
constexpr auto kRendererPoll = 200ms;
// Long enough that it is still playing when the test pauses and stops it.
constexpr double kVideoSeconds = 30;

using peertest::RendererProbe;
using peertest::Transport;

// A click of the user, where it lands on the default-sized window, and what shows that it was
// taken: the screen changes and settles, and the log holds a line with every part of `logLine`.
using peertest::Step;

// The tutorial card's web page may take the window's id away from a resize more than once.
constexpr int kResizeAttempts = 10;
constexpr int kEscapeAttempts = 5;
constexpr auto kEscapeWait = 1s;
// Frames painted after the connection check opened before it is taken to be on the screen.
constexpr std::uint64_t kCheckFrames = 3;

// Home → "My photos, videos and music" → the library's tab line → "Videos" → the video's tile.
const Step kToTheVideo[] = {
    {"library", 185, 255, {"GAScreen.localLibrary"}},
    {"tab-line", 76, 64, {}},
    {"videos-tab", 93, 116, {"the grid of videos shows"}},
    {"video-tile", 61, 221, {"GAScreen.video"}},
};
// Home → the library → the tab line → "Music" (its titles) → the song's row.
const Step kToTheSong[] = {
    {"library", 185, 255, {"GAScreen.localLibrary"}},
    {"tab-line", 76, 64, {}},
    {"music-tab", 93, 152, {"the list of music shows"}},
    {"song-row", 187, 150, {"GAScreen.music"}},
};
// The play-to sheet's first row: this computer.
const Step kThisComputerRow{"this-computer-row", 187, 507, {}};
// Where the control bar shows the position, left of the slider.
constexpr int kPositionX = 8;
constexpr int kPositionY = 588;
constexpr int kPositionWidth = 46;
constexpr int kPositionHeight = 26;
constexpr auto kPositionStep = 2500ms;
// The activity indicator's box in the middle of the page, and the control bar's row.
constexpr Region kPhoneIndicator{40, 284, 298, 102};
constexpr Region kPhoneControlBar{0, 578, kWindowWidth, 44};

// Home's "Check connection" link, under the device count at the bottom.
const Step kCheckConnectionLink{"check-connection", 187, 643, {"enter check connection"}};
// The video page's toolbar and the play-to sheet, whose rows are this computer, then each renderer.
const Step kPlayToButton{"play-to", 338, 638, {}};
const Step kRendererRow{"renderer-row", 187, 564, {}};

// The settings from the video page's toolbar: the gear, a setting's list opened and left, "Done".
const Step kSettingsButton{"settings", 30, 638, {}};
const Step kSettingsSteps[] = {
    {"video-quality-list", 187, 513, {}},
    {"back-to-settings", 14, 20, {}},
    {"settings-done", 14, 20, {"SettingsViewController did tap done button"}},
};
const Step kPlayButton{"play", 181, 638, {}};

// The video page's controls in the order the user takes them: what the app must have learnt of the
// renderer first (the toolbar button pauses only what the app knows to be playing), and the state
// the renderer goes to.
struct Control {
  Step step;
  std::string appSees;
  std::string rendererState;
  bool screenChanges;
};
const Control kControls[] = {
    {{"pause", 181, 638, {}}, "PLAYING", "PAUSED_PLAYBACK", false},
    {{"play", 181, 638, {}}, "PAUSED_PLAYBACK", "PLAYING", false},
    {{"back", 14, 20, {}}, "", "STOPPED", true},
};

// Where the user's clicks land at one window size, for the runs made at each: the phone's default
// window, and a tablet-sized one, where home presents the library as a column beside the playback
// screen and sheets open as pop-overs by their buttons.
struct Layout {
  const char* name;
  peertest::WindowSize window;
  std::vector<Step> toTheVideo;
  std::vector<Step> toTheSong;
  Step playTo;
  Step rendererRow;
  Step thisComputerRow;
  Step settingsButton;
  std::vector<Step> settingsSteps;
  Step playButton;
  Region position;
  // Parts that keep changing by themselves while something loads, converts or plays: the activity
  // indicator in the page's middle (with its text while a video converts) and the control bar's row
  // (the running position and the slider). A step's screen has settled when the rest has.
  std::vector<Region> changing;
};

const Layout kPhone{"phone",
                    peertest::kPhoneWindow,
                    {std::begin(kToTheVideo), std::end(kToTheVideo)},
                    {std::begin(kToTheSong), std::end(kToTheSong)},
                    kPlayToButton,
                    kRendererRow,
                    kThisComputerRow,
                    kSettingsButton,
                    {std::begin(kSettingsSteps), std::end(kSettingsSteps)},
                    kPlayButton,
                    {kPositionX, kPositionY, kPositionWidth, kPositionHeight},
                    {kPhoneIndicator, kPhoneControlBar}};

// The library's column: its tab line, the tab's list and the item; the item's page fills the detail,
// its toolbar along the window's bottom and the control bar above it; the settings fill the window.
const Layout kTablet{"tablet",
                     peertest::kTabletWindow,
                     {{"library", 512, 326, {"GAScreen.localLibrary"}},
                      {"tab-line", 76, 64, {}},
                      {"videos-tab", 93, 109, {"the grid of videos shows"}},
                      {"video-tile", 52, 212, {"GAScreen.video"}}},
                     {{"library", 512, 326, {"GAScreen.localLibrary"}},
                      {"tab-line", 76, 64, {}},
                      {"music-tab", 93, 152, {"the list of music shows"}},
                      {"song-row", 160, 158, {"GAScreen.music"}}},
                     {"play-to", 902, 746, {}},
                     {"renderer-row", 863, 694, {}},
                     {"this-computer-row", 863, 638, {}},
                     {"settings", 122, 746, {}},
                     {{"video-quality-list", 512, 513, {}},
                      {"back-to-settings", 20, 21, {}},
                      {"settings-done", 20, 21, {"SettingsViewController did tap done button"}}},
                     {"play", 512, 746, {}},
                     {8, 688, 46, 26},
                     {kTabletIndicator, kTabletControlBar}};

class UserRunPeerTest : public ::testing::Test {
 protected:
  // The session ends as a user's does: the program quits, and cleanly, before its screen goes. (A
  // display that vanishes under the program ends it another way.)
  void TearDown() override { session_.end(); }

  // gmediarender beside the program on an X server, the window found and the tutorial closed.
  // `media` fills the user's home (Videos, Music, ...) before the program starts. Skips where the
  // peers cannot run; a step that does not work fails the test (check HasFatalFailure()).
  void startSession(const std::function<void(const fs::path& home)>& media, const Layout& layout = kPhone) {
    layout_ = &layout;
    session_.prepare();
    if (IsSkipped()) return;
    auto renderer = session_.network().startRenderer(kRendererName, foundation::makeUuid());
    ASSERT_TRUE(renderer.ready) << "gmediarender did not start";
    probe_ = std::make_unique<RendererProbe>(session_.network(), renderer.location);
    ASSERT_TRUE(probe_->ready()) << "no AVTransport control URL in " << renderer.location;
    media(session_.home());
    if (HasFatalFailure()) return;

    session_.launch(layout.window, layout.changing);
    if (HasFatalFailure()) return;
    ASSERT_TRUE(app().waitForLogLine({"device added", kRendererName}, kFoundLimit)) << "the renderer was not found";
    ASSERT_TRUE(app().waitForLogLine({"show tutorial"}, kScreenLimit)) << "no tutorial on the first start";
    save("home");
    session_.skipTutorial(layout.window.skipTutorial);
    if (HasFatalFailure()) return;
    save(layout.window.skipTutorial.name);
  }

  void clickStep(const Step& step, bool screenChanges) { session_.clickStep(step, screenChanges); }
  void clickSteps(const std::vector<Step>& steps) { session_.clickSteps(steps); }
  fs::path save(const std::string& name) { return session_.save(name); }
  peertest::RunningApp& app() { return session_.app(); }
  peertest::VirtualScreen& screen() { return session_.screen(); }
  const std::string& window() const { return session_.window(); }

  // How many lines of the log hold `part`.
  size_t logLines(const std::string& part) const {
    size_t count = 0;
    std::istringstream lines(session_.app().logText());
    for (std::string line; std::getline(lines, line);) count += line.find(part) != std::string::npos ? 1 : 0;
    return count;
  }

  // Waits until more than `seen` lines hold `part`; false when time ran out.
  bool waitForMoreLines(const std::string& part, size_t seen, std::chrono::milliseconds limit) const {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (logLines(part) <= seen) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(kRendererPoll);
    }
    return true;
  }

  std::string servedPrefix() { return peertest::servedPrefix(app()); }

  // Waits until gmediarender plays the item whose metadata names `title`.
  Transport waitUntilPlaying(const std::string& title) {
    return probe_->waitUntil(
        [&](const Transport& now) { return now.state == "PLAYING" && now.metadata.find(title) != std::string::npos; },
        kPlayingLimit);
  }

  // From home through `steps` to an item's page, then the play-to sheet's renderer row: the item
  // plays on gmediarender (its metadata names `title`) and the app has learnt so.
  Transport playOnTheRenderer(const std::vector<Step>& steps, const std::string& title) {
    Transport transport;
    clickSteps(steps);
    if (HasFatalFailure()) return transport;
    clickStep(layout_->playTo, true);
    if (HasFatalFailure()) return transport;
    clickStep(layout_->rendererRow, true);
    if (HasFatalFailure()) return transport;
    // While a long video is converted the app shows its logo on the renderer; then the item plays.
    transport = waitUntilPlaying(title);
    save("playing");
    EXPECT_EQ(transport.state, "PLAYING") << "log:\n" << app().logText();
    // The page's own word: "get state PLAYING" may still be the renderer's about the logo it showed
    // while the video was converted, and the toolbar pauses only what the page knows to play.
    EXPECT_TRUE(app().waitForLogLine({"stateChanged: playing"}, kStateLimit)) << "the page never learnt it plays";
    return transport;
  }

  // Presses Escape in the window; the screen as it was just before, for waitForChange.
  std::optional<std::string> pressEscape() {
    const std::string before = screen().pixels();
    if (!screen().xdotool({"key", "--window", window(), "Escape"}, kAnswerLimit)) return std::nullopt;
    return before;
  }

  // Whether the control bar's position text changes while the player runs on its own (real time).
  bool positionAdvances(const std::string& shot) {
    const Region& at = layout_->position;
    const auto first = screen().region(window(), at);
    std::this_thread::sleep_for(kPositionStep);
    const auto later = screen().region(window(), at);
    save(shot);
    return first && later && *first != *later;
  }

  // The flows below run at each window size (issue-named runs through the session's helpers).
  void settingsLookedAtWhileAVideoPlays(const Layout& layout);
  void aLibrarySongPlaysHere(const Layout& layout);
  void aSongOnARendererSwitchesHere(const Layout& layout);

  const Layout* layout_ = &kPhone;
  peertest::ClickedSession session_{"user-run"};
  std::unique_ptr<RendererProbe> probe_;
};

// A 30 s test video in the user's Videos folder. The app converts it before the renderer plays it,
// at the "Low" video quality the user chose: the smallest picture halves the conversion's work,
// which on a busy machine runs for minutes on the lowered-priority background queue.
void makeVideo(const fs::path& home) {
  peertest::storeDefaults(home, R"({"VideoQuality": "Low"})");
  const fs::path video = home / "Videos" / "clip.mp4";
  fs::create_directories(video.parent_path());
  ASSERT_TRUE(testsupport::runFfmpeg({"-f", "lavfi", "-i", "testsrc=size=320x240:rate=25", "-f", "lavfi", "-i", "sine",
                                      "-t", std::to_string(kVideoSeconds), "-pix_fmt", "yuv420p", "-c:v", "libx264",
                                      "-c:a", "aac", video.string()}));
}

// A 30 s song with tags in the user's Music folder.
void makeSong(const fs::path& home) {
  const fs::path song = home / "Music" / "tune.mp3";
  fs::create_directories(song.parent_path());
  ASSERT_TRUE(testsupport::runFfmpeg(
      {"-f", "lavfi", "-i", "sine=frequency=440:duration=" + std::to_string(kVideoSeconds), "-c:a", "libmp3lame",
       "-metadata", "title=Tune", "-metadata", "artist=Band", song.string()}));
}

// The real program on a real X server beside gmediarender, used with the pointer as a person would:
// from home to the video's page, the play-to sheet and the renderer's row start it on the
// renderer from the app's server; the toolbar's button pauses and plays it again, and the back
// arrow stops it. Every step is checked at the renderer, which answers for itself over UPnP.
TEST_F(UserRunPeerTest, PlaysPausesAndStopsAVideoOnARendererByClicks) {
  startSession(makeVideo);
  if (HasFatalFailure() || IsSkipped()) return;
  const auto transport = playOnTheRenderer({std::begin(kToTheVideo), std::end(kToTheVideo)}, "clip");
  ASSERT_EQ(transport.state, "PLAYING");
  const std::string served = servedPrefix();
  EXPECT_EQ(transport.uri.rfind(served, 0), 0u) << transport.uri << " is not on the app's server " << served;
  EXPECT_NE(transport.metadata.find("clip"), std::string::npos) << transport.metadata;

  // What the renderer plays is a file the app's server hands out on the renderer's side of the net.
  const auto path = transport.uri.substr(std::min(transport.uri.size(), served.size() - 1));
  std::optional<int> status;
  const auto port = app().mediaServerPort(kAnswerLimit);
  peertest::NamespaceThread peer(session_.network().peerNamespace(), [&] {
    status = peertest::timedGet(PeerNetwork::kAppAddress, port.value_or(0), path, kAnswerLimit);
  });
  peer.join();
  EXPECT_EQ(status, 200) << "GET " << path;

  for (const auto& control : kControls) {
    SCOPED_TRACE(control.step.name);
    if (!control.appSees.empty()) {
      ASSERT_TRUE(app().waitForLogLine({"get state " + control.appSees}, kStateLimit))
          << "the app never learnt that the renderer is " << control.appSees;
    }
    clickStep(control.step, control.screenChanges);
    if (HasFatalFailure()) return;
    const auto now = probe_->waitFor(control.rendererState, kStateLimit);
    if (!control.screenChanges) save(control.step.name);
    EXPECT_EQ(now.state, control.rendererState);
    EXPECT_EQ(now.uri, transport.uri) << "the renderer was given another file";
  }

  session_.end();
}

// The settings looked at while a video plays on gmediarender: the gear pauses the video (list
// play off) and the settings cover the page without stopping the renderer; after "Done" the play
// button plays on from there. gmediarender keeps the same file throughout and is never stopped.
void UserRunPeerTest::settingsLookedAtWhileAVideoPlays(const Layout& layout) {
  startSession(makeVideo, layout);
  if (HasFatalFailure() || IsSkipped()) return;
  const auto transport = playOnTheRenderer(layout.toTheVideo, "clip");
  ASSERT_FALSE(HasFailure());

  clickStep(layout.settingsButton, true);
  if (HasFatalFailure()) return;
  auto now = probe_->waitFor("PAUSED_PLAYBACK", kStateLimit);
  EXPECT_EQ(now.state, "PAUSED_PLAYBACK") << "the gear pauses the video";
  for (const auto& step : layout.settingsSteps) {
    clickStep(step, true);
    if (HasFatalFailure()) return;
    now = probe_->transport();
    EXPECT_EQ(now.state, "PAUSED_PLAYBACK") << step.name;
    EXPECT_EQ(now.uri, transport.uri) << step.name << ": the renderer was given another file";
  }
  // Left alone a while: the app's own poll confirms the pause and nothing stops the renderer.
  ASSERT_TRUE(app().waitForLogLine({"get state PAUSED_PLAYBACK"}, kStateLimit));
  now = probe_->transport();
  EXPECT_EQ(now.state, "PAUSED_PLAYBACK");
  EXPECT_EQ(app().logText().find(std::string("stop. ") + kRendererName), std::string::npos)
      << "the renderer was stopped; log:\n"
      << app().logText();

  clickStep(layout.playButton, false);
  if (HasFatalFailure()) return;
  now = probe_->waitFor("PLAYING", kStateLimit);
  save("played-on");
  EXPECT_EQ(now.state, "PLAYING");
  EXPECT_EQ(now.uri, transport.uri) << "the renderer was given another file";
  EXPECT_EQ(app().logText().find(std::string("stop. ") + kRendererName), std::string::npos);
}

TEST_F(UserRunPeerTest, SettingsLookedAtWhileAVideoPlaysOnARendererPauseItAndPlayGoesOn) {
  settingsLookedAtWhileAVideoPlays(kPhone);
}

TEST_F(UserRunPeerTest, SettingsLookedAtWhileAVideoPlaysOnARendererPauseItAndPlayGoesOnInATabletSizedWindow) {
  settingsLookedAtWhileAVideoPlays(kTablet);
}

// A song of the library played on this computer: the song's page, the toolbar's play button, and
// the position running in the control bar while the player reports it.
void UserRunPeerTest::aLibrarySongPlaysHere(const Layout& layout) {
  startSession(makeSong, layout);
  if (HasFatalFailure() || IsSkipped()) return;
  clickSteps(layout.toTheSong);
  if (HasFatalFailure()) return;
  clickStep(layout.playButton, true);
  if (HasFatalFailure()) return;
  ASSERT_TRUE(app().waitForLogLine({"stateChanged: playing"}, kPlayingLimit)) << "log:\n" << app().logText();
  EXPECT_TRUE(positionAdvances("song-playing")) << "the position does not advance";
  EXPECT_EQ(app().logText().find("no audio player"), std::string::npos) << app().logText();
  EXPECT_EQ(probe_->transport().uri, "") << "the song went to the renderer";
}

TEST_F(UserRunPeerTest, ALibrarySongPlaysOnThisComputer) {
  aLibrarySongPlaysHere(kPhone);
}

TEST_F(UserRunPeerTest, ALibrarySongPlaysOnThisComputerInATabletSizedWindow) {
  aLibrarySongPlaysHere(kTablet);
}

// A song playing on gmediarender switched to this computer with the play-to sheet: gmediarender
// stops and this computer's player plays the song on from there.
void UserRunPeerTest::aSongOnARendererSwitchesHere(const Layout& layout) {
  startSession(makeSong, layout);
  if (HasFatalFailure() || IsSkipped()) return;
  playOnTheRenderer(layout.toTheSong, "Tune");
  ASSERT_FALSE(HasFailure());

  const size_t playingReports = logLines("stateChanged: playing");
  clickStep(layout.playTo, true);
  if (HasFatalFailure()) return;
  clickStep(layout.thisComputerRow, true);
  if (HasFatalFailure()) return;
  const auto now = probe_->waitFor("STOPPED", kStateLimit);
  EXPECT_EQ(now.state, "STOPPED") << "the renderer was not stopped";
  ASSERT_TRUE(waitForMoreLines("stateChanged: playing", playingReports, kPlayingLimit)) << "nothing plays here; log:\n"
                                                                                        << app().logText();
  EXPECT_TRUE(positionAdvances("song-here")) << "the position does not advance here";
  EXPECT_EQ(app().logText().find("no audio player"), std::string::npos) << app().logText();
}

TEST_F(UserRunPeerTest, ASongPlayingOnARendererSwitchesToThisComputer) {
  aSongOnARendererSwitchesHere(kPhone);
}

TEST_F(UserRunPeerTest, ASongPlayingOnARendererSwitchesToThisComputerInATabletSizedWindow) {
  aSongOnARendererSwitchesHere(kTablet);
}

// The same user at a desktop's size: the window opens at a tablet's size (`--window-size`), or
// opens at a phone's and is then resized to a tablet's with xdotool. From home through the library
// to the video's page and its play-to sheet, the renderer plays the video; the way back the layout
// gives (the split view's column and its menu; the pushed screens' back arrows) returns to home
// and stops the renderer. Positions are in the 1024x768 window.
struct DesktopRun {
  const char* name;
  std::vector<std::string> arguments;
  bool resized;  // opens at the phone's size and is resized
  std::vector<Step> toTheVideo;
  Step playTo;
  Step rendererRow;
  std::vector<Step> backHome;
};

// A place where home shows only its background, and every screen opened from it something else.
constexpr int kHomeProbeX = 960;
constexpr int kHomeProbeY = 150;

const DesktopRun kDesktopRuns[] = {
    {"tablet",
     kTablet.window.arguments,
     false,
     kTablet.toTheVideo,
     kTablet.playTo,
     kTablet.rendererRow,
     {{"column", 28, 21, {}}, {"menu", 20, 21, {}}}},
    {"phone-resized-to-tablet",
     {},
     true,
     {{"library", 512, 256, {"GAScreen.localLibrary"}},
      {"tab-line", 76, 64, {}},
      {"videos-tab", 93, 109, {"the grid of videos shows"}},
      {"video-tile", 56, 220, {"GAScreen.video"}}},
     {"play-to", 994, 746, {}},
     {"renderer-row", 512, 665, {}},
     {{"back", 20, 21, {}}, {"back-to-home", 20, 21, {}}}},
};

// One pixel of a saved screen, as RGBA.
std::optional<std::array<uint8_t, 4>> pixelOf(const fs::path& png, int x, int y) {
  auto image = graphics::Image::load(png);
  if (!image) return std::nullopt;
  const auto size = image->pixelSize();
  if (x < 0 || y < 0 || x >= size.width || y >= size.height) return std::nullopt;
  const auto rgba = image->rgbaData();
  const size_t at = (static_cast<size_t>(y) * static_cast<size_t>(size.width) + static_cast<size_t>(x)) * 4;
  return std::array<uint8_t, 4>{rgba[at], rgba[at + 1], rgba[at + 2], rgba[at + 3]};
}

// One test per run: each plays the video on the renderer once, which takes minutes on a busy
// machine.
class UserRunDesktopPeerTest : public ::testing::TestWithParam<const DesktopRun*> {};

TEST_P(UserRunDesktopPeerTest, PlaysAVideoOnARendererFromATabletSizedWindowAndReturnsHome) {
  const DesktopRun& run = *GetParam();
  // Its screenshots in a folder of their own per run.
  peertest::ClickedSession session(std::string("user-run/") + run.name);
  session.prepare();
  if (IsSkipped()) return;
  auto renderer = session.network().startRenderer(kRendererName, foundation::makeUuid());
  ASSERT_TRUE(renderer.ready) << "gmediarender did not start";
  RendererProbe probe(session.network(), renderer.location);
  ASSERT_TRUE(probe.ready()) << "no AVTransport control URL in " << renderer.location;
  makeVideo(session.home());
  if (HasFatalFailure()) return;

  const int openWidth = run.resized ? kWindowWidth : kTabletWidth;
  const int openHeight = run.resized ? kWindowHeight : kTabletHeight;
  const peertest::WindowSize& tablet = peertest::kTabletWindow;
  session.launch({run.arguments, openWidth, openHeight, tablet.screenWidth, tablet.screenHeight}, kTablet.changing);
  if (HasFatalFailure()) return;
  peertest::RunningApp& app = session.app();
  peertest::VirtualScreen& screen = session.screen();
  ASSERT_TRUE(app.waitForLogLine({"device added", kRendererName}, kFoundLimit)) << "the renderer was not found";
  ASSERT_TRUE(app.waitForLogLine({"show tutorial"}, kScreenLimit)) << "no tutorial on the first start";
  if (run.resized) {
    // The card's web page may give the window a new id: it is found again until the resize lands.
    bool resized = false;
    for (int attempt = 0; attempt < kResizeAttempts && !resized; ++attempt) {
      const auto window = screen.findWindow("BeamoraPRO", kWindowWidth, kWindowHeight, kWindowLimit);
      ASSERT_TRUE(window);
      resized = screen
                    .xdotool({"windowsize", *window, std::to_string(kTabletWidth), std::to_string(kTabletHeight)},
                             kScreenLimit)
                    .has_value();
    }
    ASSERT_TRUE(resized) << "xdotool could not resize the window";
    session.resizedTo(kTabletWidth, kTabletHeight);
  }
  session.skipTutorial(tablet.skipTutorial);
  if (HasFatalFailure()) return;
  ASSERT_TRUE(app.waitUntilSettled(kStill, kScreenLimit)) << "home never settled";
  const auto home = session.save(std::string(run.name) + "-home");
  const auto homePixel = pixelOf(home, kHomeProbeX, kHomeProbeY);
  ASSERT_TRUE(homePixel);

  session.clickSteps(run.toTheVideo);
  if (HasFatalFailure()) return;
  session.clickSteps({run.playTo, run.rendererRow});
  if (HasFatalFailure()) return;
  auto transport = probe.waitUntil(
      [](const Transport& now) { return now.state == "PLAYING" && now.metadata.find("clip") != std::string::npos; },
      kPlayingLimit);
  session.save(std::string(run.name) + "-playing");
  ASSERT_EQ(transport.state, "PLAYING") << "log:\n" << app.logText();

  session.clickSteps(run.backHome);
  if (HasFatalFailure()) return;
  EXPECT_EQ(probe.waitFor("STOPPED", kStateLimit).state, "STOPPED") << "leaving the video stops the renderer";
  const auto back = session.save(std::string(run.name) + "-home-again");
  EXPECT_EQ(pixelOf(back, kHomeProbeX, kHomeProbeY), homePixel) << "home is not back; see " << back;

  session.end();
}

INSTANTIATE_TEST_SUITE_P(Runs, UserRunDesktopPeerTest, ::testing::Values(&kDesktopRuns[0], &kDesktopRuns[1]),
                         [](const auto& info) {
                           std::string name = info.param->name;
                           std::replace(name.begin(), name.end(), '-', '_');
                           return name;
                         });

// Escape as a user presses it: the connection check that the home screen's link opened closes as its
// back arrow would (it hands discovery back and says so in the log), and a second Escape leaves the
// home screen where it is.
TEST_F(UserRunPeerTest, EscapeClosesTheConnectionCheckButNeverHome) {
  session_.prepare();
  if (IsSkipped()) return;
  session_.launch(peertest::kPhoneWindow, {});
  if (HasFatalFailure()) return;
  session_.skipTutorial(peertest::kPhoneWindow.skipTutorial);
  if (HasFatalFailure()) return;
  save(peertest::kPhoneWindow.skipTutorial.name);
  ASSERT_TRUE(app().waitUntilSettled(kStill, kScreenLimit)) << "home never settled";
  const std::string home = screen().pixels();

  // The check's progress bar moves for its whole scan: the log tells that it opened, and the window
  // that it shows.
  clickStep(kCheckConnectionLink, false);
  if (HasFatalFailure()) return;
  // The screen differs from home as soon as the pointer stands on the link, so the check is known
  // to show only from frames the program painted after it opened; its progress bar paints on.
  const auto opened = app().activity(kAnswerLimit);
  ASSERT_TRUE(opened) << "the program did not say what it did";
  const auto deadline = std::chrono::steady_clock::now() + kScreenLimit;
  bool shown = false;
  while (!shown && std::chrono::steady_clock::now() < deadline) {
    const auto painted = app().activity(kAnswerLimit);
    shown = painted && painted->frames >= opened->frames + kCheckFrames && screen().pixels() != home;
    if (!shown) std::this_thread::sleep_for(kRendererPoll);
  }
  ASSERT_TRUE(shown) << "the check did not show";
  // A press while the check still slides in is ignored, as a tap would be: pressed again until it
  // takes. On a busy machine a press may be taken after the next one was sent, which then lands on
  // home: the screen is judged against the check as it was before the first press.
  std::optional<std::string> onTheCheck;
  bool closed = false;
  for (int attempt = 0; attempt < kEscapeAttempts && !closed; ++attempt) {
    const auto before = pressEscape();
    ASSERT_TRUE(before) << "xdotool could not press Escape";
    if (!onTheCheck) onTheCheck = before;
    closed = app().waitForLogLine({"exit check connection"}, kEscapeWait);
  }
  if (!closed) closed = app().waitForLogLine({"exit check connection"}, kScreenLimit);
  ASSERT_TRUE(closed) << "Escape did not close the check";
  EXPECT_TRUE(screen().waitForChange(*onTheCheck, kStill, kScreenLimit));
  save("escape-closed-the-check");

  // Nothing is on top of home: Escape changes nothing, and the program runs on.
  const auto before = pressEscape();
  ASSERT_TRUE(before);
  EXPECT_FALSE(screen().waitForChange(*before, kStill, kStill * 3)) << "Escape changed the home screen";
  session_.end();
}

}  // namespace
