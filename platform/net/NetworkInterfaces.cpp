/*
 * Keeps one process-wide snapshot of the interface addresses and IPv4 routes, and picks the app's
 * addresses and interface from it. A caller of list() or routes() first passes readWhenStale(),
 * which lets one thread refill an expired snapshot through readAndCache() and then hands out a
 * copy. The choosing functions work on such copies, so they hold no lock while they compare
 * entries. The user's chosen name lives beside the snapshot and is untouched by reads.
 */
#include "platform/net/NetworkInterfaces.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <bit>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>

namespace net {

namespace {

struct IfAddrsDeleter {
  void operator()(ifaddrs* list) const { freeifaddrs(list); }
};
using IfAddrsList = std::unique_ptr<ifaddrs, IfAddrsDeleter>;

using Provider = std::function<std::optional<std::vector<InterfaceAddress>>()>;
using RouteProvider = std::function<std::optional<std::vector<Route>>()>;
using Clock = std::chrono::steady_clock;

// Lock order is readMutex first, then mutex. The mutex guards every field but readMutex and is
// held only for copies and assignments. A provider runs with readMutex held, so one that calls
// refresh(), or list() while the cache is stale, would block on itself.
struct State {
  std::mutex mutex;
  std::string preferredName;
  Provider provider;
  RouteProvider routeProvider;
  std::vector<InterfaceAddress> cached;
  std::vector<Route> cachedRoutes;
  // When the last read was attempted, successful or not; absent: read at the next call.
  std::optional<Clock::time_point> readAt;
  // Bumped when the provider changes, so that a read begun before does not fill the cache.
  uint64_t generation = 0;
  // One read at a time: when the cache expires under load, the other callers wait for that read
  // instead of starting their own.
  std::mutex readMutex;
};

State& state() {
  // Never destroyed: a thread that outlives main (a peer's datagram on a detached worker) may
  // still read the list while static objects go.
  static auto* instance = new State;
  return *instance;
}

std::optional<std::string> numericHost(const sockaddr* address) {
  // getnameinfo wants the exact size for the family. systemList() lets only IPv4 and IPv6 through,
  // so whatever is not AF_INET can be sized as IPv6 here. NI_NUMERICHOST keeps this from becoming
  // a DNS lookup.
  socklen_t length = address->sa_family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
  char host[NI_MAXHOST] = {};
  if (getnameinfo(address, length, host, sizeof(host), nullptr, 0, NI_NUMERICHOST) != 0) {
    return std::nullopt;
  }
  return std::string(host);
}

// Read by the address's family: some systems leave the netmask's own family unset.
std::string netmaskText(const sockaddr* netmask, int family) {
  // The empty text matters later: isUsableIPv4() turns down an entry without a netmask.
  if (!netmask) return "";
  char text[INET6_ADDRSTRLEN] = {};
  const void* bytes = family == AF_INET
                          ? static_cast<const void*>(&reinterpret_cast<const sockaddr_in*>(netmask)->sin_addr)
                          : static_cast<const void*>(&reinterpret_cast<const sockaddr_in6*>(netmask)->sin6_addr);
  return inet_ntop(family, bytes, text, sizeof(text)) ? std::string(text) : std::string();
}

std::optional<std::vector<InterfaceAddress>> systemList() {
  ifaddrs* raw = nullptr;
  if (getifaddrs(&raw) != 0) return std::nullopt;
  // Takes ownership right after the successful call, so the list is freed also when building the
  // result throws.
  IfAddrsList owner(raw);

  std::vector<InterfaceAddress> result;
  for (const ifaddrs* entry = owner.get(); entry; entry = entry->ifa_next) {
    // An interface without an address is listed with a null ifa_addr, so this test must come
    // before its family is read.
    if (!entry->ifa_name || !entry->ifa_name[0] || !entry->ifa_addr) continue;
    int family = entry->ifa_addr->sa_family;
    if (family != AF_INET && family != AF_INET6) continue;
    auto host = numericHost(entry->ifa_addr);
    if (!host) continue;
    // One entry per address, not per interface: an eth0 with one IPv4 and one IPv6 address appears
    // twice under the same name.
    result.push_back({.name = entry->ifa_name,
                      .address = std::move(*host),
                      .family = family,
                      .isLoopback = (entry->ifa_flags & IFF_LOOPBACK) != 0,
                      .isUp = (entry->ifa_flags & IFF_UP) != 0,
                      .flags = entry->ifa_flags,
                      .netmask = netmaskText(entry->ifa_netmask, family),
                      .isRunning = (entry->ifa_flags & IFF_RUNNING) != 0});
  }
  return result;
}

// Requires state().readMutex.
std::optional<std::vector<InterfaceAddress>> readAndCache() {
  Provider provider;
  RouteProvider routeProvider;
  uint64_t generation;
  {
    // Copies the providers and releases the mutex before the slow read, so that setters and
    // callers with a fresh cache do not wait for it.
    std::lock_guard lock(state().mutex);
    provider = state().provider;
    routeProvider = state().routeProvider;
    generation = state().generation;
  }
  auto fresh = provider ? provider() : systemList();
  std::optional<std::vector<Route>> routes;
  if (routeProvider) {
    routes = routeProvider();
  } else if (provider) {
    routes = std::vector<Route>{};
  } else {
    routes = RoutingTable::read();
  }
  std::lock_guard lock(state().mutex);
  // A read begun at generation 4 that ends after a setter made it 5 is not stored; readAt stays
  // absent and the next call reads again. The caller of refresh() still gets the list that was
  // read.
  if (generation == state().generation) {
    // Set after a failed read too, or every call would retry at once while descriptors are short.
    // Addresses and routes are then stored independently: one may fail while the other is renewed.
    state().readAt = Clock::now();
    if (fresh) state().cached = *fresh;
    if (routes) state().cachedRoutes = std::move(*routes);
  }
  return fresh;
}

bool isCacheFresh() {
  std::lock_guard lock(state().mutex);
  // An absent time counts as stale, as does an age of exactly kListLifetime. The steady clock
  // keeps changes of the wall clock from stretching or cutting the lifetime.
  return state().readAt && Clock::now() - *state().readAt < NetworkInterfaces::kListLifetime;
}

void readWhenStale() {
  if (!isCacheFresh()) {
    std::lock_guard reading(state().readMutex);
    // Checked again under readMutex: a thread that waited here usually finds the cache just filled
    // by the one before it, and so skips its own read.
    if (!isCacheFresh()) readAndCache();
  }
}

bool isUsableIPv4(const InterfaceAddress& entry) {
  if (entry.family != AF_INET || entry.name.empty() || entry.address.empty()) return false;
  // Up is the administrative setting, running the working link: an Ethernet port with its cable
  // pulled can be up without running.
  if (!entry.isUp || !entry.isRunning || entry.isLoopback) return false;
  // A mask of all ones covers only the address itself, so there are no neighbours on that subnet
  // to discover.
  if (entry.netmask.empty() || entry.netmask == "255.255.255.255") return false;
  // Link-local: no DHCP answer, so no network the devices share.
  return !entry.address.starts_with("169.254");
}

}  // namespace

std::vector<InterfaceAddress> NetworkInterfaces::list() {
  readWhenStale();
  std::lock_guard lock(state().mutex);
  return state().cached;
}

std::vector<Route> NetworkInterfaces::routes() {
  readWhenStale();
  std::lock_guard lock(state().mutex);
  return state().cachedRoutes;
}

std::optional<std::string> NetworkInterfaces::defaultRouteInterface() {
  return RoutingTable::defaultInterface(routes());
}

std::vector<InterfaceAddress> NetworkInterfaces::usableIPv4() {
  std::string first = preferredInterfaceName();
  // A chosen name without a usable address does not fall back to the default route's interface;
  // the system's order then simply stays. An empty name puts nothing first.
  if (first.empty()) first = defaultRouteInterface().value_or("");
  return usableIPv4(list(), first);
}

std::vector<InterfaceAddress> NetworkInterfaces::usableIPv4(const std::vector<InterfaceAddress>& list,
                                                            const std::string& firstName) {
  std::vector<InterfaceAddress> result;
  for (const InterfaceAddress& entry : list) {
    if (!isUsableIPv4(entry)) continue;
    if (!firstName.empty() && entry.name == firstName) {
      // With "eth0" first, the list wlan0 A, eth0 B, eth0 C grows as A, then B A, then C B A.
      result.insert(result.begin(), entry);
    } else {
      result.push_back(entry);
    }
  }
  return result;
}

std::optional<std::string> NetworkInterfaces::addressToward(const std::vector<InterfaceAddress>& usable,
                                                            const std::vector<Route>& routes,
                                                            const std::string& remote) {
  auto target = parseIPv4(remote);
  if (!target) return std::nullopt;
  const InterfaceAddress* best = nullptr;
  // Starts below zero so that even a mask of no bits, which matches any target, can become the
  // first candidate.
  int bestBits = -1;
  for (const InterfaceAddress& entry : usable) {
    auto address = parseIPv4(entry.address);
    auto mask = parseIPv4(entry.netmask);
    if (!address || !mask || (*address & *mask) != (*target & *mask)) continue;
    // More mask bits win, so a /24 beats a /16 that also holds the target; the strict comparison
    // keeps the first listed of equals.
    if (std::popcount(*mask) > bestBits) {
      best = &entry;
      bestBits = std::popcount(*mask);
    }
  }
  if (best) return best->address;
  // Reached for a target outside all usable subnets, typically one behind a gateway. The route may
  // name an interface with no usable address, and then the answer is absent.
  if (auto name = RoutingTable::interfaceToward(routes, *target)) {
    for (const InterfaceAddress& entry : usable) {
      if (entry.name == *name) return entry.address;
    }
  }
  return std::nullopt;
}

std::optional<std::vector<InterfaceAddress>> NetworkInterfaces::refresh() {
  // Waits for a read under way, then does its own, so the result is never older than the call.
  std::lock_guard reading(state().readMutex);
  return readAndCache();
}

void NetworkInterfaces::setPreferredInterfaceName(std::string name) {
  std::lock_guard lock(state().mutex);
  state().preferredName = std::move(name);
}

std::string NetworkInterfaces::preferredInterfaceName() {
  std::lock_guard lock(state().mutex);
  return state().preferredName;
}

std::optional<std::string> NetworkInterfaces::preferredInterface() {
  std::string chosen = preferredInterfaceName();
  const auto addresses = list();
  if (chosen.empty()) {
    if (auto routed = defaultRouteInterface()) {
      for (const InterfaceAddress& entry : addresses) {
        if (entry.name == *routed && entry.family == AF_INET && entry.isUp && !entry.isLoopback) return entry.name;
      }
    }
  }
  for (const InterfaceAddress& entry : addresses) {
    // A choice matches by name alone: "wlan0" is returned even when it is down or has only an IPv6
    // address. The up, IPv4 and loopback tests apply only without a choice.
    if (chosen.empty() ? entry.family == AF_INET && entry.isUp && !entry.isLoopback : entry.name == chosen) {
      return entry.name;
    }
  }
  return std::nullopt;
}

void NetworkInterfaces::setListProviderForTesting(Provider provider) {
  std::lock_guard lock(state().mutex);
  state().provider = std::move(provider);
  // Emptied as well as marked stale, because a failed first read from the new provider would
  // otherwise leave the old provider's entries standing.
  state().cached.clear();
  state().cachedRoutes.clear();
  state().readAt.reset();
  ++state().generation;
}

void NetworkInterfaces::setRouteProviderForTesting(RouteProvider provider) {
  std::lock_guard lock(state().mutex);
  state().routeProvider = std::move(provider);
  state().cachedRoutes.clear();
  state().readAt.reset();
  ++state().generation;
}

}  // namespace net
