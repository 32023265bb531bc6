#include "tests/peers/RunningApp.h"
#include "tests/support/MediaFixtures.h"
#include "tests/support/PeerLimits.h"
#include "tests/support/PeerNetwork.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using peertest::Region;
using testsupport::PeerNetwork;

// Room for the widest window below, and a corner outside every window to park the pointer in (the
// X server draws the pointer into the pixels).
constexpr int kScreenWidth = 1300;
constexpr int kScreenHeight = 820;

constexpr auto kWindowLimit = peerlimits::kWindow;
constexpr auto kScreenLimit = peerlimits::kScreen;
constexpr auto kStill = 400ms;
constexpr auto kExitLimit = peerlimits::kExit;
constexpr int kAttempts = 10;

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
  int skipX;
  int skipY;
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
// Tablet: 1024 x 768 shows it 1024 x 640 (y 64 to 704); 1280 x 768 shows it 1229 x 768 (x 25 to
// 1254).
const Run kRuns[] = {
    {"phone",
     {},
     187,
     583,
     186,
     255,
     62,
     221,
     {{375, 667, {{187, 333, true}, {187, 150, false}, {187, 500, false}}},
      {1280, 667, {{150, 333, true}, {1130, 333, true}, {60, 333, false}, {1230, 333, false}}},
      {375, 667, {{187, 333, true}, {187, 150, false}, {187, 500, false}}}}},
    {"tablet",
     {"--window-size", "1024x768"},
     512,
     683,
     512,
     326,
     52,
     212,
     {{1024, 768, {{512, 384, true}, {512, 56, false}}},
      {1280, 768, {{60, 384, true}, {1220, 384, true}, {10, 384, false}, {1270, 384, false}}},
      {1024, 768, {{512, 384, true}, {512, 56, false}}}}},
};

bool isPhotoColour(const std::string& rgb) {
  if (rgb.size() < 3) return false;
  const auto r = static_cast<unsigned char>(rgb[0]);
  const auto g = static_cast<unsigned char>(rgb[1]);
  const auto b = static_cast<unsigned char>(rgb[2]);
  return r > 180 && g < 80 && b < 80;
}

class ResizePeerTest : public testsupport::AppTest {
 protected:
  // The screen as it is now, in a folder of the test's own in the build folder.
  fs::path save(const peertest::VirtualScreen& screen, const std::string& name) {
    const auto file = fs::current_path() / "resize" / (std::to_string(shots_++) + "-" + name + ".png");
    screen.save(file);
    return file;
  }

  // Clicks at (x, y) of `window` and waits until the screen changed and settled.
  testing::AssertionResult clickAndSettle(peertest::VirtualScreen& screen, const peertest::RunningApp& app,
                                          const std::string& window, int x, int y, const std::string& name) {
    const auto activity = app.activity(peerlimits::kAnswer);
    if (!activity) return testing::AssertionFailure() << "the program did not say what it did";
    const auto before = screen.click(window, x, y);
    if (!before) return testing::AssertionFailure() << "xdotool could not click at " << x << "," << y;
    const auto wait = screen.waitForChange(*before, kStill, kScreenLimit, {}, app.settledSince(*activity));
    const auto shot = save(screen, name);
    if (!wait) return testing::AssertionFailure() << name << ": " << wait.failure << "; see " << shot;
    return testing::AssertionSuccess();
  }

  int shots_ = 0;
};

