// Escape and Ctrl+Q pressed on the real program's window under an X server, as a user presses
// them: one Escape closes the pop-up or drop-down on top and nothing under it (a video playing on
// gmediarender plays on, as the renderer itself says over UPnP), also while a web page holds the
// keyboard focus (the tutorial card's, the video site's); Ctrl+Q quits as closing the window does.

#include "platform/foundation/Uuid.h"
#include "tests/peers/PeerSteps.h"
#include "tests/peers/RendererProbe.h"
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
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using peertest::Region;

constexpr const char* kRendererName = "Test TV";

constexpr auto kWindowLimit = peerlimits::kWindow;
constexpr auto kFoundLimit = peerlimits::kFound;
constexpr auto kScreenLimit = peerlimits::kScreen;
constexpr auto kStill = 400ms;
// gmediarender fetches the video and builds its pipeline.
constexpr auto kPlayingLimit = peerlimits::kPlaying;
constexpr auto kStateLimit = peerlimits::kState;
constexpr auto kAnswerLimit = peerlimits::kAnswer;
// How long the renderer is watched after an Escape that must not stop it.
constexpr auto kStillPlaying = 5s;
// The quit only has to end here; how soon it ends is the quit benchmark's figure.
constexpr auto kQuitLimit = peerlimits::kExit;
constexpr auto kSettle = 1s;
constexpr int kSkipAttempts = 10;
constexpr double kVideoSeconds = 60;

using peertest::RendererProbe;
using peertest::Transport;

using peertest::Step;

// Where the clicks land at one window size.
struct Layout {
  const char* name;
  peertest::WindowSize window;
  std::vector<Step> toTheVideo;
  Step playTo;
  Step rendererRow;
  Step volumeButton;
  // The toolbar along the bottom: nothing in it moves while a video plays, and the volume pop-up's
  // dimming layer covers it.
  Region toolbar;
  Step library;
  Step tabLine;
  // The library's filter bar, under its tab line (and away from the pointer left on the tab
  // line): the open tab list covers it.
  Region libraryBars;
  // Parts that keep changing by themselves while a video converts or plays (the activity
  // indicator and the control bar's running position).
  std::vector<Region> changing;
};

const Layout kPhone{"phone",
                    peertest::kPhoneWindow,
                    peertest::kPhoneToTheVideo,
                    {"play-to", 338, 638, {}},
                    {"renderer-row", 187, 564, {}},
                    {"volume", 348, 600, {}},
                    {0, 626, 375, 36},
                    {"library", 185, 255, {"GAScreen.localLibrary"}},
                    {"tab-line", 76, 64, {}},
                    {0, 92, 375, 34},
                    {{40, 284, 298, 102}, {0, 578, 375, 44}}};

const Layout kTablet{"tablet",
                     peertest::kTabletWindow,
                     peertest::kTabletToTheVideo,
                     {"play-to", 902, 746, {}},
                     {"renderer-row", 863, 694, {}},
                     {"volume", 997, 702, {}},
                     {0, 728, 1024, 36},
                     {"library", 512, 326, {"GAScreen.localLibrary"}},
                     {"tab-line", 76, 64, {}},
                     {0, 92, 320, 34},
                     {{362, 332, 300, 104}, {0, 680, 1024, 44}}};

// A video of kVideoSeconds in the user's Videos folder.
void makeVideo(const fs::path& home) {
  const fs::path video = home / "Videos" / "clip.mp4";
  fs::create_directories(video.parent_path());
  ASSERT_TRUE(testsupport::runFfmpeg({"-f", "lavfi", "-i", "testsrc=size=320x240:rate=25", "-f", "lavfi", "-i", "sine",
                                      "-t", std::to_string(kVideoSeconds), "-pix_fmt", "yuv420p", "-c:v", "libx264",
                                      "-c:a", "aac", video.string()}));
}

class EscapePeerTest : public ::testing::TestWithParam<const Layout*> {
 protected:
  void TearDown() override { session_.end(); }

  const Layout& layout() const { return *GetParam(); }

