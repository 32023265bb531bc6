#include "tests/peers/PeerSteps.h"
#include "tests/peers/RunningApp.h"
#include "tests/support/MediaFixtures.h"
#include "tests/support/PeerLimits.h"
#include "tests/support/PeerNetwork.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

// The program clicked with a mouse, as a user at a desktop would (on an X server): a drag across
// a photo's or a video's page turns the page, a zoomed photo pans before it does, a sideways wheel
// turns one page; bar buttons take clicks over the bar's height and up to the window's edge, menu
// rows over the row's, a settings switch over its row; Escape closes a question alone. Judged
// by the program's own log lines (the page the user turned to, the screen a button opened) and by
// the bar of the screen a row opened.

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using peertest::Step;

constexpr auto kStill = 400ms;
// Between two moves of a slow drag, as a hand moves a mouse.
constexpr const char* kDragStepSeconds = "0.03";
constexpr int kDragSteps = 24;
constexpr int kPhotos = 3;
constexpr int kVideos = 2;
constexpr int kVideoSeconds = 60;
// Ctrl+wheel notches that zoom the photo in: it is then wider than two windows.
constexpr int kZoomNotches = 12;
// A zoomed photo pans this many drags at most before it reaches its edge.
constexpr int kDragsToTheEdge = 5;
// Home's profile menu: rows 44 points high, one point apart, the first at this y.
constexpr int kMenuTop = 41;
constexpr int kMenuRow = 45;
// The navigation bar's height.
constexpr int kBarHeight = 44;
// From a settings row's top to its middle, where its switch's middle is.
constexpr int kSwitchRowMiddle = 30;

struct Layout {
  const char* name;
  peertest::WindowSize window;
  // Home → the library → the first photo's page (the library's step first).
  std::vector<Step> toThePhoto;
  // From a photo's page to the list's videos and the first video's page.
  std::vector<Step> toTheVideo;
  Step settings;
  // The settings' back arrow, at the bar's middle, its top edge and its bottom edge.
  Step settingsDone;
  int barTop;
  int barBottom;
  // A drag across the page: from the right to the left, along the middle.
  int dragRight;
  int dragLeft;
  int dragY;
  // Home's profile button and the x of its menu's rows near their right end.
  Step profile;
  int menuRowX;
  // 15 points left of the feedback list's "+" glyph, beside it in the bar.
  Step besidePlus;
  std::vector<peertest::Region> changing;
  // The Info screen's "Feedback" row, which asks whether the user likes the app.
  Step feedbackQuestion;
  // The settings' keep-awake switch: its middle, and the x of its row's title.
  int awakeSwitchX;
  int awakeSwitchY;
  int awakeTitleX;
};

const Layout kPhone{"phone",
                    peertest::kPhoneWindow,
                    peertest::kPhoneToThePhoto,
                    peertest::kPhonePhotoToTheVideo,
                    {"settings", 30, 638, {"GAScreen.settings"}},
                    {"settings-done", 14, 20, {"SettingsViewController did tap done button"}},
                    3,
                    41,
                    320,
                    60,
                    333,
                    {"profile", 345, 30, {}},
                    350,
                    {"beside-plus", 342, 21, {}},
                    peertest::kPhonePageChanging,
                    {"feedback-question", 187, 127, {}},
                    333,
                    234,
                    60};

// The library is a column beside the page until a photo or a video opens; the column's button
// brings it back.
const Layout kTablet{"tablet",
                     peertest::kTabletWindow,
                     peertest::kTabletToThePhoto,
                     peertest::kTabletPhotoToTheVideo,
                     {"settings", 122, 746, {"GAScreen.settings"}},
                     {"settings-done", 20, 21, {"SettingsViewController did tap done button"}},
                     3,
                     41,
                     900,
                     150,
                     384,
                     {"profile", 994, 30, {}},
                     999,
                     {"beside-plus", 991, 21, {}},
                     peertest::kTabletPageChanging,
                     {"feedback-question", 512, 127, {}},
                     982,
                     234,
                     60};

class DesktopHandPeerTest : public ::testing::TestWithParam<const Layout*> {
 protected:
  const Layout& layout() const { return *GetParam(); }

  void TearDown() override { session_.end(); }

