#include "platform/foundation/Uuid.h"
#include "tests/peers/RunningApp.h"
#include "tests/support/MediaFixtures.h"
#include "tests/support/PeerNetwork.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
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
using testsupport::PeerNetwork;

constexpr const char* kRendererName = "Test TV";
constexpr const char* kAVTransport = "urn:schemas-upnp-org:service:AVTransport:1";
// The window's size when nothing else asks for one; every position below is in its coordinates.
constexpr int kWindowWidth = 375;
constexpr int kWindowHeight = 667;
// Room around the window, so that a window that came up larger would show as such, not cut.
constexpr int kScreenWidth = 480;
constexpr int kScreenHeight = 800;

// Qt's start on the X server; the renderer's answer delay (up to MX, 3 s) and description fetch.
constexpr auto kWindowLimit = 20s;
constexpr auto kFoundLimit = 20s;
// A screen's push or a sheet's slide lasts a fraction of a second; thumbnails come from FFmpeg.
constexpr auto kScreenLimit = 10s;
constexpr auto kStill = 400ms;
// The app converts the video first (its settings convert by default), then gmediarender fetches the
// file and builds its GStreamer pipeline before it says PLAYING.
constexpr auto kPlayingLimit = 60s;
constexpr auto kStateLimit = 10s;
constexpr auto kAnswerLimit = 2s;
constexpr auto kRendererPoll = 200ms;
constexpr auto kExitLimit = 10s;
// Long enough that it is still playing when the test pauses and stops it.
constexpr double kVideoSeconds = 30;

// What gmediarender says about its transport, asked over UPnP from the app namespace.
struct Transport {
  std::string state;  // CurrentTransportState, or why there was none
  std::string uri;    // CurrentURI
  std::string metadata;
};

class RendererProbe {
 public:
  RendererProbe(const PeerNetwork& network, const std::string& location) : network_(network) {
    static const std::regex url("^http://([0-9.]+):([0-9]+)(/.*)$");
    std::smatch match;
    if (!std::regex_match(location, match, url)) return;
    host_ = match[1].str();
    port_ = std::stoi(match[2].str());
    const std::string path = match[3].str();
    std::optional<std::string> description;
    inApp([&] {
      description = peertest::timedExchange(
          host_, port_, "GET " + path + " HTTP/1.1\r\nHost: " + host_ + "\r\nConnection: close\r\n\r\n", kAnswerLimit);
    });
    // The control URL follows the service type inside its <service> element.
    static const std::regex service(std::string("<serviceType>") + kAVTransport +
                                    "</serviceType>[\\s\\S]*?<controlURL>([^<]+)</controlURL>");
    if (description && std::regex_search(*description, match, service)) {
      controlPath_ = match[1].str();
      if (controlPath_.front() != '/') controlPath_.insert(0, "/");
    }
  }

  bool ready() const { return !controlPath_.empty(); }

  Transport transport() {
    Transport result;
    inApp([&] {
      const auto info = action("GetTransportInfo");
      const auto media = action("GetMediaInfo");
      result.state =
          info ? peertest::elementText(*info, "CurrentTransportState").value_or("(no state)") : "(no answer)";
      if (media) {
        result.uri = peertest::elementText(*media, "CurrentURI").value_or("");
        result.metadata = peertest::elementText(*media, "CurrentURIMetaData").value_or("");
      }
    });
    return result;
  }

  // Polls until `wanted` holds for the transport; the last answer either way.
  Transport waitUntil(const std::function<bool(const Transport&)>& wanted, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (true) {
      auto now = transport();
      if (wanted(now) || std::chrono::steady_clock::now() >= deadline) return now;
      std::this_thread::sleep_for(kRendererPoll);
    }
  }

  Transport waitFor(const std::string& state, std::chrono::milliseconds limit) {
    return waitUntil([&](const Transport& now) { return now.state == state; }, limit);
  }

