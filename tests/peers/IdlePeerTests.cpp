#include "tests/peers/PeerSteps.h"
#include "tests/peers/RunningApp.h"
#include "tests/support/PeerLimits.h"
#include "tests/support/PeerNetwork.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using peertest::Region;

using Clock = std::chrono::steady_clock;

// Qt's start on the X server, the card's page engine's start and its failed load.
constexpr auto kWindowLimit = peerlimits::kWindow;
constexpr auto kCardLimit = peerlimits::kScreen;
// The page engine is a program of its own that starts, loads and fails the page; each look at the
// window is a few tool runs, which take seconds each on a busy machine.
constexpr auto kPageLimit = peerlimits::kStart;
// Start-up work runs on after the card shows (the window's and the page engine's first frames,
// fonts, the first rounds of discovery's searches); it has ended once the app has painted nothing
// and fired no timer for a while, which a quiet machine reaches within seconds.
constexpr auto kStartSettleLimit = peerlimits::bound(120s);
// A still card is the same over several looks this far apart: a turning spinner moves a spoke every
// twelfth of a second, and a look a whole turn later would catch it where it was.
constexpr auto kLookInterval = 350ms;
constexpr int kStillLooks = 4;
// The idle watch: a window that shows a card and waits paints no frame, and of its main queue's
// timers only discovery's own fire, its searches every 15 s and its multicast DNS queries, further
// apart each time: far fewer than one every two seconds, where a turning spinner repainted 12 times
// a second and a poll would fire every second.
constexpr auto kIdleWatch = 20s;
constexpr std::uint64_t kMaxIdleTimers = 10;

// The tutorial card's geometry (TutorialViewController): the card's middle sits 20 points above
// the window's; the player starts 68 below the card's top and ends 120 above its bottom, so its
// middle is 26 above the card's.
constexpr int kCardLift = 20;
constexpr int kPlayerAboveCardMiddle = 26;

struct Size {
  const char* name;
  peertest::WindowSize window;
};

void PrintTo(const Size& size, std::ostream* os) {
  *os << size.name;
}

const Size kSizes[] = {
    {"phone", peertest::kPhoneWindow},
    {"tablet", peertest::kTabletWindow},
};

class IdlePeerTest : public ::testing::TestWithParam<Size> {};

// CPU clock ticks of each thread of `pid`, by "name/tid".
std::map<std::string, long> threadCpuTicks(pid_t pid) {
  std::map<std::string, long> ticks;
  std::error_code error;
  for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
    if (auto thread = peertest::cpuTicks(task.path() / "stat"))
      ticks[thread->first + "/" + task.path().filename().string()] = thread->second;
  }
  return ticks;
}

// The threads that used CPU between two readings, with their clock ticks.
std::string busyThreads(const std::map<std::string, long>& before, const std::map<std::string, long>& after) {
  std::string busy;
  for (const auto& [thread, ticks] : after) {
    const auto earlier = before.find(thread);
    const long used = ticks - (earlier == before.end() ? 0 : earlier->second);
    if (used > 0) busy += " " + thread + "=" + std::to_string(used);
  }
  return busy;
}

// The window's pixels inside `part`, once they stay the same over kStillLooks looks; absent when
// they kept changing until `limit`.
std::optional<peertest::Pixels> stillRegion(peertest::VirtualScreen& screen, const std::string& className,
                                            const peertest::WindowSize& size, const Region& part,
                                            std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  std::optional<peertest::Pixels> last;
  int same = 0;
  while (Clock::now() < deadline) {
    // The card's web page gives the window a new native surface once it shows: found each time.
    const auto window = screen.findWindow(className, size.width, size.height, kWindowLimit);
    const auto now = window ? screen.region(*window, part) : std::nullopt;
    same = now && now == last ? same + 1 : 0;
    if (same + 1 >= kStillLooks) return now;
    last = now;
    std::this_thread::sleep_for(kLookInterval);
  }
  return std::nullopt;
}

