/*
 * Finds cast receivers by multicast DNS and keeps a device list that listeners follow. Datagrams
 * arrive on the cast I/O thread, where the inbox parses and filters them within a budget. The main
 * queue then absorbs the records into instance and host tables, and refresh() turns those tables
 * into devices and reports the differences. Timed records sit in one ordered set of deadlines, and
 * a single sweep timer walks it to ask again or to expire them. The tables have no lock and rely
 * on the main queue; the inbox's mutex covers what crosses threads.
 */
#include "platform/cast/DiscoveryManager.h"

#include "platform/cast/CastIo.h"
#include "platform/cast/CastLog.h"
#include "platform/cast/DnsMessage.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/foundation/Url.h"
#include "platform/net/NetworkInterfaces.h"

#include <asio.hpp>

#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <chrono>
#include <deque>
#include <mutex>
#include <tuple>

namespace cast {

namespace {

constexpr std::string_view kServiceSuffix = "._googlecast._tcp.local";
// A record is asked about again when these shares of its life have passed.
constexpr double kRefreshShares[] = {0.80, 0.85, 0.90, 0.95};
// Doubles as the "no asks left" value of Timed::asks: 0 to 3 index the shares above, and 4 means
// that the next deadline is the expiry itself.
constexpr int kRefreshCount = static_cast<int>(std::size(kRefreshShares));
// Drops and malformed packets are logged as counts, at most this often (seconds).
constexpr auto kReportInterval = std::chrono::seconds(10);

// The length test is strict, so a name that is nothing but the suffix, with no instance label in
// front, does not match.
bool endsWith(std::string_view text, std::string_view suffix) {
  return text.size() > suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// One IPv4 address per usable interface, the default route's first: receivers are asked about
// on every network this computer is on.
std::vector<std::string> interfaceAddresses() {
  std::vector<std::string> names;
  std::vector<std::string> addresses;
  for (const auto& entry : net::NetworkInterfaces::usableIPv4()) {
    // Further addresses of an interface already listed are skipped. The order is kept, and
    // refreshInterfaces() compares whole lists, so a mere change of order counts as a change of
    // networks.
    if (std::find(names.begin(), names.end(), entry.name) != names.end()) continue;
    names.push_back(entry.name);
    addresses.push_back(entry.address);
  }
  return addresses;
}

std::optional<std::string> attribute(const std::map<std::string, std::string>& attributes, const char* key) {
  auto found = attributes.find(key);
  if (found == attributes.end()) return std::nullopt;
  return found->second;
}

// What one packet's records hold on to while they wait for the main queue.
size_t footprint(const std::vector<dns::Record>& records) {
  // An estimate for the byte budget: it counts string sizes, not their capacities or the
  // allocator's overhead.
  size_t bytes = sizeof records;
  for (const auto& record : records) {
    bytes += sizeof record + record.name.size() + record.target.size() + record.address.size();
    for (const auto& text : record.texts) bytes += sizeof text + text.size();
  }
  return bytes;
}

// Records about receivers, the rest left out; at most kMaxRecordsPerPacket of them.
std::vector<dns::Record> receiverRecords(std::vector<dns::Record>&& records) {
  std::vector<dns::Record> kept;
  for (auto& record : records) {
    bool wanted = false;
    switch (record.type) {
      case dns::kTypePtr:
        // Both ends are checked: the record must answer for the cast service and must point to an
        // instance of it.
        wanted = record.name == DiscoveryManager::kServiceName && endsWith(record.target, kServiceSuffix);
        break;
      case dns::kTypeSrv:
      case dns::kTypeTxt:
        wanted = endsWith(record.name, kServiceSuffix);
        break;
      case dns::kTypeA:
        wanted = true;  // which hosts matter is known on the main queue only
        break;
      default:
        break;
    }
    if (!wanted) continue;
    kept.push_back(std::move(record));
    if (kept.size() == DiscoveryManager::kMaxRecordsPerPacket) break;
  }
  return kept;
}

}  // namespace

namespace detail {

// Parsed answers on their way from the receiving thread to the main queue, within a budget of
// packets and bytes. At most one drain is posted to the main queue at a time, and a drain takes
// kPacketsPerTurn packets before it gives the queue back.
struct MdnsInbox : std::enable_shared_from_this<MdnsInbox> {
  using Batch = std::vector<dns::Record>;