 private:
  std::optional<std::string> action(const std::string& name) {
    return peertest::soapAction(host_, port_, controlPath_, kAVTransport, name, {{"InstanceID", "0"}}, kAnswerLimit);
  }

  void inApp(const std::function<void()>& body) {
    peertest::NamespaceThread thread(network_.appNamespace(), body);
    thread.join();
    EXPECT_EQ(thread.error(), "");
  }

  const PeerNetwork& network_;
  std::string host_;
  int port_ = 0;
  std::string controlPath_;
};

// A click of the user, where it lands on the default-sized window, and what shows that it was
// taken: the screen changes and settles, and the log holds a line with every part of `logLine`.
struct Step {
  const char* name;
  int x;
  int y;
  std::vector<std::string> logLine;
};

// The first start lays the tutorial card over home; its "Skip" closes it.
const Step kSkipTutorial{"skip-tutorial", 187, 583, {"TutorialViewController deinit"}};
constexpr int kSkipAttempts = 10;
constexpr int kEscapeAttempts = 5;
constexpr auto kEscapeWait = 1s;

// Home → "My photos, videos and music" → the library's tab line → "Videos" → the video's tile.
const Step kToTheVideo[] = {
    {"library", 185, 255, {"GAScreen.localLibrary"}},
    {"tab-line", 76, 64, {}},
    {"videos-tab", 93, 116, {}},
    {"video-tile", 61, 221, {"GAScreen.video"}},
};
// Home's "Check connection" link, under the device count at the bottom.
const Step kCheckConnectionLink{"check-connection", 187, 643, {"enter check connection"}};
// The video page's toolbar and the play-to sheet, whose rows are this computer, then each renderer.
const Step kPlayToButton{"play-to", 338, 638, {}};
const Step kRendererRow{"renderer-row", 187, 564, {}};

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

class UserRunPeerTest : public ::testing::Test {
 protected:
  // Clicks, then waits until the screen changed and settled (when `screenChanges`; the screen then
  // goes to the build folder for people to look at) and for the step's log line.
  void clickStep(peertest::VirtualScreen& screen, peertest::RunningApp& app, const std::string& window,
                 const Step& step, bool screenChanges) {
    SCOPED_TRACE(step.name);
    const auto before = screen.click(window, step.x, step.y);
    ASSERT_TRUE(before) << "xdotool could not click at " << step.x << "," << step.y;
    if (screenChanges) {
      const bool changed = screen.waitForChange(*before, kStill, kScreenLimit);
      const auto after = save(screen, step.name);
      ASSERT_TRUE(changed) << "the screen did not change and settle; see " << after;
    }
    if (!step.logLine.empty()) {
      ASSERT_TRUE(app.waitForLogLine(step.logLine, kScreenLimit)) << "no log line with " << step.logLine.front();
    }
  }

  // The card's web page gives the window a new native surface of its own once it shows, under a new
  // id: the window is found again until the click on "Skip" lands. The window's id once home shows.
  std::optional<std::string> skipTutorial(peertest::VirtualScreen& screen, peertest::RunningApp& app) {
    for (int attempt = 0; attempt < kSkipAttempts; ++attempt) {
      auto window = screen.findWindow("BeamoraPRO", kWindowWidth, kWindowHeight, kWindowLimit);
      if (!window) return std::nullopt;
      if (screen.click(*window, kSkipTutorial.x, kSkipTutorial.y) &&
          app.waitForLogLine(kSkipTutorial.logLine, kScreenLimit)) {
        save(screen, kSkipTutorial.name);
        return window;
      }
    }
    return std::nullopt;
  }

  // Presses Escape in `window`; the screen as it was just before, for waitForChange.
  std::optional<std::string> pressEscape(peertest::VirtualScreen& screen, const std::string& window) {
    const std::string before = screen.pixels();
    if (!screen.xdotool({"key", "--window", window, "Escape"}, kAnswerLimit)) return std::nullopt;
    return before;
  }

