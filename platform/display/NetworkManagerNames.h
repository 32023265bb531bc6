#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/services/WifiNetworkNames.h"

namespace display {

// The Wi-Fi network names that NetworkManager knows, asked on the system bus: the device of an
// interface (GetDeviceByIpIface), whether it is a Wi-Fi device, its active access point and that
// point's SSID. Each call waits at most `callTimeoutMs` for an answer, and answers are kept for
// `answerLifetimeSeconds` so that a list that redraws often does not ask again each time. Without
// the bus or the service, nobody knows a name (said once in the log). Main thread only; needs a Qt
// application object.
class NetworkManagerNames : public services::WifiNetworkNames {
 public:
  static constexpr int callTimeoutMs = 250;
  static constexpr double answerLifetimeSeconds = 3;

  // On the system bus, connected on first use.
  NetworkManagerNames();
  // On the bus at `busAddress` (tests run a private bus with a fake service).
  explicit NetworkManagerNames(std::string busAddress);
  ~NetworkManagerNames() override;
  NetworkManagerNames(const NetworkManagerNames&) = delete;
  NetworkManagerNames& operator=(const NetworkManagerNames&) = delete;

  std::optional<std::string> wifiNetworkName(const std::string& interfaceName) override;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace display
