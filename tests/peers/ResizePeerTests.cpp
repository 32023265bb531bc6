#include "tests/peers/PeerSteps.h"
#include "tests/peers/RunningApp.h"
#include "tests/support/MediaFixtures.h"
#include "tests/support/PeerLimits.h"
#include "tests/support/PeerNetwork.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testsupport::PeerNetwork;

// Room for the widest window below, and a corner outside every window to park the pointer in (the
// X server draws the pointer into the pixels).
constexpr int kScreenWidth = 1300;
constexpr int kScreenHeight = 820;

constexpr auto kScreenLimit = peerlimits::kScreen;
constexpr auto kStill = 400ms;

// The only photo of the library: one colour all over, 16:10, so that where it shows is plain.
constexpr int kPhotoWidth = 1600;
constexpr int kPhotoHeight = 1000;

// A point of the window and whether the photo shows there.
struct Probe {
  int x;
  int y;
  bool photo;
};

// A window size and what shows where once the photo is fitted to it (its frame fills the page,
// which fills the window under the bars).
struct Size {
  int width;
  int height;
  std::vector<Probe> probes;
};

struct Run {
  const char* name;
  std::vector<std::string> arguments;
  // The first start's card: its "Skip" button.
  peertest::Step skipTutorial;
  // The home screen's row of this computer's library, then the first photo of its grid.
  int libraryX;
  int libraryY;
  int photoX;
  int photoY;
  // The first size is the one the window opens at; the photo is fitted to each in turn.
  std::vector<Size> sizes;
};

// Phone: 375 x 667 shows the photo 375 x 234 in the middle (y 216 to 450); 1280 x 667 shows it
// 1067 x 667 (x 106 to 1173). A photo that kept its earlier size would show at 375 wide in the big
// window and fill the small one again, cropped.
// Tablet: the photo lies centred between the navigation bar and the toolbar (y 44 to 724), so its
// lowest rows come near the toolbar; the toolbar itself never shows it. 1280 x 768 shows it in the
// middle (x 131 to 1149).
const Run kRuns[] = {
    {"phone",
     {},
     peertest::kPhoneWindow.skipTutorial,
     186,
     255,
     62,
     221,
     {{375, 667, {{187, 333, true}, {187, 150, false}, {187, 500, false}}},
      {1280, 667, {{150, 333, true}, {1130, 333, true}, {60, 333, false}, {1230, 333, false}}},
      {375, 667, {{187, 333, true}, {187, 150, false}, {187, 500, false}}}}},
    {"tablet",
     peertest::kTabletWindow.arguments,
     peertest::kTabletWindow.skipTutorial,
     512,
     326,
     52,
     212,
     {{1024, 768, {{512, 384, true}, {40, 384, true}, {512, 30, false}, {512, 750, false}}},
      {1280, 768, {{150, 384, true}, {1130, 384, true}, {60, 384, false}, {1220, 384, false}}},
      {1024, 768, {{512, 384, true}, {40, 384, true}, {512, 30, false}, {512, 750, false}}}}},
};

bool isPhotoColour(const std::string& rgb) {
  if (rgb.size() < 3) return false;
  const auto r = static_cast<unsigned char>(rgb[0]);
  const auto g = static_cast<unsigned char>(rgb[1]);
  const auto b = static_cast<unsigned char>(rgb[2]);
  return r > 180 && g < 80 && b < 80;
}

class ResizePeerTest : public testsupport::AppTest {};

// The user shows a photo, drags the window wide, then narrow again: at every size the photo is
// fitted to the window, as the next photo would be.
TEST_F(ResizePeerTest, APhotoIsFittedAgainWhenTheWindowIsResized) {
  for (const auto& run : kRuns) {
    SCOPED_TRACE(run.name);
    // A session of its own per run, its screenshots in a folder of their own.
    peertest::ClickedSession session(std::string("resize/") + run.name);
    session.prepare();
    if (IsSkipped()) return;
    const fs::path photo = session.home() / "Pictures" / "red.jpg";
    fs::create_directories(photo.parent_path());
    ASSERT_TRUE(testsupport::runFfmpeg(
        {"-f", "lavfi", "-i", "color=c=red:s=" + std::to_string(kPhotoWidth) + "x" + std::to_string(kPhotoHeight),
         "-frames:v", "1", photo.string()}));

    const Size& first = run.sizes.front();
    session.launch({run.arguments, first.width, first.height, kScreenWidth, kScreenHeight}, {});
    if (HasFatalFailure()) return;
    peertest::RunningApp& app = session.app();
    session.skipTutorial(run.skipTutorial);
    if (HasFatalFailure()) return;
    ASSERT_TRUE(app.waitUntilSettled(kStill, kScreenLimit)) << "home never settled";

    session.clickSteps({{"library", run.libraryX, run.libraryY, {}}, {"photo", run.photoX, run.photoY, {}}});
    if (HasFatalFailure()) return;
    // On a tablet the library's column slides aside a moment after the photo opens.
    ASSERT_TRUE(app.waitUntilSettled(1s, kScreenLimit)) << "the photo's page never settled";

    for (size_t step = 0; step < run.sizes.size(); ++step) {
      const Size& size = run.sizes[step];
      const std::string name =
          std::string(run.name) + "-" + std::to_string(size.width) + "x" + std::to_string(size.height);
      SCOPED_TRACE(name);
      if (step > 0) {
        session.resize(size.width, size.height, name);
        if (HasFatalFailure()) return;
      } else {
        ASSERT_TRUE(app.activity(peerlimits::kAnswer)) << "the program did not say what it did";
        session.parkPointer();
        if (HasFatalFailure()) return;
        std::this_thread::sleep_for(kStill);
        session.save(name);
      }
      for (const auto& probe : size.probes) {
        const auto rgb = session.screen().region(session.window(), {probe.x, probe.y, 1, 1});
        ASSERT_TRUE(rgb) << "no pixels at " << probe.x << "," << probe.y;
        EXPECT_EQ(isPhotoColour(*rgb), probe.photo)
            << "at " << probe.x << "," << probe.y << " the photo " << (probe.photo ? "should" : "should not")
            << " show; see the screenshot " << name;
      }
    }

    session.end();
    if (HasFatalFailure()) return;
  }
}

}  // namespace