  // The screen as it is now, numbered in the order of the run.
  fs::path save(const peertest::VirtualScreen& screen, const std::string& name) {
    const auto file = fs::current_path() / "user-run" / (std::to_string(shots_++) + "-" + name + ".png");
    screen.save(file);
    return file;
  }

  int shots_ = 0;
};

// The real program on a real X server beside gmediarender, used with the pointer as a person would:
// from home to the video's page, the play-to sheet and the renderer's row start it on the
// renderer from the app's server; the toolbar's button pauses and plays it again, and the back
// arrow stops it. Every step is checked at the renderer, which answers for itself over UPnP.
TEST_F(UserRunPeerTest, PlaysPausesAndStopsAVideoOnARendererByClicks) {
  PeerNetwork network;
  if (!network.available()) GTEST_SKIP() << network.unavailableReason();
  for (const char* tool : {"Xvfb", "xdotool"}) {
    if (testsupport::findProgram(tool).empty()) GTEST_SKIP() << "the run as a user needs " << tool;
  }
  auto renderer = network.startRenderer(kRendererName, foundation::makeUuid());
  ASSERT_TRUE(renderer.ready) << "gmediarender did not start";
  RendererProbe probe(network, renderer.location);
  ASSERT_TRUE(probe.ready()) << "no AVTransport control URL in " << renderer.location;

  const fs::path video = network.workDir() / "home" / "Videos" / "clip.mp4";
  fs::create_directories(video.parent_path());
  ASSERT_TRUE(testsupport::runFfmpeg({"-f", "lavfi", "-i", "testsrc=size=320x240:rate=25", "-f", "lavfi", "-i", "sine",
                                      "-t", std::to_string(kVideoSeconds), "-pix_fmt", "yuv420p", "-c:v", "libx264",
                                      "-c:a", "aac", video.string()}));

  peertest::VirtualScreen screen(network, kScreenWidth, kScreenHeight);
  ASSERT_EQ(screen.error(), "");
  peertest::RunningApp app(network, {"DISPLAY=" + screen.display(), "QT_QPA_PLATFORM=xcb"});
  ASSERT_TRUE(app.started());
  auto window = screen.findWindow("BeamoraPRO", kWindowWidth, kWindowHeight, kWindowLimit);
  ASSERT_TRUE(window) << "no " << kWindowWidth << "x" << kWindowHeight << " window; log:\n" << app.logText();
  ASSERT_TRUE(app.waitForLogLine({"device added", kRendererName}, kFoundLimit)) << "the renderer was not found";
  ASSERT_TRUE(app.waitForLogLine({"show tutorial"}, kScreenLimit)) << "no tutorial on the first start";
  save(screen, "home");

  window = skipTutorial(screen, app);
  ASSERT_TRUE(window) << "the tutorial did not close";
  for (const auto& step : kToTheVideo) {
    clickStep(screen, app, *window, step, true);
    if (HasFatalFailure()) return;
  }
  clickStep(screen, app, *window, kPlayToButton, true);
  if (HasFatalFailure()) return;
  clickStep(screen, app, *window, kRendererRow, true);
  if (HasFatalFailure()) return;

  const auto port = app.mediaServerPort(kAnswerLimit);
  ASSERT_TRUE(port);
  const std::string served = "http://" + std::string(PeerNetwork::kAppAddress) + ":" + std::to_string(*port) + "/";
  // While a long video is converted the app shows its logo on the renderer; then the video plays.
  auto transport = probe.waitUntil(
      [](const Transport& now) { return now.state == "PLAYING" && now.metadata.find("clip") != std::string::npos; },
      kPlayingLimit);
  save(screen, "playing");
  ASSERT_EQ(transport.state, "PLAYING") << "log:\n" << app.logText();
  EXPECT_EQ(transport.uri.rfind(served, 0), 0u) << transport.uri << " is not on the app's server " << served;
  EXPECT_NE(transport.metadata.find("clip"), std::string::npos) << transport.metadata;

  // What the renderer plays is a file the app's server hands out on the renderer's side of the net.
  const auto path = transport.uri.substr(std::min(transport.uri.size(), served.size() - 1));
  std::optional<int> status;
  peertest::NamespaceThread peer(network.peerNamespace(), [&] {
    status = peertest::timedGet(PeerNetwork::kAppAddress, *port, path, kAnswerLimit);
  });
  peer.join();
  EXPECT_EQ(status, 200) << "GET " << path;

  for (const auto& control : kControls) {
    SCOPED_TRACE(control.step.name);
    if (!control.appSees.empty()) {
      ASSERT_TRUE(app.waitForLogLine({"get state " + control.appSees}, kStateLimit))
          << "the app never learnt that the renderer is " << control.appSees;
    }
    clickStep(screen, app, *window, control.step, control.screenChanges);
    if (HasFatalFailure()) return;
    const auto now = probe.waitFor(control.rendererState, kStateLimit);
    if (!control.screenChanges) save(screen, control.step.name);
    EXPECT_EQ(now.state, control.rendererState);
    EXPECT_EQ(now.uri, transport.uri) << "the renderer was given another file";
  }

  const auto exit = app.terminate(kExitLimit);
  ASSERT_TRUE(exit) << "the program did not end after SIGTERM";
  EXPECT_TRUE(WIFEXITED(*exit) && WEXITSTATUS(*exit) == 0) << "exit status " << *exit;
}

