// A media server (minidlna) that leaves and comes back while the real program browses it, on an X
// server, clicked as a user clicks: once the server is back the library's live list shows without
// the loss banner, on every later visit too; and a folder screen of the server shows the loss when
// the server leaves, its rows gone and taking no taps.

#include "tests/peers/PeerSteps.h"
#include "tests/peers/RunningApp.h"
#include "tests/support/MediaFixtures.h"
#include "tests/support/PeerLimits.h"
#include "tests/support/PeerNetwork.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using peertest::Region;
using testsupport::PeerNetwork;

constexpr const char* kServerName = "Shelf Media";
constexpr int kSongs = 6;
// The screen counts as settled once it stayed the same this long.
constexpr auto kStill = 400ms;
// How often the app's log is read while a step waits for a line.
constexpr auto kLogPoll = 100ms;

// A point of the window to click.
struct Point {
  int x;
  int y;
};

// Where things are at one window size, in the window's coordinates.
struct Layout {
  const char* name;
  peertest::WindowSize window;
  // Home's row of the server, under "Play from PC and media servers".
  Point serverRow;
  // The library's way home: its back button on a phone, its menu button on a tablet.
  Point home;
  // The library's first row, minidlna's folder of the songs; the folder screen's back button.
  Point folderRow;
  Point folderBack;
  // The folder's last song, below where a banner would lie.
  Point lastSong;
  // The library's tab line and first row, where its banner lies when it shows.
  Region libraryTop;
  // The folder screen's rows.
  Region folderRows;
};

const Layout kPhone{
    .name = "phone",
    .window = peertest::kPhoneWindow,
    .serverRow = {187, 512},
    .home = {35, 21},
    .folderRow = {187, 118},
    .folderBack = {20, 21},
    .lastSong = {187, 373},
    .libraryTop = {0, 44, 375, 105},
    .folderRows = {0, 44, 375, 360},
};

// On a tablet the library is the split view's first column, 320 points wide.
const Layout kTablet{
    .name = "tablet",
    .window = peertest::kTabletWindow,
    .serverRow = {512, 582},
    .home = {20, 21},
    .folderRow = {160, 118},
    .folderBack = {20, 21},
    .lastSong = {160, 373},
    .libraryTop = {0, 44, 320, 105},
    .folderRows = {0, 44, 320, 360},
};

// Lines of `text` that hold every part.
int countLines(const std::string& text, const std::vector<std::string>& parts) {
  int count = 0;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    bool all = true;
    for (const auto& part : parts) all = all && line.find(part) != std::string::npos;
    if (all) ++count;
  }
  return count;
}

class ServerReturnPeerTest : public ::testing::TestWithParam<const Layout*> {
 protected:
  void TearDown() override { session_.end(); }

  const Layout& layout() const { return *GetParam(); }

  // minidlna serving a folder of songs beside the program on an X server, the window found, the
  // tutorial closed and the server listed on home. Skips where the peers cannot run.
  void startSession() {
    session_.prepare(1, {"minidlnad"});
    if (IsSkipped()) return;
    PeerNetwork& network = session_.network();
    const fs::path media = network.workDir() / "media";
    fs::create_directories(media / "Clips");
    const auto song = testsupport::makeAudio(network.workDir() / "song.mp3", 1.0);
    ASSERT_FALSE(song.empty());
    for (int i = 1; i <= kSongs; ++i) fs::copy_file(song, media / "Clips" / ("Song " + std::to_string(i) + ".mp3"));
    server_ = network.startMediaServer(media, 30, 0, kServerName);
    ASSERT_TRUE(server_.ready) << "minidlnad did not start";
    for (const auto& entry : fs::directory_iterator(network.workDir())) {
      if (fs::exists(entry.path() / "minidlna.conf")) serverConf_ = entry.path() / "minidlna.conf";
    }
    ASSERT_FALSE(serverConf_.empty());

    session_.launch(layout().window, {});
    if (HasFatalFailure()) return;
    session_.skipTutorial(layout().window.skipTutorial);
    if (HasFatalFailure()) return;
    ASSERT_TRUE(waitForLogLines({"device added", kServerName}, 1, peerlimits::kFound)) << "minidlna was not found";
    settle(screen().pixels(), "home");
  }

