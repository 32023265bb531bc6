#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace net {

// One IPv4 route of the system's main table. Addresses in host byte order.
struct Route {
  std::string interfaceName;
  uint32_t destination = 0;
  uint32_t mask = 0;
  uint32_t gateway = 0;
  unsigned metric = 0;
  bool isUp = false;

  bool isDefault() const { return destination == 0 && mask == 0; }
  friend bool operator==(const Route&, const Route&) = default;
};

// The IPv4 routing table as the kernel gives it in /proc/net/route (for the network namespace of
// the reading thread), and the two questions the app asks of it. Pure functions besides `read`; any thread.
class RoutingTable {
 public:
  // The routes of a /proc/net/route text; lines that do not read are skipped. Absent when the
  // text has no header line (not that file).
  static std::optional<std::vector<Route>> parse(std::string_view text);
  // Reads /proc/net/route; absent when it cannot be read.
  static std::optional<std::vector<Route>> read();

  // The interface of the default route that is up with the lowest metric (the first listed of
  // equals); absent without one.
  static std::optional<std::string> defaultInterface(const std::vector<Route>& routes);
  // The interface the kernel would send to `address` (host byte order) by: the most specific
  // route that is up and holds it, of equals the lowest metric; absent when none does.
  static std::optional<std::string> interfaceToward(const std::vector<Route>& routes, uint32_t address);
};

// Dotted IPv4 text to host byte order; absent for anything else.
std::optional<uint32_t> parseIPv4(std::string_view text);

}  // namespace net
