/*
 * Turns the kernel's text table of IPv4 routes into Route values and picks an interface from them.
 * read() fetches the text and passes it to parse(), which splits it into lines and columns. The
 * two selecting functions work on any route list, so they need no access to the system. Addresses
 * and masks are brought to host byte order on entry, which lets them be compared and masked as
 * plain numbers.
 */
#include "platform/net/RoutingTable.h"

#include <arpa/inet.h>
#include <net/route.h>

#include <bit>
#include <charconv>
#include <fstream>
#include <sstream>

namespace net {

namespace {

// The file prints each address as the 32-bit word holding the network-order bytes.
std::optional<uint32_t> readWord(std::string_view field) {
  uint32_t raw = 0;
  auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), raw, 16);
  // The whole field must be used up, so "00A8xyz" is refused rather than read as its leading
  // digits.
  if (error != std::errc() || end != field.data() + field.size()) return std::nullopt;
  return ntohl(raw);
}

std::optional<unsigned> readDecimal(std::string_view field) {
  unsigned value = 0;
  auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), value);
  if (error != std::errc() || end != field.data() + field.size()) return std::nullopt;
  return value;
}

// The results are views into `line` and hold only as long as its text does; readRoute() copies the
// interface name for that reason.
std::vector<std::string_view> fields(std::string_view line) {
  std::vector<std::string_view> result;
  size_t at = 0;
  while (at < line.size()) {
    at = line.find_first_not_of(" \t", at);
    if (at == std::string_view::npos) break;
    size_t end = line.find_first_of(" \t", at);
    if (end == std::string_view::npos) end = line.size();
    result.push_back(line.substr(at, end - at));
    at = end;
  }
  return result;
}

// Columns: Iface Destination Gateway Flags RefCnt Use Metric Mask MTU Window IRTT.
std::optional<Route> readRoute(std::string_view line) {
  auto columns = fields(line);
  // The mask, at index 7, is the last column needed. An empty line, such as the one after the
  // final newline, is dropped here too.
  if (columns.size() < 8) return std::nullopt;
  auto destination = readWord(columns[1]);
  auto gateway = readWord(columns[2]);
  auto metric = readDecimal(columns[6]);
  auto mask = readWord(columns[7]);
  // Flags are a plain hexadecimal number, not an address word.
  unsigned flagBits = 0;
  auto [end, error] = std::from_chars(columns[3].data(), columns[3].data() + columns[3].size(), flagBits, 16);
  if (error != std::errc() || end != columns[3].data() + columns[3].size()) return std::nullopt;
  if (!destination || !gateway || !metric || !mask) return std::nullopt;
  return Route{.interfaceName = std::string(columns[0]),
               .destination = *destination,
               .mask = *mask,
               .gateway = *gateway,
               .metric = *metric,
               .isUp = (flagBits & RTF_UP) != 0};
}

}  // namespace

std::optional<uint32_t> parseIPv4(std::string_view text) {
  in_addr address{};
  if (text.empty() || text.size() >= INET_ADDRSTRLEN) return std::nullopt;
  if (inet_pton(AF_INET, std::string(text).c_str(), &address) != 1) return std::nullopt;
  return ntohl(address.s_addr);
}

std::optional<std::vector<Route>> RoutingTable::parse(std::string_view text) {
  size_t lineEnd = text.find('\n');
  std::string_view header = text.substr(0, lineEnd);
  if (!header.starts_with("Iface")) return std::nullopt;
  std::vector<Route> routes;
  // A header without a newline skips the loop and gives an empty list, which means no routes,
  // unlike the absent result for a wrong header.
  while (lineEnd != std::string_view::npos) {
    size_t start = lineEnd + 1;
    lineEnd = text.find('\n', start);
    auto line = text.substr(start, lineEnd == std::string_view::npos ? std::string_view::npos : lineEnd - start);
    if (auto route = readRoute(line)) routes.push_back(std::move(*route));
  }
  return routes;
}

std::optional<std::vector<Route>> RoutingTable::read() {
  // The calling thread's namespace: /proc/net follows the process's first thread, which need not
  // be in the same one.
  std::ifstream file("/proc/thread-self/net/route");
  if (!file) file.open("/proc/net/route");
  if (!file) return std::nullopt;
  std::ostringstream text;
  text << file.rdbuf();
  if (file.bad()) return std::nullopt;
  return parse(text.str());
}

std::optional<std::string> RoutingTable::defaultInterface(const std::vector<Route>& routes) {
  const Route* best = nullptr;
  for (const Route& route : routes) {
    if (!route.isUp || !route.isDefault() || route.interfaceName.empty()) continue;
    if (!best || route.metric < best->metric) best = &route;
  }
  if (!best) return std::nullopt;
  return best->interfaceName;
}

std::optional<std::string> RoutingTable::interfaceToward(const std::vector<Route>& routes, uint32_t address) {
  const Route* best = nullptr;
  for (const Route& route : routes) {
    // A route with mask 0 holds every address, so the default route is the answer when nothing
    // more specific matches.
    if (!route.isUp || route.interfaceName.empty() || (address & route.mask) != (route.destination & route.mask))
      continue;
    // The metric decides only between equal masks: a /24 with metric 600 still beats a default
    // route with metric 100.
    if (!best || std::popcount(route.mask) > std::popcount(best->mask) ||
        (route.mask == best->mask && route.metric < best->metric)) {
      best = &route;
    }
  }
  if (!best) return std::nullopt;
  return best->interfaceName;
}

}  // namespace net
