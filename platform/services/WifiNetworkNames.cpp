#include "platform/services/WifiNetworkNames.h"

#include <utility>

namespace services {

namespace {

// Never destroyed: the desktop bus's client, when installed, must not go during exit.
std::shared_ptr<WifiNetworkNames>& installed() {
  static auto* const names = new std::shared_ptr<WifiNetworkNames>;
  return *names;
}

}  // namespace

std::shared_ptr<WifiNetworkNames> WifiNetworkNames::shared() {
  return installed();
}

void WifiNetworkNames::setShared(std::shared_ptr<WifiNetworkNames> names) {
  installed() = std::move(names);
}

}  // namespace services
