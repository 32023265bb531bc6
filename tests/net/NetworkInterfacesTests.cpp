/*
 * Checks how the list of interface addresses and the routing table are read and cached, and how
 * they decide the preferred interface, the order of usable IPv4 addresses and this computer's
 * address toward a remote host. The first test reads the real system; the later ones mostly feed
 * in made-up lists and routes through provider functions, which NetworkInterfaces then asks
 * instead. Providers, cache and chosen name are static state shared between tests, so the fixture
 * resets them after each one. addressToward takes its list and routes as arguments and needs no
 * provider.
 */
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

// What one test installs through the static setters would still hold in the next, so a test that
// sets a provider or a name belongs in this fixture.
class NetworkInterfacesTest : public ::testing::Test {
 protected:
  void TearDown() override {
    // Several providers capture locals of the test body by reference. Those locals are gone by
    // now, so a provider left in place would later be called with dangling references.
    NetworkInterfaces::setRouteProviderForTesting(nullptr);
    NetworkInterfaces::setListProviderForTesting(nullptr);
    // The empty name means automatic choice, which PreferredInterfaceRule expects to find when it
    // starts.
    NetworkInterfaces::setPreferredInterfaceName("");
  }
};

// Builds an entry whose flags agree with its booleans: IFF_UP | IFF_RUNNING by default,
// IFF_LOOPBACK added for a loopback, 0 for one that is neither. The braces fill the struct by
// position, so they must follow its field order. The netmask stays empty; ipv4() sets one.
InterfaceAddress entry(std::string name, std::string address, int family, bool up = true, bool loopback = false) {
  unsigned flags = (up ? unsigned{IFF_UP | IFF_RUNNING} : 0u) | (loopback ? unsigned{IFF_LOOPBACK} : 0u);
  return {std::move(name), std::move(address), family, loopback, up, flags, "", up};
}

TEST_F(NetworkInterfacesTest, SystemListHasLoopbackWithNumericAddresses) {
  auto list = NetworkInterfaces::list();
  // Looked up by address, since the loopback interface's name differs between systems.
  auto loopback = std::find_if(list.begin(), list.end(), [](const InterfaceAddress& a) {
    return a.family == AF_INET && a.address == "127.0.0.1";
  });
  // Fatal, because the checks below dereference the iterator, which must not be end().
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
    // The booleans repeat bits of flags, so for each entry the two must say the same.
    EXPECT_EQ(a.isUp, (a.flags & IFF_UP) != 0);
    EXPECT_EQ(a.isLoopback, (a.flags & IFF_LOOPBACK) != 0);
    EXPECT_EQ(a.isRunning, (a.flags & IFF_RUNNING) != 0);
    // An IPv4 entry may lack a netmask; one that is present must be a dotted quad, which has three
    // dots.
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
  // The real list can hold whatever this machine has, so the check is that nothing of the fake one
  // survived the reset.
  EXPECT_TRUE(std::none_of(real.begin(), real.end(), [](const InterfaceAddress& a) { return a.name == "fake0"; }));
}

// Hot paths read the list per datagram: the system is asked once per lifetime or refresh, and a
// read that fails (no descriptor left) is unknown, never an empty network.
TEST_F(NetworkInterfacesTest, ListIsCachedAndAFailedReadKeepsTheLastOne) {
  const std::vector<InterfaceAddress> first = {entry("eth0", "198.18.0.1", AF_INET)};
  const std::vector<InterfaceAddress> second = {entry("eth0", "198.18.0.7", AF_INET)};
  int reads = 0;
  // Stands for what the system would answer. The provider reads it by reference, so assigning to
  // it changes the next read without installing a new provider, which would empty the cache.
  std::optional<std::vector<InterfaceAddress>> system = first;
  NetworkInterfaces::setListProviderForTesting([&] {
    ++reads;
    return system;
  });

  // The thousand lists and the preferred interface share one read: preferredInterface goes through
  // the same cache.
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(NetworkInterfaces::list(), first);
  EXPECT_EQ(NetworkInterfaces::preferredInterface(), "eth0");
  EXPECT_EQ(reads, 1);

  system = second;
  EXPECT_EQ(NetworkInterfaces::list(), first) << "within its lifetime the cached list stands";
  // refresh reads at once and returns what it read. The list() after it is served from the renewed
  // cache, so the count goes from 1 to 2, not 3.
  EXPECT_EQ(NetworkInterfaces::refresh(), second);
  EXPECT_EQ(NetworkInterfaces::list(), second);
  EXPECT_EQ(reads, 2);

  system = std::nullopt;
  // The caller of refresh learns of the failure as nullopt, while list() goes on with the last
  // good list. The count of 3 shows that list() did not start another read of its own.
  EXPECT_EQ(NetworkInterfaces::refresh(), std::nullopt);
  EXPECT_EQ(NetworkInterfaces::list(), second) << "a failed read is no change";
  EXPECT_EQ(reads, 3);

  // This provider fails from its first read, so there is no earlier list to fall back on and the
  // result is an empty vector. Had the cache survived the change, it would be `second`.
  NetworkInterfaces::setListProviderForTesting([] { return std::optional<std::vector<InterfaceAddress>>(); });
  EXPECT_EQ(NetworkInterfaces::list(), std::vector<InterfaceAddress>()) << "a new provider empties the cache";
}

