#include "tests/peers/PeerSteps.h"
#include "tests/peers/RunningApp.h"
#include "tests/support/MediaFixtures.h"
#include "tests/support/PeerLimits.h"
#include "tests/support/PeerNetwork.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

// A double-click, as a desktop hand makes one out of habit (two clicks 150 ms apart, one xdotool
// run), on the real program's window: the second click lands only where the first one landed.
// Home's library row opens the library and nothing under the second click; a photo's row or tile
// opens its page once, its bars shown; the play-to sheet stays open over the button that opened
// it; select mode's "Cancel" leaves the library shown; a double-click on a photo still zooms it,
// and on ⏭ it skips two songs. Judged by the program's log (the screens it showed) and by what the
// window shows: the bars, the sheet, and the photo's colour where only a zoomed photo reaches.

namespace {

using namespace std::chrono_literals;
using peertest::Region;
using peertest::Step;

constexpr auto kStill = 400ms;
// On a tablet the library's column slides aside a moment after a photo opens.
constexpr auto kPageSettle = 1s;
// Between the two clicks, as a hand double-clicks.
constexpr const char* kClickGapMs = "150";
constexpr const char* kLibraryShown = "GAScreen.localLibrary";
constexpr const char* kPhotoShown = "GAScreen.photo";
// The first photo of the library, in either form: a plain blue picture.
constexpr int kBlue[3] = {0, 0, 255};
// How far a pixel may lie from a colour in each channel and still show it (JPEG, scaling).
constexpr int kTolerance = 40;
// The share of a region's pixels that must show a colour.
constexpr double kMostly = 0.9;
// A navigation bar's pixels: every channel below this (the dark bar; its title is a few).
constexpr int kBarDarkness = 100;
constexpr double kBarShare = 0.7;
// A point in the window.
struct Spot {
  int x;
  int y;
};

// The phone window's controls: the library's "Select" and, in select mode, its "Cancel" where the
// back button comes after it; the song page's ⏭.
constexpr Spot kSelect{345, 22};
constexpr Spot kCancel{36, 22};
constexpr Spot kNext{261, 638};
// The navigation bar.
constexpr peertest::Region kTopBar{0, 0, 375, 44};
// The log's word for each song's page that loads.
constexpr const char* kSongPage = "GAScreen.music";

struct Layout {
  const char* name;
  peertest::WindowSize window;
  // The program's settings: the library's photos as a list on a phone, as tiles on a tablet.
  const char* defaults;
  Step library;
  // The first photo's row (phone) or tile (tablet) in the library.
  Step firstPhoto;
  // The page's navigation bar, and a band between it and the photo that only a zoomed photo
  // covers.
  Region bar;
  Region abovePhoto;
  int photoX;
  int photoY;
  // The photo page's play-to button, and where its sheet's rows show.
  Spot playTo;
  Region sheet;
};

const Layout kPhone{"phone",
                    peertest::kPhoneWindow,
                    R"({"NoShowTutorial": true, "Transcoding": "Off", "LocalPhotoKey": 1})",
                    {"library", 185, 255, {kLibraryShown}},
                    {"photo-row", 187, 190, {kPhotoShown}},
                    {0, 0, 375, 44},
                    {0, 160, 375, 40},
                    187,
                    333,
                    {338, 638},
                    {0, 420, 375, 180}};
const Layout kTablet{"tablet",
                     peertest::kTabletWindow,
                     R"({"NoShowTutorial": true, "Transcoding": "Off"})",
                     {"library", 512, 326, {kLibraryShown}},
                     {"photo-tile", 52, 212, {kPhotoShown}},
                     {0, 0, 1024, 44},
                     {0, 48, 1024, 12},
                     512,
                     384,
                     {902, 746},
                     {624, 520, 400, 200}};

// The share of the pixels of `rgb` (three bytes each) that `shows` accepts.
template <typename Test>
double shareOf(const std::string& rgb, Test shows) {
  if (rgb.size() < 3) return 0;
  std::size_t count = 0;
  for (std::size_t at = 0; at + 3 <= rgb.size(); at += 3) {
    const int pixel[3] = {static_cast<unsigned char>(rgb[at]), static_cast<unsigned char>(rgb[at + 1]),
                          static_cast<unsigned char>(rgb[at + 2])};
    count += shows(pixel);
  }
  return static_cast<double>(count) / static_cast<double>(rgb.size() / 3);
}

double shareOfColour(const std::string& rgb, const int (&colour)[3]) {
  return shareOf(rgb, [&](const int(&pixel)[3]) {
    for (int c = 0; c < 3; ++c) {
      if (std::abs(pixel[c] - colour[c]) > kTolerance) return false;
    }
    return true;
  });
}

double shareOfDark(const std::string& rgb) {
  return shareOf(rgb, [](const int(&pixel)[3]) {
    return pixel[0] < kBarDarkness && pixel[1] < kBarDarkness && pixel[2] < kBarDarkness;
  });
}

class DoubleClickPeerTest : public ::testing::TestWithParam<const Layout*> {
 protected:
  const Layout& layout() const { return *GetParam(); }