// The first start on a computer with no way to the internet: the tutorial card's video page
// fails. The card stays up, its player still (black, no spinner turning on for ever), and the
// program idles with it: it paints nothing and no timer of its own fires.
TEST_P(IdlePeerTest, AFirstStartOfflineIdlesWithTheTutorialCardStill) {
  const peertest::WindowSize& size = GetParam().window;
  peertest::ClickedSession session("idle");
  session.prepare();
  if (IsSkipped()) return;
  // The program's folders are new: its first start.
  ASSERT_FALSE(fs::exists(session.home() / "config" / "BeamoraPRO"));

  session.launch(size, {});
  if (HasFatalFailure()) return;
  peertest::VirtualScreen& screen = session.screen();
  peertest::RunningApp& app = session.app();
  ASSERT_TRUE(app.waitForLogLine({"show tutorial"}, kCardLimit)) << "no tutorial on the first start; log:\n"
                                                                 << app.logText();

  // The player's middle, where its loading view's spinner turned.
  const int middleX = size.width / 2;
  const int playerMiddleY = size.height / 2 - kCardLift - kPlayerAboveCardMiddle;
  const Region player{middleX - 40, playerMiddleY - 40, 80, 80};
  const auto still = stillRegion(screen, "BeamoraPRO", size, player, kPageLimit);
  ASSERT_TRUE(still) << "the player kept changing (a spinner turning on?)";
  const fs::path shot = fs::path(::testing::TempDir()) / (std::string("idle-tutorial-") + GetParam().name + ".png");
  screen.save(shot);
  // The card is up: the player's middle is dark (the black page, no white spokes) ...
  for (size_t i = 0; i + 2 < still->size(); i += 3) {
    const int brightest =
        std::max({static_cast<unsigned char>((*still)[i]), static_cast<unsigned char>((*still)[i + 1]),
                  static_cast<unsigned char>((*still)[i + 2])});
    ASSERT_LT(brightest, 64) << "a light pixel in the player's middle; see " << shot;
  }
  // ... inside the white card: a strip of the card beside the player, just inside the card's edge,
  // is light.
  const auto window = screen.findWindow("BeamoraPRO", size.width, size.height, kWindowLimit);
  ASSERT_TRUE(window);
  const int cardInset = size.width > 600 ? 60 : size.width > 320 ? 30 : 20;
  const auto card = screen.region(*window, {cardInset + 4, playerMiddleY - 20, 4, 40});
  ASSERT_TRUE(card);
  for (const char channel : *card) {
    ASSERT_GT(static_cast<unsigned char>(channel), 200) << "no white card beside the player; see " << shot;
  }

  ASSERT_TRUE(app.waitUntilQuiet(kStartSettleLimit)) << "the program never settled after its start; log:\n"
                                                     << app.logText();
  const auto last = app.activity(peerlimits::kAnswer);
  ASSERT_TRUE(last) << "the program did not say what it did";
  const auto threadsBefore = threadCpuTicks(app.pid());
  const auto cpuBefore = app.cpuSeconds();
  // Nothing spins either, which would not paint or fire a timer.
  EXPECT_EQ(app.spinningThreads(kIdleWatch), std::vector<std::string>{});
  const auto after = app.activity(peerlimits::kAnswer);
  ASSERT_TRUE(after) << "the program did not say what it did; log:\n" << app.logText();
  const auto cpuAfter = app.cpuSeconds();
  const auto busy = busyThreads(threadsBefore, threadCpuTicks(app.pid()));
  EXPECT_EQ(after->frames, last->frames) << "frames painted while idle; CPU clock ticks by thread:" << busy;
  EXPECT_LE(after->timers - last->timers, kMaxIdleTimers)
      << "main-queue timers fired while idle; CPU clock ticks by thread:" << busy;
  // What it cost, for people to read: the figure itself is judged by the idle benchmark.
  RecordProperty("mainQueueItemsRun", std::to_string(after->items - last->items));
  if (cpuBefore && cpuAfter) RecordProperty("idleCpuSeconds", std::to_string(*cpuAfter - *cpuBefore));
  RecordProperty("busyThreads", busy);
  // Still the same card, and still still.
  EXPECT_EQ(stillRegion(screen, "BeamoraPRO", size, player, kPageLimit), still);
  EXPECT_EQ(app.logText().find("TutorialViewController deinit"), std::string::npos) << "the card went";

  session.end();
}

INSTANTIATE_TEST_SUITE_P(Sizes, IdlePeerTest, ::testing::ValuesIn(kSizes),
                         [](const ::testing::TestParamInfo<Size>& info) { return std::string(info.param.name); });

}  // namespace
