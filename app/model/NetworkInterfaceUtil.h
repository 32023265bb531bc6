#pragma once

#include <optional>
#include <string>

class NetworkInterfaceUtil {
 public:
  // The IPv4 address of the network interface the app uses (the configured one, else the first one
  // up with an IPv4 address), as numeric text; without one, a global IPv6 address of it. Never a
  // link-local IPv6 address ("fe80::...%wlan0"), which names no network. Absent when there is
  // none. From the cached interface list (see net::NetworkInterfaces::list), so cheap enough for
  // every request; any thread.
  static std::optional<std::string> getWiFiAddress();

  // The network this computer is on, as a desktop names it: the name of the Wi-Fi network of the
  // interface the app uses when the desktop knows it (services::WifiNetworkNames), otherwise
  // "interface: IPv4 address". Absent without an IPv4 address. Main thread (it may ask the
  // desktop's network service, briefly).
  static std::optional<std::string> networkDescription();
};