  // gmediarender beside the program on an X server, a video in the user's folder, the window found
  // and the tutorial closed. Skips where the peers cannot run.
  void startSession() {
    session_.prepare();
    if (IsSkipped()) return;
    auto renderer = session_.network().startRenderer(kRendererName, foundation::makeUuid());
    ASSERT_TRUE(renderer.ready) << "gmediarender did not start";
    probe_ = std::make_unique<RendererProbe>(session_.network(), renderer.location);
    ASSERT_TRUE(probe_->ready()) << "no AVTransport control URL in " << renderer.location;
    makeVideo(session_.home());
    if (HasFatalFailure()) return;
    // The video goes to the renderer as it is: converting a minute of video takes minutes on a busy
    // machine, and what these tests watch is the playback screen, not the conversion (the preview
    // and user-run tests play converted videos).
    peertest::storeDefaults(session_.home(), R"({"Transcoding": "Off"})");

    session_.launch(layout().window, layout().changing);
    if (HasFatalFailure()) return;
    ASSERT_TRUE(app().waitForLogLine({"device added", kRendererName}, kFoundLimit)) << "the renderer was not found";
    session_.skipTutorial(layout().window.skipTutorial);
    if (HasFatalFailure()) return;
    ASSERT_TRUE(app().waitUntilSettled(kStill, kScreenLimit)) << "home never settled";
  }

  void clickStep(const Step& step) { session_.clickStep(step); }

  // Presses Escape in the window and waits until the screen changed and settled.
  void pressEscape(const std::string& shot) { session_.pressKey("Escape", shot); }

  fs::path save(const std::string& name) { return session_.save(name); }
  peertest::RunningApp& app() { return session_.app(); }
  peertest::VirtualScreen& screen() { return session_.screen(); }
  const std::string& window() const { return session_.window(); }

  peertest::ClickedSession session_{"escape-run"};
  std::unique_ptr<RendererProbe> probe_;
};

// A video playing on gmediarender, its volume pop-up opened from the control bar: Escape takes the
// pop-up away (the toolbar under its dimming layer shows as before), the playback screen stays,
// and the renderer plays on for the whole time it is watched. Only a second Escape closes the
// playback screen.
TEST_P(EscapePeerTest, EscapeOverAPlayingVideoClosesOnlyTheVolumePopUp) {
  startSession();
  if (HasFatalFailure() || IsSkipped()) return;
  for (const auto& step : layout().toTheVideo) {
    clickStep(step);
    if (HasFatalFailure()) return;
  }
  clickStep(layout().playTo);
  if (HasFatalFailure()) return;
  clickStep(layout().rendererRow);
  if (HasFatalFailure()) return;
  const auto playing = probe_->waitUntil(
      [](const Transport& now) { return now.state == "PLAYING" && now.metadata.find("clip") != std::string::npos; },
      kPlayingLimit);
  ASSERT_EQ(playing.state, "PLAYING") << "log:\n" << app().logText();
  ASSERT_TRUE(app().waitForLogLine({"get state PLAYING"}, kStateLimit)) << "the app never learnt it plays";
  // The position runs in the control bar while it plays: the screen never stands still.
  std::this_thread::sleep_for(kSettle);
  save("playing");
  const auto toolbar = screen().region(window(), layout().toolbar);
  ASSERT_TRUE(toolbar);

  clickStep(layout().volumeButton);
  if (HasFatalFailure()) return;
  EXPECT_TRUE(screen().region(window(), layout().toolbar) != toolbar) << "no pop-up's dimming layer over the toolbar";

  pressEscape("escape");
  if (HasFatalFailure()) return;
  const auto states = probe_->statesDuring(kStillPlaying);
  EXPECT_EQ(states, std::vector<std::string>{"PLAYING"}) << "Escape stopped the renderer; log:\n" << app().logText();
  const auto after = save("still-playing");
  EXPECT_TRUE(screen().region(window(), layout().toolbar) == toolbar)
      << "the playback screen's toolbar is not as it was before the pop-up; see " << after;

  // The next press closes the playback screen itself, as its back does (on a tablet the library's
  // column comes back in its place), and that stops the renderer.
  pressEscape("escape-again");
  if (HasFatalFailure()) return;
  EXPECT_EQ(probe_->waitUntil([](const Transport& now) { return now.state == "STOPPED"; }, kStateLimit).state,
            "STOPPED");
  save("closed");
}

// The library's tab list open ("Photos ˅" tapped): Escape closes the list and the library stays,
// its filter bar as it was before the list opened.
TEST_P(EscapePeerTest, EscapeOverTheLibrarysTabListLeavesTheLibrary) {
  startSession();
  if (HasFatalFailure() || IsSkipped()) return;
  clickStep(layout().library);
  if (HasFatalFailure()) return;
  ASSERT_TRUE(app().waitUntilSettled(kSettle, kScreenLimit)) << "the library never settled";
  const auto bars = screen().region(window(), layout().libraryBars);
  ASSERT_TRUE(bars);
  clickStep(layout().tabLine);
  if (HasFatalFailure()) return;
  EXPECT_TRUE(screen().region(window(), layout().libraryBars) != bars) << "the tab list did not open over the bar";

  pressEscape("escape");
  if (HasFatalFailure()) return;
  ASSERT_TRUE(app().waitUntilSettled(kSettle, kScreenLimit)) << "the library never settled";
  const auto after = save("library-stays");
  EXPECT_TRUE(screen().region(window(), layout().libraryBars) == bars) << "the library is not as it was; see " << after;
}

