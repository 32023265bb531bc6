#include "tests/peers/PeerSteps.h"
#include "tests/peers/RunningApp.h"
#include "tests/support/MediaFixtures.h"
#include "tests/support/PeerLimits.h"
#include "tests/support/PeerNetwork.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

// A quick flick of the mouse across a photo's or a video's page turns the page even when the
// program is busy while the hand moves (its first move builds the page that comes in), so that the
// moves and the release reach it together, after the hand has finished: the program measures the
// flick's speed by when the X server says the moves happened. A short slow drag made the same way
// still lets the page spring back. The program is made busy by stopping it (SIGSTOP) for the
// stroke: building a page is quick or happens off the main queue on most machines (a photo is
// decoded by a worker), and a stopped program is busy on every machine alike. Judged by the
// program's log line for each page the user turned to.

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using peertest::Step;

constexpr auto kStill = 400ms;
constexpr int kPhotos = 3;
constexpr int kVideos = 2;
constexpr int kVideoSeconds = 60;
// The flick: 12 moves of 10 pixels, 8 ms apart, as one stroke of a hand (about 900 pixels a
// second as xdotool sends them); less than half a page, so that only its speed can turn it.
constexpr int kFlickMoves = 12;
constexpr int kFlickStep = 10;
constexpr const char* kFlickInterval = "0.008";
// The slow drag: 20 pixels in moves of 2, 50 ms apart.
constexpr int kSlowMoves = 10;
constexpr int kSlowStep = 2;
constexpr const char* kSlowInterval = "0.05";

struct Layout {
  const char* name;
  peertest::WindowSize window;
  // Home → the library → the first photo's page (the library's step first).
  std::vector<Step> toThePhoto;
  // From a photo's page to the list's videos and the first video's page.
  std::vector<Step> toTheVideo;
  // Where strokes start: near the page's right edge, along its middle.
  int startX;
  int y;
  std::vector<peertest::Region> changing;
};

const Layout kPhone{
    "phone", peertest::kPhoneWindow,      peertest::kPhoneToThePhoto, peertest::kPhonePhotoToTheVideo, 300,
    333,     peertest::kPhonePageChanging};

// On a tablet the library is a column beside the page until a photo or a video opens; the
// column's button brings it back.
const Layout kTablet{
    "tablet", peertest::kTabletWindow,      peertest::kTabletToThePhoto, peertest::kTabletPhotoToTheVideo, 900,
    384,      peertest::kTabletPageChanging};

constexpr const char* kTurned = "the user turned to item";

// The program stopped (SIGSTOP) for this object's life.
class Stopped {
 public:
  explicit Stopped(pid_t pid) : pid_(pid), stopped_(pid > 0 && ::kill(pid, SIGSTOP) == 0) {}
  ~Stopped() {
    if (stopped_) ::kill(pid_, SIGCONT);
  }
  Stopped(const Stopped&) = delete;
  Stopped& operator=(const Stopped&) = delete;
  bool stopped() const { return stopped_; }

 private:
  pid_t pid_;
  bool stopped_;
};

class FlickPeerTest : public ::testing::TestWithParam<const Layout*> {
 protected:
  const Layout& layout() const { return *GetParam(); }

  void TearDown() override { session_.end(); }

  // The program on an X server with three photos and two videos in the user's home, the
  // tutorial seen before; the first photo's page open and settled.
  void openThePhotos() {
    session_.prepare(1);
    if (IsSkipped()) return;
    const fs::path home = session_.home();
    ASSERT_TRUE(peertest::fillPicturesAndVideos(home, "4000x3000", "640x360", kVideoSeconds));
    peertest::storeDefaults(home, R"({"NoShowTutorial": true, "Transcoding": "Off"})");
    session_.launch(layout().window, layout().changing);
    if (HasFatalFailure()) return;
    ASSERT_TRUE(app().waitUntilSettled(kStill, peerlimits::kScreen)) << "home never settled";
    session_.clickSteps(layout().toThePhoto);
    if (HasFatalFailure()) return;
    // On a tablet the library's column slides aside a moment after the photo opens.
    ASSERT_TRUE(app().waitUntilSettled(1s, peerlimits::kScreen)) << "the photo's page never settled";
  }

  peertest::RunningApp& app() { return session_.app(); }

  // One xdotool run while the program is stopped: the button down at the stroke's start, `moves`
  // moves of `step` pixels to the left `interval` seconds apart, the button up at once after the
  // last. The program goes on once the run has ended, whatever happened.
  void stroke(int moves, int step, const char* interval) {
    const Stopped busy(app().pid());
    ASSERT_TRUE(busy.stopped()) << "the program could not be stopped";
    const std::string window = session_.window();
    const std::string y = std::to_string(layout().y);
    std::vector<std::string> args{"mousemove", "--window",  window, std::to_string(layout().startX),
                                  y,           "mousedown", "1"};
    for (int i = 1; i <= moves; ++i) {
      args.insert(args.end(),
                  {"sleep", interval, "mousemove", "--window", window, std::to_string(layout().startX - i * step), y});
    }
    args.insert(args.end(), {"mouseup", "1"});
    ASSERT_TRUE(session_.screen().xdotool(args, peerlimits::kScreen)) << "xdotool could not move the mouse";
  }

  // A flick turns the page to `item` of `of`, once.
  void expectFlickTurns(int item, int of, const std::string& shot) {
    const std::size_t before = peertest::countIn(app().logText(), kTurned);
    stroke(kFlickMoves, kFlickStep, kFlickInterval);
    if (HasFatalFailure()) return;
    ASSERT_TRUE(app().waitForLogLine({peertest::turnedTo(item, of)}, peerlimits::kScreen))
        << shot << ": the flick did not turn the page to item " << item << "; see " << session_.save(shot) << "; log:\n"
        << app().logText();
    ASSERT_TRUE(app().waitUntilSettled(kStill, peerlimits::kScreen));
    session_.save(shot);
    EXPECT_EQ(peertest::countIn(app().logText(), kTurned), before + 1) << shot << ": turned more than once";
  }

  peertest::ClickedSession session_{"flick"};
};

// A flick turns a photo's page and a video's page; a short slow drag does not turn the photo's.
TEST_P(FlickPeerTest, AFlickTurnsPhotosAndVideosASlowShortDragDoesNot) {
  openThePhotos();
  if (HasFatalFailure() || IsSkipped()) return;

  stroke(kSlowMoves, kSlowStep, kSlowInterval);
  if (HasFatalFailure()) return;
  ASSERT_TRUE(app().waitUntilSettled(kStill, peerlimits::kScreen)) << "the page never settled after the slow drag";
  EXPECT_EQ(peertest::countIn(app().logText(), kTurned), 0u)
      << "the slow drag turned the page; see " << session_.save("photo-slow-drag");

  expectFlickTurns(2, kPhotos, "photo-flicked");
  if (HasFatalFailure()) return;

  session_.clickSteps(layout().toTheVideo);
  if (HasFatalFailure()) return;
  ASSERT_TRUE(app().waitUntilSettled(1s, peerlimits::kScreen)) << "the video's page never settled";
  expectFlickTurns(2, kVideos, "video-flicked");
}

INSTANTIATE_TEST_SUITE_P(Sizes, FlickPeerTest, ::testing::Values(&kPhone, &kTablet),
                         [](const auto& info) { return std::string(info.param->name); });

}  // namespace