  void TearDown() override { session_.end(); }

  // The program with three photos and two videos in the user's home, the tutorial seen before;
  // home settled.
  void launch(const char* defaults) {
    session_.prepare(1);
    if (IsSkipped()) return;
    // Wide (2:1), so that a band above the unzoomed photo stays free at both sizes: on a tablet
    // the photos lie between the bars.
    ASSERT_TRUE(peertest::fillPicturesAndVideos(session_.home(), "1600x800", "320x180", 20));
    peertest::storeDefaults(session_.home(), defaults);
    session_.launch(layout().window, {});
    if (HasFatalFailure()) return;
    ASSERT_TRUE(app().waitUntilSettled(kStill, peerlimits::kScreen)) << "home never settled";
  }

  // launch(), then the first photo's page opened from home, settled.
  void openThePhoto() {
    launch(R"({"NoShowTutorial": true, "Transcoding": "Off"})");
    if (HasFatalFailure() || IsSkipped()) return;
    session_.clickSteps(layout().window.width == peertest::kPhoneWindow.width ? peertest::kPhoneToThePhoto
                                                                              : peertest::kTabletToThePhoto);
    if (HasFatalFailure()) return;
    ASSERT_TRUE(app().waitUntilSettled(kPageSettle, peerlimits::kScreen)) << "the photo's page never settled";
  }

  // Two clicks at (x, y), 150 ms apart, in one xdotool run; then waits for `logLine` (written
  // after `mark`, a length of the log) and for the window to settle.
  void doubleClick(int x, int y, const std::string& logLine, std::size_t mark, const std::string& shot) {
    SCOPED_TRACE(shot);
    ASSERT_TRUE(session_.screen().xdotool({"mousemove", "--window", session_.window(), std::to_string(x),
                                           std::to_string(y), "click", "--repeat", "2", "--delay", kClickGapMs, "1"},
                                          peerlimits::kScreen))
        << "xdotool could not double-click";
    ASSERT_TRUE(app().waitForLogLine({logLine}, peerlimits::kScreen, mark))
        << "no " << logLine << " after the double-click; see " << session_.save(shot) << "; log:\n"
        << app().logText();
    ASSERT_TRUE(app().waitUntilSettled(kPageSettle, peerlimits::kScreen)) << "the window never settled";
    session_.save(shot);
  }

  // Two clicks at (x, y), 150 ms apart, in one xdotool run; then waits for the window to settle.
  // The picture of the window then is saved as `shot`, at `saved`.
  void doubleClickAt(int x, int y, const std::string& shot, std::filesystem::path* saved = nullptr) {
    SCOPED_TRACE(shot);
    const auto activity = app().activity(peerlimits::kAnswer);
    ASSERT_TRUE(activity) << "the program did not say what it did";
    const auto before = session_.screen().pixels();
    ASSERT_TRUE(session_.screen().xdotool({"mousemove", "--window", session_.window(), std::to_string(x),
                                           std::to_string(y), "click", "--repeat", "2", "--delay", kClickGapMs, "1"},
                                          peerlimits::kScreen))
        << "xdotool could not double-click";
    const auto wait =
        session_.screen().waitForChange(before, kStill, peerlimits::kScreen, {}, app().settledSince(*activity));
    const auto path = session_.save(shot);
    if (saved) *saved = path;
    ASSERT_TRUE(wait) << "the double-click changed nothing: " << wait.failure << "; see " << path;
  }
  // What shows in `part` of the window now.
  std::string region(const Region& part) {
    const auto rgb = session_.screen().region(session_.window(), part);
    EXPECT_TRUE(rgb) << "the window's pixels could not be read";
    return rgb.value_or("");
  }