INSTANTIATE_TEST_SUITE_P(Sizes, EscapePeerTest, ::testing::Values(&kPhone, &kTablet),
                         [](const auto& info) { return std::string(info.param->name); });

// The first start's tutorial card, its web page loading in the window: Escape closes the card as
// its "Skip" does (the card lets go, and says so in the log), and the program runs on.
TEST(EscapeTutorialPeerTest, EscapeClosesTheTutorialCardAsSkipDoes) {
  peertest::ClickedSession session("escape-run");
  session.prepare();
  if (::testing::Test::IsSkipped()) return;
  session.launch(peertest::kPhoneWindow, {});
  if (::testing::Test::HasFatalFailure()) return;
  // The card's web page gives the window a new id once it shows: pressed again until it takes.
  session.skipTutorialWithKey("Escape", peertest::kPhoneWindow.skipTutorial.logLine, kSettle);
  session.end();
}

// The window given the keyboard focus as a window manager gives a new window, once its id stays
// (the card's web page gives it a new one when it shows): what in it takes the focus then (the
// card's web page) holds it. Absent when no id stayed.
std::optional<std::string> focusSettledWindow(peertest::VirtualScreen& screen, const peertest::WindowSize& size) {
  std::optional<std::string> window;
  for (int attempt = 0; attempt < kSkipAttempts; ++attempt) {
    auto now = screen.findWindow("BeamoraPRO", size.width, size.height, kWindowLimit);
    if (now && now == window) break;
    window = now;
    std::this_thread::sleep_for(kSettle);
  }
  if (window) {
    EXPECT_TRUE(screen.xdotool({"windowfocus", *window}, kAnswerLimit)) << "xdotool could not focus";
  }
  return window;
}

// Escape typed as a keyboard types it, to whatever holds the focus, until `logLine` is written (the
// window's id may still change under the first presses); false when it never was.
bool typeEscapeUntil(peertest::ClickedSession& session, const peertest::WindowSize& size,
                     const std::vector<std::string>& logLine) {
  for (int attempt = 0; attempt < kSkipAttempts; ++attempt) {
    if (!focusSettledWindow(session.screen(), size)) return false;
    EXPECT_TRUE(session.screen().xdotool({"key", "Escape"}, kAnswerLimit)) << "xdotool failed";
    if (session.app().waitForLogLine(logLine, kSettle)) return true;
  }
  // A press taken late, on a busy machine, still counts.
  return session.app().waitForLogLine(logLine, kScreenLimit);
}

// The same card in a window that has the keyboard focus, as a window manager gives a new window:
// the card's web page takes the focus, and Escape still closes the card.
TEST(EscapeTutorialPeerTest, EscapeClosesTheTutorialCardInAFocusedWindow) {
  peertest::ClickedSession session("escape-run");
  session.prepare();
  if (::testing::Test::IsSkipped()) return;
  session.launch(peertest::kPhoneWindow, {});
  if (::testing::Test::HasFatalFailure()) return;
  ASSERT_TRUE(session.app().waitForLogLine({"show tutorial"}, kScreenLimit)) << "no tutorial on the first start";
  const auto& closed = peertest::kPhoneWindow.skipTutorial.logLine;
  EXPECT_TRUE(typeEscapeUntil(session, peertest::kPhoneWindow, closed))
      << "Escape did not close the tutorial card; see " << session.save("card") << "; log:\n"
      << session.app().logText();
  session.end();
}

// The video site's page, blank offline, clicked inside so that it holds the keyboard focus: Escape
// leaves the site as its back button would, and home shows again.
struct SiteLayout {
  const char* name;
  peertest::WindowSize window;
  Step videoSite;  // home's "Play from" row of the video site
  int pageX;       // a point inside the site's page
  int pageY;
  Region homeLogo;  // home's logo, which the site covers
};

const SiteLayout kPhoneSite{
    "phone", peertest::kPhoneWindow, {"video-site", 187, 375, {"YouTubeViewController", "enter browsing mode"}}, 187,
    300,     {0, 60, 375, 60}};
