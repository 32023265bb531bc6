#include "tests/peers/PeerSteps.h"
#include "tests/peers/RunningApp.h"
#include "tests/support/MediaFixtures.h"
#include "tests/support/PeerLimits.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

// The library's photos as a list at the phone's size, moved by the hand as a user moves a mouse:
// glides up and down, one let go below the window, and a slow drag that ends in a rest. Wherever
// the list comes to rest (between device pixels too), every row keeps the line under it. Judged by
// the window's pixels: the lines down a column right of the rows' names.

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr auto kStill = 400ms;
constexpr int kPhotos = 30;
// A column right of the rows' names, from below the section's header to the window's bottom. The
// rows are 60 points high: at least this many lines cross it wherever the list rests.
constexpr peertest::Region kColumn{250, 165, 1, 495};
constexpr int kLeastLines = 7;

// The runs of pixels down the column that differ from the rows' own colour (the column's most
// common one): the rows' lines.
int linesIn(const std::string& rgb) {
  const auto pixel = [&rgb](std::size_t i) { return rgb.substr(i * 3, 3); };
  const std::size_t count = rgb.size() / 3;
  std::size_t bestRun = 0;
  std::string background;
  for (std::size_t i = 0; i < count; ++i) {
    std::size_t same = 0;
    for (std::size_t j = 0; j < count; ++j) same += pixel(j) == pixel(i) ? 1 : 0;
    if (same > bestRun) {
      bestRun = same;
      background = pixel(i);
    }
    if (bestRun > count / 2) break;
  }
  const auto differs = [&](std::size_t i) {
    int distance = 0;
    for (int c = 0; c < 3; ++c) {
      distance += std::abs(static_cast<unsigned char>(rgb[i * 3 + c]) - static_cast<unsigned char>(background[c]));
    }
    return distance > 20;
  };
  int lines = 0;
  for (std::size_t i = 0; i < count; ++i) {
    if (differs(i) && (i == 0 || !differs(i - 1))) ++lines;
  }
  return lines;
}

// One stroke of the hand in one xdotool run: the button down at (200, `fromY`), `moves` moves of
// `step` pixels down (up when negative) `interval` seconds apart, a rest when given, the button up.
struct Stroke {
  const char* name;
  int fromY;
  int moves;
  int step;
  const char* interval;
  const char* restBeforeRelease;
};

class ListSeparatorsPeerTest : public ::testing::Test {
 protected:
  void TearDown() override { session_.end(); }

  peertest::RunningApp& app() { return session_.app(); }

  // The separators' lines seen now; -1 when the window's pixels could not be read.
  int shownLines() {
    const auto rgb = session_.screen().region(session_.window(), kColumn);
    return rgb ? linesIn(*rgb) : -1;
  }

  void stroke(const Stroke& made) {
    const std::string window = session_.window();
    std::vector<std::string> args{"mousemove", "--window", window, "200", std::to_string(made.fromY), "mousedown", "1"};
    for (int i = 1; i <= made.moves; ++i) {
      args.insert(args.end(), {"sleep", made.interval, "mousemove", "--window", window, "200",
                               std::to_string(made.fromY + i * made.step)});
    }
    if (*made.restBeforeRelease) args.insert(args.end(), {"sleep", made.restBeforeRelease});
    args.insert(args.end(), {"mouseup", "1"});
    ASSERT_TRUE(session_.screen().xdotool(args, peerlimits::kScreen)) << "xdotool could not move the mouse";
  }

  peertest::ClickedSession session_{"list-separators"};
};

TEST_F(ListSeparatorsPeerTest, EveryRowKeepsItsLineWhereverTheListComesToRest) {
  session_.prepare(1);
  if (IsSkipped()) return;
  const fs::path pictures = session_.home() / "Pictures";
  fs::create_directories(pictures);
  for (int i = 0; i < kPhotos; ++i) {
    const std::string name = "photo" + std::to_string(10 + i) + ".jpg";
    char colour[8];
    std::snprintf(colour, sizeof colour, "%02x%02x80", 40 + i * 6, 220 - i * 6);
    ASSERT_TRUE(testsupport::runFfmpeg({"-f", "lavfi", "-i", std::string("color=c=0x") + colour + ":s=160x120",
                                        "-frames:v", "1", (pictures / name).string()}))
        << name;
  }
  // The photos shown as a list from the start.
  peertest::storeDefaults(session_.home(), R"({"NoShowTutorial": true, "LocalPhotoKey": 1})");
  session_.launch(peertest::kPhoneWindow, {});
  if (HasFatalFailure()) return;
  ASSERT_TRUE(app().waitUntilSettled(kStill, peerlimits::kScreen)) << "home never settled";
  session_.clickStep({"library", 185, 255, {"the list of photos shows"}});
  if (HasFatalFailure()) return;
  ASSERT_TRUE(app().waitUntilSettled(kStill, peerlimits::kScreen)) << "the list never settled";
  session_.parkPointer();
  const int atFirst = shownLines();
  ASSERT_GE(atFirst, kLeastLines) << "the list shows too few lines before any stroke; see " << session_.save("list");

  // Glides of several speeds both ways, so that the list comes to rest at many offsets, one let go
  // below the window (the window system keeps the release for the window), and slow drags that end
  // in a rest (no glide).
  const std::vector<Stroke> strokes = {
      {"glide-up", 600, 8, -5, "0.008", ""},
      {"glide-up-faster", 600, 8, -7, "0.008", ""},
      {"slow-drag-up-then-rest", 500, 20, -3, "0.05", "1"},
      {"glide-down", 250, 8, 4, "0.008", ""},
      {"glide-up-slower", 600, 8, -3, "0.008", ""},
      {"glide-down-out-of-the-window", 560, 8, 20, "0.008", ""},
      {"glide-up-again", 600, 8, -6, "0.008", ""},
      {"slow-drag-down-then-rest", 300, 13, 7, "0.05", "1"},
      {"glide-down-slower", 250, 8, 3, "0.008", ""},
      {"glide-up-last", 600, 8, -4, "0.008", ""},
  };
  for (const Stroke& made : strokes) {
    SCOPED_TRACE(made.name);
    stroke(made);
    if (HasFatalFailure()) return;
    ASSERT_TRUE(app().waitUntilSettled(kStill, peerlimits::kScreen)) << "the list never came to rest";
    session_.parkPointer();
    const int lines = shownLines();
    EXPECT_GE(lines, kLeastLines) << made.name << ": the rows lost their lines; see " << session_.save(made.name);
  }
  session_.save("at-the-end");
}

}  // namespace
