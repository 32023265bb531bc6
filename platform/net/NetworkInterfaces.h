#pragma once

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

// The machine's interface addresses, and which interface the app serves and discovers on.
// All functions may be called from any thread.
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

  // Reads the system's list now and caches it. Absent when the system cannot list them (e.g. no
  // descriptor left): the state of the network is unknown then, and the cached list stays.
  static std::optional<std::vector<InterfaceAddress>> refresh();

  // The interface the user chose (e.g. "wlan0"); empty, the default, lets `preferredInterface()`
  // pick one.
  static void setPreferredInterfaceName(std::string name);
  static std::string preferredInterfaceName();

  // The interface to use: the chosen one when `list()` has an address for it (absent when it has
  // none: a choice is never silently replaced); without a choice, the first interface in the list
  // that is up, not loopback and has an IPv4 address. Absent when nothing qualifies.
  static std::optional<std::string> preferredInterface();

  // Replaces the system's list, so that callers can be tested without real interfaces; absent
  // from the provider is a failed read. Empties the cache, so that the next `list()` asks the
  // provider. The provider runs on the thread that reads. nullptr goes back to the system's list.
  static void setListProviderForTesting(std::function<std::optional<std::vector<InterfaceAddress>>()> provider);
};

}  // namespace net
