#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class SSDPExplorer;

// The header table of one SSDP message: "remoteHost", "localHost" when known, and the header lines
// the control point reads ("cache-control", "location", "nt", "nts", "server", "st", "usn") by
// their lower-cased names.
using SSDPHeaders = std::map<std::string, std::string>;

// Receives parsed search answers and announcements, on the main queue.
class SSDPExplorerDelegate {
 public:
  virtual ~SSDPExplorerDelegate() = default;
  virtual void ssdpExplorer(SSDPExplorer& explorer, const SSDPHeaders& headers) = 0;
};

// The app's SSDP endpoint: one UDP socket per usable IPv4 interface for searches and their
// answers, and a listener on 239.255.255.250:1900 for announcements.
//
// Thread contract: members are called on the main queue, except handleDatagram (any thread). The
// sockets hand datagrams to handleDatagram on an I/O thread, where they are parsed; only the header
// tables of well-formed answers and announcements hop to the main queue, where the delegate is
// called. At most kMaxQueuedMessages tables of kMaxQueuedBytes in all wait there at a time: a
// peer sending faster than the main queue takes them has the excess dropped and counted.
class SSDPExplorer : public std::enable_shared_from_this<SSDPExplorer> {
 public:
  // Far above what a home network announces in the time the main queue takes to catch up.
  static constexpr size_t kMaxQueuedMessages = 256;
  static constexpr size_t kMaxQueuedBytes = 1024 * 1024;

  struct InterfaceEntry {
    std::string name;
    std::string address;  // numeric IPv4 text
    friend bool operator==(const InterfaceEntry&, const InterfaceEntry&) = default;
  };

  static std::shared_ptr<SSDPExplorer> make();
  ~SSDPExplorer();

  std::weak_ptr<SSDPExplorerDelegate> delegate;
  // This computer's address when exploring last started; the reference of isNetworkChanged().
  std::optional<std::string> localHost;

  // Reads the interface list afresh, opens the sockets and sends the first searches; false when an
  // interface socket failed.
  bool startExploring(const std::vector<std::string>& targets);
  void stop();
  // Reads the interface list afresh: true when the first usable address differs from localHost.
  // A list the system cannot give (e.g. no descriptor left) is no answer, so false.
  bool isNetworkChanged();
  // Reads the interface list afresh: true when the usable interfaces differ from those the last
  // startExploring opened sockets on. A list the system cannot give is no answer, so false.
  bool interfacesChanged();

  bool hasListener() const;
  size_t unicastSocketCount() const;
  // Sends the datagram to 239.255.255.250:1900 from every interface socket.
  void sendFromUnicastSockets(const std::string& datagram);

  // Handles one received datagram as the sockets do: `socketAddress` is the receiving socket's own
  // address ("0.0.0.0" for the listener). Called by the sockets on an I/O thread; tests call it
  // directly. Never waits for the main queue.
  void handleDatagram(std::string_view bytes, const std::string& senderAddress, const std::string& socketAddress);
  // Messages dropped so far because the main queue was behind (the budget above was spent).
  uint64_t overBudgetDropCount() const;

  static std::string userAgent();
  // The usable IPv4 interfaces, the chosen one (else the default route's) first, from the cached
  // interface list (any thread).
  static std::vector<InterfaceEntry> validInterfaces();
  static std::optional<std::string> searchMessage(const std::string& target);
  // This computer's address toward `remoteHost`: the only usable one, the first without a host,
  // else the one whose subnet (then route) reaches it, else one sharing its first two parts.
  // Absent when none does. Any thread.
  static std::optional<std::string> localAddress(const std::optional<std::string>& remoteHost);

 private:
  SSDPExplorer();

  struct Sockets;
  struct Inbox;
  std::unique_ptr<Sockets> sockets_;
  std::vector<InterfaceEntry> openedInterfaces_;
  // Shared with the socket handlers and the messages on their way to the main queue.
  std::shared_ptr<Inbox> inbox_;
};
