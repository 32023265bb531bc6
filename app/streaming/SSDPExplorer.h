#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class SSDPExplorer;

// The header table of one SSDP message: "remoteHost", "localHost" when known, and every header
// line by its lower-cased name.
using SSDPHeaders = std::map<std::string, std::string>;

// Receives parsed search answers and announcements, on the main queue.
class SSDPExplorerDelegate {
 public:
  virtual ~SSDPExplorerDelegate() = default;
  virtual void ssdpExplorer(SSDPExplorer& explorer, const SSDPHeaders& headers) = 0;
};

// The app's SSDP endpoint: one UDP socket per usable IPv4 interface for searches and their
// answers, and a listener on 239.255.255.250:1900 for announcements. Main thread only; sockets
// deliver on the main queue and the delegate is called from a further main-queue task.
class SSDPExplorer : public std::enable_shared_from_this<SSDPExplorer> {
 public:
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

  // Opens the sockets and sends the first searches; false when an interface socket failed.
  bool startExploring(const std::vector<std::string>& targets);
  void stop();
  bool isNetworkChanged();

  bool hasListener() const;
  size_t unicastSocketCount() const;
  // Sends the datagram to 239.255.255.250:1900 from every interface socket.
  void sendFromUnicastSockets(const std::string& datagram);

  // Handles one received datagram as the sockets do: `socketAddress` is the receiving socket's own
  // address ("0.0.0.0" for the listener). Called by the sockets; tests call it directly.
  void handleDatagram(std::string_view bytes, const std::string& senderAddress, const std::string& socketAddress);

  static std::string userAgent();
  static std::vector<InterfaceEntry> validInterfaces();
  static std::optional<std::string> searchMessage(const std::string& target);
  static std::optional<std::string> localAddress(const std::optional<std::string>& remoteHost);

 private:
  SSDPExplorer();
  // Error line for dropped input and failed sends, at most one per second (main-queue clock).
  void logDrop(const std::string& text);

  struct Sockets;
  std::unique_ptr<Sockets> sockets_;
};
