#include "platform/cast/DiscoveryManager.h"

#include "platform/cast/CastIo.h"
#include "platform/cast/CastLog.h"
#include "platform/cast/DnsMessage.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/net/NetworkInterfaces.h"

#include <asio.hpp>

#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <limits>

namespace cast {

namespace detail {

// The multicast DNS socket. Lives on the cast I/O thread; datagrams go to the main queue, and
// none is delivered there after close().
struct MdnsSocket : std::enable_shared_from_this<MdnsSocket> {
  explicit MdnsSocket(std::function<void(std::string)> handler) : handler(std::move(handler)) {}

  // --- main queue ---
  std::function<void(std::string)> handler;
  std::atomic<bool> closed{false};

  // --- I/O thread ---
  asio::ip::udp::socket socket{ioContext()};
  asio::ip::udp::endpoint sender;
  std::array<char, 9000> buffer{};  // the largest packet multicast DNS allows

  void open(const std::string& interfaceAddress) {
    using asio::ip::udp;
    asio::error_code error;
    socket.open(udp::v4(), error);
    if (error) return logFailure("open", error);
    socket.set_option(udp::socket::reuse_address(true), error);
    // Other responders (avahi) may hold the port; sharing it lets both see the answers.
    int yes = 1;
    ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_REUSEPORT, &yes, sizeof yes);
    socket.bind(udp::endpoint(asio::ip::address_v4::any(), DiscoveryManager::kPort), error);
    if (error) {
      // Without the shared port, answers come back by unicast to the asking port.
      log(LogLevel::info, "MdnsSocket", "port 5353 is taken (" + error.message() + "); asking from another port");
      socket.bind(udp::endpoint(asio::ip::address_v4::any(), 0), error);
      if (error) return logFailure("bind", error);
    }
    const auto group = asio::ip::make_address_v4(DiscoveryManager::kMulticastAddress);
    asio::ip::address_v4 local = asio::ip::address_v4::any();
    if (!interfaceAddress.empty()) local = asio::ip::make_address_v4(interfaceAddress, error);
    socket.set_option(asio::ip::multicast::join_group(group, local), error);
    if (error) log(LogLevel::warning, "MdnsSocket", "cannot join the multicast group: " + error.message());
    if (!local.is_unspecified()) socket.set_option(asio::ip::multicast::outbound_interface(local), error);
    socket.set_option(asio::ip::multicast::hops(255), error);
    socket.set_option(asio::ip::multicast::enable_loopback(true), error);
    receive();
  }

  void receive() {
    socket.async_receive_from(asio::buffer(buffer), sender,
                              [self = shared_from_this()](const asio::error_code& error, size_t size) {
                                if (error == asio::error::operation_aborted || !self->socket.is_open()) return;
                                if (!error) {
                                  dispatch::main().async([self, bytes = std::string(self->buffer.data(), size)] {
                                    if (!self->closed) self->handler(bytes);
                                  });
                                }
                                self->receive();
                              });
  }

  void send(std::string bytes) {
    asio::post(ioContext(), [self = shared_from_this(), bytes = std::move(bytes)] {
      if (!self->socket.is_open()) return;
      asio::error_code error;
      const asio::ip::udp::endpoint to(asio::ip::make_address_v4(DiscoveryManager::kMulticastAddress),
                                       DiscoveryManager::kPort);
      self->socket.send_to(asio::buffer(bytes), to, 0, error);
      if (error) log(LogLevel::debug, "MdnsSocket", "query not sent: " + error.message());
    });
  }

  void close() {
    closed = true;
    asio::post(ioContext(), [self = shared_from_this()] {
      asio::error_code ignored;
      self->socket.close(ignored);
    });
  }

  void logFailure(const char* what, const asio::error_code& error) {
    log(LogLevel::error, "MdnsSocket", std::string(what) + " failed: " + error.message());
    asio::error_code ignored;
    socket.close(ignored);
  }
};

}  // namespace detail