  explicit MdnsInbox(std::function<void(std::vector<Batch>&)> deliver) : deliver(std::move(deliver)) {}

  // --- main queue ---
  std::function<void(std::vector<Batch>&)> deliver;
  // Set by the manager's destructor. Drains already posted keep the inbox alive through their
  // shared pointer, and this flag makes them throw their batches away instead of delivering them.
  std::atomic<bool> closed{false};

  // --- any thread ---
  std::atomic<uint64_t> dropped{0};

  // --- under mutex ---
  std::mutex mutex;
  std::deque<std::pair<Batch, size_t>> queued;  // with its footprint
  // The sum of the footprints in `queued`. Both change together under the mutex, otherwise the
  // byte budget would drift.
  size_t queuedBytes = 0;
  // True from the moment a drain is due to be posted until a drain leaves the queue empty.
  bool drainPosted = false;
  // Counts for the next report line.
  uint64_t droppedSinceReport = 0;
  uint64_t malformedSinceReport = 0;
  std::string lastMalformed;
  std::chrono::steady_clock::time_point lastReport{};

  // The receiving thread.
  void offer(std::string_view packet) {
    // Queries (ours looped back, other hosts') need no parsing.
    if (packet.size() > 2 && !(static_cast<uint8_t>(packet[2]) & 0x80)) return;
    std::string report;
    {
      // A full queue refuses before the work of parsing.
      std::unique_lock lock(mutex);
      if (queued.size() >= DiscoveryManager::kMaxQueuedPackets) {
        report = dropLocked();
        // The log call is made without the mutex, so a slow log does not hold up the main queue's
        // drain.
        lock.unlock();
        if (!report.empty()) log(LogLevel::info, "DiscoveryManager", report);
        return;
      }
    }
    std::string error;
    auto message = dns::parse(packet, &error);
    if (!message) {
      {
        std::lock_guard lock(mutex);
        ++malformedSinceReport;
        lastMalformed = std::move(error);
        report = reportLocked();
      }
      if (!report.empty()) log(LogLevel::info, "DiscoveryManager", report);
      return;
    }
    if (!message->isResponse) return;
    Batch batch = receiverRecords(std::move(message->records));
    if (batch.empty()) return;
    const size_t bytes = footprint(batch);
    bool post = false;
    {
      std::lock_guard lock(mutex);
      // Tested again because the mutex was free during parsing and another caller may have filled
      // the queue. The byte limit can be tested only here, once the batch's size is known.
      if (queued.size() >= DiscoveryManager::kMaxQueuedPackets ||
          queuedBytes + bytes > DiscoveryManager::kMaxQueuedBytes) {
        report = dropLocked();
      } else {
        queued.emplace_back(std::move(batch), bytes);
        queuedBytes += bytes;
        // Only the caller that finds no drain pending posts one. The flag is set under the same
        // lock as the insertion, so a batch is never left in the queue without a drain to come for
        // it.
        post = !drainPosted;
        drainPosted = true;
        report = reportLocked();
      }
    }
    if (post) dispatch::main().async([self = shared_from_this()] { self->drain(); });
    if (!report.empty()) log(LogLevel::info, "DiscoveryManager", report);
  }

  void drain() {
    std::vector<Batch> batches;
    bool more = false;
    {
      std::lock_guard lock(mutex);
      while (!queued.empty() && batches.size() < DiscoveryManager::kPacketsPerTurn) {
        batches.push_back(std::move(queued.front().first));
        // The footprint stored at insertion is given back, not a new calculation, since the batch
        // has just been moved out.
        queuedBytes -= queued.front().second;
        queued.pop_front();
      }
      more = !queued.empty();
      // Stays true while packets remain, because this drain posts its own successor below; offer()
      // must not post a second one in the meantime.
      drainPosted = more;
    }
    // Delivery runs outside the mutex: it updates the tables and calls listeners, and the
    // receiving thread can go on queueing meanwhile.
    if (!closed && !batches.empty()) deliver(batches);
    if (more) dispatch::main().async([self = shared_from_this()] { self->drain(); });
  }

 private:
  std::string dropLocked() {
    // The running total, which is not reset and which droppedPackets() reads without the mutex.
    // The counter below it starts again after each report line.
    ++dropped;
    ++droppedSinceReport;
    return reportLocked();
  }

