#include "platform/net/NetworkChangeMonitor.h"

#include <gtest/gtest.h>

#include "tests/support/CallCounter.h"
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

}  // namespace
