#include "tests/peers/PeerSteps.h"
#include "tests/peers/RendererPageTest.h"
#include "tests/peers/RendererProbe.h"
#include "tests/peers/RunningApp.h"
#include "tests/support/PeerLimits.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

// The program clicked as a user would (on an X server) while a song plays on the TV (gmediarender)
// and the TV dies: the page says that the TV does not answer, and when the TV's record expires the
// song moves to this computer. The status line then says nothing of the dead TV and names no
// object of the program: a move here shows no status line, as a move chosen by the user does. The
// gone TV is sent nothing, not even a stop. Judged by the program's log of its status line and of
// what it sent.

namespace {

using namespace std::chrono_literals;
using peertest::kTvName;

// gmediarender announces its record for 100 s; the program looks for expired records at each of its
// searches, 15 s apart.
constexpr auto kExpired = peerlimits::bound(100s + 15s) + peerlimits::kState;
// After the song plays here, the page's word about its old TV would have come within this.
constexpr auto kQuiet = 6s;

class SilentTvMovePeerTest : public peertest::RendererPageTest {
 protected:
  // The status lines the program showed since `from` of its log, in order.
  std::vector<std::string> statusLinesSince(size_t from) const {
    static const std::string kStatus = "status line:";
    std::vector<std::string> shown;
    for (const auto& line : linesSince(from, {kStatus})) {
      auto text = line.substr(line.find(kStatus) + kStatus.size());
      if (!text.empty() && text.front() == ' ') text.erase(0, 1);
      while (!text.empty() && (text.back() == '\r' || text.back() == ' ')) text.pop_back();
      shown.push_back(text);
    }
    return shown;
  }
};

// The TV killed while a song plays; its record expires and the song plays here: the status line is
// empty, not "Starting playback on" one of the program's players nor the dead TV's silence.
TEST_P(SilentTvMovePeerTest, ASongMovedHereFromASilentTvShowsNoOldWord) {
  startSession({.songSeconds = 300});
  if (HasFatalFailure() || IsSkipped()) return;
  playAlphaOnTheTv(5);
  if (HasFailure()) return;
  const size_t killed = app().logText().size();
  tvService().process->kill();
  ASSERT_TRUE(app().waitForLogLine({"does not answer: the page shows play"}, peerlimits::kState, killed))
      << "log:\n"
      << app().logText();
  save("does-not-answer");
  ASSERT_TRUE(app().waitForLogLine({"device removed"}, kExpired, killed)) << "the TV's record never expired; log:\n"
                                                                          << app().logText();
  const size_t moved = app().logText().size();
  ASSERT_TRUE(app().waitForLogLine({"stateChanged: playing"}, peerlimits::kPlaying, killed))
      << "the song does not play here; log:\n"
      << app().logText();
  EXPECT_FALSE(app().waitForLogLine({"answers again"}, kQuiet, moved)) << "log:\n" << app().logText().substr(moved);
  save("moved-here");
  const auto shown = statusLinesSince(moved);
  for (const auto& line : shown) {
    EXPECT_EQ(line.find("Local"), std::string::npos) << "a program's object named: " << line;
    EXPECT_EQ(line.find("does not answer"), std::string::npos) << "the old TV's silence: " << line;
  }
  const auto all = statusLinesSince(killed);
  ASSERT_FALSE(all.empty());
  EXPECT_EQ(all.back(), "") << "a move here shows no status line";
  EXPECT_EQ(peertest::countIn(app().logText().substr(killed), "postAction Stop "), 0u)
      << "the gone TV was sent a stop; log:\n"
      << app().logText().substr(killed);
}

INSTANTIATE_TEST_SUITE_P(Sizes, SilentTvMovePeerTest, ::testing::Values(&peertest::kPhonePage),
                         [](const auto& info) { return std::string(info.param->name); });

}  // namespace
