#include "tests/peers/PeerSteps.h"
#include "tests/peers/RunningApp.h"
#include "tests/support/MediaFixtures.h"
#include "tests/support/PeerLimits.h"
#include "tests/support/PeerNetwork.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

// The library's group chooser in a window as small as 320 x 480 and in the phone's, clicked with a
// mouse on the real window: a click on the filter bar drops the chooser down over the bars, and a
// click on the chooser's drop-down arrow folds it up again with the group the user had, whatever
// group's title lies near the arrow. Judged by the bars and the list as they show on the screen
// and by the program's log line of the list it shows.

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using peertest::Step;

constexpr auto kStill = 400ms;
// The list's line, written each time a group of songs shows.
constexpr const char* kMusicShows = "the list of music shows";

struct Layout {
  const char* name;
  peertest::WindowSize window;
  // Home → the library → its tab line → "Music": the first group of songs.
  std::vector<Step> toTheMusic;
  // The filter bar's title, and the chooser's arrow (19 points from the bar's end, 16 wide, in the
  // middle of the 60-point bar under the navigation bar).
  Step openChooser;
  Step chooserArrow;
};

const peertest::WindowSize kSmallWindow{{"--window-size", "320x480"}, 320, 480, 400, 560, {}};

const Layout kSmall{
    "small",
    kSmallWindow,
    {{"library", 160, 225, {"GAScreen.localLibrary"}}, {"tab-line", 76, 64, {}}, {"music-tab", 93, 152, {kMusicShows}}},
    {"open-chooser", 30, 109, {}},
    {"chooser-arrow", 293, 74, {}}};

const Layout kPhone{"phone",
                    peertest::kPhoneWindow,
                    peertest::kPhoneToTheMusic,
                    {"open-chooser", 30, 109, {}},
                    {"chooser-arrow", 348, 74, {}}};

class NarrowLayoutPeerTest : public ::testing::TestWithParam<const Layout*> {
 protected:
  const Layout& layout() const { return *GetParam(); }
  void TearDown() override { session_.end(); }

  peertest::ClickedSession session_{"narrow-layout"};
};

// The music groups (titles, albums, artists, genres, playlists) are wider than these windows, so
// the last one reaches the arrow's end of the bar.
TEST_P(NarrowLayoutPeerTest, TheChoosersArrowFoldsItUpWithTheGroupKept) {
  session_.prepare(1);
  if (IsSkipped()) return;
  const fs::path home = session_.home();
  fs::create_directories(home / "Music");
  ASSERT_FALSE(testsupport::makeSong(home / "Music" / "one.mp3", {"title=One", "artist=Band", "album=First"}).empty());
  ASSERT_FALSE(testsupport::makeSong(home / "Music" / "two.mp3", {"title=Two", "artist=Band", "album=First"}).empty());
  peertest::storeDefaults(home, R"({"NoShowTutorial": true})");
  session_.launch(layout().window, {});
  if (HasFatalFailure()) return;
  ASSERT_TRUE(session_.app().waitUntilSettled(kStill, peerlimits::kScreen)) << "home never settled";
  session_.clickSteps(layout().toTheMusic);
  if (HasFatalFailure()) return;
  ASSERT_TRUE(session_.app().waitUntilSettled(kStill, peerlimits::kScreen)) << "the music never settled";

  // The tab line, the filter bar with the group's title and the list's first rows.
  const peertest::Region shown{0, 44, layout().window.width, 206};
  const auto screen = [&] {
    session_.parkPointer();
    return session_.screen().region(session_.window(), shown).value_or("");
  };
  const std::string closed = screen();
  ASSERT_FALSE(closed.empty()) << "the screen could not be read";
  const std::size_t lists = peertest::countIn(session_.app().logText(), kMusicShows);

  session_.clickStep(layout().openChooser);
  if (HasFatalFailure()) return;
  EXPECT_NE(screen(), closed) << "the chooser did not drop down; see " << session_.save("not-open");

  session_.clickStep(layout().chooserArrow);
  if (HasFatalFailure()) return;
  ASSERT_TRUE(session_.app().waitUntilSettled(kStill, peerlimits::kScreen)) << "the library never settled";
  EXPECT_TRUE(screen() == closed) << "the bars and the list are not as before; see " << session_.save("folded");
  EXPECT_EQ(peertest::countIn(session_.app().logText(), kMusicShows), lists) << "the arrow chose another group";
}

INSTANTIATE_TEST_SUITE_P(Sizes, NarrowLayoutPeerTest, ::testing::Values(&kSmall, &kPhone),
                         [](const auto& info) { return std::string(info.param->name); });

}  // namespace