  // The program on an X server with three photos and two videos in the user's home, the tutorial
  // seen before; home settled.
  // With `browserOpens`, the program opens web pages in browserThatOpens().
  void launch(const std::string& defaults = R"({"NoShowTutorial": true, "Transcoding": "Off"})",
              bool browserOpens = false) {
    session_.prepare(1);
    if (IsSkipped()) return;
    const fs::path home = session_.home();
    ASSERT_TRUE(peertest::fillPicturesAndVideos(home, "1600x1000", "320x180", kVideoSeconds));
    peertest::storeDefaults(home, defaults);
    session_.launch(layout().window, layout().changing,
                    browserOpens ? std::vector<std::string>{browserThatOpens()} : std::vector<std::string>{});
    if (HasFatalFailure()) return;
    ASSERT_TRUE(app().waitUntilSettled(kStill, peerlimits::kScreen)) << "home never settled";
  }
  // The first photo's page open and settled.
  void openThePhotos() {
    launch();
    if (HasFatalFailure() || IsSkipped()) return;
    session_.clickSteps(layout().toThePhoto);
    if (HasFatalFailure()) return;
    // On a tablet the library's column slides aside a moment after the photo opens.
    ASSERT_TRUE(app().waitUntilSettled(1s, peerlimits::kScreen)) << "the photo's page never settled";
  }

  peertest::RunningApp& app() { return session_.app(); }
  std::string xdotoolWindow() { return session_.window(); }

  // A slow drag with the left button along the page's middle, from `fromX` to `toX`.
  void drag(int fromX, int toX) {
    const std::string y = std::to_string(layout().dragY);
    std::vector<std::string> args{"mousemove", "--window", xdotoolWindow(), std::to_string(fromX), y, "mousedown", "1"};
    for (int i = 1; i <= kDragSteps; ++i) {
      const int x = fromX + (toX - fromX) * i / kDragSteps;
      args.insert(args.end(),
                  {"sleep", kDragStepSeconds, "mousemove", "--window", xdotoolWindow(), std::to_string(x), y});
    }
    args.insert(args.end(), {"sleep", "0.2", "mouseup", "1"});
    ASSERT_TRUE(session_.screen().xdotool(args, peerlimits::kScreen)) << "xdotool could not drag";
  }
  // Wheel clicks (6: left, 7: right) over the page's middle, quickly one after another.
  void sideways(int button, int clicks) {
    ASSERT_TRUE(session_.screen().xdotool(
        {"mousemove", "--window", xdotoolWindow(), std::to_string((layout().dragLeft + layout().dragRight) / 2),
         std::to_string(layout().dragY), "click", "--repeat", std::to_string(clicks), "--delay", "40",
         std::to_string(button)},
        peerlimits::kScreen))
        << "xdotool could not scroll";
  }
  // Waits for the line of the turn to `item` and for the screen to settle; `turns` counts the
  // turns so far, which must have grown by exactly one.
  void expectTurn(int item, int of, std::size_t& turns, const std::string& shot) {
    ASSERT_TRUE(app().waitForLogLine({peertest::turnedTo(item, of)}, peerlimits::kScreen))
        << shot << ": the page did not turn to item " << item << "; see " << session_.save(shot) << "; log:\n"
        << app().logText();
    ASSERT_TRUE(app().waitUntilSettled(kStill, peerlimits::kScreen));
    session_.save(shot);
    const std::size_t now = peertest::countIn(app().logText(), "the user turned to item");
    EXPECT_EQ(now, turns + 1) << shot << ": turned more than once";
    turns = now;
  }

  // A web browser that takes every page it is given (it writes their addresses to openedPages())
  // and returns at once, as a desktop's does; "PATH=..." for the program, which opens pages with
  // xdg-open. Whether the machine has a browser of its own must not change what the program shows.
  std::string browserThatOpens() {
    const fs::path bin = session_.network().workDir() / "browser";
    fs::create_directories(bin);
    testsupport::writeFile(bin / "xdg-open", "#!/bin/sh\necho \"$1\" >> '" + openedPages().string() + "'\n");
    fs::permissions(bin / "xdg-open", fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                          fs::perms::others_read | fs::perms::others_exec);
    const char* path = std::getenv("PATH");
    return "PATH=" + bin.string() + ":" + (path ? path : "/usr/bin:/bin");
  }
  fs::path openedPages() { return session_.network().workDir() / "opened-pages.txt"; }

