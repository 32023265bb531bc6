#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/cast/Device.h"
#include "platform/cast/DnsMessage.h"
#include "platform/cast/ListenerList.h"
#include "platform/dispatch/WorkItem.h"

namespace cast {

namespace detail {
struct MdnsSocket;
struct MdnsInbox;
}  // namespace detail

// Called on the main queue. `index` is the device's position in DiscoveryManager::devices()
// (before the removal, for a removal).
class DiscoveryListener {
 public:
  virtual ~DiscoveryListener() = default;
  virtual void didInsertDevice(const DevicePtr& device, size_t index) = 0;
  virtual void didUpdateDevice(const DevicePtr&, size_t) {}
  virtual void didRemoveDevice(const DevicePtr& device, size_t index) = 0;
};

// Finds cast receivers with DNS-SD over multicast DNS: asks for `_googlecast._tcp.local` PTR
// records and builds a device from each instance's SRV, TXT and A records. Each receiver (by its
// "id") is listed once, whatever instance names it answers under. Records live for their TTL, at
// most kMaxRecordTtl; the service is asked about again when a record reaches 80, 85, 90 and 95 %
// of its life, as multicast DNS asks of a querier (one lost or late answer must not drop a
// receiver that is still there), and a receiver whose records expired or that said goodbye (TTL 0)
// is removed.
//
// Anyone on the link may send anything, as fast as the link allows, so everything is bounded:
// datagrams are parsed on the receiving thread and only their answers about receivers travel to
// the main queue, within a budget of queued packets and bytes (the rest is dropped and counted);
// the main queue takes a few packets per turn; the instance table holds at most kMaxInstances
// names, the host table only the hosts that a kept instance's SRV names (at most kMaxHosts); and
// deadlines are kept in time order, so a record costs O(log n) and never a walk of the tables.
//
// Thread contract: every member is called on the main queue, except receive() and
// droppedPackets(); listeners run there. The socket reads on the cast layer's I/O thread.
class DiscoveryManager {
 public:
  static constexpr const char* kServiceName = "_googlecast._tcp.local";
  static constexpr const char* kMulticastAddress = "224.0.0.251";
  static constexpr uint16_t kPort = 5353;
  // Browsing asks at once, then after 1, 2, 4 ... seconds, at most every kMaxQueryInterval.
  static constexpr double kFirstQueryInterval = 1.0;
  static constexpr double kMaxQueryInterval = 60.0;
  // Re-queries for records near the end of their life go out at most this often: one question
  // brings every record of every receiver back.
  static constexpr double kMinRequeryInterval = 1.0;
  // A goodbye removes the record one second later, as multicast DNS asks.
  static constexpr double kGoodbyeDelay = 1.0;
  // Receivers announce with TTLs of 2 to 75 minutes and answer every query; a longer claim only
  // lets a peer pin entries, so a record lives at most this long without being heard again.
  static constexpr uint32_t kMaxRecordTtl = 300;
  // More receivers than any home has; beyond this, new instance names are ignored.
  static constexpr size_t kMaxInstances = 256;
  // Each kept instance names one host; a full host table takes no new host names.
  static constexpr size_t kMaxHosts = kMaxInstances;
  // Answers waiting for the main queue; a receiver's answer is a few hundred bytes.
  static constexpr size_t kMaxQueuedPackets = 64;
  static constexpr size_t kMaxQueuedBytes = 512 * 1024;
  // Records of one packet that are kept; a receiver sends four or five.
  static constexpr size_t kMaxRecordsPerPacket = 32;
  // Packets the main queue takes in one turn before other work gets its own.
  static constexpr size_t kPacketsPerTurn = 16;

  // The sizes of the tables, for tests and diagnostics.
  struct TableSizes {
    size_t instances = 0;
    size_t hosts = 0;
    size_t deadlines = 0;  // records that live until a time
  };

  DiscoveryManager();
  ~DiscoveryManager();
  DiscoveryManager(const DiscoveryManager&) = delete;
  DiscoveryManager& operator=(const DiscoveryManager&) = delete;

  // Opens the multicast socket on the preferred interface and starts asking. Stopping closes it;
  // the devices known then stay listed until their records expire, as nobody asks any more.
  void startDiscovery();
  void stopDiscovery();
  bool discoveryActive() const { return socket_ != nullptr; }
  // After a network change: while discovering, opens the socket again when the usable interfaces
  // are no longer those it was opened on, and asks again. The devices stay listed meanwhile.
  void refreshInterfaces();

