/*
 * Finds the address and the display name of the interface that net::NetworkInterfaces prefers.
 * Both public methods ask for that interface anew on each call and then search the interface list
 * by name and address family, so nothing is remembered here between calls.
 */
#include "app/model/NetworkInterfaceUtil.h"

#include <sys/socket.h>

#include <cctype>

#include "platform/net/NetworkInterfaces.h"
#include "platform/services/WifiNetworkNames.h"

namespace {

// fe80::/10, whatever case or leading zeros the text uses.
bool isLinkLocalIPv6(const std::string& address) {
  const std::size_t colon = address.find(':');
  // An IPv4 text has no colon and "::1" starts with one, so both leave here. At most four hex
  // digits remain, which keeps `first` within 16 bits.
  if (colon == std::string::npos || colon == 0 || colon > 4) return false;
  unsigned first = 0;
  for (std::size_t i = 0; i < colon; ++i) {
    const char c = static_cast<char>(std::tolower(static_cast<unsigned char>(address[i])));
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    first = first * 16 + static_cast<unsigned>(c <= '9' ? c - '0' : c - 'a' + 10);
  }
  // The mask keeps the top ten bits: "fe80" and "febf" both give 0xfe80, while "fec0" gives 0xfec0
  // and does not match.
  return (first & 0xffc0u) == 0xfe80u;
}

std::optional<std::string> addressOf(const std::string& name, int family) {
  for (const auto& entry : net::NetworkInterfaces::list()) {
    if (entry.name != name || entry.family != family) continue;
    // Skipping rather than returning lets a later global address of the same interface be found.
    if (family == AF_INET6 && isLinkLocalIPv6(entry.address)) continue;
    return entry.address;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> NetworkInterfaceUtil::getWiFiAddress() {
  auto name = net::NetworkInterfaces::preferredInterface();
  if (!name) return std::nullopt;
  if (auto address = addressOf(*name, AF_INET)) return address;
  return addressOf(*name, AF_INET6);
}

std::optional<std::string> NetworkInterfaceUtil::networkDescription() {
  auto name = net::NetworkInterfaces::preferredInterface();
  if (!name) return std::nullopt;
  auto address = addressOf(*name, AF_INET);
  // Checked before the Wi-Fi name is asked for, so an interface with only IPv6 has no description.
  if (!address) return std::nullopt;
  if (auto names = services::WifiNetworkNames::shared()) {
    if (auto wifi = names->wifiNetworkName(*name)) return wifi;
  }
  return *name + ": " + *address;
}
