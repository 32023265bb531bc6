#include "tests/peers/PeerSteps.h"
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
#include <string>
#include <vector>

// A quick flick of the mouse across a photo's or a video's page turns the page even when the
// program is busy while the hand moves (its first move builds the page that comes in), so that the
// moves and the release reach it together, after the hand has finished: the program measures the
// flick's speed by when the X server says the moves happened. A hand's own habits count as well:
// the button held still before the flick (the rest counts for nothing), and a flick that overshoots
// the window's edge before the button goes up (the window system keeps the release for the window).
// A short slow drag made the same way still lets the page spring back, and so does a longer one:
// the program reads each move by its own stamp, however many queued meanwhile. The program is made
// busy by stopping it (SIGSTOP) for the stroke: building a page is quick or happens off the main
// queue on most machines (a photo is decoded by a worker), and a stopped program is busy on every
// machine alike. Judged by the program's log line for each page the user turned to.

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
// A longer slow drag: 40 pixels in 0.48 s, moves of 5 pixels 60 ms apart (about 80 pixels a
// second, well short of a flick's speed however late its moves are read).
constexpr int kSlowLongMoves = 8;
constexpr int kSlowLongStep = 5;
constexpr const char* kSlowLongInterval = "0.06";
// How long the hand holds the button still before a flick, and how far outside the window a flick
// lets go (the X server's screen leaves that much room right of the window).
constexpr const char* kRest = "0.5";
constexpr int kOutside = 80;

// One stroke of the hand in one xdotool run: the button down, a rest (none when empty), `moves`
// moves of `step` pixels (to the right when positive) `interval` seconds apart, the button up at
// the last move's place. It starts at the layout's startX, or ends kOutside pixels right of the
// window.
struct Stroke {
  const char* name;
  const char* rest;
  int moves;
  int step;
  const char* interval;
  bool endsOutside;
  int turnsTo;  // the photo the page turns to, 0 for none
};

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

  // One xdotool run while the program is stopped (see Stroke). The program goes on once the run
  // has ended, whatever happened.
  void stroke(const Stroke& made) {
    const Stopped busy(app().pid());
    ASSERT_TRUE(busy.stopped()) << "the program could not be stopped";
    const std::string window = session_.window();
    const std::string y = std::to_string(layout().y);
    int startX = layout().startX;
    if (made.endsOutside) {
      // kOutside right of the window, or the screen's last column where the screen leaves less.
      const auto placed = session_.screen().onScreen(window, {{0, 0, 1, 1}});
      ASSERT_TRUE(placed) << "the window's place on the screen is unknown";
      const int end = std::min(layout().window.width + kOutside, layout().window.screenWidth - 1 - placed->front().x);
      startX = end - made.moves * made.step;
    }
    std::vector<std::string> args{"mousemove", "--window", window, std::to_string(startX), y, "mousedown", "1"};
    if (*made.rest) args.insert(args.end(), {"sleep", made.rest});
    for (int i = 1; i <= made.moves; ++i) {
      args.insert(args.end(),
                  {"sleep", made.interval, "mousemove", "--window", window, std::to_string(startX + i * made.step), y});
    }
    args.insert(args.end(), {"mouseup", "1"});
    ASSERT_TRUE(session_.screen().xdotool(args, peerlimits::kScreen)) << "xdotool could not move the mouse";
  }

  // The stroke turns the page to its item of `of`, once, or leaves the page as it was.
  void expectStroke(const Stroke& made, int of) {
    const std::string shot = std::string(page_) + "-" + made.name;
    const std::size_t before = peertest::countIn(app().logText(), kTurned);
    stroke(made);
    if (HasFatalFailure()) return;
    if (made.turnsTo == 0) {
      ASSERT_TRUE(app().waitUntilSettled(kStill, peerlimits::kScreen)) << shot << ": the page never settled";
      EXPECT_EQ(peertest::countIn(app().logText(), kTurned), before)
          << shot << ": the stroke turned the page; see " << session_.save(shot);
      return;
    }
    ASSERT_TRUE(app().waitForLogLine({peertest::turnedTo(made.turnsTo, of)}, peerlimits::kScreen))
        << shot << ": the stroke did not turn the page to item " << made.turnsTo << "; see " << session_.save(shot)
        << "; log:\n"
        << app().logText();
    ASSERT_TRUE(app().waitUntilSettled(kStill, peerlimits::kScreen));
    session_.save(shot);
    EXPECT_EQ(peertest::countIn(app().logText(), kTurned), before + 1) << shot << ": turned more than once";
  }

  const char* page_ = "photo";
  peertest::ClickedSession session_{"flick"};
};

// Strokes across a photo's page, one after another, and across a video's page: a flick turns
// the page, after the button rested too and when it is let go outside the window; a slow drag,
// short or longer, does not turn it.
TEST_P(FlickPeerTest, AFlickTurnsPhotosAndVideosASlowShortDragDoesNot) {
  openThePhotos();
  if (HasFatalFailure() || IsSkipped()) return;

  const std::vector<Stroke> photoStrokes = {
      {"slow-drag", "", kSlowMoves, -kSlowStep, kSlowInterval, false, 0},
      {"slow-drag-of-40-pixels", "", kSlowLongMoves, -kSlowLongStep, kSlowLongInterval, false, 0},
      {"flicked", "", kFlickMoves, -kFlickStep, kFlickInterval, false, 2},
      // 144 pixels, less than half a page: only its speed turns it.
      {"flicked-after-a-rest", kRest, 12, -12, kFlickInterval, false, 3},
      // 180 pixels to the right, let go outside the window: back to the second photo.
      {"flicked-out-of-the-window", "", 12, 15, kFlickInterval, true, 2},
  };
  for (const Stroke& made : photoStrokes) {
    expectStroke(made, kPhotos);
    if (HasFatalFailure()) return;
  }

  session_.clickSteps(layout().toTheVideo);
  if (HasFatalFailure()) return;
  ASSERT_TRUE(app().waitUntilSettled(1s, peerlimits::kScreen)) << "the video's page never settled";
  page_ = "video";
  expectStroke({"flicked", "", kFlickMoves, -kFlickStep, kFlickInterval, false, 2}, kVideos);
}

INSTANTIATE_TEST_SUITE_P(Sizes, FlickPeerTest, ::testing::Values(&kPhone, &kTablet),
                         [](const auto& info) { return std::string(info.param->name); });

}  // namespace