namespace {

constexpr std::string_view kServiceSuffix = "._googlecast._tcp.local";
// A record is asked about again when this share of its life has passed.
constexpr double kRefreshShare = 0.8;
// More receivers than any home has; beyond this, new instance names are ignored.
constexpr size_t kMaxInstances = 256;

bool endsWith(std::string_view text, std::string_view suffix) {
  return text.size() > suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

std::string interfaceAddress() {
  auto name = net::NetworkInterfaces::preferredInterface();
  if (!name) return {};
  for (const auto& entry : net::NetworkInterfaces::list())
    if (entry.name == *name && entry.family == AF_INET) return entry.address;
  return {};
}

std::optional<std::string> attribute(const std::map<std::string, std::string>& attributes, const char* key) {
  auto found = attributes.find(key);
  if (found == attributes.end()) return std::nullopt;
  return found->second;
}

}  // namespace

DiscoveryManager::DiscoveryManager() = default;

DiscoveryManager::~DiscoveryManager() {
  stopDiscovery();
  if (sweepTimer_) sweepTimer_->cancel();
}

void DiscoveryManager::addListener(const std::shared_ptr<DiscoveryListener>& listener) { listeners_.add(listener); }

void DiscoveryManager::removeListener(const std::shared_ptr<DiscoveryListener>& listener) {
  listeners_.remove(listener.get());
}

DevicePtr DiscoveryManager::deviceWithId(std::string_view deviceId) const {
  for (const auto& device : devices_)
    if (device->deviceId == deviceId) return device;
  return nullptr;
}

void DiscoveryManager::startDiscovery() {
  if (socket_) return;
  std::weak_ptr<int> alive = alive_;
  socket_ = std::make_shared<detail::MdnsSocket>([this, alive](std::string bytes) {
    if (!alive.expired()) ingest(bytes);
  });
  asio::post(detail::ioContext(), [socket = socket_, address = interfaceAddress()] { socket->open(address); });
  queryInterval_ = kFirstQueryInterval;
  sendQuery();
  scheduleQuery(queryInterval_);
}

void DiscoveryManager::stopDiscovery() {
  if (queryTimer_) queryTimer_->cancel();
  queryTimer_.reset();
  if (!socket_) return;
  socket_->close();
  socket_.reset();
}

void DiscoveryManager::sendQuery() {
  if (socket_) socket_->send(dns::makeQuery(kServiceName, dns::kTypePtr));
}

void DiscoveryManager::scheduleQuery(double delay) {
  std::weak_ptr<int> alive = alive_;
  queryTimer_ = dispatch::main().after(delay, [this, alive] {
    if (alive.expired() || !socket_) return;
    sendQuery();
    queryInterval_ = std::min(queryInterval_ * 2, kMaxQueryInterval);
    scheduleQuery(queryInterval_);
  });
}

void DiscoveryManager::ingest(std::string_view packet) {
  std::string error;
  auto message = dns::parse(packet, &error);
  if (!message) {
    detail::log(LogLevel::debug, "DiscoveryManager", "dropping a malformed multicast DNS packet: " + error);
    return;
  }
  if (!message->isResponse) return;
  const double now = dispatch::main().now();
  bool relevant = false;
  auto timedFor = [&](const dns::Record& record) {
    Timed timed;
    timed.received = now;
    timed.expires = now + (record.ttl == 0 ? kGoodbyeDelay : record.ttl);
    timed.asked = record.ttl == 0;
    return timed;
  };
  // Bounded, whatever a peer on the link sends.
  auto instanceFor = [&](const std::string& name) -> Instance* {
    auto found = instances_.find(name);
    if (found != instances_.end()) return &found->second;
    if (instances_.size() >= kMaxInstances) return nullptr;
    return &instances_[name];
  };
  for (const auto& record : message->records) {
    const bool service = record.type == dns::kTypePtr ? record.name == kServiceName && endsWith(record.target, kServiceSuffix)
                                                       : endsWith(record.name, kServiceSuffix);
    if (!service) continue;
    Instance* instance = nullptr;
    switch (record.type) {
      case dns::kTypePtr:
        if (!(instance = instanceFor(record.target))) break;
        instance->pointer = timedFor(record);
        instance->hasPointer = true;
        break;
      case dns::kTypeSrv:
        if (!(instance = instanceFor(record.name))) break;
        instance->service = timedFor(record);
        instance->host = record.target;
        instance->port = record.port;
        break;
      case dns::kTypeTxt:
        if (!(instance = instanceFor(record.name))) break;
        instance->text = timedFor(record);
        instance->attributes = dns::txtAttributes(record.texts);
        instance->hasText = true;
        break;
      default:
        break;
    }
    if (instance) {
      instance->changed = ++sequence_;
      relevant = true;
    }
  }
  // Addresses only of hosts that a receiver's SRV names.
  for (const auto& record : message->records) {
    if (record.type != dns::kTypeA) continue;
    const bool wanted = std::any_of(instances_.begin(), instances_.end(),
                                    [&](const auto& entry) { return entry.second.host == record.name; });
    if (!wanted) continue;
    hosts_[record.name] = Host{timedFor(record), record.address};
    relevant = true;
  }
  if (!relevant) return;
  refresh();
  scheduleSweep();
}

std::vector<DiscoveryManager::Timed*> DiscoveryManager::timedRecords() {
  std::vector<Timed*> records;
  for (auto& [name, instance] : instances_) {
    if (instance.hasPointer) records.push_back(&instance.pointer);
    if (instance.port != 0) records.push_back(&instance.service);
    if (instance.hasText) records.push_back(&instance.text);
  }
  for (auto& [name, host] : hosts_) records.push_back(&host.record);
  return records;
}

void DiscoveryManager::scheduleSweep() {
  double next = std::numeric_limits<double>::infinity();
  for (const Timed* record : timedRecords()) {
    next = std::min(next, record->expires);
    if (!record->asked) next = std::min(next, record->received + kRefreshShare * (record->expires - record->received));
  }
  if (next == std::numeric_limits<double>::infinity()) {
    if (sweepTimer_) sweepTimer_->cancel();
    sweepAt_ = -1;
    return;
  }
  if (sweepTimer_ && !sweepTimer_->isCancelled() && sweepAt_ == next) return;
  if (sweepTimer_) sweepTimer_->cancel();
  sweepAt_ = next;
  std::weak_ptr<int> alive = alive_;
  sweepTimer_ = dispatch::main().after(next - dispatch::main().now(), [this, alive] {
    if (!alive.expired()) sweep();
  });
}

void DiscoveryManager::sweep() {
  sweepTimer_.reset();
  const double now = dispatch::main().now();
  bool ask = false;
  for (Timed* record : timedRecords()) {
    if (!record->asked && now >= record->received + kRefreshShare * (record->expires - record->received)) {
      record->asked = true;
      ask = true;
    }
  }
  for (auto it = instances_.begin(); it != instances_.end();) {
    auto& instance = it->second;
    if (instance.hasPointer && instance.pointer.expires <= now) instance.hasPointer = false;
    if (instance.port != 0 && instance.service.expires <= now) {
      instance.port = 0;
      instance.host.clear();
    }
    if (instance.hasText && instance.text.expires <= now) {
      instance.hasText = false;
      instance.attributes.clear();
    }
    it = (!instance.hasPointer && instance.port == 0 && !instance.hasText) ? instances_.erase(it) : std::next(it);
  }
  std::erase_if(hosts_, [&](const auto& entry) { return entry.second.record.expires <= now; });
  // One question brings every record of every receiver back.
  if (ask) sendQuery();
  refresh();
  scheduleSweep();
}

std::shared_ptr<Device> DiscoveryManager::deviceFor(const std::string& instanceName, const Instance& instance) const {
  if (!instance.hasPointer || !instance.hasText || instance.port == 0) return nullptr;
  auto host = hosts_.find(instance.host);
  if (host == hosts_.end()) return nullptr;
  auto id = attribute(instance.attributes, "id");
  if (!id || id->empty()) return nullptr;

  auto device = std::make_shared<Device>();
  device->deviceId = *id;
  device->friendlyName = attribute(instance.attributes, "fn");
  device->modelName = attribute(instance.attributes, "md");
  device->deviceVersion = attribute(instance.attributes, "ve");
  device->statusText = attribute(instance.attributes, "rs").value_or("");
  device->address = host->second.address;
  device->port = instance.port;
  if (auto ca = attribute(instance.attributes, "ca")) {
    uint32_t bits = 0;
    auto [end, error] = std::from_chars(ca->data(), ca->data() + ca->size(), bits);
    if (error == std::errc() && end == ca->data() + ca->size()) device->capabilities = bits;
  }
  device->type = Device::typeForCapabilities(device->capabilities);
  if (auto icon = attribute(instance.attributes, "ic"); icon && !icon->empty()) {
    if (icon->rfind("http://", 0) == 0 || icon->rfind("https://", 0) == 0) {
      device->icons.push_back({*icon});
    } else if ((*icon)[0] == '/') {
      device->icons.push_back({"http://" + device->address + ":" + std::to_string(Device::kHttpPort) + *icon});
    }
  }
  device->serviceName = instanceName;
  return device;
}

void DiscoveryManager::refresh() {
  // A receiver may answer under more than one instance name (after a rename, say); the one
  // heard from last describes it.
  std::map<std::string, std::pair<std::shared_ptr<Device>, uint64_t>> current;
  for (const auto& [name, instance] : instances_) {
    auto device = deviceFor(name, instance);
    if (!device) continue;
    auto& slot = current[device->deviceId];
    if (!slot.first || instance.changed > slot.second) slot = {device, instance.changed};
  }

  for (size_t index = devices_.size(); index-- > 0;) {
    if (current.count(devices_[index]->deviceId)) continue;
    auto gone = devices_[index];
    devices_.erase(devices_.begin() + static_cast<std::ptrdiff_t>(index));
    published_.erase(published_.begin() + static_cast<std::ptrdiff_t>(index));
    detail::log(LogLevel::debug, "DiscoveryManager", "lost " + gone->deviceId);
    listeners_.forEach([&](DiscoveryListener& listener) { listener.didRemoveDevice(gone, index); });
  }
  for (auto& [id, entry] : current) {
    auto& fresh = entry.first;
    auto known = std::find_if(devices_.begin(), devices_.end(), [&](const auto& device) { return device->deviceId == id; });
    if (known == devices_.end()) {
      devices_.push_back(fresh);
      published_.push_back(fresh);
      const size_t index = devices_.size() - 1;
      detail::log(LogLevel::debug, "DiscoveryManager", "found " + id + " at " + fresh->address);
      listeners_.forEach([&](DiscoveryListener& listener) { listener.didInsertDevice(fresh, index); });
    } else if (**known != *fresh) {
      **known = *fresh;  // in place: holders of the device see the new values
      const size_t index = static_cast<size_t>(known - devices_.begin());
      DevicePtr device = *known;
      listeners_.forEach([&](DiscoveryListener& listener) { listener.didUpdateDevice(device, index); });
    }
  }
}

}  // namespace cast
