#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/cast/Device.h"
#include "platform/cast/ListenerList.h"
#include "platform/dispatch/WorkItem.h"

namespace cast {

namespace detail {
struct MdnsSocket;
}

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
// "id") is listed once, whatever instance names it answers under. Records live for their TTL;
// the service is asked about again when a record reaches 80 % of its life, and a receiver whose
// records expired or that said goodbye (TTL 0) is removed.
//
// Thread contract: every member is called on the main queue; listeners run there. The socket
// reads on the cast layer's I/O thread and hands each datagram to the main queue.
class DiscoveryManager {
 public:
  static constexpr const char* kServiceName = "_googlecast._tcp.local";
  static constexpr const char* kMulticastAddress = "224.0.0.251";
  static constexpr uint16_t kPort = 5353;
  // Browsing asks at once, then after 1, 2, 4 ... seconds, at most every kMaxQueryInterval.
  static constexpr double kFirstQueryInterval = 1.0;
  static constexpr double kMaxQueryInterval = 60.0;
  // A goodbye removes the record one second later, as multicast DNS asks.
  static constexpr double kGoodbyeDelay = 1.0;

  DiscoveryManager();
  ~DiscoveryManager();
  DiscoveryManager(const DiscoveryManager&) = delete;
  DiscoveryManager& operator=(const DiscoveryManager&) = delete;

  // Opens the multicast socket on the preferred interface and starts asking. Stopping closes it;
  // the devices known then stay listed until their records expire, as nobody asks any more.
  void startDiscovery();
  void stopDiscovery();
  bool discoveryActive() const { return socket_ != nullptr; }

  const std::vector<DevicePtr>& devices() const { return published_; }
  size_t deviceCount() const { return published_.size(); }
  DevicePtr deviceWithId(std::string_view deviceId) const;

  // Held weakly, each once.
  void addListener(const std::shared_ptr<DiscoveryListener>& listener);
  void removeListener(const std::shared_ptr<DiscoveryListener>& listener);

  // Takes in one received datagram; the socket calls it, tests feed crafted packets. Malformed
  // packets are dropped with a log line.
  void ingest(std::string_view packet);

 private:
  struct Timed {
    double received = 0;  // main-queue clock
    double expires = 0;
    bool asked = false;  // re-query sent for this record's current life
  };
  struct Instance {
    Timed pointer;  // the PTR that lists the instance
    bool hasPointer = false;
    Timed service;
    std::string host;
    uint16_t port = 0;
    Timed text;
    std::map<std::string, std::string> attributes;
    bool hasText = false;
    uint64_t changed = 0;  // ingestion sequence of the last record about it
  };
  struct Host {
    Timed record;
    std::string address;
  };

  void sendQuery();
  void scheduleQuery(double delay);
  void sweep();
  void scheduleSweep();
  void refresh();
  std::shared_ptr<Device> deviceFor(const std::string& instanceName, const Instance& instance) const;
  std::vector<Timed*> timedRecords();

  std::shared_ptr<detail::MdnsSocket> socket_;
  std::map<std::string, Instance> instances_;  // by instance name
  std::map<std::string, Host> hosts_;          // by host name
  std::vector<std::shared_ptr<Device>> devices_;
  std::vector<DevicePtr> published_;  // the same objects, read-only
  detail::ListenerList<DiscoveryListener> listeners_;
  uint64_t sequence_ = 0;
  double queryInterval_ = kFirstQueryInterval;
  dispatch::WorkItemPtr queryTimer_;
  dispatch::WorkItemPtr sweepTimer_;
  double sweepAt_ = -1;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace cast
