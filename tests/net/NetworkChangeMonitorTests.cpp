#include "platform/net/NetworkChangeMonitor.h"

#include <gtest/gtest.h>

#include "platform/dispatch/Shutdown.h"
#include "tests/support/CallCounter.h"
#include "tests/support/QuitCheck.h"
#include "tests/support/ThreadCount.h"
#include "tests/support/ThreadNetworkNamespace.h"

#include <unistd.h>

#include <cstdlib>
#include <string>

namespace {

using testsupport::CallCounter;
using testsupport::ThreadNetworkNamespace;

bool run(const std::string& command) {
  return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

// Each kind of change the system makes is heard; after stop nothing more is.
TEST(NetworkChangeMonitorTest, HearsAddressRouteAndLinkChangesInItsNamespace) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to make a network namespace";
  ThreadNetworkNamespace ns;
  if (!ns.entered()) GTEST_SKIP() << "cannot make a network namespace here";
  ASSERT_TRUE(run("ip link add bma-d0 type veth peer name bma-d1 && ip link set bma-d1 up"));

  const char* steps[] = {
      "ip link set bma-d0 up",
      "ip addr add 198.18.3.1/24 dev bma-d0",
      "ip route add 198.19.0.0/16 via 198.18.3.254 dev bma-d0",
      "ip route del 198.19.0.0/16",
      "ip addr del 198.18.3.1/24 dev bma-d0",
      "ip link set bma-d0 down",
  };
  for (const char* step : steps) {
    SCOPED_TRACE(step);
    // A monitor per step: the system told the earlier steps before it existed, so only this
    // step's change can reach it.
    CallCounter changes;
    net::NetworkChangeMonitor monitor;
    ASSERT_TRUE(monitor.start([&] { changes.bump(); }));
    EXPECT_TRUE(monitor.isRunning());
    ASSERT_TRUE(run(step));
    EXPECT_TRUE(changes.waitBeyond(0)) << "not heard";
  }

  CallCounter changes;
  net::NetworkChangeMonitor monitor;
  ASSERT_TRUE(monitor.start([&] { changes.bump(); }));
  EXPECT_FALSE(monitor.start([] {})) << "a running monitor is not started twice";
  monitor.stop();
  EXPECT_FALSE(monitor.isRunning());
  ASSERT_TRUE(run("ip link set bma-d0 up && ip addr add 198.18.4.1/24 dev bma-d0"));
  EXPECT_EQ(changes.count(), 0) << "heard after stop";
}

// The quit ends the thread of a monitor that is never stopped, as the app's own one is; a stop
// after it returns at once, and no monitor starts any more. In a process of its own: the quit
// happens once.
TEST(NetworkChangeMonitorDeathTest, TheQuitEndsTheThreadOfAMonitorThatLivesOn) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        using testsupport::failQuitCheck;
        const std::size_t before = testsupport::threadCount();
        auto* kept = new net::NetworkChangeMonitor;
        if (!kept->start([] {})) failQuitCheck(2, "the monitor did not start");
        if (testsupport::threadCount() != before + 1) failQuitCheck(3, "no thread of its own");
        if (!dispatch::shutdown(5).empty()) failQuitCheck(4, "the quit was late");
        if (!testsupport::threadCountBackTo(before)) failQuitCheck(5, "its thread runs after the quit");
        kept->stop();
        if (kept->isRunning()) failQuitCheck(6, "still running after its stop");
        net::NetworkChangeMonitor late;
        if (late.start([] {})) failQuitCheck(7, "a monitor started after the quit");
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