// Escape as a user presses it: the connection check that the home screen's link opened closes as its
// back arrow would (it hands discovery back and says so in the log), and a second Escape leaves the
// home screen where it is.
TEST_F(UserRunPeerTest, EscapeClosesTheConnectionCheckButNeverHome) {
  PeerNetwork network;
  if (!network.available()) GTEST_SKIP() << network.unavailableReason();
  for (const char* tool : {"Xvfb", "xdotool"}) {
    if (testsupport::findProgram(tool).empty()) GTEST_SKIP() << "the run as a user needs " << tool;
  }
  peertest::VirtualScreen screen(network, kScreenWidth, kScreenHeight);
  ASSERT_EQ(screen.error(), "");
  peertest::RunningApp app(network, {"DISPLAY=" + screen.display(), "QT_QPA_PLATFORM=xcb"});
  ASSERT_TRUE(app.started());
  ASSERT_TRUE(screen.findWindow("BeamoraPRO", kWindowWidth, kWindowHeight, kWindowLimit)) << app.logText();
  ASSERT_TRUE(app.waitForLogLine({"show tutorial"}, kScreenLimit)) << "no tutorial on the first start";
  auto window = skipTutorial(screen, app);
  ASSERT_TRUE(window) << "the tutorial did not close";

  // The check's progress bar moves for its whole scan: the log tells that it opened.
  clickStep(screen, app, *window, kCheckConnectionLink, false);
  if (HasFatalFailure()) return;
  // A press while the check still slides in is ignored, as a tap would be: pressed again until it
  // takes.
  std::optional<std::string> before;
  bool closed = false;
  for (int attempt = 0; attempt < kEscapeAttempts && !closed; ++attempt) {
    before = pressEscape(screen, *window);
    ASSERT_TRUE(before) << "xdotool could not press Escape";
    closed = app.waitForLogLine({"exit check connection"}, kEscapeWait);
  }
  ASSERT_TRUE(closed) << "Escape did not close the check";
  EXPECT_TRUE(screen.waitForChange(*before, kStill, kScreenLimit));
  save(screen, "escape-closed-the-check");

  // Nothing is on top of home: Escape changes nothing, and the program runs on.
  before = pressEscape(screen, *window);
  ASSERT_TRUE(before);
  EXPECT_FALSE(screen.waitForChange(*before, kStill, kStill * 3)) << "Escape changed the home screen";
  const auto exit = app.terminate(kExitLimit);
  ASSERT_TRUE(exit) << "the program did not end after SIGTERM";
  EXPECT_TRUE(WIFEXITED(*exit) && WEXITSTATUS(*exit) == 0) << "exit status " << *exit;
}

}  // namespace
