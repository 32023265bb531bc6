#include "app/streaming/SSDPExplorer.h"

#include "app/model/Util.h"
#include "app/services/AdvancedLogger.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/foundation/DeviceInfo.h"
#include "platform/foundation/Text.h"
#include "platform/net/NetworkInterfaces.h"
#include "platform/net/UdpSocket.h"

#include <fmt/format.h>

#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <limits>
#include <mutex>
#include <utility>

namespace {

constexpr const char* kMulticastGroup = "239.255.255.250";
constexpr uint16_t kSsdpPort = 1900;
// Real announcements carry about a dozen headers on lines well under 1 KiB; anything far beyond
// is not a device talking.
constexpr size_t kMaxHeaders = 64;
constexpr size_t kMaxLineLength = 4096;
// Drop lines come from outside input: one per second at most.
constexpr double kDropLogInterval = 1.0;
// A flood goes on for a while: its count is told every few seconds.
constexpr double kBudgetLogInterval = 5.0;
// Peer text in a log line is cut to this many bytes.
constexpr size_t kLoggedBytes = 512;
// What a table entry costs beyond its text: the map node and two string headers.
constexpr size_t kHeaderEntryOverhead = 96;

bool isValidUtf8(std::string_view text) {
  size_t i = 0;
  const size_t n = text.size();
  while (i < n) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    size_t length;
    uint32_t min;
    uint32_t code;
    if ((c & 0xE0) == 0xC0) {
      length = 2, min = 0x80, code = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      length = 3, min = 0x800, code = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      length = 4, min = 0x10000, code = c & 0x07;
    } else {
      return false;
    }
    if (n - i < length) return false;
    for (size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      code = (code << 6) | (next & 0x3F);
    }
    if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
    i += length;
  }
  return true;
}

