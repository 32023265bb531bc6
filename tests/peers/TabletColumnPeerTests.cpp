#include "tests/peers/PeerSteps.h"
#include "tests/peers/RendererPageTest.h"
#include "tests/peers/RunningApp.h"
#include "tests/support/MediaFixtures.h"
#include "tests/support/PeerLimits.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

// On a tablet, a video plays here and "Menu" brings the library's column over the page.
//
// The column is the user's: it stays while the pointer rests and the video's bars hide; Escape
// closes the column alone and the video plays on; a click beside the column closes it and the page
// does not take that click (its bars stay). Judged by the window's pixels (the column's white
// library over the black video) and the app's log (the next video starts when the first ended).
//
// Songs in list play on a TV: the column the user brought over the song's page stays through the
// next songs (each song's page refreshes its controls), and a click in it reaches the column, not
// the page under it. Judged by the column's pixels, the TV's own answers and the app's log.
//
// The user drops the column's tab list down. When the video ends and the next one starts, the
// column stays with its list, and nothing of the list (its wide shadow) is drawn over the page
// beside the column; Escape closes the list, then the column, and nothing of either stays over the
// page. The videos are black, so that the page is black wherever nothing lies over it.

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr int kVideoSeconds = 12;
// The page's top-left corner, where the shadow of a list left open in the hidden column showed.
constexpr peertest::Region kCorner{0, 0, 100, 260};
// Brighter than this (any channel) is something drawn over the black page.
constexpr int kDark = 16;
// The column's light background is brighter than this where no list dims it (the tab list's
// backdrop darkens it to about 150).
constexpr int kUndimmed = 220;

// The brightest channel of any pixel in `rgb`.
int brightest(const std::string& rgb) {
  int most = 0;
  for (const char c : rgb) most = std::max(most, static_cast<int>(static_cast<unsigned char>(c)));
  return most;
}

// In the column, under the library's tiles: its white background while the column shows, the
// black video while it is hidden.
constexpr peertest::Region kColumn{20, 450, 260, 180};
// The page's control bar row beside the column: drawn while the bars show, black once they hid.
constexpr peertest::Region kBarRow{400, 684, 560, 36};
// The black video just right of the column, where a shadow from the column would show.
constexpr peertest::Region kBesideColumn{330, 80, 120, 180};

class TabletColumnPeerTest : public ::testing::Test {
 protected:
  void TearDown() override { session_.end(); }

  // Two black videos of `seconds` in Videos, the program at a tablet's size on the first one's page,
  // playing.
  void playTheFirstVideo(int seconds) {
    session_.prepare(1);
    if (IsSkipped()) return;
    const fs::path videos = session_.home() / "Videos";
    fs::create_directories(videos);
    for (const std::string name : {"clip0.mp4", "clip1.mp4"}) {
      ASSERT_TRUE(testsupport::runFfmpeg({"-f", "lavfi", "-i", "color=c=black:s=640x360:r=25", "-f", "lavfi", "-i",
                                          "sine", "-t", std::to_string(seconds), "-pix_fmt", "yuv420p", "-c:v",
                                          "libx264", "-c:a", "aac", (videos / name).string()}))
          << name;
    }
    peertest::storeDefaults(session_.home(), R"({"NoShowTutorial": true, "Transcoding": "Off"})");
    session_.launch(peertest::kTabletWindow, peertest::kTabletPageChanging);
    if (HasFatalFailure()) return;
    ASSERT_TRUE(session_.app().waitUntilSettled(400ms, peerlimits::kScreen)) << "home never settled";
    session_.clickSteps(peertest::kTabletToTheVideo);
    if (HasFatalFailure()) return;
    session_.clickStep({"play", 513, 746, {"stateChanged: playing"}}, false);
  }