  // Clicks the profile menu's rows `first` to `last` (exclusive) at their middle, their top and their
  // bottom edge. The user's name and address are known, so that Feedback opens its list, not a form
  // with a blinking caret. A row that opens a screen is judged by the window's top bar; Sign in,
  // which sends the user to the browser, by the sign in the window's middle that says to finish
  // signing in there (the bar stays as it is).
  void checkMenuRows(int first, int last) {
    // From the top: Sign in (whose tap sits on its label), Settings, the maker's products, Feedback,
    // Help and info.
    static const char* const rows[] = {"sign-in", "settings", "products", "feedback", "help"};
    launch(R"({"NoShowTutorial": true, "FreshDesk.UserName": "Ann", "FreshDesk.UserEmail": "ann@example.org"})",
           true);
    if (HasFatalFailure() || IsSkipped()) return;
    const peertest::Region topBar{0, 0, layout().window.width, kBarHeight};
    // Under the window's middle: the sign's words, below its turning wheel.
    const peertest::Region middle{0, layout().window.height / 2 + 4, layout().window.width, 36};
    const auto look = [&](const peertest::Region& part) {
      session_.parkPointer();
      return session_.screen().region(session_.window(), part).value_or(peertest::Pixels());
    };
    const peertest::Pixels homeBar = look(topBar);
    const peertest::Pixels homeMiddle = look(middle);
    ASSERT_FALSE(homeBar.empty() || homeMiddle.empty()) << "the screen could not be read";
    // Home again: the part that the row changed shows as it did at the start.
    const auto atHome = [&](bool signIn) { return signIn ? look(middle) == homeMiddle : look(topBar) == homeBar; };
    for (int row = first; row < last; ++row) {
      const int top = kMenuTop + row * kMenuRow;
      const bool signIn = row == 0;
      const peertest::Region& judged = signIn ? middle : topBar;
      const peertest::Pixels& before = signIn ? homeMiddle : homeBar;
      peertest::Pixels opened;
      for (int y : {top + kMenuRow / 2, top + 2, top + kMenuRow - 3}) {
        const std::string name = std::string(rows[row]) + "-at-" + std::to_string(y);
        SCOPED_TRACE(name);
        session_.clickStep(layout().profile);
        if (HasFatalFailure()) return;
        session_.clickStep({name.c_str(), layout().menuRowX, y, {}});
        if (HasFatalFailure()) return;
        const peertest::Pixels shown = look(judged);
        if (opened.empty()) {
          opened = shown;
          EXPECT_NE(opened, before) << "the row's middle opened nothing; see " << session_.save(name);
        } else {
          EXPECT_TRUE(shown == opened) << "the edge opened something else: " << peertest::describe(shown)
                                       << " where the middle opened " << peertest::describe(opened) << "; see "
                                       << session_.save(name);
        }
        // Back home: Escape closes the screen or the alert the row opened, or ends the sign-in.
        for (int press = 0; press < 3 && !atHome(signIn); ++press) {
          session_.pressKey("Escape", name + "-closed");
          if (HasFatalFailure()) return;
        }
        ASSERT_TRUE(atHome(signIn)) << "Escape did not lead home; see " << session_.save(name + "-not-home");
      }
      if (signIn) {
        EXPECT_EQ(peertest::countIn(testsupport::readFile(openedPages()), "\n"), 3u)
            << "each click on the row sends the user to the browser once";
      }
    }
  }

  peertest::ClickedSession session_{"desktop-hand"};
};

// Photos and videos turn by a slow drag either way and by a sideways wheel, one page per gesture.
TEST_P(DesktopHandPeerTest, ADragOrASidewaysWheelTurnsPhotosAndVideos) {
  openThePhotos();
  if (HasFatalFailure() || IsSkipped()) return;
  std::size_t turns = 0;
  drag(layout().dragRight, layout().dragLeft);
  if (HasFatalFailure()) return;
  expectTurn(2, kPhotos, turns, "photo-dragged-left");
  if (HasFatalFailure()) return;
  drag(layout().dragLeft, layout().dragRight);
  if (HasFatalFailure()) return;
  expectTurn(1, kPhotos, turns, "photo-dragged-right");
  if (HasFatalFailure()) return;

  sideways(7, 3);
  if (HasFatalFailure()) return;
  expectTurn(2, kPhotos, turns, "photo-wheeled-right");
  if (HasFatalFailure()) return;
  std::this_thread::sleep_for(1s);
  sideways(6, 3);
  if (HasFatalFailure()) return;
  expectTurn(1, kPhotos, turns, "photo-wheeled-left");
  if (HasFatalFailure()) return;

  session_.clickSteps(layout().toTheVideo);
  if (HasFatalFailure()) return;
  ASSERT_TRUE(app().waitUntilSettled(1s, peerlimits::kScreen)) << "the video's page never settled";
  drag(layout().dragRight, layout().dragLeft);
  if (HasFatalFailure()) return;
  expectTurn(2, kVideos, turns, "video-dragged-left");
  if (HasFatalFailure()) return;
  drag(layout().dragLeft, layout().dragRight);
  if (HasFatalFailure()) return;
  expectTurn(1, kVideos, turns, "video-dragged-right");
}