  const std::vector<DevicePtr>& devices() const { return published_; }
  size_t deviceCount() const { return published_.size(); }
  DevicePtr deviceWithId(std::string_view deviceId) const;

  // Held weakly, each once.
  void addListener(const std::shared_ptr<DiscoveryListener>& listener);
  void removeListener(const std::shared_ptr<DiscoveryListener>& listener);

  // Takes in one received datagram on the receiving thread (any thread, one call at a time): it
  // is parsed there and its answers about receivers are queued for the main queue within the
  // budget above; beyond it the packet is dropped and counted. Drops and malformed packets are
  // logged as counts, at most once per interval. The socket's datagrams take the same path.
  void receive(std::string_view packet);
  // Packets dropped by receive() for want of budget since this manager was made. Any thread.
  uint64_t droppedPackets() const;
  // Questions asked since this manager was made, browsing's and the re-queries (they go out on
  // the network while discovery runs).
  uint64_t queriesAsked() const { return queriesAsked_; }

  // Takes in one datagram at once on the main queue; tests feed crafted packets. Malformed
  // packets are dropped with a log line.
  void ingest(std::string_view packet);

  TableSizes tableSizes() const;

 private:
  struct Timed {
    double received = 0;  // main-queue clock
    double expires = 0;
    double due = -1;     // its deadline while it is in deadlines_, else -1
    int asks = 0;  // re-queries made for this record's current life (all of them once it is a goodbye)
  };
  struct Instance {
    Timed pointer;  // the PTR that lists the instance
    bool hasPointer = false;
    Timed service;
    bool hasService = false;
    std::string host;  // while hasService, a key of hosts_
    uint16_t port = 0;
    Timed text;
    std::map<std::string, std::string> attributes;
    bool hasText = false;
    uint64_t changed = 0;  // ingestion sequence of the last record about it
  };
  struct Host {
    Timed record;
    std::string address;
    bool hasAddress = false;
    size_t users = 0;  // instances whose SRV names it
  };
  enum class Slot : uint8_t { pointer, service, text, address };
  // The next moment a record needs attention: its re-query, then its expiry.
  struct Deadline {
    double at = 0;
    Slot slot = Slot::pointer;
    std::string name;  // the instance's, or the host's for an address
    bool operator<(const Deadline& other) const;
  };

  void sendQuery();
  void scheduleQuery(double delay);
  // Takes in one packet's records; true when a table changed.
  bool absorb(const std::vector<dns::Record>& records);
  void absorbBatches(std::vector<std::vector<dns::Record>>& batches);
  void setTimed(Slot slot, const std::string& name, Timed& timed, uint32_t ttl, double now);
  void schedule(Slot slot, const std::string& name, Timed& timed);
  void unschedule(Slot slot, const std::string& name, Timed& timed);
  Timed* timedFor(Slot slot, const std::string& name);
  void useHost(const std::string& name);
  void releaseHost(const std::string& name);
  void expire(Slot slot, const std::string& name);
  void sweep();
  void scheduleSweep();
  void refresh();
  std::shared_ptr<Device> deviceFor(const std::string& instanceName, const Instance& instance) const;

  std::shared_ptr<detail::MdnsInbox> inbox_;
  std::shared_ptr<detail::MdnsSocket> socket_;
  std::vector<std::string> openedInterfaces_;  // the addresses socket_ was opened on
  std::map<std::string, Instance> instances_;  // by instance name
  std::map<std::string, Host> hosts_;          // by host name
  std::set<Deadline> deadlines_;
  std::vector<std::shared_ptr<Device>> devices_;
  std::vector<DevicePtr> published_;  // the same objects, read-only
  detail::ListenerList<DiscoveryListener> listeners_;
  uint64_t sequence_ = 0;
  double queryInterval_ = kFirstQueryInterval;
  double lastQueryAt_ = -kMinRequeryInterval;
  uint64_t queriesAsked_ = 0;
  dispatch::WorkItemPtr queryTimer_;
  dispatch::WorkItemPtr sweepTimer_;
  double sweepAt_ = -1;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace cast