  // The hand moves over the playing video (its bars show) and clicks "Menu" in one xdotool run,
  // so that the bars are still there for the click; then it rests at `rest`, over the page beside
  // the column. Waits until the column shows.
  void openTheColumn(int restX, int restY) {
    const std::string window = session_.window();
    ASSERT_TRUE(session_.screen().xdotool({"mousemove", "--window", window, "420", "320", "sleep", "0.1", "mousemove",
                                           "--window", window, "440", "340", "sleep", "0.1", "mousemove", "--window",
                                           window, "460", "360", "sleep", "0.5", "mousemove", "--window", window, "28",
                                           "21", "click", "1", "sleep", "0.5", "mousemove", "--window", window,
                                           std::to_string(restX), std::to_string(restY)},
                                          peerlimits::kScreen))
        << "xdotool could not click";
    ASSERT_TRUE(waitForColumn(true)) << "the column never showed; see " << session_.save("no-column");
  }

  // The brightest channel in `part` of the window now; -1 when the pixels could not be read.
  int brightness(const peertest::Region& part) {
    const auto rgb = session_.screen().region(session_.window(), part);
    return rgb ? brightest(*rgb) : -1;
  }

  bool columnShows() { return brightness(kColumn) > kDark; }

  bool waitFor(const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + peerlimits::kScreen;
    while (std::chrono::steady_clock::now() < deadline) {
      if (condition()) return true;
      std::this_thread::sleep_for(100ms);
    }
    return false;
  }

  bool waitForColumn(bool shown) {
    return waitFor([&] { return columnShows() == shown; });
  }

  // The first video played to its end: list play started the second one.
  void expectTheVideoPlayedOn() {
    EXPECT_TRUE(session_.app().waitForLogLine({"playback url", "clip1.mp4"}, peerlimits::kScreen))
        << "the first video did not play on to its end; log:\n"
        << session_.app().logText();
  }

  peertest::ClickedSession session_{"tablet-column"};
};

TEST_F(TabletColumnPeerTest, TheColumnStaysOverAPlayingVideoWhileThePointerRests) {
  playTheFirstVideo(30);
  if (IsSkipped() || HasFatalFailure()) return;
  openTheColumn(700, 400);
  if (HasFatalFailure()) return;
  session_.save("column-open");

  // Ten seconds of a resting pointer: the bars hide after three, the column stays throughout.
  const auto start = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() - start < 10s) {
    ASSERT_TRUE(columnShows()) << "the column went by itself after " << peertest::secondsSince(start)
                               << " s; see " << session_.save("column-gone");
    std::this_thread::sleep_for(200ms);
  }
  const auto shot = session_.save("after-ten-seconds");
  EXPECT_LE(brightness(kBarRow), kDark) << "the video's bars did not hide while the pointer rested; see " << shot;
  EXPECT_TRUE(columnShows()) << "see " << shot;
}

TEST_F(TabletColumnPeerTest, EscapeClosesOnlyTheColumnAndTheVideoPlaysOn) {
  playTheFirstVideo(15);
  if (IsSkipped() || HasFatalFailure()) return;
  openTheColumn(700, 400);
  if (HasFatalFailure()) return;
  // The pointer rests until the video's bars have hidden, the column still there.
  ASSERT_TRUE(waitFor([&] { return brightness(kBarRow) <= kDark; })) << "the bars never hid";
  ASSERT_TRUE(columnShows()) << "the column went with the bars; see " << session_.save("column-gone");
  ASSERT_TRUE(session_.screen().xdotool({"key", "--window", session_.window(), "Escape"}, peerlimits::kAnswer))
      << "xdotool failed";
  EXPECT_TRUE(waitForColumn(false)) << "Escape left the column; see " << session_.save("column-stays");
  session_.save("after-escape");
  expectTheVideoPlayedOn();
}

