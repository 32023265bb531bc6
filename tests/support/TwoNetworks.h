#pragma once

#include <sys/socket.h>

#include <utility>
#include <vector>

#include "platform/net/NetworkInterfaces.h"

namespace testsupport {

// Makes NetworkInterfaces report a computer on two networks that share their first two octets:
// eth0 on 198.18.7.1/24 (a docking station, a VPN), then the LAN, eth1 on 198.18.0.1/24, which
// holds the default route. Undone by clearTwoNetworks() (call it from TearDown too).
inline void useTwoNetworks() {
  net::NetworkInterfaces::setListProviderForTesting([] {
    std::vector<net::InterfaceAddress> list;
    for (const auto& [name, address] : {std::pair{"eth0", "198.18.7.1"}, std::pair{"eth1", "198.18.0.1"}}) {
      list.push_back({.name = name,
                      .address = address,
                      .family = AF_INET,
                      .isUp = true,
                      .netmask = "255.255.255.0",
                      .isRunning = true});
    }
    return list;
  });
  net::NetworkInterfaces::setRouteProviderForTesting([] {
    return std::vector<net::Route>{{"eth1", 0, 0, 0, 0, true}};
  });
}

inline void clearTwoNetworks() {
  net::NetworkInterfaces::setRouteProviderForTesting(nullptr);
  net::NetworkInterfaces::setListProviderForTesting(nullptr);
}

}  // namespace testsupport
