#pragma once

#include <memory>
#include <optional>
#include <string>

namespace services {

// The names the desktop knows its networks by: the name (SSID) of the Wi-Fi network an interface
// is connected to. The display layer installs the desktop's own (NetworkManager over D-Bus); tests
// install a fake; without one nobody knows a name. Main thread only: an answer may wait for the
// desktop's service, for a short bounded time.
class WifiNetworkNames {
 public:
  virtual ~WifiNetworkNames() = default;
  // Absent when the interface is not Wi-Fi, not connected, or the name is unknown.
  virtual std::optional<std::string> wifiNetworkName(const std::string& interfaceName) = 0;

  // The installed source; null when none is.
  static std::shared_ptr<WifiNetworkNames> shared();
  static void setShared(std::shared_ptr<WifiNetworkNames> names);
};

}  // namespace services
