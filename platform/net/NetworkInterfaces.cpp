#include "platform/net/NetworkInterfaces.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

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
using Clock = std::chrono::steady_clock;

struct State {
  std::mutex mutex;
  std::string preferredName;
  Provider provider;
  std::vector<InterfaceAddress> cached;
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
  socklen_t length = address->sa_family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
  char host[NI_MAXHOST] = {};
  if (getnameinfo(address, length, host, sizeof(host), nullptr, 0, NI_NUMERICHOST) != 0) {
    return std::nullopt;
  }
  return std::string(host);
}

// Read by the address's family: some systems leave the netmask's own family unset.
std::string netmaskText(const sockaddr* netmask, int family) {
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
  IfAddrsList owner(raw);

  std::vector<InterfaceAddress> result;
  for (const ifaddrs* entry = owner.get(); entry; entry = entry->ifa_next) {
    if (!entry->ifa_name || !entry->ifa_name[0] || !entry->ifa_addr) continue;
    int family = entry->ifa_addr->sa_family;
    if (family != AF_INET && family != AF_INET6) continue;
    auto host = numericHost(entry->ifa_addr);
    if (!host) continue;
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
  uint64_t generation;
  {
    std::lock_guard lock(state().mutex);
    provider = state().provider;
    generation = state().generation;
  }
  auto fresh = provider ? provider() : systemList();
  std::lock_guard lock(state().mutex);
  if (generation == state().generation) {
    state().readAt = Clock::now();
    if (fresh) state().cached = *fresh;
  }
  return fresh;
}

bool isCacheFresh() {
  std::lock_guard lock(state().mutex);
  return state().readAt && Clock::now() - *state().readAt < NetworkInterfaces::kListLifetime;
}

}  // namespace

std::vector<InterfaceAddress> NetworkInterfaces::list() {
  if (!isCacheFresh()) {
    std::lock_guard reading(state().readMutex);
    if (!isCacheFresh()) readAndCache();
  }
  std::lock_guard lock(state().mutex);
  return state().cached;
}

std::optional<std::vector<InterfaceAddress>> NetworkInterfaces::refresh() {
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
  for (const InterfaceAddress& entry : list()) {
    if (chosen.empty() ? entry.family == AF_INET && entry.isUp && !entry.isLoopback : entry.name == chosen) {
      return entry.name;
    }
  }
  return std::nullopt;
}

void NetworkInterfaces::setListProviderForTesting(Provider provider) {
  std::lock_guard lock(state().mutex);
  state().provider = std::move(provider);
  state().cached.clear();
  state().readAt.reset();
  ++state().generation;
}

}  // namespace net
