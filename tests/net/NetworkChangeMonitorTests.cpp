#include "platform/net/NetworkChangeMonitor.h"

#include <gtest/gtest.h>

#include "tests/support/ThreadNetworkNamespace.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>

namespace {

using testsupport::ThreadNetworkNamespace;

bool run(const std::string& command) {
  return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

class Counter {
 public:
  void bump() {
    std::lock_guard lock(mutex_);
    ++count_;
    changed_.notify_all();
  }
  // Waits (bounded) until the count passes `seen`.
  bool waitBeyond(int seen) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(5), [&] { return count_ > seen; });
  }
  int count() {
    std::lock_guard lock(mutex_);
    return count_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int count_ = 0;
};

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
    Counter changes;
    net::NetworkChangeMonitor monitor;
    ASSERT_TRUE(monitor.start([&] { changes.bump(); }));
    EXPECT_TRUE(monitor.isRunning());
    ASSERT_TRUE(run(step));
    EXPECT_TRUE(changes.waitBeyond(0)) << "not heard";
  }

  Counter changes;
  net::NetworkChangeMonitor monitor;
  ASSERT_TRUE(monitor.start([&] { changes.bump(); }));
  EXPECT_FALSE(monitor.start([] {})) << "a running monitor is not started twice";
  monitor.stop();
  EXPECT_FALSE(monitor.isRunning());
  ASSERT_TRUE(run("ip link set bma-d0 up && ip addr add 198.18.4.1/24 dev bma-d0"));
  EXPECT_EQ(changes.count(), 0) << "heard after stop";
}

}  // namespace