  // The line to log when counts are waiting and the interval has passed, else empty.
  std::string reportLocked() {
    if (droppedSinceReport == 0 && malformedSinceReport == 0) return {};
    const auto now = std::chrono::steady_clock::now();
    // The counts stay and go into a later line; no timer flushes them. After a report at 0 s,
    // drops at 3 s and 8 s are only counted, and the next packet queued, dropped or found
    // malformed at 10 s or later brings them out.
    if (now - lastReport < kReportInterval) return {};
    lastReport = now;
    std::string line = "dropped " + std::to_string(droppedSinceReport) +
                       " multicast DNS packets over the receive budget and " + std::to_string(malformedSinceReport) +
                       " malformed ones";
    if (malformedSinceReport > 0) line += " (the last: " + lastMalformed + ")";
    droppedSinceReport = malformedSinceReport = 0;
    return line;
  }
};

// The multicast DNS socket. Lives on the cast I/O thread; each datagram is handed to the inbox
// there, straight from the receive buffer.
struct MdnsSocket : std::enable_shared_from_this<MdnsSocket> {
  explicit MdnsSocket(std::shared_ptr<MdnsInbox> inbox) : inbox(std::move(inbox)) {}

  // --- I/O thread ---
  std::shared_ptr<MdnsInbox> inbox;
  // Constructing this touches ioContext() and so starts the I/O thread on first use. The socket
  // itself stays closed until open() runs on that thread.
  asio::ip::udp::socket socket{ioContext()};
  asio::ip::udp::endpoint sender;
  std::array<char, 9000> buffer{};  // the largest packet multicast DNS allows

  // The interfaces' addresses; queries leave by each of them. Empty: the system's choice by route.
  std::vector<asio::ip::address_v4> interfaces;

  void open(const std::vector<std::string>& interfaceAddresses) {
    using asio::ip::udp;
    asio::error_code error;
    socket.open(udp::v4(), error);
    if (error) return logFailure("open", error);
    // The sharing options must be set before bind(), which is where the system checks whether the
    // port may be shared.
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
    for (const auto& text : interfaceAddresses) {
      // An address that does not parse is left out, and the others are still used.
      auto local = asio::ip::make_address_v4(text, error);
      if (!error) interfaces.push_back(local);
    }
    if (interfaces.empty()) {
      socket.set_option(asio::ip::multicast::join_group(group), error);
      if (error) log(LogLevel::warning, "MdnsSocket", "cannot join the multicast group: " + error.message());
    }
    // One membership per interface: answers and announcements are heard on each network.
    for (const auto& local : interfaces) {
      socket.set_option(asio::ip::multicast::join_group(group, local), error);
      if (error)
        log(LogLevel::warning, "MdnsSocket",
            "cannot join the multicast group on " + local.to_string() + ": " + error.message());
    }
    socket.set_option(asio::ip::multicast::hops(255), error);
    socket.set_option(asio::ip::multicast::enable_loopback(true), error);
    receive();
  }

  void receive() {
    socket.async_receive_from(asio::buffer(buffer), sender,
                              [self = shared_from_this()](const asio::error_code& error, size_t size) {
                                // close() ends the chain of receives here, and with it the
                                // reference that the handler holds on this object. After other
                                // errors the packet is skipped and listening goes on.
                                if (error == asio::error::operation_aborted || !self->socket.is_open()) return;
                                // offer() is done with the view when it returns, and the next
                                // receive starts only after that, so one buffer is enough.
                                if (!error) self->inbox->offer(std::string_view(self->buffer.data(), size));
                                self->receive();
                              });
  }

  void send(std::string bytes) {
    // Posting keeps the order of calls: startDiscovery() posts open() before its first query, and
    // the single I/O thread runs them in turn, so the query finds the socket open unless open()
    // failed.
    asio::post(ioContext(), [self = shared_from_this(), bytes = std::move(bytes)] {
      if (!self->socket.is_open()) return;
      asio::error_code error;
      const asio::ip::udp::endpoint to(asio::ip::make_address_v4(DiscoveryManager::kMulticastAddress),
                                       DiscoveryManager::kPort);
      if (self->interfaces.empty()) {
        self->socket.send_to(asio::buffer(bytes), to, 0, error);
        if (error) log(LogLevel::debug, "MdnsSocket", "query not sent: " + error.message());
        return;
      }
      // Sends run one at a time on the I/O thread, so the outgoing interface set for one holds for it.
      for (const auto& local : self->interfaces) {
        self->socket.set_option(asio::ip::multicast::outbound_interface(local), error);
        // The outcome is per interface: a network that refuses the query does not keep it from the
        // remaining ones.
        if (!error) self->socket.send_to(asio::buffer(bytes), to, 0, error);
        if (error)
          log(LogLevel::debug, "MdnsSocket", "query not sent on " + local.to_string() + ": " + error.message());
      }
    });
  }