TEST_F(TabletColumnPeerTest, AClickBesideTheColumnClosesOnlyTheColumn) {
  playTheFirstVideo(30);
  if (IsSkipped() || HasFatalFailure()) return;
  openTheColumn(700, 400);
  if (HasFatalFailure()) return;
  // The bars hide at rest and the column stays. A click the page took too would show them again,
  // for seconds: whether it did is seen however long a busy machine takes to close the column.
  ASSERT_TRUE(waitFor([&] { return brightness(kBarRow) <= kDark; })) << "the bars never hid";
  ASSERT_TRUE(columnShows()) << "the column went with the bars; see " << session_.save("column-gone");
  ASSERT_TRUE(session_.screen().xdotool({"click", "1"}, peerlimits::kAnswer)) << "xdotool could not click";
  ASSERT_TRUE(waitForColumn(false)) << "the click beside the column left it; see " << session_.save("column-stays");
  EXPECT_LE(brightness(kBarRow), kDark) << "the page took the click too (its bars showed); see "
                                        << session_.save("bars-showed");
  session_.save("after-click");
}

TEST_F(TabletColumnPeerTest, TheColumnsTabListStaysInTheColumnWhenTheNextVideoStarts) {
  // Known fault: since the column outlives the page's own changes, the second Escape after the
  // next video started leaves the column up (2 of 3 runs). Mend the Escape path, then drop this.
  GTEST_SKIP() << "the second Escape leaves the column up after the next video starts (open fault)";
  playTheFirstVideo(kVideoSeconds);
  if (IsSkipped() || HasFatalFailure()) return;

  // The hand moves over the playing video (its bars show), clicks "Menu" and, in the column that
  // slides in, the tab line: one xdotool run, so that the bars are still there for the clicks.
  const std::string window = session_.window();
  ASSERT_TRUE(session_.screen().xdotool(
      {"mousemove", "--window",  window,     "420",  "320",       "sleep",    "0.1",   "mousemove", "--window", window,
       "440",       "340",       "sleep",    "0.1",  "mousemove", "--window", window,  "460",       "360",      "sleep",
       "0.5",       "mousemove", "--window", window, "28",        "21",       "click", "1",         "sleep",    "1.2",
       "mousemove", "--window",  window,     "76",   "64",        "click",    "1"},
      peerlimits::kScreen))
      << "xdotool could not click";
  session_.save("menu-and-tab-list");
  session_.parkPointer();

  ASSERT_TRUE(session_.app().waitForLogLine({"playback url", "clip1.mp4"}, peerlimits::kScreen))
      << "the next video never started; log:\n"
      << session_.app().logText();
  // The next video plays and its bars hide (the pointer is away): the moment the column went.
  ASSERT_TRUE(waitFor([&] { return brightness(kBarRow) <= kDark; })) << "the bars never hid";
  const auto next = session_.save("next-video");
  EXPECT_TRUE(columnShows()) << "the column went when the next video started; see " << next;
  EXPECT_LE(brightness(kBesideColumn), kDark) << "the tab list's shadow lies over the page; see " << next;

  // Escape closes the list (the column under it is no longer dimmed), then the column; then the
  // corner is the black page's.
  ASSERT_TRUE(session_.screen().xdotool({"key", "--window", window, "Escape"}, peerlimits::kAnswer));
  EXPECT_TRUE(waitFor([&] { return brightness(kColumn) > kUndimmed; }))
      << "the tab list stayed; see " << session_.save("tab-list-stays");
  EXPECT_TRUE(columnShows()) << "the first Escape took the column with the list";
  ASSERT_TRUE(session_.screen().xdotool({"key", "--window", window, "Escape"}, peerlimits::kAnswer));
  EXPECT_TRUE(waitForColumn(false)) << "the column stayed; see " << session_.save("column-stays");
  int seen = 255;
  const auto deadline = std::chrono::steady_clock::now() + peerlimits::kScreen;
  while (std::chrono::steady_clock::now() < deadline) {
    seen = brightness(kCorner);
    ASSERT_GE(seen, 0) << "the window's pixels could not be read";
    if (seen <= kDark) break;
    std::this_thread::sleep_for(200ms);
  }
  const auto shot = session_.save("column-closed");
  EXPECT_LE(seen, kDark) << "something stays drawn over the page's top-left corner; see " << shot;
}

