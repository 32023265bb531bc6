#pragma once

#include "platform/net/RoutingTable.h"

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace net {

// One address of one network interface.
struct InterfaceAddress {
  std::string name;     // "eth0", "wlan0", "lo"
  std::string address;  // numeric host text; IPv6 link-local addresses keep their "%scope"
  int family = 0;       // AF_INET or AF_INET6
  bool isLoopback = false;
  bool isUp = false;
  unsigned flags = 0;   // the IFF_* flags as the system reports them
  std::string netmask;  // numeric text; empty when the system gives none
  bool isRunning = false;

  friend bool operator==(const InterfaceAddress&, const InterfaceAddress&) = default;
};

// The machine's interface addresses and IPv4 routes, and which interface the app serves and
// discovers on. All functions may be called from any thread; every list is handed out as a copy.
//
// Reading the system's list costs a netlink socket and a round of system calls, and fails when the
// process is out of descriptors; callers on hot paths (every received datagram, every request)
// get a cached copy instead, read again at most every `kListLifetime` or on `refresh()`.
class NetworkInterfaces {
 public:
  static constexpr std::chrono::seconds kListLifetime{3};

  // The IPv4 and IPv6 addresses of all interfaces in the system's order; entries without a name
  // or an address, and of other families, are left out. The cached list, read again when it is
  // older than kListLifetime; when that read fails the last list read stands (empty when no read
  // ever succeeded), and the next attempt waits another kListLifetime.
  static std::vector<InterfaceAddress> list();

  // Reads the system's list (and the routes with it) now and caches it. Absent when the system
  // cannot list them (e.g. no descriptor left): the state of the network is unknown then, and the
  // cached list stays.
  static std::optional<std::vector<InterfaceAddress>> refresh();

  // The IPv4 routes, cached and read together with the list; a failed read keeps the last ones.
  static std::vector<Route> routes();
  // The interface of the default route (see RoutingTable::defaultInterface), from routes().
  static std::optional<std::string> defaultRouteInterface();

  // The IPv4 addresses that discovery can use, from list(): up and running, not loopback, with a
  // netmask other than 255.255.255.255, not link-local (169.254/16). Each address of the chosen
  // interface, else of the default route's, is put at the front as it is met (so of several, the
  // last listed stands first); the rest keep the system's order.
  static std::vector<InterfaceAddress> usableIPv4();
  // The same over a given list, with the interface that goes first ("" for none).
  static std::vector<InterfaceAddress> usableIPv4(const std::vector<InterfaceAddress>& list,
                                                  const std::string& firstName);
  // This computer's address toward `remote` (numeric IPv4) among `usable`: the one whose subnet
  // holds it (the most specific), else the first one on the interface the routes send it by.
  // Absent when neither tells.
  static std::optional<std::string> addressToward(const std::vector<InterfaceAddress>& usable,
                                                  const std::vector<Route>& routes, const std::string& remote);

  // The interface the user chose (e.g. "wlan0"); empty, the default, lets `preferredInterface()`
  // pick one.
  static void setPreferredInterfaceName(std::string name);
  static std::string preferredInterfaceName();

  // The interface to use: the chosen one when `list()` has an address for it (absent when it has
  // none: a choice is never silently replaced); without a choice, the default route's interface
  // when it is up with an IPv4 address, else the first interface in the list that is up, not
  // loopback and has an IPv4 address. Absent when nothing qualifies.
  static std::optional<std::string> preferredInterface();

  // Replaces the system's list, so that callers can be tested without real interfaces; absent
  // from the provider is a failed read. Empties the cache, so that the next `list()` asks the
  // provider. The provider runs on the thread that reads. nullptr goes back to the system's list.
  static void setListProviderForTesting(std::function<std::optional<std::vector<InterfaceAddress>>()> provider);
  // The same for the routes. While a list provider is set and no route provider, there are no
  // routes, so that a fake list is not mixed with the machine's routes.
  static void setRouteProviderForTesting(std::function<std::optional<std::vector<Route>>()> provider);
};

}  // namespace net