// A photo zoomed in with Ctrl+wheel pans under a drag until its edge shows; a drag from there turns
// the page.
TEST_P(DesktopHandPeerTest, AZoomedPhotoPansThenTurnsAtItsEdge) {
  openThePhotos();
  if (HasFatalFailure() || IsSkipped()) return;
  ASSERT_TRUE(session_.screen().xdotool(
      {"mousemove", "--window", xdotoolWindow(), std::to_string((layout().dragLeft + layout().dragRight) / 2),
       std::to_string(layout().dragY), "keydown", "ctrl", "click", "--repeat", std::to_string(kZoomNotches), "--delay",
       "30", "4", "keyup", "ctrl"},
      peerlimits::kScreen));
  ASSERT_TRUE(app().waitForLogLine({"photo item imagePreviewChanged"}, peerlimits::kScreen))
      << "the zoom was not reported; log:\n"
      << app().logText();
  ASSERT_TRUE(app().waitUntilSettled(kStill, peerlimits::kScreen));
  session_.save("zoomed");

  int drags = 0;
  while (peertest::countIn(app().logText(), "the user turned to item") == 0 && drags < kDragsToTheEdge) {
    const std::size_t reports = peertest::countIn(app().logText(), "photo item imagePreviewChanged");
    drag(layout().dragRight, layout().dragLeft);
    if (HasFatalFailure()) return;
    ++drags;
    ASSERT_TRUE(app().waitUntilSettled(1500ms, peerlimits::kScreen));
    session_.save("drag-" + std::to_string(drags));
    if (drags == 1) {
      EXPECT_EQ(peertest::countIn(app().logText(), "the user turned to item"), 0u) << "the first drag turned the page";
      EXPECT_GT(peertest::countIn(app().logText(), "photo item imagePreviewChanged"), reports)
          << "the first drag did not pan";
    }
  }
  EXPECT_GT(drags, 1);
  EXPECT_TRUE(app().waitForLogLine({peertest::turnedTo(2, kPhotos)}, peerlimits::kAnswer))
      << "no drag turned the page; log:\n"
      << app().logText();
  EXPECT_EQ(peertest::countIn(app().logText(), "the user turned to item"), 1u) << "the page turned more than once";
}

// The settings' back arrow takes clicks at the top and the bottom of the bar beside it.
TEST_P(DesktopHandPeerTest, TheBackArrowTakesClicksOverTheBarsHeight) {
  openThePhotos();
  if (HasFatalFailure() || IsSkipped()) return;
  const Step& done = layout().settingsDone;
  for (int y : {layout().barTop, layout().barBottom}) {
    session_.clickStep(layout().settings);
    if (HasFatalFailure()) return;
    const std::size_t before = peertest::countIn(app().logText(), done.logLine.front());
    session_.clickStep({"settings-done-edge", done.x, y, {}});
    if (HasFatalFailure()) return;
    EXPECT_EQ(peertest::countIn(app().logText(), done.logLine.front()), before + 1)
        << "a click at y " << y << " did not go back";
  }
}

// Each row of the profile menu a signed-out user sees opens, from its top and its bottom edge at
// the row's right end, what a click at its middle opens: the window's top bar then looks the same.
// Escape closes what it opened. Three runs of the program share the five rows.
TEST_P(DesktopHandPeerTest, SignInAndSettingsRowsOpenFromTheirEdges) {
  checkMenuRows(0, 2);
}

TEST_P(DesktopHandPeerTest, ProductsAndFeedbackRowsOpenFromTheirEdges) {
  checkMenuRows(2, 4);
}

TEST_P(DesktopHandPeerTest, HelpRowOpensFromItsEdges) {
  checkMenuRows(4, 5);
}

// With the user's name and address known, the feedback row opens the list of their feedback; a
// click 15 points beside its small "+" opens the composer.
TEST_P(DesktopHandPeerTest, AClickBesideThePlusOpensTheComposer) {
  launch(R"({"NoShowTutorial": true, "FreshDesk.UserName": "Ann", "FreshDesk.UserEmail": "ann@example.org"})");
  if (HasFatalFailure() || IsSkipped()) return;
  session_.clickSteps({layout().profile, {"feedback-row", layout().menuRowX, kMenuTop + 3 * kMenuRow + 22, {}}});
  if (HasFatalFailure()) return;
  ASSERT_TRUE(app().waitUntilSettled(1s, peerlimits::kScreen)) << "the feedback list never settled";
  session_.clickStep(layout().besidePlus);
}