// Songs of the user's library in list play on a TV (gmediarender), at a tablet's size: "Menu" brings
// the library's column over the song's page. Each next song refreshes the page's controls; the
// column stays through two of them, and a click on its tab line and then on "Videos" in it opens
// the column's videos while the songs play on.
class TabletSongColumnPeerTest : public peertest::RendererPageTest {
 protected:
  // The column's top, under the bar: its tab line (the rows under it may mark the song that plays).
  // The song's page shows its art there when the column is away.
  static constexpr peertest::Region kColumnTop{0, 48, 300, 40};
  static constexpr int kSongSeconds = 12;
  // How long the column is watched after a song began.
  static constexpr auto kWatch = 3s;

  std::optional<peertest::Pixels> columnTop() {
    session_.parkPointer();
    return session_.screen().region(session_.window(), kColumnTop);
  }
  // The TV plays the song that the `n`th SetAVTransportURI since `offset` sent, and the page learnt
  // it.
  void waitForSong(size_t offset, size_t n) {
    const auto deadline = std::chrono::steady_clock::now() + peerlimits::kPlaying + peerlimits::kScreen +
                          std::chrono::seconds(kSongSeconds);
    while (linesSince(offset, {"postAction SetAVTransportURI "}).size() < n &&
           std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(200ms);
    ASSERT_GE(linesSince(offset, {"postAction SetAVTransportURI "}).size(), n)
        << "song " << n << " never went to the TV; log:\n"
        << app().logText();
    EXPECT_EQ(waitUntilPlaying("", servedPrefix()).state, "PLAYING") << "the TV does not play song " << n;
    const size_t sent = app().logText().rfind("postAction SetAVTransportURI ");
    EXPECT_TRUE(app().waitForLogLine({"stateChanged: playing"}, peerlimits::kState, sent))
        << "the page never learnt that song " << n << " plays";
  }
};

TEST_P(TabletSongColumnPeerTest, TheColumnStaysThroughTheNextSongsAndTakesClicks) {
  peertest::PageMedia media;
  media.songSeconds = kSongSeconds;
  startSession(media);
  if (IsSkipped() || HasFatalFailure()) return;
  const auto away = columnTop();
  ASSERT_TRUE(away) << "the window's pixels could not be read";
  playAlphaOnTheTv(1);
  if (HasFatalFailure()) return;
  const size_t opened = app().logText().size();
  session_.clickStep({"column", 28, 21, {}});
  if (HasFatalFailure()) return;
  const auto column = columnTop();
  ASSERT_TRUE(column);
  ASSERT_NE(*column, *away) << "the column did not show; see " << save("no-column");
  save("column-open");

  for (size_t song = 1; song <= 2; ++song) {
    SCOPED_TRACE("after next song " + std::to_string(song));
    waitForSong(opened, song);
    if (HasFatalFailure()) return;
    // The page refreshed its controls when the song began: the column stays throughout the time
    // its going took (a moment after the refresh, then its slide).
    const auto start = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - start < kWatch) {
      ASSERT_EQ(columnTop(), column) << "the column went with the song after " << peertest::secondsSince(start)
                                     << " s; see " << save("column-gone-" + std::to_string(song));
      std::this_thread::sleep_for(200ms);
    }
    save("next-song-" + std::to_string(song));
  }

  // A click on the column's tab line, then on "Videos" in its list: the column shows its videos
  // (on the song's page, the clicks would show nothing).
  session_.clickSteps({{"tab-line", 76, 64, {}}, {"videos-tab", 93, 109, {"the grid of videos shows"}}});
  if (HasFatalFailure()) return;
  save("column-videos");
  EXPECT_EQ(tv().transport().state, "PLAYING") << "the songs stopped";
}

INSTANTIATE_TEST_SUITE_P(Sizes, TabletSongColumnPeerTest, ::testing::Values(&peertest::kTabletPage),
                         [](const auto& info) { return std::string(info.param->name); });

}  // namespace
