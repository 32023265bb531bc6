#include "platform/net/NetworkInterfaces.h"

#include <gtest/gtest.h>

#include <net/if.h>
#include <sys/socket.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

namespace {

using net::InterfaceAddress;
using net::NetworkInterfaces;

class NetworkInterfacesTest : public ::testing::Test {
 protected:
  void TearDown() override {
    NetworkInterfaces::setListProviderForTesting(nullptr);
    NetworkInterfaces::setPreferredInterfaceName("");
  }
};

InterfaceAddress entry(std::string name, std::string address, int family, bool up = true, bool loopback = false) {
  unsigned flags = (up ? unsigned{IFF_UP | IFF_RUNNING} : 0u) | (loopback ? unsigned{IFF_LOOPBACK} : 0u);
  return {std::move(name), std::move(address), family, loopback, up, flags, "", up};
}

TEST_F(NetworkInterfacesTest, SystemListHasLoopbackWithNumericAddresses) {
  auto list = NetworkInterfaces::list();
  auto loopback = std::find_if(list.begin(), list.end(), [](const InterfaceAddress& a) {
    return a.family == AF_INET && a.address == "127.0.0.1";
  });
  ASSERT_NE(loopback, list.end()) << "no 127.0.0.1 among " << list.size() << " addresses";
  EXPECT_TRUE(loopback->isLoopback);
  EXPECT_TRUE(loopback->isUp);
  EXPECT_TRUE(loopback->flags & IFF_LOOPBACK);
  EXPECT_TRUE(loopback->isRunning);
  EXPECT_EQ(loopback->netmask, "255.0.0.0");
  EXPECT_FALSE(loopback->name.empty());

  for (const InterfaceAddress& a : list) {
    SCOPED_TRACE(a.name + " " + a.address);
    EXPECT_FALSE(a.name.empty());
    EXPECT_FALSE(a.address.empty());
    EXPECT_TRUE(a.family == AF_INET || a.family == AF_INET6);
    // Numeric text only: IPv4 has dots, IPv6 has colons (and maybe a "%scope").
    EXPECT_NE(a.address.find(a.family == AF_INET ? '.' : ':'), std::string::npos);
    EXPECT_EQ(a.isUp, (a.flags & IFF_UP) != 0);
    EXPECT_EQ(a.isLoopback, (a.flags & IFF_LOOPBACK) != 0);
    EXPECT_EQ(a.isRunning, (a.flags & IFF_RUNNING) != 0);
    if (a.family == AF_INET && !a.netmask.empty()) {
      EXPECT_EQ(std::count(a.netmask.begin(), a.netmask.end(), '.'), 3) << a.netmask;
    }
  }
}

TEST_F(NetworkInterfacesTest, ProviderReplacesTheSystemListUntilReset) {
  std::vector<InterfaceAddress> fake = {entry("fake0", "198.18.0.1", AF_INET)};
  NetworkInterfaces::setListProviderForTesting([&] { return fake; });
  EXPECT_EQ(NetworkInterfaces::list(), fake);

  NetworkInterfaces::setListProviderForTesting(nullptr);
  auto real = NetworkInterfaces::list();
  EXPECT_TRUE(std::none_of(real.begin(), real.end(), [](const InterfaceAddress& a) { return a.name == "fake0"; }));
}

// Hot paths read the list per datagram: the system is asked once per lifetime or refresh, and a
// read that fails (no descriptor left) is unknown, never an empty network.
TEST_F(NetworkInterfacesTest, ListIsCachedAndAFailedReadKeepsTheLastOne) {
  const std::vector<InterfaceAddress> first = {entry("eth0", "198.18.0.1", AF_INET)};
  const std::vector<InterfaceAddress> second = {entry("eth0", "198.18.0.7", AF_INET)};
  int reads = 0;
  std::optional<std::vector<InterfaceAddress>> system = first;
  NetworkInterfaces::setListProviderForTesting([&] {
    ++reads;
    return system;
  });

  for (int i = 0; i < 1000; ++i) ASSERT_EQ(NetworkInterfaces::list(), first);
  EXPECT_EQ(NetworkInterfaces::preferredInterface(), "eth0");
  EXPECT_EQ(reads, 1);

  system = second;
  EXPECT_EQ(NetworkInterfaces::list(), first) << "within its lifetime the cached list stands";
  EXPECT_EQ(NetworkInterfaces::refresh(), second);
  EXPECT_EQ(NetworkInterfaces::list(), second);
  EXPECT_EQ(reads, 2);

  system = std::nullopt;
  EXPECT_EQ(NetworkInterfaces::refresh(), std::nullopt);
  EXPECT_EQ(NetworkInterfaces::list(), second) << "a failed read is no change";
  EXPECT_EQ(reads, 3);

  NetworkInterfaces::setListProviderForTesting([] { return std::optional<std::vector<InterfaceAddress>>(); });
  EXPECT_EQ(NetworkInterfaces::list(), std::vector<InterfaceAddress>()) << "a new provider empties the cache";
}

TEST_F(NetworkInterfacesTest, PreferredInterfaceRule) {
  struct Case {
    const char* name;
    std::string chosen;
    std::vector<InterfaceAddress> list;
    std::optional<std::string> expected;
  };
  EXPECT_EQ(NetworkInterfaces::preferredInterfaceName(), "") << "automatic by default";

  const auto lo = entry("lo", "127.0.0.1", AF_INET, true, true);
  const Case cases[] = {
      {"first up non-loopback IPv4",
       "",
       {lo, entry("eth0", "fe80::1%eth0", AF_INET6), entry("eth1", "198.18.0.5", AF_INET, false),
        entry("wlan0", "198.18.1.7", AF_INET), entry("eth2", "198.18.2.9", AF_INET)},
       "wlan0"},
      {"only loopback", "", {lo, entry("lo", "::1", AF_INET6, true, true)}, std::nullopt},
      {"only IPv6", "", {entry("eth0", "fd00::2", AF_INET6)}, std::nullopt},
      {"only down", "", {entry("eth0", "198.18.0.5", AF_INET, false)}, std::nullopt},
      {"empty list", "", {}, std::nullopt},
      {"chosen present",
       "wlan0",
       {lo, entry("eth0", "198.18.0.5", AF_INET), entry("wlan0", "198.18.1.7", AF_INET)},
       "wlan0"},
      {"chosen with IPv6 only",
       "wlan0",
       {entry("eth0", "198.18.0.5", AF_INET), entry("wlan0", "fe80::2%wlan0", AF_INET6)},
       "wlan0"},
      {"chosen missing is not replaced", "en0", {lo, entry("eth0", "198.18.0.5", AF_INET)}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NetworkInterfaces::setPreferredInterfaceName(c.chosen);
    EXPECT_EQ(NetworkInterfaces::preferredInterfaceName(), c.chosen);
    NetworkInterfaces::setListProviderForTesting([list = c.list] { return list; });
    EXPECT_EQ(NetworkInterfaces::preferredInterface(), c.expected);
  }
}

}  // namespace