// The Info screen's "Do you like this app?" question: Escape closes it choosing neither answer, and
// nothing under it: the Info screen shows as it did before the question.
TEST_P(DesktopHandPeerTest, EscapeClosesTheRatingQuestionAndNothingUnderIt) {
  launch();
  if (HasFatalFailure() || IsSkipped()) return;
  session_.clickSteps({layout().profile, {"help-row", layout().menuRowX, kMenuTop + 4 * kMenuRow + 22, {}}});
  if (HasFatalFailure()) return;
  ASSERT_TRUE(app().waitUntilSettled(kStill, peerlimits::kScreen)) << "the Info screen never settled";
  const peertest::Region whole{0, 0, layout().window.width, layout().window.height};
  session_.parkPointer();
  const auto info = session_.screen().region(session_.window(), whole);
  ASSERT_TRUE(info) << "the screen could not be read";
  session_.clickStep(layout().feedbackQuestion);
  if (HasFatalFailure()) return;

  session_.pressKey("Escape", "question-closed");
  if (HasFatalFailure()) return;
  ASSERT_TRUE(app().waitUntilSettled(kStill, peerlimits::kScreen));
  session_.parkPointer();
  EXPECT_TRUE(session_.screen().region(session_.window(), whole) == info)
      << "the Info screen is not as it was before the question; see " << session_.save("info-again");
}

// A click above the settings' keep-awake switch, near its row's top (the row is 60 points high, the
// switch 31), and one on its row's title, each turn the switch over and change the setting, as a
// click on the switch does.
TEST_P(DesktopHandPeerTest, ASettingsSwitchTogglesFromAnywhereInItsRow) {
  launch();
  if (HasFatalFailure() || IsSkipped()) return;
  session_.clickSteps({layout().profile, {"settings-row", layout().menuRowX, kMenuTop + kMenuRow + 22, {}}});
  if (HasFatalFailure()) return;
  ASSERT_TRUE(app().waitUntilSettled(kStill, peerlimits::kScreen)) << "the settings never settled";
  const int x = layout().awakeSwitchX;
  const int y = layout().awakeSwitchY;
  const peertest::Region drawn{x - 30, y - 18, 60, 36};
  session_.parkPointer();
  const auto off = session_.screen().region(session_.window(), drawn);
  ASSERT_TRUE(off) << "the screen could not be read";
  const std::string changed = "SettingsViewController keep the device awake changed to";

  session_.clickStep({"above-the-switch", x, y - kSwitchRowMiddle + 1, {changed}});
  if (HasFatalFailure()) return;
  session_.parkPointer();
  EXPECT_TRUE(session_.screen().region(session_.window(), drawn) != off) << "the switch did not turn over";
  EXPECT_EQ(peertest::countIn(app().logText(), changed), 1u);

  session_.clickStep({"on-the-title", layout().awakeTitleX, y, {}});
  if (HasFatalFailure()) return;
  ASSERT_TRUE(app().waitUntilSettled(kStill, peerlimits::kScreen));
  session_.parkPointer();
  EXPECT_TRUE(session_.screen().region(session_.window(), drawn) == off) << "the switch did not turn back";
  EXPECT_EQ(peertest::countIn(app().logText(), changed), 2u) << app().logText();
}

INSTANTIATE_TEST_SUITE_P(Sizes, DesktopHandPeerTest, ::testing::Values(&kPhone, &kTablet),
                         [](const auto& info) { return std::string(info.param->name); });

// The phone window's library: its "Select" at the bar's right end takes a click one point from the
// window's edge, as its back arrow takes one at the left.
class PhoneBarEdgePeerTest : public DesktopHandPeerTest {};

TEST_P(PhoneBarEdgePeerTest, SelectTakesAClickAtTheWindowsEdge) {
  launch();
  if (HasFatalFailure() || IsSkipped()) return;
  session_.clickStep(layout().toThePhoto.front());
  if (HasFatalFailure()) return;
  ASSERT_TRUE(app().waitUntilSettled(kStill, peerlimits::kScreen)) << "the library never settled";
  const peertest::Region topBar{0, 0, layout().window.width, kBarHeight};
  session_.parkPointer();
  const auto library = session_.screen().region(session_.window(), topBar);
  ASSERT_TRUE(library) << "the screen could not be read";
  session_.clickStep({"select-at-the-edge", layout().window.width - 2, kBarHeight / 2, {}});
  if (HasFatalFailure()) return;
  session_.parkPointer();
  EXPECT_TRUE(session_.screen().region(session_.window(), topBar) != library) << "the bar did not change";
}

INSTANTIATE_TEST_SUITE_P(Phone, PhoneBarEdgePeerTest, ::testing::Values(&kPhone),
                         [](const auto& info) { return std::string(info.param->name); });

}  // namespace
