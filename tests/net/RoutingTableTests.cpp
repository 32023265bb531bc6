/*
 * Checks how the kernel's text table becomes Route values and how a set of routes picks an
 * interface. Parsing is tested on fixed text, reading on this machine's own table, and the choice
 * on hand-built routes, so its results do not depend on the machine. Addresses are numbers with
 * the first octet highest, the form parseIPv4 returns.
 */
#include "platform/net/RoutingTable.h"

#include <gtest/gtest.h>

#include <net/route.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using net::Route;
using net::RoutingTable;

// For literals only: value() throws on text that does not parse, so a mistyped address fails the
// test.
uint32_t ip(const char* text) {
  return net::parseIPv4(text).value();
}

Route route(std::string name, const char* destination, const char* mask, unsigned metric = 0, bool up = true,
            const char* gateway = "0.0.0.0") {
  return {std::move(name), ip(destination), ip(mask), ip(gateway), metric, up};
}

// A table as the kernel writes it: header, tab-separated columns, addresses as network-order words.
TEST(RoutingTableTest, ParsesTheKernelsTable) {
  const std::string text =
      "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT                 \n"
      "wlan0\t00000000\t0100A8C0\t0003\t0\t0\t600\t00000000\t0\t0\t0                                        \n"
      "wlan0\t0000A8C0\t00000000\t0001\t0\t0\t600\t00FFFFFF\t0\t0\t0                                        \n"
      "tun0\t0000000A\t00000000\t0000\t0\t0\t50\t000000FF\t0\t0\t0                                          \n"
      "broken\tnot-hex\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0\n"
      "short\t00000000\n";
  auto routes = RoutingTable::parse(text);
  ASSERT_TRUE(routes.has_value());
  const std::vector<Route> expected = {
      route("wlan0", "0.0.0.0", "0.0.0.0", 600, true, "192.168.0.1"),
      route("wlan0", "192.168.0.0", "255.255.255.0", 600),
      route("tun0", "10.0.0.0", "255.0.0.0", 50, false),
  };
  EXPECT_EQ(*routes, expected);

  EXPECT_EQ(RoutingTable::parse(""), std::nullopt) << "no header: not the routing table";
  EXPECT_EQ(RoutingTable::parse("garbage\n"), std::nullopt);
  EXPECT_EQ(RoutingTable::parse("Iface\tDestination\n"), std::vector<Route>{}) << "a table without routes";
}

TEST(RoutingTableTest, ReadsThisMachinesTable) {
  // Whatever the machine's routes are, the file reads as a table.
  EXPECT_TRUE(RoutingTable::read().has_value());
}

TEST(RoutingTableTest, DefaultInterfaceAndTheInterfaceTowardAnAddress) {
  struct Case {
    const char* name;
    std::vector<Route> routes;
    std::optional<std::string> defaultInterface;
    const char* toward;
    std::optional<std::string> towardInterface;
  };
  const Route lanDefault = route("eth1", "0.0.0.0", "0.0.0.0", 100);
  const Route lan = route("eth1", "192.168.1.0", "255.255.255.0", 100);
  const Route dock = route("eth0", "10.20.0.0", "255.255.0.0", 100);
  const Case cases[] = {
      {"no routes", {}, std::nullopt, "192.168.1.5", std::nullopt},
      {"the default route's interface, not the first listed", {dock, lan, lanDefault}, "eth1", "8.8.8.8", "eth1"},
      {"a subnet route wins over the default", {dock, lan, lanDefault}, "eth1", "10.20.3.4", "eth0"},
      {"the most specific route wins",
       {route("eth0", "10.0.0.0", "255.0.0.0"), route("tun0", "10.8.0.0", "255.255.0.0"), lanDefault},
       "eth1",
       "10.8.1.1",
       "tun0"},
      {"of two defaults the lower metric",
       {route("wlan0", "0.0.0.0", "0.0.0.0", 600), lanDefault},
       "eth1",
       "1.1.1.1",
       "eth1"},
      {"of equal metrics the first listed",
       {route("wlan0", "0.0.0.0", "0.0.0.0", 100), lanDefault},
       "wlan0",
       "1.1.1.1",
       "wlan0"},
      {"a route that is down is no route",
       {route("eth0", "0.0.0.0", "0.0.0.0", 0, false), lan},
       std::nullopt,
       "1.1.1.1",
       std::nullopt},
      {"without a default only subnets reach", {dock, lan}, std::nullopt, "192.168.1.77", "eth1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(RoutingTable::defaultInterface(c.routes), c.defaultInterface);
    EXPECT_EQ(RoutingTable::interfaceToward(c.routes, ip(c.toward)), c.towardInterface);
  }
}

TEST(RoutingTableTest, ParsesOnlyDottedIPv4) {
  EXPECT_EQ(net::parseIPv4("192.168.1.2"), 0xC0A80102u);
  // Short forms such as "192.168.1" are refused although inet_aton would accept them, and a
  // leading space is not trimmed.
  for (const char* text : {"", "192.168.1", "::1", "host.local", "256.1.1.1", " 1.2.3.4"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(net::parseIPv4(text), std::nullopt);
  }
}

}  // namespace