// The user shows a photo, drags the window wide, then narrow again: at every size the photo is
// fitted to the window, as the next photo would be.
TEST_F(ResizePeerTest, APhotoIsFittedAgainWhenTheWindowIsResized) {
  for (const auto& run : kRuns) {
    SCOPED_TRACE(run.name);
    PeerNetwork network;
    if (!network.available()) GTEST_SKIP() << network.unavailableReason();
    for (const char* tool : {"Xvfb", "xdotool"}) {
      if (testsupport::findProgram(tool).empty()) GTEST_SKIP() << "the run as a user needs " << tool;
    }
    const fs::path photo = network.workDir() / "home" / "Pictures" / "red.jpg";
    fs::create_directories(photo.parent_path());
    ASSERT_TRUE(testsupport::runFfmpeg(
        {"-f", "lavfi", "-i", "color=c=red:s=" + std::to_string(kPhotoWidth) + "x" + std::to_string(kPhotoHeight),
         "-frames:v", "1", photo.string()}));

    peertest::VirtualScreen screen(network, kScreenWidth, kScreenHeight);
    ASSERT_EQ(screen.error(), "");
    peertest::RunningApp app(network, {"DISPLAY=" + screen.display(), "QT_QPA_PLATFORM=xcb"}, run.arguments);
    ASSERT_TRUE(app.started());
    const Size& first = run.sizes.front();
    ASSERT_TRUE(screen.findWindow("BeamoraPRO", first.width, first.height, kWindowLimit))
        << "no " << first.width << "x" << first.height << " window; log:\n"
        << app.logText();
    ASSERT_TRUE(app.waitForLogLine({"show tutorial"}, kScreenLimit)) << "no tutorial on the first start";
    // The card's web page may give the window a new id: it is found again until "Skip" lands.
    std::optional<std::string> window;
    bool skipped = false;
    for (int attempt = 0; attempt < kAttempts && !skipped; ++attempt) {
      window = screen.findWindow("BeamoraPRO", first.width, first.height, kWindowLimit);
      ASSERT_TRUE(window);
      if (screen.click(*window, run.skipX, run.skipY))
        skipped = app.waitForLogLine({"TutorialViewController deinit"}, kScreenLimit);
    }
    ASSERT_TRUE(skipped) << "the tutorial did not close";
    ASSERT_TRUE(app.waitUntilSettled(kStill, kScreenLimit)) << "home never settled";

    ASSERT_TRUE(clickAndSettle(screen, app, *window, run.libraryX, run.libraryY, std::string(run.name) + "-library"));
    ASSERT_TRUE(clickAndSettle(screen, app, *window, run.photoX, run.photoY, std::string(run.name) + "-photo"));
    // On a tablet the library's column slides aside a moment after the photo opens.
    ASSERT_TRUE(app.waitUntilSettled(1s, kScreenLimit)) << "the photo's page never settled";

    for (size_t step = 0; step < run.sizes.size(); ++step) {
      const Size& size = run.sizes[step];
      const std::string name =
          std::string(run.name) + "-" + std::to_string(size.width) + "x" + std::to_string(size.height);
      SCOPED_TRACE(name);
      const std::string before = screen.pixels();
      const auto activity = app.activity(peerlimits::kAnswer);
      ASSERT_TRUE(activity) << "the program did not say what it did";
      if (step > 0) {
        ASSERT_TRUE(screen.xdotool({"windowsize", *window, std::to_string(size.width), std::to_string(size.height)},
                                   kScreenLimit))
            << "xdotool could not resize the window";
        window = screen.findWindow("BeamoraPRO", size.width, size.height, kWindowLimit);
        ASSERT_TRUE(window) << "the size did not land";
      }
      ASSERT_TRUE(screen.xdotool({"mousemove", std::to_string(kScreenWidth - 1), std::to_string(kScreenHeight - 1)},
                                 kScreenLimit));
      if (step > 0) {
        const auto wait = screen.waitForChange(before, kStill, kScreenLimit, {}, app.settledSince(*activity));
        ASSERT_TRUE(wait) << wait.failure;
      } else {
        std::this_thread::sleep_for(kStill);
      }
      const auto shot = save(screen, name);
      for (const auto& probe : size.probes) {
        const auto rgb = screen.region(*window, {probe.x, probe.y, 1, 1});
        ASSERT_TRUE(rgb) << "no pixels at " << probe.x << "," << probe.y;
        EXPECT_EQ(isPhotoColour(*rgb), probe.photo) << "at " << probe.x << "," << probe.y << " the photo "
                                                    << (probe.photo ? "should" : "should not") << " show; see " << shot;
      }
    }

    const auto exit = app.terminate(kExitLimit);
    ASSERT_TRUE(exit) << "the program did not end after SIGTERM";
    EXPECT_TRUE(WIFEXITED(*exit) && WEXITSTATUS(*exit) == 0) << "exit status " << *exit;
  }
}

}  // namespace
