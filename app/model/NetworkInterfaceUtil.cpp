#include "app/model/NetworkInterfaceUtil.h"

#include <sys/socket.h>

#include "platform/net/NetworkInterfaces.h"

std::optional<std::string> NetworkInterfaceUtil::getWiFiAddress() {
  auto name = net::NetworkInterfaces::preferredInterface();
  if (!name) return std::nullopt;
  std::optional<std::string> address;
  for (const auto& entry : net::NetworkInterfaces::list()) {
    if (entry.name == *name && (entry.family == AF_INET || entry.family == AF_INET6)) address = entry.address;
  }
  return address;
}
