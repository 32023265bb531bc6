#include "platform/services/WifiNetworkNames.h"

#include <utility>

namespace services {

namespace {

std::shared_ptr<WifiNetworkNames>& installed() {
  static std::shared_ptr<WifiNetworkNames> names;
  return names;
}

}  // namespace

std::shared_ptr<WifiNetworkNames> WifiNetworkNames::shared() {
  return installed();
}

void WifiNetworkNames::setShared(std::shared_ptr<WifiNetworkNames> names) {
  installed() = std::move(names);
}

}  // namespace services
