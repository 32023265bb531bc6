#include "tests/peers/PeerSteps.h"
#include "tests/peers/RunningApp.h"
#include "tests/support/PeerLimits.h"
#include "tests/support/PeerNetwork.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The window opens at a tablet's size; only its width changes.
constexpr int kHeight = 768;

// Home's rows, seen in a window of any width: white text on the dark background. In a window as
// narrow as a phone the row titles start 80 points from the left (a phone's icon inset of 35, the
// icon, 12 points) and the child rows' at 86; tablet insets would put them 180 points in or more.
constexpr int kTitleZoneLeft = 75;
constexpr int kTitleZoneRight = 175;
// The logo's bottom in a narrow window lies above this; the bar with the count line is the
// window's last 64 points.
constexpr int kTreeTop = 150;
constexpr int kBarHeight = 64;
// Text running off the window reaches its last columns; nothing of home's is drawn there.
constexpr int kEdgeStrip = 6;
// The status bar's line at the top.
constexpr int kStatusBarHeight = 60;

bool isText(const std::string& rgb, size_t pixel) {
  const auto channel = [&](size_t c) { return static_cast<unsigned char>(rgb[pixel * 3 + c]); };
  return channel(0) > 180 && channel(1) > 180 && channel(2) > 180;
}

// The lines of text in columns [left, right) of a window `width` wide, rows [top, bottom): each a
// run of pixel rows holding white text, separated by rows without.
int textLines(const std::string& rgb, int width, int left, int right, int top, int bottom) {
  int lines = 0;
  int run = 0;
  for (int y = top; y < bottom; ++y) {
    bool text = false;
    for (int x = left; x < right && !text; ++x) text = isText(rgb, static_cast<size_t>(y) * width + x);
    run = text ? run + 1 : 0;
    if (run == 6) ++lines;  // a line of 16-point text is taller than this; a separator is not
  }
  return lines;
}

// Text pixels in the last columns of the window, below the status bar.
int textAtTheEdge(const std::string& rgb, int width, int height) {
  int count = 0;
  for (int y = kStatusBarHeight; y < height; ++y) {
    for (int x = width - kEdgeStrip; x < width; ++x) count += isText(rgb, static_cast<size_t>(y) * width + x);
  }
  return count;
}

class NarrowWindowPeerTest : public testsupport::AppTest {};

// The user opens the app at a tablet's size, then drags its window as narrow as a phone: home is
// laid out again within the window, its logo and every row's text inside it and the three
// sources' titles beside their icons.
TEST_F(NarrowWindowPeerTest, ATabletWindowShrunkToAPhonesWidthShowsHomeWithinIt) {
  peertest::ClickedSession session("narrow-window");
  session.prepare();
  if (IsSkipped()) return;
  session.launch(peertest::kTabletWindow, {});
  if (HasFatalFailure()) return;
  session.skipTutorial(peertest::kTabletWindow.skipTutorial);
  if (HasFatalFailure()) return;

  for (const int width : {560, 400}) {
    SCOPED_TRACE(width);
    const std::string shot = "home-" + std::to_string(width);
    session.resize(width, kHeight, shot);
    if (HasFatalFailure()) return;

    const auto rgb = session.screen().region(session.window(), {0, 0, width, kHeight});
    ASSERT_TRUE(rgb) << "the window's pixels could not be read";
    EXPECT_EQ(textAtTheEdge(*rgb, width, kHeight), 0) << "text runs off the window's right edge; see " << shot;
    // "Play from this computer", "My photos, videos and music", "My files", "Play from YouTube",
    // "Play from PC and media servers" (no server is found here).
    EXPECT_GE(textLines(*rgb, width, kTitleZoneLeft, kTitleZoneRight, kTreeTop, kHeight - kBarHeight), 5)
        << "the rows' titles are missing or far from the left edge; see " << shot;
  }

  session.end();
}

}  // namespace