const SiteLayout kTabletSite{
    "tablet", peertest::kTabletWindow, {"video-site", 512, 445, {"YouTubeViewController", "enter browsing mode"}}, 512,
    400,      {0, 100, 1024, 90}};

class EscapeWebPagePeerTest : public ::testing::TestWithParam<const SiteLayout*> {
 protected:
  void TearDown() override { session_.end(); }
  peertest::ClickedSession session_{"escape-run"};
};

TEST_P(EscapeWebPagePeerTest, EscapeLeavesTheVideoSiteAfterAClickInsideItsPage) {
  const SiteLayout& layout = *GetParam();
  session_.prepare();
  if (IsSkipped()) return;
  peertest::storeDefaults(session_.home(), R"({"NoShowTutorial": true})");
  session_.launch(layout.window, {});
  if (HasFatalFailure()) return;
  peertest::RunningApp& app = session_.app();
  peertest::VirtualScreen& screen = session_.screen();
  ASSERT_TRUE(app.waitUntilSettled(kStill, kScreenLimit)) << "home never settled";
  const auto home = screen.region(session_.window(), layout.homeLogo);
  ASSERT_TRUE(home);
  session_.clickStep(layout.videoSite);
  if (HasFatalFailure()) return;
  const auto window = focusSettledWindow(screen, layout.window);
  ASSERT_TRUE(window);
  ASSERT_NE(screen.region(*window, layout.homeLogo), home) << "the site does not cover home";
  // A click inside the page gives it the focus; the blank page shows no change.
  ASSERT_TRUE(screen.click(*window, layout.pageX, layout.pageY)) << "xdotool could not click";
  ASSERT_TRUE(app.waitUntilSettled(kStill, kScreenLimit)) << "the site never settled";

  const auto activity = app.activity(kAnswerLimit);
  ASSERT_TRUE(activity) << "the program did not say what it did";
  const std::string before = screen.pixels();
  ASSERT_TRUE(screen.xdotool({"key", "Escape"}, kAnswerLimit)) << "xdotool failed";
  const auto wait = screen.waitForChange(before, kStill, kScreenLimit, {}, app.settledSince(*activity));
  const auto shot = session_.save("escape");
  ASSERT_TRUE(wait) << "Escape changed nothing: " << wait.failure << "; see " << shot;
  EXPECT_EQ(screen.region(*window, layout.homeLogo), home) << "Escape did not lead home; see " << shot;
}

INSTANTIATE_TEST_SUITE_P(Sizes, EscapeWebPagePeerTest, ::testing::Values(&kPhoneSite, &kTabletSite),
                         [](const auto& info) { return std::string(info.param->name); });

// Ctrl+Q, the desktop's quit key, pressed while the first start's tutorial card shows: the
// program ends soon, with status 0, as when its window is closed.
TEST(CtrlQPeerTest, CtrlQQuitsWithStatusZero) {
  peertest::ClickedSession session("escape-run");
  session.prepare();
  if (::testing::Test::IsSkipped()) return;
  session.launch(peertest::kPhoneWindow, {});
  if (::testing::Test::HasFatalFailure()) return;
  peertest::VirtualScreen& screen = session.screen();
  peertest::RunningApp& app = session.app();
  ASSERT_TRUE(app.waitForLogLine({"show tutorial"}, kScreenLimit)) << app.logText();
  // The card's web page gives the window a new id once it shows: the key goes to the window that
  // stays.
  std::optional<std::string> window;
  for (int attempt = 0; attempt < kSkipAttempts; ++attempt) {
    auto now =
        screen.findWindow("BeamoraPRO", peertest::kPhoneWindow.width, peertest::kPhoneWindow.height, kWindowLimit);
    if (now && now == window) break;
    window = now;
    std::this_thread::sleep_for(kSettle);
  }
  ASSERT_TRUE(window);
  // The window may be gone before xdotool sends the keys' release, which it then reports as a
  // failure: only the program's exit tells whether the key was taken.
  screen.xdotool({"key", "--window", *window, "ctrl+q"}, kAnswerLimit);
  const auto status = app.process().waitForExit(kQuitLimit);
  ASSERT_TRUE(status) << "still running " << kQuitLimit.count() << " ms after Ctrl+Q; log:\n" << app.logText();
  ASSERT_TRUE(WIFEXITED(*status)) << "ended by signal " << WTERMSIG(*status);
  EXPECT_EQ(WEXITSTATUS(*status), 0) << app.logText();
}

}  // namespace