  void close() {
    asio::post(ioContext(), [self = shared_from_this()] {
      asio::error_code ignored;
      self->socket.close(ignored);
    });
  }

  void logFailure(const char* what, const asio::error_code& error) {
    log(LogLevel::error, "MdnsSocket", std::string(what) + " failed: " + error.message());
    // With the socket closed, later sends see is_open() as false and do nothing.
    asio::error_code ignored;
    socket.close(ignored);
  }
};

}  // namespace detail

// Time comes first, so begin() is the earliest deadline. Slot and name keep apart records that
// fall due at the same moment, as the PTR and TXT of one packet do when their ttl is equal; by
// time alone the set would hold just one of them.
bool DiscoveryManager::Deadline::operator<(const Deadline& other) const {
  return std::tie(at, slot, name) < std::tie(other.at, other.slot, other.name);
}

DiscoveryManager::DiscoveryManager() {
  // The inbox can outlive the manager, held by the socket or by a posted drain, so the callback
  // checks this token before it touches `this`.
  std::weak_ptr<int> alive = alive_;
  inbox_ = std::make_shared<detail::MdnsInbox>([this, alive](std::vector<std::vector<dns::Record>>& batches) {
    if (!alive.expired()) absorbBatches(batches);
  });
}

DiscoveryManager::~DiscoveryManager() {
  // Closed first, so that whatever is still queued or arrives before the socket closes on its own
  // thread is not delivered.
  inbox_->closed = true;
  stopDiscovery();
  if (sweepTimer_) sweepTimer_->cancel();
}

void DiscoveryManager::addListener(const std::shared_ptr<DiscoveryListener>& listener) {
  listeners_.add(listener);
}

void DiscoveryManager::removeListener(const std::shared_ptr<DiscoveryListener>& listener) {
  listeners_.remove(listener.get());
}

DevicePtr DiscoveryManager::deviceWithId(std::string_view deviceId) const {
  for (const auto& device : devices_)
    if (device->deviceId == deviceId) return device;
  return nullptr;
}

DiscoveryManager::TableSizes DiscoveryManager::tableSizes() const {
  return {instances_.size(), hosts_.size(), deadlines_.size()};
}

void DiscoveryManager::startDiscovery() {
  // A non-null socket_ is what marks discovery as running, so a second start changes nothing.
  if (socket_) return;
  socket_ = std::make_shared<detail::MdnsSocket>(inbox_);
  openedInterfaces_ = interfaceAddresses();
  asio::post(detail::ioContext(), [socket = socket_, addresses = openedInterfaces_] { socket->open(addresses); });
  // Every start begins again with the short interval, so a restart on new networks asks quickly
  // instead of at the slow pace reached before.
  queryInterval_ = kFirstQueryInterval;
  sendQuery();
  scheduleQuery(queryInterval_);
}

// Tables, devices and the sweep timer are left alone: known receivers stay listed until their
// records run out, and a restart does not empty the list.
void DiscoveryManager::stopDiscovery() {
  if (queryTimer_) queryTimer_->cancel();
  queryTimer_.reset();
  if (!socket_) return;
  socket_->close();
  socket_.reset();
}

void DiscoveryManager::refreshInterfaces() {
  if (!socket_) return;
  net::NetworkInterfaces::refresh();
  if (interfaceAddresses() == openedInterfaces_) return;
  detail::log(LogLevel::info, "DiscoveryManager", "network interfaces changed: asking on the new ones");
  stopDiscovery();
  startDiscovery();
}

void DiscoveryManager::sendQuery() {
  // Stamped for scheduled queries as well as those from sweep(), so that sweep() can hold back
  // when either kind was sent a short while ago.
  lastQueryAt_ = dispatch::main().now();
  ++queriesAsked_;
  if (socket_) socket_->send(dns::makeQuery(kServiceName, dns::kTypePtr));
}

void DiscoveryManager::scheduleQuery(double delay) {
  std::weak_ptr<int> alive = alive_;
  queryTimer_ = dispatch::main().after(delay, [this, alive] {
    if (alive.expired() || !socket_) return;
    sendQuery();
    // Each timer fires once and sets the next. For a first interval F the gaps are F, 2F, 4F and
    // so on, until kMaxQueryInterval caps them.
    queryInterval_ = std::min(queryInterval_ * 2, kMaxQueryInterval);
    scheduleQuery(queryInterval_);
  });
}

// Takes the same budgeted path as a datagram from the socket: the result shows only after a drain
// has run on the main queue.
void DiscoveryManager::receive(std::string_view packet) {
  inbox_->offer(packet);
}

uint64_t DiscoveryManager::droppedPackets() const {
  return inbox_->dropped;
}

// The direct path, past the inbox and its budget: the packet is parsed and absorbed, and listeners
// are told, before this returns.
void DiscoveryManager::ingest(std::string_view packet) {
  std::string error;
  auto message = dns::parse(packet, &error);
  if (!message) {
    detail::log(LogLevel::debug, "DiscoveryManager", "dropping a malformed multicast DNS packet: " + error);
    return;
  }
  if (!message->isResponse) return;
  if (!absorb(receiverRecords(std::move(message->records)))) return;
  refresh();
  scheduleSweep();
}

void DiscoveryManager::absorbBatches(std::vector<std::vector<dns::Record>>& batches) {
  bool changed = false;
  // absorb() has to stand on the left: with `changed` first, the short circuit would skip every
  // batch after the first one that changed something.
  for (const auto& batch : batches) changed = absorb(batch) || changed;
  if (!changed) return;
  // Once per turn, however many packets it took.
  refresh();
  scheduleSweep();
}

// Returns whether any record was taken into a table. Addresses wait for a second pass, so an A
// record that stands before its SRV in the same packet still finds the host entry which that SRV
// creates.
bool DiscoveryManager::absorb(const std::vector<dns::Record>& records) {
  const double now = dispatch::main().now();
  bool relevant = false;
  // Bounded, whatever a peer on the link sends.
  auto instanceFor = [&](const std::string& name) -> Instance* {
    // PTR, SRV and TXT may come in any order, so whichever is first creates the entry. When the
    // table is full, known instances are still updated and new names are refused.
    auto found = instances_.find(name);
    if (found != instances_.end()) return &found->second;
    if (instances_.size() >= kMaxInstances) return nullptr;
    return &instances_[name];
  };
  for (const auto& record : records) {
    Instance* instance = nullptr;
    switch (record.type) {
      case dns::kTypePtr:
        // A PTR is filed under its target, the instance; its own name is just the service type,
        // the same for all receivers.
        if (!(instance = instanceFor(record.target))) break;
        setTimed(Slot::pointer, record.target, instance->pointer, record.ttl, now);
        instance->hasPointer = true;
        break;
      case dns::kTypeSrv: {
        // Looked up without creating an entry. If the host is then refused, no empty instance is
        // left behind; having no deadline, it would never be erased.
        auto known = instances_.find(record.name);
        const bool sameHost =
            known != instances_.end() && known->second.hasService && known->second.host == record.target;
        // Taking a new host name needs room for it; each kept instance names one, so the room
        // is there unless the table was made smaller than the instance table.
        if (!sameHost && !hosts_.count(record.target) && hosts_.size() >= kMaxHosts) break;
        if (!(instance = instanceFor(record.name))) break;
        // An instance with a service holds exactly one use of its host. A repeated announcement of
        // the same host must not add another, or the host entry would never be released.
        if (!sameHost) {
          useHost(record.target);
          if (instance->hasService) releaseHost(instance->host);
          instance->host = record.target;
        }
        setTimed(Slot::service, record.name, instance->service, record.ttl, now);
        instance->port = record.port;
        instance->hasService = true;
        break;
      }
      case dns::kTypeTxt:
        if (!(instance = instanceFor(record.name))) break;
        setTimed(Slot::text, record.name, instance->text, record.ttl, now);
        instance->attributes = dns::txtAttributes(record.texts);
        instance->hasText = true;
        break;
      default:
        break;
    }
    if (instance) {
      // A growing stamp, by which refresh() picks the instance heard from last when two carry the
      // same device id. Address records do not move it.
      instance->changed = ++sequence_;
      relevant = true;
    }
  }
  // Addresses only of hosts that a kept instance's SRV names.
  for (const auto& record : records) {
    if (record.type != dns::kTypeA) continue;
    auto host = hosts_.find(record.name);
    if (host == hosts_.end()) continue;
    setTimed(Slot::address, record.name, host->second.record, record.ttl, now);
    host->second.address = record.address;
    host->second.hasAddress = true;
    relevant = true;
  }
  return relevant;
}

void DiscoveryManager::setTimed(Slot slot, const std::string& name, Timed& timed, uint32_t ttl, double now) {
  // The old entry goes first, because it can be found only through the `due` value that schedule()
  // overwrites.
  unschedule(slot, name, timed);
  timed.received = now;
  // A ttl of 0 is the receiver's goodbye: the record lives for kGoodbyeDelay more and, with its
  // asks already used up, is not asked about again. Other lifetimes are capped at kMaxRecordTtl.
  timed.expires = now + (ttl == 0 ? kGoodbyeDelay : std::min(ttl, kMaxRecordTtl));
  timed.asks = ttl == 0 ? kRefreshCount : 0;
  schedule(slot, name, timed);
}

void DiscoveryManager::schedule(Slot slot, const std::string& name, Timed& timed) {
  // For a record received at 1000 with a lifetime of 100, asks 0 to 3 give 1080, 1085, 1090 and
  // 1095, and asks 4 gives the expiry at 1100.
  timed.due = timed.asks >= kRefreshCount
                  ? timed.expires
                  : timed.received + kRefreshShares[timed.asks] * (timed.expires - timed.received);
  deadlines_.insert(Deadline{timed.due, slot, name});
}

void DiscoveryManager::unschedule(Slot slot, const std::string& name, Timed& timed) {
  // A negative `due` means that the record has no entry in the set. Otherwise `due` must equal the
  // stored time exactly, as it is part of the key.
  if (timed.due < 0) return;
  deadlines_.erase(Deadline{timed.due, slot, name});
  timed.due = -1;
}

DiscoveryManager::Timed* DiscoveryManager::timedFor(Slot slot, const std::string& name) {
  // The slot tells which table the name belongs to: addresses are filed by host, the other three
  // by instance. Null means that the owner is gone.
  if (slot == Slot::address) {
    auto host = hosts_.find(name);
    return host == hosts_.end() ? nullptr : &host->second.record;
  }
  auto instance = instances_.find(name);
  if (instance == instances_.end()) return nullptr;
  switch (slot) {
    case Slot::pointer:
      return &instance->second.pointer;
    case Slot::service:
      return &instance->second.service;
    case Slot::text:
      return &instance->second.text;
    case Slot::address:
      break;
  }
  return nullptr;
}

void DiscoveryManager::useHost(const std::string& name) {
  ++hosts_[name].users;
}

void DiscoveryManager::releaseHost(const std::string& name) {
  auto host = hosts_.find(name);
  // Several instances can name one host, so the entry goes only with its last user. Its deadline
  // is removed before it, while the record that holds the key still exists.
  if (host == hosts_.end() || --host->second.users > 0) return;
  unschedule(Slot::address, name, host->second.record);
  hosts_.erase(host);
}

void DiscoveryManager::expire(Slot slot, const std::string& name) {
  if (slot == Slot::address) {
    auto host = hosts_.find(name);
    if (host != hosts_.end()) {
      // The host entry itself stays, since instances still count on it. Only the address goes,
      // which hides their devices until a new A record arrives.
      host->second.hasAddress = false;
      host->second.address.clear();
    }
    return;
  }
  auto it = instances_.find(name);
  if (it == instances_.end()) return;
  auto& instance = it->second;
  switch (slot) {
    case Slot::pointer:
      instance.hasPointer = false;
      break;
    case Slot::service:
      // Must come before the name is cleared below, as that name is the key to the host entry.
      releaseHost(instance.host);
      instance.hasService = false;
      instance.port = 0;
      instance.host.clear();
      break;
    case Slot::text:
      instance.hasText = false;
      instance.attributes.clear();
      break;
    case Slot::address:
      break;
  }
  // The three records run out independently; the instance goes with the last of them, and by then
  // no deadline refers to it.
  if (!instance.hasPointer && !instance.hasService && !instance.hasText) instances_.erase(it);
}

void DiscoveryManager::scheduleSweep() {
  if (deadlines_.empty()) {
    if (sweepTimer_) sweepTimer_->cancel();
    sweepTimer_.reset();
    sweepAt_ = -1;
    return;
  }
  // One timer serves all records, so it needs to follow just the earliest deadline.
  const double next = deadlines_.begin()->at;
  // A timer that fires on time or earlier stays; one too early finds nothing and sets the next.
  if (sweepTimer_ && !sweepTimer_->isCancelled() && sweepAt_ <= next) return;
  if (sweepTimer_) sweepTimer_->cancel();
  sweepAt_ = next;
  std::weak_ptr<int> alive = alive_;
  sweepTimer_ = dispatch::main().after(next - dispatch::main().now(), [this, alive] {
    if (!alive.expired()) sweep();
  });
}

void DiscoveryManager::sweep() {
  // The timer has fired, so it is forgotten at once; otherwise scheduleSweep() at the end could
  // take it for one still to come.
  sweepTimer_.reset();
  sweepAt_ = -1;
  const double now = dispatch::main().now();
  bool ask = false;
  bool expired = false;
  while (!deadlines_.empty() && deadlines_.begin()->at <= now) {
    // Extracting the node keeps its slot and name valid through the loop body, although schedule()
    // puts a new entry into the set.
    auto node = deadlines_.extract(deadlines_.begin());
    const Deadline& deadline = node.value();
    Timed* timed = timedFor(deadline.slot, deadline.name);
    if (!timed) continue;
    timed->due = -1;
    // A late sweep catches up in this loop. For a record received at 0 with a lifetime of 100, a
    // sweep at 92 passes the deadlines 80, 85 and 90 and leaves the next at 95, with one query for
    // all of them.
    if (timed->asks < kRefreshCount && timed->expires > now) {
      ++timed->asks;
      ask = true;
      schedule(deadline.slot, deadline.name, *timed);
      continue;
    }
    expire(deadline.slot, deadline.name);
    expired = true;
  }
  // One question for the whole service covers every record that is due. When it is held back, the
  // records keep their later deadlines and try again then.
  if (ask && now - lastQueryAt_ >= kMinRequeryInterval) sendQuery();
  if (expired) refresh();
  scheduleSweep();
}

std::shared_ptr<Device> DiscoveryManager::deviceFor(const std::string& instanceName, const Instance& instance) const {
  // A device needs all of its PTR, TXT, SRV and address, and a non-empty id. Until then, or once
  // one of them expires, it does not exist for refresh().
  if (!instance.hasPointer || !instance.hasText || !instance.hasService || instance.port == 0) return nullptr;
  auto host = hosts_.find(instance.host);
  if (host == hosts_.end() || !host->second.hasAddress) return nullptr;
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
    // The whole value must be a decimal number: "5" gives video and audio out, hence a tv, while
    // "5x" or an empty value leaves 0, hence generic.
    if (error == std::errc() && end == ca->data() + ca->size()) device->capabilities = bits;
  }
  device->type = Device::typeForCapabilities(device->capabilities);
  if (auto icon = attribute(instance.attributes, "ic"); icon && !icon->empty()) {
    // A full web address is used as it is, and a path starting with "/" is placed on the
    // receiver's own HTTP port. Other values give no icon.
    if (foundation::webAddressWithHost(*icon)) {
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

  // Walking backwards, an erasure shifts only entries already visited, and the index told to
  // listeners is the device's place just before it was removed.
  for (size_t index = devices_.size(); index-- > 0;) {
    if (current.count(devices_[index]->deviceId)) continue;
    auto gone = devices_[index];
    devices_.erase(devices_.begin() + static_cast<std::ptrdiff_t>(index));
    // published_ runs parallel to devices_, so both change at the same index before listeners hear
    // of it.
    published_.erase(published_.begin() + static_cast<std::ptrdiff_t>(index));
    detail::log(LogLevel::debug, "DiscoveryManager", "lost " + gone->deviceId);
    listeners_.forEach([&](DiscoveryListener& listener) { listener.didRemoveDevice(gone, index); });
  }
  for (auto& [id, entry] : current) {
    auto& fresh = entry.first;
    // Matching is by id, so a receiver with a new name or address is an update, not a removal and
    // an insertion. One whose values are all equal causes no call, which keeps repeated
    // announcements quiet.
    auto known =
        std::find_if(devices_.begin(), devices_.end(), [&](const auto& device) { return device->deviceId == id; });
    if (known == devices_.end()) {
      // New devices go to the end, so the indexes of those already listed do not move.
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