  // Waits until the app's log holds at least `count` lines with every part.
  bool waitForLogLines(const std::vector<std::string>& parts, int count, std::chrono::milliseconds limit) const {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (countLines(session_.app().logText(), parts) < count) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(kLogPoll);
    }
    return true;
  }

  // Waits until the screen differs from `before` and then stays the same; saves it as `name`.
  void settle(const std::string& before, const std::string& name) {
    const auto wait = screen().waitForChange(before, kStill, peerlimits::kScreen);
    const auto shot = save(name);
    ASSERT_TRUE(wait) << name << ": " << wait.failure << "; see " << shot;
  }

  // Clicks and waits until the screen changed and settled.
  void click(const Point& at, const std::string& name) { session_.clickStep({name.c_str(), at.x, at.y, {}}); }

  // Home's row of the server opens its library (the `opened`th time); it lists once minidlna's
  // folder view has been browsed `listed` times in all (a root already read is not browsed again).
  void openLibrary(int opened, int listed) {
    const auto before = screen().click(window(), layout().serverRow.x, layout().serverRow.y);
    ASSERT_TRUE(before) << "xdotool could not click the server's row";
    ASSERT_TRUE(waitForLogLines({"GAScreen.serverLibrary"}, opened, peerlimits::kScreen)) << "no library opened";
    ASSERT_TRUE(waitForLogLines({"browser result", "Browse Folders"}, listed, peerlimits::kScreen))
        << "the library did not list; log:\n"
        << app().logText();
    settle(*before, "library-" + std::to_string(opened));
  }

  std::optional<std::string> region(const Region& part) { return screen().region(window(), part); }

  // SIGTERM: minidlna says byebye; the step ends once the app has removed it.
  void stopServer() {
    const int removed = countLines(app().logText(), {"device removed", server_.uuid});
    server_.process->terminate();
    ASSERT_TRUE(server_.process->waitForExit(peerlimits::kExit)) << "minidlnad did not end";
    ASSERT_TRUE(waitForLogLines({"device removed", server_.uuid}, removed + 1, peerlimits::kFound))
        << "the app never removed minidlna";
  }

  // minidlna again with the configuration it ran with (the same uuid and name) and its database;
  // the step ends once the app has added it again.
  void startServerAgain() {
    const int added = countLines(app().logText(), {"device added", kServerName});
    again_ = session_.network().runInPeer(
        {"minidlnad", "-f", serverConf_.string(), "-S", "-P", (serverConf_.parent_path() / "again.pid").string()});
    ASSERT_TRUE(again_) << "minidlnad could not be started again";
    ASSERT_TRUE(waitForLogLines({"device added", kServerName}, added + 1, peerlimits::kFound))
        << "the app never found minidlna again";
  }

  fs::path save(const std::string& name) { return session_.save(name); }
  peertest::RunningApp& app() { return session_.app(); }
  peertest::VirtualScreen& screen() { return session_.screen(); }
  const std::string& window() const { return session_.window(); }

  peertest::ClickedSession session_{"server-return-run"};
  testsupport::PeerService server_;
  fs::path serverConf_;
  std::shared_ptr<testsupport::PeerProcess> again_;
};

// The library shows minidlna's folder view; minidlna leaves (the banner covers the tab line and
// the first row); the user goes home, minidlna comes back and home lists it; the library opened
// again shows its tab line and first row as they were before the loss, and so on the next visit.
TEST_P(ServerReturnPeerTest, TheServersReturnClearsTheLossBanner) {
  startSession();
  if (HasFatalFailure() || IsSkipped()) return;
  openLibrary(1, 1);
  if (HasFatalFailure()) return;
  const auto live = region(layout().libraryTop);
  ASSERT_TRUE(live);

  std::string before = screen().pixels();
  stopServer();
  if (HasFatalFailure()) return;
  settle(before, "lost");
  if (HasFatalFailure()) return;
  const auto banner = region(layout().libraryTop);
  ASSERT_TRUE(banner);
  ASSERT_TRUE(*banner != *live) << "no banner over the library of the server that left";

  click(layout().home, "home");
  if (HasFatalFailure()) return;
  before = screen().pixels();
  startServerAgain();
  if (HasFatalFailure()) return;
  // Home lists the server again.
  settle(before, "listed-again");
  if (HasFatalFailure()) return;

  for (int visit = 2; visit <= 3; ++visit) {
    SCOPED_TRACE("visit " + std::to_string(visit));
    openLibrary(visit, 2);
    if (HasFatalFailure()) return;
    const auto shown = region(layout().libraryTop);
    ASSERT_TRUE(shown);
    EXPECT_TRUE(*shown != *banner) << "the loss banner shows over the live list";
    EXPECT_TRUE(*shown == *live) << "the tab line and the first row are not as before the loss";
    click(layout().home, "home-" + std::to_string(visit));
    if (HasFatalFailure()) return;
  }
}

// A folder of minidlna open (its songs listed); minidlna leaves: the folder screen shows the loss
// over its rows, and a click where the last song was opens nothing.
TEST_P(ServerReturnPeerTest, AFolderScreenShowsTheLossAndItsRowsTakeNoTaps) {
  startSession();
  if (HasFatalFailure() || IsSkipped()) return;
  openLibrary(1, 1);
  if (HasFatalFailure()) return;
  const auto before = screen().click(window(), layout().folderRow.x, layout().folderRow.y);
  ASSERT_TRUE(before);
  ASSERT_TRUE(waitForLogLines({"browser result", "Clips", std::to_string(kSongs)}, 1, peerlimits::kScreen))
      << "the folder did not list";
  settle(*before, "folder");
  if (HasFatalFailure()) return;
  const auto live = region(layout().folderRows);
  ASSERT_TRUE(live);

  const std::string shown = screen().pixels();
  stopServer();
  if (HasFatalFailure()) return;
  settle(shown, "lost");
  if (HasFatalFailure()) return;
  const auto lost = region(layout().folderRows);
  ASSERT_TRUE(lost);
  EXPECT_TRUE(*lost != *live) << "the folder screen shows its rows as before";

  // Where the last song was: nothing is left there to open. The back click after it is taken
  // after it, so once the screen has gone back the click on the row has been handled.
  ASSERT_TRUE(screen().click(window(), layout().lastSong.x, layout().lastSong.y));
  click(layout().folderBack, "back");
  if (HasFatalFailure()) return;
  const auto log = app().logText();
  EXPECT_EQ(countLines(log, {"GAScreen.music"}), 0) << "a gone song's row opened its page";
  EXPECT_EQ(countLines(log, {"Failed to play back"}), 0);
}

INSTANTIATE_TEST_SUITE_P(Sizes, ServerReturnPeerTest, ::testing::Values(&kPhone, &kTablet),
                         [](const auto& info) { return std::string(info.param->name); });

}  // namespace
