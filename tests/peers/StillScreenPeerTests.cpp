#include "tests/peers/PeerSteps.h"
#include "tests/peers/RunningApp.h"
#include "tests/support/MediaFixtures.h"
#include "tests/support/PeerLimits.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

// The program clicked as a user would (on an X server) on screens that must move by themselves or at
// the pointer's move, while nothing else happens: a video playing on this computer whose controls
// have hidden, and the server library with no media server on the network, whose spinner turns
// under the banner. Each is judged by the pixels the user would see.

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using peertest::Region;
using peertest::Step;

constexpr int kVideoSeconds = 60;
// How often the screen is looked at while waiting for a part of it to change.
constexpr auto kLook = 100ms;
// The spinner's frames compared: half a turn apart.
constexpr auto kSpinnerApart = 500ms;
constexpr int kSpinnerFrames = 4;
// The pointer's move over the video, as a hand moves a mouse: small steps, a little apart.
constexpr int kPointerSteps = 12;
constexpr int kPointerStep = 4;
constexpr auto kPointerPause = 20ms;

// Where the clicks land and what is looked at, at one window size.
struct Layout {
  const char* name;
  peertest::WindowSize window;
  // Home → the library → its tab line → "Videos" → the video's tile.
  std::vector<Step> toTheVideo;
  // The page's play button: the video plays on this computer.
  Step play;
  // The navigation bar's title over the page: the bars' part that shows whether they show. With the
  // bars hidden it lies above the (16:9) video's picture, in the black around it.
  Region title;
  // Home's "Play from PC and media servers": the server library.
  Step servers;
  // The spinner under the no-server banner.
  Region spinner;
  // From the server library back home.
  Step home;
};

const Layout kPhone{"phone",
                    peertest::kPhoneWindow,
                    peertest::kPhoneToTheVideo,
                    {"play", 187, 333, {"stateChanged: playing"}},
                    {127, 8, 120, 28},
                    {"servers", 187, 445, {}},
                    {147, 315, 80, 80},
                    {"back", 30, 20, {}}};

const Layout kTablet{"tablet",
                     peertest::kTabletWindow,
                     peertest::kTabletToTheVideo,
                     {"play", 512, 384, {"stateChanged: playing"}},
                     {452, 8, 120, 28},
                     {"servers", 512, 515, {}},
                     {120, 366, 80, 80},
                     {"menu", 20, 21, {}}};

class StillScreenPeerTest : public ::testing::TestWithParam<const Layout*> {
 protected:
  const Layout& layout() const { return *GetParam(); }

  void TearDown() override { session_.end(); }

  // The program on an X server with a video in the user's home and the tutorial seen before; no
  // media server and no renderer on its network. `changing`: the parts that move by themselves.
  void startSession(const std::vector<Region>& changing) {
    session_.prepare(1);
    if (IsSkipped()) return;
    const fs::path home = session_.home();
    fs::create_directories(home / "Videos");
    ASSERT_FALSE(testsupport::makeVideo(home / "Videos" / "clip.mp4", "320x180", kVideoSeconds).empty());
    peertest::storeDefaults(home, R"({"NoShowTutorial": true})");
    session_.launch(layout().window, changing);
  }

  std::optional<std::string> look(const Region& part) { return session_.screen().region(session_.window(), part); }

  // Looks at `part` every kLook until `wanted` holds for it, at most `limit`.
  bool waitFor(const Region& part, const std::function<bool(const std::string&)>& wanted,
               std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      const auto now = look(part);
      if (now && wanted(*now)) return true;
      std::this_thread::sleep_for(kLook);
    }
    return false;
  }

  peertest::ClickedSession session_{"still-screen"};
};

// A video playing on this computer hides its bars a few seconds after it starts, the pointer resting
// on the play button, and shows black around its picture; the pointer moving over the video brings
// them back, and once it rests again they hide again.
TEST_P(StillScreenPeerTest, MouseMovementShowsTheHiddenControlsOfAVideoPlayingHere) {
  startSession(layout().window.width > 700 ? peertest::kTabletPageChanging : peertest::kPhonePageChanging);
  if (HasFatalFailure() || IsSkipped()) return;
  session_.clickSteps(layout().toTheVideo);
  if (HasFatalFailure()) return;
  const auto shown = look(layout().title);
  ASSERT_TRUE(shown) << "the bars cannot be read";
  const auto isShown = [&](const std::string& now) { return now == *shown; };
  const auto isHidden = [](const std::string& now) {
    return std::all_of(now.begin(), now.end(), [](char value) { return static_cast<unsigned char>(value) < 16; });
  };

  // The picture keeps changing once it plays: the program's own word says it plays.
  session_.clickStep(layout().play, false);
  if (HasFatalFailure()) return;
  ASSERT_TRUE(waitFor(layout().title, isHidden, peerlimits::kState))
      << "the controls never hid to black; see " << session_.save("not-hidden");
  session_.save("hidden");

  const auto& play = layout().play;
  for (int step = 1; step <= kPointerSteps; ++step) {
    ASSERT_TRUE(session_.screen().xdotool({"mousemove", "--window", session_.window(),
                                           std::to_string(play.x - step * kPointerStep), std::to_string(play.y)},
                                          peerlimits::kAnswer))
        << "xdotool could not move the pointer";
    std::this_thread::sleep_for(kPointerPause);
  }
  const bool woken = waitFor(layout().title, isShown, peerlimits::kScreen);
  session_.save("moved");
  EXPECT_TRUE(woken) << "the pointer moved over the video and the bars stayed hidden";

  EXPECT_TRUE(waitFor(layout().title, isHidden, peerlimits::kState)) << "the pointer rests and the bars stay";
  session_.save("rested");
}

// With no media server on the network the server library says so in its banner, over a spinner
// that keeps turning; back home, the program is idle again.
TEST_P(StillScreenPeerTest, TheNoServerSpinnerTurnsUnderTheBannerAndStopsWhenTheScreenGoes) {
  startSession({layout().spinner});
  if (HasFatalFailure() || IsSkipped()) return;
  session_.clickStep(layout().servers);
  if (HasFatalFailure()) return;
  session_.parkPointer();
  if (HasFatalFailure()) return;

  // The spinner's HUD may come a moment after the screen (a busy machine): its region then holds
  // more than the plain background.
  const auto drawn = [](const std::string& rgb) {
    for (size_t at = 3; at + 3 <= rgb.size(); at += 3) {
      if (rgb.compare(at, 3, rgb, 0, 3) != 0) return true;
    }
    return false;
  };
  ASSERT_TRUE(waitFor(layout().spinner, drawn, peerlimits::kScreen))
      << "no spinner shows; see " << session_.save("no-spinner");
  auto last = look(layout().spinner);
  ASSERT_TRUE(last) << "the spinner cannot be read";
  for (int frame = 1; frame < kSpinnerFrames; ++frame) {
    SCOPED_TRACE(frame);
    std::this_thread::sleep_for(kSpinnerApart);
    const auto now = look(layout().spinner);
    ASSERT_TRUE(now);
    EXPECT_NE(*now, *last) << "the spinner stands still";
    last = now;
  }
  session_.save("turning");

  session_.clickStep(layout().home);
  if (HasFatalFailure()) return;
  EXPECT_TRUE(session_.app().waitUntilQuiet(peerlimits::kState)) << "the program keeps working at home";
}

INSTANTIATE_TEST_SUITE_P(Sizes, StillScreenPeerTest, ::testing::Values(&kPhone, &kTablet),
                         [](const auto& info) { return std::string(info.param->name); });

}  // namespace