// Splits at every line break: CR LF, LF, CR, NEL, LINE SEPARATOR, PARAGRAPH SEPARATOR. No empty
// last line after a final break.
std::vector<std::string_view> splitLines(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  size_t i = 0;
  while (i < text.size()) {
    size_t breakLength = 0;
    const char c = text[i];
    if (c == '\r') {
      breakLength = (i + 1 < text.size() && text[i + 1] == '\n') ? 2 : 1;
    } else if (c == '\n') {
      breakLength = 1;
    } else if (text.compare(i, 2, "\xC2\x85") == 0) {
      breakLength = 2;
    } else if (text.compare(i, 3, "\xE2\x80\xA8") == 0 || text.compare(i, 3, "\xE2\x80\xA9") == 0) {
      breakLength = 3;
    }
    if (breakLength == 0) {
      ++i;
      continue;
    }
    lines.push_back(text.substr(start, i - start));
    i += breakLength;
    start = i;
  }
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

// One header line as "^([a-z0-9-]+): *(.+)$" reads it, case-insensitively: the name, the colon,
// spaces, then at least one character. The spaces give way when nothing else follows, so a value
// of spaces only reads as one space. VT and FF end a line for the expression as well. The name
// comes lower-cased; the value is a view into the line.
std::optional<std::pair<std::string, std::string_view>> matchHeader(std::string_view line) {
  if (auto end = line.find_first_of("\v\f"); end != std::string_view::npos) line = line.substr(0, end);
  size_t i = 0;
  while (i < line.size()) {
    const char c = line[i];
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-')) break;
    ++i;
  }
  if (i == 0 || i == line.size() || line[i] != ':') return std::nullopt;
  std::string_view rest = line.substr(i + 1);
  if (rest.empty()) return std::nullopt;
  const size_t spaces = std::min(rest.find_first_not_of(' '), rest.size());
  std::string_view value = spaces < rest.size() ? rest.substr(spaces) : rest.substr(rest.size() - 1);

  return std::pair{foundation::toLowerAscii(line.substr(0, i)), value};
}

// The headers the control point and its device records read. Only these travel to the main
// queue: the rest would cost memory there for nothing, and a peer's header must not land on a
// record key of the app's own ("update", "icon", ...).
bool isUsedHeader(std::string_view name) {
  static constexpr std::array<std::string_view, 7> kUsedHeaders = {"cache-control", "location", "nt", "nts",
                                                                   "server",        "st",       "usn"};
  return std::find(kUsedHeaders.begin(), kUsedHeaders.end(), name) != kUsedHeaders.end();
}

bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

// The first kLoggedBytes of valid UTF-8 text, not ending inside a character.
std::string_view logged(std::string_view text) {
  if (text.size() <= kLoggedBytes) return text;
  size_t end = kLoggedBytes;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

size_t tableCost(const SSDPHeaders& headers) {
  size_t bytes = 0;
  for (const auto& [key, value] : headers) bytes += key.size() + value.size() + kHeaderEntryOverhead;
  return bytes;
}

// The interface discovery puts first: the user's chosen one, else the default route's (where the
// devices that answer this computer's traffic live).
std::string firstInterfaceName(const std::vector<net::Route>& routes) {
  std::string first = net::NetworkInterfaces::preferredInterfaceName();
  if (first.empty()) first = net::RoutingTable::defaultInterface(routes).value_or("");
  return first;
}

std::vector<SSDPExplorer::InterfaceEntry> usableInterfaces(const std::vector<net::InterfaceAddress>& list) {
  std::vector<SSDPExplorer::InterfaceEntry> result;
  for (const net::InterfaceAddress& entry :
       net::NetworkInterfaces::usableIPv4(list, firstInterfaceName(net::NetworkInterfaces::routes())))
    result.push_back({entry.name, entry.address});
  return result;
}

std::optional<std::string> firstAddress(const std::vector<SSDPExplorer::InterfaceEntry>& interfaces) {
  if (interfaces.empty()) return std::nullopt;
  return interfaces.front().address;
}

}  // namespace

struct SSDPExplorer::Sockets {
  std::unique_ptr<net::UdpSocket> multicast;
  std::vector<std::unique_ptr<net::UdpSocket>> unicast;
};

// The receiving side, shared by the sockets' I/O threads and the main queue; its counters are
// guarded by `mutex`.
struct SSDPExplorer::Inbox {
  // One parsed message on its way to the main queue. It holds its share of the budget until it is
  // destroyed, run or not.
  struct Queued {
    Queued(std::shared_ptr<Inbox> inbox, SSDPHeaders headers, size_t bytes)
        : inbox(std::move(inbox)), headers(std::move(headers)), bytes(bytes) {}
    ~Queued() { inbox->release(bytes); }
    Queued(const Queued&) = delete;
    Queued& operator=(const Queued&) = delete;

    std::shared_ptr<Inbox> inbox;
    SSDPHeaders headers;
    size_t bytes;
  };

  std::weak_ptr<SSDPExplorer> owner;  // set by make(), before any socket opens

  std::mutex mutex;
  size_t queuedMessages = 0;
  size_t queuedBytes = 0;
  uint64_t overBudgetTotal = 0;
  size_t overBudgetUnlogged = 0;
  double lastBudgetLog = -std::numeric_limits<double>::infinity();
  double lastDropLog = -std::numeric_limits<double>::infinity();
  size_t unloggedDrops = 0;

  void receive(const std::shared_ptr<Inbox>& self, std::string_view bytes, const std::string& senderAddress,
               const std::string& socketAddress);

  // Error line for dropped input and failed sends, at most one per kDropLogInterval (main-queue
  // clock); `text` is made only for a line that is written. Any thread.
  template <typename MakeText>
  void logDrop(MakeText makeText) {
    const double now = dispatch::main().now();
    size_t suppressed;
    {
      std::lock_guard lock(mutex);
      if (now - lastDropLog < kDropLogInterval) {
        ++unloggedDrops;
        return;
      }
      lastDropLog = now;
      suppressed = std::exchange(unloggedDrops, 0);
    }
    if (suppressed > 0) {
      advancedLogger.error("{} ({} more not logged)", makeText(), suppressed);
    } else {
      advancedLogger.error("{}", makeText());
    }
  }

  // Takes a message of `bytes` into the budget, or counts it dropped. Any thread.
  bool admit(size_t bytes) {
    std::lock_guard lock(mutex);
    if (queuedMessages >= kMaxQueuedMessages || queuedBytes + bytes > kMaxQueuedBytes) {
      ++overBudgetTotal;
      ++overBudgetUnlogged;
      return false;
    }
    ++queuedMessages;
    queuedBytes += bytes;
    return true;
  }

  // Neither logs nor reads the main queue's clock: it may run while the main queue drops its
  // pending work under its own lock.
  void release(size_t bytes) {
    std::lock_guard lock(mutex);
    --queuedMessages;
    queuedBytes -= bytes;
  }

  // One line with the count of messages dropped over budget since the last one, at most one per
  // kBudgetLogInterval. Any thread.
  void logBudgetDrops() {
    const double now = dispatch::main().now();
    size_t dropped;
    size_t queued;
    {
      std::lock_guard lock(mutex);
      if (overBudgetUnlogged == 0 || now - lastBudgetLog < kBudgetLogInterval) return;
      lastBudgetLog = now;
      dropped = std::exchange(overBudgetUnlogged, 0);
      queued = queuedMessages;
    }
    advancedLogger.error("dropped {} SSDP messages: the main queue is behind ({} waiting)", dropped, queued);
  }
};

std::shared_ptr<SSDPExplorer> SSDPExplorer::make() {
  auto explorer = std::shared_ptr<SSDPExplorer>(new SSDPExplorer());
  explorer->inbox_->owner = explorer;
  return explorer;
}

SSDPExplorer::SSDPExplorer() : sockets_(std::make_unique<Sockets>()), inbox_(std::make_shared<Inbox>()) {
  localHost = firstAddress(validInterfaces());
}

SSDPExplorer::~SSDPExplorer() = default;

std::string SSDPExplorer::userAgent() {
  return "iOS/" + foundation::DeviceInfo::systemVersion() + " UPnP/1.0 Kelo-Mobile/" +
         foundation::DeviceInfo::appVersion();
}

std::vector<SSDPExplorer::InterfaceEntry> SSDPExplorer::validInterfaces() {
  return usableInterfaces(net::NetworkInterfaces::list());
}

std::optional<std::string> SSDPExplorer::searchMessage(const std::string& target) {
  return "M-SEARCH * HTTP/1.1\r\n"
         "HOST: 239.255.255.250:" +
         std::to_string(kSsdpPort) +
         "\r\n"
         "MAN: \"ssdp:discover\"\r\n"
         "ST: " +
         target +
         "\r\n"
         "MX: 3\r\n"
         "USER-AGENT: " +
         userAgent() + "\r\n\r\n\r\n";
}

std::optional<std::string> SSDPExplorer::localAddress(const std::optional<std::string>& remoteHost) {
  // One snapshot for the whole answer: it runs for every datagram the listener hears.
  const auto routes = net::NetworkInterfaces::routes();
  const auto usable = net::NetworkInterfaces::usableIPv4(net::NetworkInterfaces::list(), firstInterfaceName(routes));
  if (usable.empty()) return std::nullopt;
  if (usable.size() == 1 || !remoteHost) return usable.front().address;
  // With several networks the one that reaches the host decides: its subnet, else its route.
  // Two networks may share their first two octets (a 10.x VPN beside a 10.x LAN).
  if (auto toward = net::NetworkInterfaces::addressToward(usable, routes, *remoteHost)) return toward;
  auto remote = trimmedComponents(*remoteHost, ".");
  for (const net::InterfaceAddress& entry : usable) {
    auto local = trimmedComponents(entry.address, ".");
    if (remote.size() == 4 && local.size() == 4 && remote[0] == local[0] && remote[1] == local[1]) {
      return entry.address;
    }
  }
  return std::nullopt;
}

bool SSDPExplorer::startExploring(const std::vector<std::string>& targets) {
  // A failed read leaves the cached list, which is then the best knowledge there is.
  net::NetworkInterfaces::refresh();
  const auto interfaces = validInterfaces();
  openedInterfaces_ = interfaces;
  localHost = firstAddress(interfaces);
  advancedLogger.info("startExploring, localHost: {}", localHost.value_or(""));
  for (const InterfaceEntry& entry : interfaces)
    advancedLogger.info("validInterfaces {} {}", entry.name, entry.address);

  // The handlers hold the inbox, not the explorer: they never keep it alive or touch its sockets.
  auto receiver = [inbox = inbox_](std::string socketAddress) {
    return
        [inbox, socketAddress = std::move(socketAddress)](std::string_view bytes, const std::string& sender, uint16_t) {
          inbox->receive(inbox, bytes, sender, socketAddress);
        };
  };

  bool result = true;
  for (const InterfaceEntry& entry : interfaces) {
    auto socket = std::make_unique<net::UdpSocket>();
    net::SocketStatus status = socket->open();
    if (status) status = socket->enableBroadcast();
    if (status) status = socket->bind(0, entry.name);
    // Without the device tie (unprivileged), the route would pick the interface searches leave by.
    if (status) status = socket->setMulticastInterface(entry.address);
    if (status) status = socket->beginReceivingOnIoThread(receiver(socket->localAddress()));
    if (status) {
      sockets_->unicast.push_back(std::move(socket));
    } else {
      advancedLogger.error("{}", status.error);
      socket->close();
      result = false;
    }
    for (const std::string& target : targets) {
      if (auto message = searchMessage(target)) sendFromUnicastSockets(*message);
    }
  }

  auto listener = std::make_unique<net::UdpSocket>();
  net::SocketStatus status = listener->open();
  if (status) status = listener->enablePortReuse();
  if (status) status = listener->bind(kSsdpPort);
  // One membership per network: announcements are heard on every interface the searches go out on.
  if (status && interfaces.empty()) status = listener->joinMulticastGroup(kMulticastGroup);
  if (status && !interfaces.empty()) {
    // A membership belongs to the interface, not to one of its addresses.
    std::vector<std::string> joinedNames;
    size_t joined = 0;
    for (const InterfaceEntry& entry : interfaces) {
      if (std::find(joinedNames.begin(), joinedNames.end(), entry.name) != joinedNames.end()) continue;
      joinedNames.push_back(entry.name);
      auto membership = listener->joinMulticastGroup(kMulticastGroup, entry.address);
      if (membership) {
        ++joined;
      } else {
        advancedLogger.error("{} on {}", membership.error, entry.name);
        status = membership;
      }
    }
    if (joined > 0) status = {};
  }
  if (status) status = listener->beginReceivingOnIoThread(receiver(listener->localAddress()));
  if (status) {
    sockets_->multicast = std::move(listener);
  } else {
    advancedLogger.error("{}", status.error);
    listener->close();
    sockets_->multicast.reset();
  }
  return result;
}

void SSDPExplorer::stop() {
  if (sockets_->multicast) sockets_->multicast->close();
  sockets_->multicast.reset();
  for (auto& socket : sockets_->unicast) socket->close();
  sockets_->unicast.clear();
}

bool SSDPExplorer::isNetworkChanged() {
  auto read = net::NetworkInterfaces::refresh();
  if (!read) {
    // Out of descriptors, say: reporting a change would drop every device and move the media
    // server to another port, under the feet of a renderer playing from it.
    advancedLogger.error("the interface list cannot be read; the network is taken as unchanged");
    return false;
  }
  const auto fresh = usableInterfaces(*read);
  const std::optional<std::string> current = firstAddress(fresh);
  if (current == localHost) return false;
  advancedLogger.info("UpnpControlPointEx ip changed: {}, {}", localHost.value_or(""), current.value_or(""));
  for (const InterfaceEntry& entry : fresh) advancedLogger.info("New validInterfaces {} {}", entry.name, entry.address);
  return true;
}

bool SSDPExplorer::interfacesChanged() {
  auto read = net::NetworkInterfaces::refresh();
  if (!read) return false;
  return usableInterfaces(*read) != openedInterfaces_;
}

bool SSDPExplorer::hasListener() const {
  return sockets_->multicast != nullptr;
}

size_t SSDPExplorer::unicastSocketCount() const {
  return sockets_->unicast.size();
}

void SSDPExplorer::sendFromUnicastSockets(const std::string& datagram) {
  for (auto& socket : sockets_->unicast) {
    if (auto status = socket->send(datagram, kMulticastGroup, kSsdpPort); !status) {
      inbox_->logDrop([&] { return status.error; });
    }
  }
}

void SSDPExplorer::handleDatagram(std::string_view bytes, const std::string& senderAddress,
                                  const std::string& socketAddress) {
  inbox_->receive(inbox_, bytes, senderAddress, socketAddress);
}

uint64_t SSDPExplorer::overBudgetDropCount() const {
  std::lock_guard lock(inbox_->mutex);
  return inbox_->overBudgetTotal;
}

void SSDPExplorer::Inbox::receive(const std::shared_ptr<Inbox>& self, std::string_view bytes,
                                  const std::string& senderAddress, const std::string& socketAddress) {
  if (bytes.empty()) return;
  {
    // A full budget needs no parse to know the message cannot travel.
    std::unique_lock lock(mutex);
    if (queuedMessages >= kMaxQueuedMessages) {
      ++overBudgetTotal;
      ++overBudgetUnlogged;
      lock.unlock();
      logBudgetDrops();
      return;
    }
  }
  if (!isValidUtf8(bytes)) {
    logDrop([&] { return fmt::format("dropped SSDP datagram from {}: not UTF-8", senderAddress); });
    return;
  }
  if (senderAddress.empty()) {
    logDrop([&] { return fmt::format("not parse ssdp1: {}", logged(bytes)); });
    return;
  }

  const auto lines = splitLines(bytes);
  if (lines.empty()) return;
  const std::string_view startLine = lines.front();
  if (!contains(startLine, "200 OK")) {
    if (contains(startLine, "M-SEARCH")) return;  // another control point searching
    if (!contains(startLine, "NOTIFY")) {
      logDrop([&] { return fmt::format("not parse ssdp2: {}", logged(bytes)); });
      return;
    }
  }

  SSDPHeaders headers{{"remoteHost", senderAddress}};
  if (!socketAddress.empty() && socketAddress != "0.0.0.0" && socketAddress.starts_with("1")) {
    headers["localHost"] = socketAddress;
  } else if (auto local = localAddress(senderAddress)) {
    headers["localHost"] = *local;
  }

  size_t headerCount = 0;
  for (const std::string_view line : lines) {
    if (line.size() > kMaxLineLength) {
      logDrop(
          [&] { return fmt::format("dropped SSDP datagram from {}: a line of {} bytes", senderAddress, line.size()); });
      return;
    }
    if (line.data() == startLine.data()) continue;
    auto header = matchHeader(line);
    if (!header) continue;
    if (++headerCount > kMaxHeaders) {
      logDrop([&] {
        return fmt::format("dropped SSDP datagram from {}: more than {} headers", senderAddress, kMaxHeaders);
      });
      return;
    }
    if (isUsedHeader(header->first)) headers[std::move(header->first)] = std::string(header->second);
  }

  const size_t cost = tableCost(headers);
  if (!admit(cost)) {
    logBudgetDrops();
    return;
  }
  auto message = std::make_shared<Queued>(self, std::move(headers), cost);
  dispatch::main().async([owner = owner, message = std::move(message)] {
    if (auto explorer = owner.lock()) {
      if (auto delegate = explorer->delegate.lock()) delegate->ssdpExplorer(*explorer, message->headers);
    }
    // Told from here as well, so that the count of a flood that ended is not left unsaid.
    message->inbox->logBudgetDrops();
  });
}
