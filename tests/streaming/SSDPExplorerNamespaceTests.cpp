#include "app/streaming/SSDPExplorer.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/services/AdvancedLogger.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/net/NetworkInterfaces.h"
#include "platform/net/UdpSocket.h"
#include "tests/support/PeerLimits.h"
#include "tests/support/TestSupport.h"
#include "tests/support/ThreadNetworkNamespace.h"

namespace {

using testsupport::ThreadNetworkNamespace;

bool run(const std::string& command) {
  return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

class SSDPExplorerNamespaceTest : public testsupport::AppTest {
 protected:
  void TearDown() override {
    net::NetworkInterfaces::setPreferredInterfaceName("");
    AppTest::TearDown();
  }
};

// Two veth interfaces, "eth1" (listed first) and "en0"; the explorer's first searches are counted
// per sending interface.
TEST_F(SSDPExplorerNamespaceTest, FirstSearchesGoOutFromEverySocketOpenedSoFar) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to make a network namespace";
  { net::UdpSocket warmUp; }  // start the I/O thread in the machine's namespace, not the test's

  ThreadNetworkNamespace ns;
  if (!ns.entered()) GTEST_SKIP() << "cannot make a network namespace here";
  ASSERT_TRUE(run("ip link set lo up"));
  ASSERT_TRUE(run("ip link add eth1 type veth peer name bma-p1 && ip link add en0 type veth peer name bma-p0"));
  // The peer ends only give carrier; they have no IPv4 address, so they are not usable.
  ASSERT_TRUE(run("ip addr add 198.18.1.1/24 dev eth1 && ip addr add 198.18.0.1/24 dev en0"));
  ASSERT_TRUE(run("ip link set eth1 up && ip link set bma-p1 up && ip link set en0 up && ip link set bma-p0 up"));
  // "Running" follows the carrier, which a veth gets shortly after both ends are up.
  net::NetworkInterfaces::setPreferredInterfaceName("en0");
  for (int i = 0; i < 250 && SSDPExplorer::validInterfaces().size() < 2; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    net::NetworkInterfaces::refresh();
  }
  ASSERT_EQ(SSDPExplorer::validInterfaces(),
            (std::vector<SSDPExplorer::InterfaceEntry>{{"en0", "198.18.0.1"}, {"eth1", "198.18.1.1"}}));

  // Multicast sent on an interface is also looped back to members on that interface: the capture
  // sees each search once per interface it left by, named by its source address.
  std::map<std::string, int> searchesFrom;
  net::UdpSocket capture;
  ASSERT_TRUE(capture.open());
  ASSERT_TRUE(capture.enablePortReuse());
  ASSERT_TRUE(capture.bind(1900));
  ASSERT_TRUE(capture.joinMulticastGroup("239.255.255.250", "198.18.0.1"));
  ASSERT_TRUE(capture.joinMulticastGroup("239.255.255.250", "198.18.1.1"));
  ASSERT_TRUE(capture.beginReceiving([](std::function<void()> block) { dispatch::main().async(std::move(block)); },
                                     [&](const std::string& bytes, const std::string& sender, uint16_t) {
                                       if (bytes.starts_with("M-SEARCH") &&
                                           bytes.find("ST: ssdp:all\r\n") != std::string::npos)
                                         ++searchesFrom[sender];
                                     }));

  auto explorer = SSDPExplorer::make();
  EXPECT_TRUE(explorer->startExploring({"ssdp:all"}));
  EXPECT_EQ(explorer->localHost, "198.18.0.1");
  EXPECT_EQ(explorer->unicastSocketCount(), 2u);
  EXPECT_TRUE(explorer->hasListener());

  const std::map<std::string, int> expected = {{"198.18.0.1", 2}, {"198.18.1.1", 1}};
  dispatch::main().runUntil([&] { return searchesFrom == expected; }, peerlimits::seconds(peerlimits::kAnswer));
  EXPECT_EQ(searchesFrom, expected);

  explorer->stop();
  EXPECT_EQ(explorer->unicastSocketCount(), 0u);
  EXPECT_FALSE(explorer->hasListener());
  EXPECT_EQ(explorer->localHost, "198.18.0.1") << "stop keeps the reference address";
  capture.close();
  dispatch::main().runUntilIdle();
}

class Recorder : public SSDPExplorerDelegate {
 public:
  void ssdpExplorer(SSDPExplorer&, const SSDPHeaders& headers) override { messages.push_back(headers); }
  std::vector<SSDPHeaders> messages;
};

// A computer on two networks, the LAN (with the default route) on the second interface by index:
// the LAN's address is the reference, and announcements are heard on both networks, each with
// this computer's address on the network it came from.
TEST_F(SSDPExplorerNamespaceTest, AnnouncementsAreHeardOnEveryInterface) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to make a network namespace";
  { net::UdpSocket warmUp; }

