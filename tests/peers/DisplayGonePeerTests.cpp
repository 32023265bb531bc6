// The display goes away under the real program (the X server ends, as when the user's session
// ends) after the user opened the video site's page and closed it again: the program ends in
// order and soon, with a status that says it did not quit by itself, and leaves no process behind,
// the web engine's helpers included. The end raced with the window's own teardown, so it is tried
// several times, at the phone's and a tablet's window size.

#include "tests/peers/PeerSteps.h"
#include "tests/peers/RunningApp.h"
#include "tests/support/PeerLimits.h"
#include "tests/support/PeerNetwork.h"
#include "tests/support/TestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using ::testing::HasSubstr;
using ::testing::Not;
using testsupport::PeerNetwork;

// What the user is promised once the display has gone: the program and everything it started
// have ended.
constexpr auto kEndPromise = 10s;
constexpr int kRounds = 3;
constexpr auto kPoll = 100ms;

using peertest::Step;

// Where the clicks land at one window size.
struct Layout {
  const char* name;
  peertest::WindowSize window;
  Step videoSite;  // home's "Play from" row of the video site
  Step close;      // the video site's close button
};

const Layout kPhone{"phone",
                    peertest::kPhoneWindow,
                    {"video-site", 187, 375, {"YouTubeViewController", "enter browsing mode"}},
                    {"close", 355, 22, {"YouTubeViewController", "did tap close button"}}};
const Layout kTablet{"tablet",
                     peertest::kTabletWindow,
                     {"video-site", 512, 445, {"YouTubeViewController", "enter browsing mode"}},
                     {"close", 1004, 22, {"YouTubeViewController", "did tap close button"}}};

// The processes that live in the network namespace `ns` (by name, as in /run/netns): their ids
// and command names. A zombie has no namespace any more and is not one of them.
std::vector<std::string> processesIn(const std::string& ns) {
  std::vector<std::string> found;
  struct stat target {};
  if (::stat(("/run/netns/" + ns).c_str(), &target) != 0) return found;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator("/proc", error)) {
    const std::string pid = entry.path().filename().string();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    struct stat space {};
    if (::stat((entry.path() / "ns" / "net").c_str(), &space) != 0) continue;
    if (space.st_ino != target.st_ino || space.st_dev != target.st_dev) continue;
    std::string name;
    std::getline(std::ifstream(entry.path() / "comm"), name);
    found.push_back(pid + " " + name);
  }
  return found;
}

class DisplayGonePeerTest : public ::testing::Test {
 protected:
  // One run: the program up with its tutorial closed, the video site opened and closed, then the
  // X server ends.
  void round(const Layout& layout, int number) {
    // A session of its own per round, its screenshots in a folder of their own.
    peertest::ClickedSession session("display-gone/round-" + std::to_string(number));
    session.prepare();
    if (IsSkipped()) return;
    session.launch(layout.window, {});
    if (HasFatalFailure()) return;
    session.skipTutorial(layout.window.skipTutorial);
    if (HasFatalFailure()) return;
    session.save(layout.window.skipTutorial.name);
    session.clickSteps({layout.videoSite, layout.close});
    if (HasFatalFailure()) return;
    PeerNetwork& network = session.network();
    peertest::RunningApp& app = session.app();

    const auto gone = Clock::now();
    session.closeScreen();
    const auto deadline = gone + kEndPromise;
    const auto status = app.process().waitForExit(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::max(deadline - Clock::now(), Clock::duration{})));
    std::vector<std::string> left = processesIn(network.appNamespace());
    while (!left.empty() && Clock::now() < deadline) {
      std::this_thread::sleep_for(kPoll);
      left = processesIn(network.appNamespace());
    }
    ASSERT_TRUE(status) << "still running " << kEndPromise.count() << " s after the display went; log:\n"
                        << app.logText();
    EXPECT_THAT(left, ::testing::IsEmpty()) << "left behind in the app's namespace";
    ASSERT_TRUE(WIFEXITED(*status)) << "ended by signal " << WTERMSIG(*status);
    EXPECT_NE(WEXITSTATUS(*status), 0);

    // In order: will-terminate reached its observers (the media server stopped), the background
    // work ended and the log was completed.
    const std::string log = app.logText();
    std::vector<std::string> missing;
    for (const char* line : {"the display connection broke", "UIApplicationWillTerminateNotification",
                             "stop http server", "network threads ended", "BeamoraPRO shut down"}) {
      if (log.find(line) == std::string::npos) missing.emplace_back(line);
    }
    EXPECT_THAT(missing, ::testing::IsEmpty()) << "not in the log:\n" << log;
    const std::string output = testsupport::readFile(app.process().logFile());
    for (const char* report : {"Sanitizer", "runtime error:", "the quit did not finish"}) {
      EXPECT_THAT(output, Not(HasSubstr(report)));
    }
  }
};

TEST_F(DisplayGonePeerTest, TheProgramAndItsHelpersEndSoonAfterTheVideoSiteWasOpenedAndClosed) {
  for (int i = 0; i < kRounds; ++i) {
    const Layout& layout = i % 2 == 0 ? kPhone : kTablet;
    SCOPED_TRACE(std::string("round ") + std::to_string(i + 1) + " at " + layout.name + " size");
    round(layout, i + 1);
    if (HasFatalFailure() || IsSkipped()) return;
  }
}

}  // namespace