// With no name chosen, the first entry that is up, IPv4 and not loopback gives the interface. A
// chosen name need only be in the list, even with IPv6 alone; if it is absent the answer is
// nullopt, not another interface. These fake lists come without routes, so list order decides.
TEST_F(NetworkInterfacesTest, PreferredInterfaceRule) {
  struct Case {
    const char* name;
    std::string chosen;
    std::vector<InterfaceAddress> list;
    std::optional<std::string> expected;
  };
  EXPECT_EQ(NetworkInterfaces::preferredInterfaceName(), "") << "automatic by default";

  const auto lo = entry("lo", "127.0.0.1", AF_INET, true, true);
  // In the first case lo is loopback, eth0 has IPv6 only and eth1 is down, so wlan0 wins; eth2
  // would qualify too but comes later.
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

// Adds the netmask that entry() leaves empty. Without one an address does not count as usable, as
// the eth4 entry below shows.
InterfaceAddress ipv4(std::string name, std::string address, std::string netmask = "255.255.255.0") {
  auto result = entry(std::move(name), std::move(address), AF_INET);
  result.netmask = std::move(netmask);
  return result;
}

// Destination 0 with mask 0 matches any address, which makes this a default route.
net::Route defaultVia(std::string name, unsigned metric = 100) {
  return {std::move(name), 0, 0, 0, metric, true};
}

net::Route subnet(std::string name, const char* destination, const char* mask) {
  return {std::move(name), net::parseIPv4(destination).value(), net::parseIPv4(mask).value(), 0, 100, true};
}

// A computer on two networks: the first interface by index on an unrelated one (a docking
// station, a VPN, a second adapter), the home LAN with the default route on the second. The
// LAN's interface goes first wherever "the interface" is meant.
TEST_F(NetworkInterfacesTest, TheDefaultRoutesInterfaceComesFirst) {
  struct Case {
    const char* name;
    std::string chosen;
    std::vector<InterfaceAddress> list;
    std::vector<net::Route> routes;
    std::vector<std::string> usable;  // addresses in order
    std::optional<std::string> preferred;
  };
  const auto lo = entry("lo", "127.0.0.1", AF_INET, true, true);
  const auto dock = ipv4("eth0", "198.18.7.1");
  const auto lan = ipv4("eth1", "198.18.0.1");
  // The first two cases differ only in list order and expect the same result, so the route
  // decides. With metrics 600 and 100 the lower one, eth0, wins although it is listed second. Of
  // the unusable entries, ppp0 has a host mask, eth2 a link-local address, eth3 is down and eth4
  // has no netmask.
  const Case cases[] = {
      {"the LAN second by index", "", {lo, dock, lan}, {defaultVia("eth1")}, {"198.18.0.1", "198.18.7.1"}, "eth1"},
      {"the LAN first by index", "", {lo, lan, dock}, {defaultVia("eth1")}, {"198.18.0.1", "198.18.7.1"}, "eth1"},
      {"no default route keeps the system's order", "", {lo, dock, lan}, {}, {"198.18.7.1", "198.18.0.1"}, "eth0"},
      {"a default route on an interface without IPv4",
       "",
       {lo, dock, lan, entry("wwan0", "fd00::5", AF_INET6)},
       {defaultVia("wwan0")},
       {"198.18.7.1", "198.18.0.1"},
       "eth0"},
      {"the lowest metric default",
       "",
       {dock, lan},
       {defaultVia("eth1", 600), defaultVia("eth0", 100)},
       {"198.18.7.1", "198.18.0.1"},
       "eth0"},
      {"the user's choice beats the route",
       "eth0",
       {dock, lan},
       {defaultVia("eth1")},
       {"198.18.7.1", "198.18.0.1"},
       "eth0"},
      {"unusable entries are left out",
       "",
       {lo, ipv4("ppp0", "198.18.9.1", "255.255.255.255"), ipv4("eth2", "169.254.3.3", "255.255.0.0"),
        entry("eth3", "198.18.4.1", AF_INET, false), entry("eth4", "198.18.5.1", AF_INET), lan},
       {defaultVia("eth1")},
       {"198.18.0.1"},
       "eth1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NetworkInterfaces::setPreferredInterfaceName(c.chosen);
    NetworkInterfaces::setListProviderForTesting([list = c.list] { return list; });
    // Set for each case, even with no routes, so that the routes of the case before do not carry
    // over.
    NetworkInterfaces::setRouteProviderForTesting([routes = c.routes] { return routes; });
    std::vector<std::string> usable;
    for (const auto& a : NetworkInterfaces::usableIPv4()) usable.push_back(a.address);
    EXPECT_EQ(usable, c.usable);
    EXPECT_EQ(NetworkInterfaces::preferredInterface(), c.preferred);
  }
}

// This computer's address toward a device: the network whose subnet holds it, else the one its
// route leaves by. Two networks may share their first octets.
TEST_F(NetworkInterfacesTest, AddressTowardARemoteHost) {
  struct Case {
    const char* name;
    std::vector<InterfaceAddress> usable;
    std::vector<net::Route> routes;
    std::string remote;
    std::optional<std::string> expected;
  };
  const auto dock = ipv4("eth0", "198.18.7.1");
  const auto lan = ipv4("eth1", "198.18.0.1");
  const auto vpn = ipv4("tun0", "10.8.0.6", "255.255.0.0");
  const auto vpnHost = ipv4("tun1", "10.8.3.2", "255.255.255.252");
  const Case cases[] = {
      {"the subnet that holds it", {dock, lan}, {}, "198.18.0.2", "198.18.0.1"},
      {"the other subnet", {dock, lan}, {}, "198.18.7.9", "198.18.7.1"},
      {"the most specific subnet", {vpn, vpnHost}, {}, "10.8.3.1", "10.8.3.2"},
      {"beyond the subnets: the default route's interface",
       {dock, lan},
       {defaultVia("eth1")},
       "203.0.113.5",
       "198.18.0.1"},
      {"a routed subnet",
       {dock, lan},
       {subnet("eth0", "198.19.0.0", "255.255.0.0"), defaultVia("eth1")},
       "198.19.2.2",
       "198.18.7.1"},
      {"a route by an interface that is not usable", {dock, lan}, {defaultVia("wwan0")}, "203.0.113.5", std::nullopt},
      {"no subnet and no route", {dock, lan}, {}, "203.0.113.5", std::nullopt},
      {"not an IPv4 address", {dock, lan}, {defaultVia("eth1")}, "fe80::2", std::nullopt},
      {"nothing usable", {}, {defaultVia("eth1")}, "198.18.0.2", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(NetworkInterfaces::addressToward(c.usable, c.routes, c.remote), c.expected);
  }
}

// The routes are read with the list; a failed read keeps the last ones, and a fake list alone
// comes with no routes, not the machine's.
TEST_F(NetworkInterfacesTest, RoutesAreReadWithTheList) {
  NetworkInterfaces::setListProviderForTesting(
      [] { return std::vector<InterfaceAddress>{ipv4("eth1", "198.18.0.1")}; });
  EXPECT_TRUE(NetworkInterfaces::routes().empty());
  EXPECT_EQ(NetworkInterfaces::defaultRouteInterface(), std::nullopt);

  int reads = 0;
  std::optional<std::vector<net::Route>> system = std::vector<net::Route>{defaultVia("eth1")};
  // Installing the route provider drops the routes already read as empty above; otherwise the next
  // call would still find no default route.
  NetworkInterfaces::setRouteProviderForTesting([&] {
    ++reads;
    return system;
  });
  EXPECT_EQ(NetworkInterfaces::defaultRouteInterface(), "eth1");
  EXPECT_EQ(NetworkInterfaces::list().size(), 1u);
  EXPECT_EQ(reads, 1) << "one read for the list and the routes";

  system = std::vector<net::Route>{defaultVia("eth0")};
  NetworkInterfaces::refresh();
  EXPECT_EQ(NetworkInterfaces::defaultRouteInterface(), "eth0");

  // Only the route read fails here; the list provider still answers, so the routes keep their last
  // value independently of the list.
  system = std::nullopt;
  NetworkInterfaces::refresh();
  EXPECT_EQ(NetworkInterfaces::defaultRouteInterface(), "eth0") << "a failed read is no change";
}

}  // namespace