  ThreadNetworkNamespace ns;
  if (!ns.entered()) GTEST_SKIP() << "cannot make a network namespace here";
  ASSERT_TRUE(run("ip link set lo up"));
  ASSERT_TRUE(run("ip link add eth1 type veth peer name bma-p1 && ip link add eth2 type veth peer name bma-p2"));
  // Both networks share their first two octets, as a docking station's and a home LAN's may.
  ASSERT_TRUE(run("ip addr add 198.18.7.1/24 dev eth1 && ip addr add 198.18.0.1/24 dev eth2"));
  ASSERT_TRUE(run("ip link set eth1 up && ip link set bma-p1 up && ip link set eth2 up && ip link set bma-p2 up"));
  ASSERT_TRUE(run("ip route add default via 198.18.0.254 dev eth2"));
  // The cached list may still be the last namespace's.
  net::NetworkInterfaces::refresh();
  for (int i = 0; i < 250 && SSDPExplorer::validInterfaces().size() < 2; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    net::NetworkInterfaces::refresh();
  }
  ASSERT_EQ(SSDPExplorer::validInterfaces(),
            (std::vector<SSDPExplorer::InterfaceEntry>{{"eth2", "198.18.0.1"}, {"eth1", "198.18.7.1"}}));

  auto recorder = std::make_shared<Recorder>();
  auto explorer = SSDPExplorer::make();
  explorer->delegate = recorder;
  EXPECT_TRUE(explorer->startExploring({}));
  EXPECT_EQ(explorer->localHost, "198.18.0.1");
  ASSERT_TRUE(explorer->hasListener());

  // A NOTIFY sent out of one interface is looped back to the members on that interface only.
  for (const char* out : {"198.18.0.1", "198.18.7.1"}) {
    net::UdpSocket sender;
    ASSERT_TRUE(sender.open());
    ASSERT_TRUE(sender.bindToAddress(out, 0));
    ASSERT_TRUE(sender.setMulticastInterface(out));
    ASSERT_TRUE(sender.send(std::string("NOTIFY * HTTP/1.1\r\nNTS: ssdp:alive\r\nUSN: uuid:") + out + "\r\n\r\n",
                            "239.255.255.250", 1900));
  }
  dispatch::main().runUntil([&] { return recorder->messages.size() >= 2; }, peerlimits::seconds(peerlimits::kAnswer));
  std::map<std::string, std::string> localHostOf;
  for (const auto& headers : recorder->messages) {
    auto usn = headers.find("usn");
    auto local = headers.find("localHost");
    if (usn != headers.end()) localHostOf[usn->second] = local == headers.end() ? "(none)" : local->second;
  }
  EXPECT_EQ(localHostOf,
            (std::map<std::string, std::string>{{"uuid:198.18.0.1", "198.18.0.1"}, {"uuid:198.18.7.1", "198.18.7.1"}}));

  explorer->stop();
  dispatch::main().runUntilIdle();
}

TEST_F(SSDPExplorerNamespaceTest, WithoutUsableInterfacesOnlyTheListenerOpens) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to make a network namespace";
  { net::UdpSocket warmUp; }
  ThreadNetworkNamespace ns;
  if (!ns.entered()) GTEST_SKIP() << "cannot make a network namespace here";
  ASSERT_TRUE(run("ip link set lo up && ip route add 224.0.0.0/4 dev lo"));

  auto explorer = SSDPExplorer::make();
  EXPECT_TRUE(explorer->startExploring({"ssdp:all"}));
  EXPECT_EQ(explorer->localHost, std::nullopt);
  EXPECT_EQ(explorer->unicastSocketCount(), 0u);
  EXPECT_TRUE(explorer->hasListener());
  explorer->stop();
}

}  // namespace
