#pragma once

#include <optional>
#include <string>

class NetworkInterfaceUtil {
 public:
  // The address of the network interface the app uses (the configured one, else the first one up
  // with an IPv4 address), as numeric text. With several addresses on it, the last one listed
  // (usually IPv6). Absent when there is none. From the cached interface list (see
  // net::NetworkInterfaces::list), so cheap enough for every request; any thread.
  static std::optional<std::string> getWiFiAddress();
};