  // Waits until the photo's middle shows the blue picture: on a busy machine the page settles
  // before the worker has decoded it. False when it never showed.
  bool waitForThePhoto() {
    const Region middle{layout().photoX - 10, layout().photoY - 10, 20, 20};
    const auto deadline = std::chrono::steady_clock::now() + peerlimits::kScreen;
    while (shareOfColour(region(middle), kBlue) < kMostly) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(100ms);
    }
    return app().waitUntilSettled(kStill, peerlimits::kScreen);
  }

  std::size_t logLength() const { return session_.app().logText().size(); }
  std::size_t count(const std::string& line) const { return peertest::countIn(session_.app().logText(), line); }

  peertest::RunningApp& app() { return session_.app(); }

  peertest::ClickedSession session_{"double-click-run"};
};

// At the phone's size, where the library's photos come under home's rows. (On a tablet a second
// click there falls beside the library's column, on nothing.)
class HomeDoubleClickPeerTest : public DoubleClickPeerTest {};

// Home's "My photos, videos and music" row double-clicked, the library seen once before so that
// its photos show at once: the library opens once, and the photo tile under the second click
// stays closed.
TEST_P(HomeDoubleClickPeerTest, OnHomesLibraryRowOpensTheLibraryAlone) {
  launch(R"({"NoShowTutorial": true, "Transcoding": "Off"})");
  if (HasFatalFailure() || IsSkipped()) return;
  session_.clickSteps({layout().library, {"back", 14, 20, {}}});
  if (HasFatalFailure()) return;
  const std::size_t libraries = count(kLibraryShown);
  doubleClick(layout().library.x, layout().library.y, kLibraryShown, logLength(), "double-clicked-library");
  if (HasFatalFailure()) return;
  EXPECT_EQ(count(kLibraryShown), libraries + 1) << "the library opened more than once";
  EXPECT_EQ(count(kPhotoShown), 0u) << "the second click opened the photo under it; log:\n" << app().logText();
}

// The first photo's row (phone, the list form) or tile (tablet) double-clicked: its page opens
// once, and its bars show (the second click did not take them away, leaving a bare photo with no
// way back).
TEST_P(DoubleClickPeerTest, OnAPhotosRowOpensItsPageOnceWithItsBars) {
  launch(layout().defaults);
  if (HasFatalFailure() || IsSkipped()) return;
  session_.clickStep(layout().library);
  if (HasFatalFailure()) return;
  ASSERT_TRUE(app().waitUntilSettled(kPageSettle, peerlimits::kScreen)) << "the library never settled";
  doubleClick(layout().firstPhoto.x, layout().firstPhoto.y, kPhotoShown, logLength(), "double-clicked-photo");
  if (HasFatalFailure()) return;
  EXPECT_EQ(count(kPhotoShown), 1u) << "the photo's page opened more than once";
  EXPECT_GE(shareOfDark(region(layout().bar)), kBarShare)
      << "no navigation bar over the photo; see " << session_.save("bars");
}

// A photo's page open with its bars: a double-click on the photo zooms it about the pointer, so
// that it covers the band between the bar and where it lay.
TEST_P(DoubleClickPeerTest, OnAPhotoStillZoomsIt) {
  openThePhoto();
  if (HasFatalFailure() || IsSkipped()) return;
  ASSERT_LT(shareOfColour(region(layout().abovePhoto), kBlue), kMostly) << "the photo covers the band unzoomed";
  std::filesystem::path shot;
  doubleClickAt(layout().photoX, layout().photoY, "zoomed", &shot);
  if (HasFatalFailure()) return;
  EXPECT_GE(shareOfColour(region(layout().abovePhoto), kBlue), kMostly) << "the photo did not zoom; see " << shot;
  EXPECT_GE(shareOfDark(region(layout().bar)), kBarShare) << "the bars went; see " << shot;
}

// The photo page's play-to button double-clicked: the sheet opens, and its Cancel, which comes
// under the pointer, takes nothing from the second click: the sheet stays until Escape closes it.
TEST_P(DoubleClickPeerTest, OnThePlayToButtonLeavesItsSheetOpen) {
  openThePhoto();
  if (HasFatalFailure() || IsSkipped()) return;
  ASSERT_TRUE(waitForThePhoto()) << "the photo never showed; see " << session_.save("no-photo");
  const std::string page = region(layout().sheet);
  doubleClickAt(layout().playTo.x, layout().playTo.y, "double-clicked-play-to");
  if (HasFatalFailure()) return;
  EXPECT_TRUE(region(layout().sheet) != page) << "the sheet closed; see " << session_.save("no-sheet");
  session_.pressKey("Escape", "sheet-closed");
  if (HasFatalFailure()) return;
  EXPECT_TRUE(region(layout().sheet) == page) << "what showed was not the sheet";
}

// The phone's window, where the clicks below land.
class PhoneDoubleClickPeerTest : public DoubleClickPeerTest {};

// The library's "Select", then its "Cancel" double-clicked: select mode ends and the library stays
// (the second click does not take the back button that comes in Cancel's place).
TEST_P(PhoneDoubleClickPeerTest, OnSelectModesCancelLeavesTheLibraryShown) {
  launch(R"({"NoShowTutorial": true, "Transcoding": "Off"})");
  if (HasFatalFailure() || IsSkipped()) return;
  session_.clickStep(layout().library);
  if (HasFatalFailure()) return;
  ASSERT_TRUE(app().waitUntilSettled(kPageSettle, peerlimits::kScreen)) << "the library never settled";
  session_.parkPointer();
  const std::string library = region(kTopBar);
  session_.clickStep({"select", kSelect.x, kSelect.y, {}});
  if (HasFatalFailure()) return;
  doubleClickAt(kCancel.x, kCancel.y, "double-clicked-cancel");
  if (HasFatalFailure()) return;
  session_.parkPointer();
  EXPECT_TRUE(region(kTopBar) == library) << "the library's bar is not back; see " << session_.save("after-cancel");
  EXPECT_EQ(count("GAScreen.start"), 1u) << "home showed again; log:\n" << app().logText();
}

// A song's page with three songs in the list: ⏭ double-clicked skips two songs. The toolbar stays
// while the page turns under it: both clicks land on ⏭.
TEST_P(PhoneDoubleClickPeerTest, OnNextSkipsTwoSongs) {
  session_.prepare(1);
  if (IsSkipped()) return;
  for (const char* name : {"alpha", "beta", "gamma"}) {
    const auto song = session_.home() / "Music" / (std::string(name) + ".mp3");
    std::filesystem::create_directories(song.parent_path());
    ASSERT_TRUE(testsupport::runFfmpeg({"-f", "lavfi", "-i", "sine=frequency=440:duration=20", "-metadata",
                                        std::string("title=") + name, "-metadata", "artist=Band", song.string()}));
  }
  peertest::storeDefaults(session_.home(), R"({"NoShowTutorial": true, "Transcoding": "Off"})");
  session_.launch(layout().window, peertest::kPhonePageChanging);
  if (HasFatalFailure()) return;
  ASSERT_TRUE(app().waitUntilSettled(kStill, peerlimits::kScreen)) << "home never settled";
  session_.clickSteps(peertest::kPhoneToTheMusic);
  if (HasFatalFailure()) return;
  session_.clickStep({"first-song", 187, 150, {"GAScreen.music"}});
  if (HasFatalFailure()) return;
  ASSERT_TRUE(app().waitUntilSettled(kPageSettle, peerlimits::kScreen)) << "the song's page never settled";
  ASSERT_EQ(count(kSongPage), 1u);
  doubleClickAt(kNext.x, kNext.y, "double-clicked-next");
  if (HasFatalFailure()) return;
  EXPECT_EQ(count(kSongPage), 3u) << "not two songs' pages after the first; log:\n" << app().logText();
}

INSTANTIATE_TEST_SUITE_P(Phone, PhoneDoubleClickPeerTest, ::testing::Values(&kPhone),
                         [](const auto& info) { return std::string(info.param->name); });

INSTANTIATE_TEST_SUITE_P(Sizes, DoubleClickPeerTest, ::testing::Values(&kPhone, &kTablet),
                         [](const auto& info) { return std::string(info.param->name); });
INSTANTIATE_TEST_SUITE_P(Phone, HomeDoubleClickPeerTest, ::testing::Values(&kPhone),
                         [](const auto& info) { return std::string(info.param->name); });

}  // namespace
