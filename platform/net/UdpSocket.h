#pragma once

#include "platform/net/SocketStatus.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace net {

namespace detail {
struct UdpSocketCore;
}

// Runs a block on the owner's queue, e.g. `[](auto block) { dispatch::main().async(std::move(block)); }`.
using DeliveryQueue = std::function<void(std::function<void()>)>;

// An IPv4 UDP socket on the net layer's shared I/O threads (started on first use, live until the
// process ends).
//
// Thread contract: the owner calls every member from one queue of its choice. Datagrams are read
// on an I/O thread into one receive buffer per socket (64 KiB, reused) and either
// - copied (their own size) and handed to the handler on the delivery queue given to
//   `beginReceiving`; when that is the owner's queue, no handler call happens after `close()` (or
//   the destructor) returned; or
// - handed to the handler of `beginReceivingOnIoThread` on the I/O thread, in place; no handler
//   call runs or starts after `close()` returned.
// Sends are non-blocking: a full send buffer is an error, not a wait.
class UdpSocket {
 public:
  // bytes, the sender's numeric IPv4 text, the sender's port.
  using ReceiveHandler = std::function<void(std::string bytes, std::string senderAddress, uint16_t senderPort)>;
  // As ReceiveHandler; `bytes` lie in the socket's receive buffer and are valid during the call only.
  using DirectReceiveHandler =
      std::function<void(std::string_view bytes, const std::string& senderAddress, uint16_t senderPort)>;

  UdpSocket();
  ~UdpSocket();
  UdpSocket(const UdpSocket&) = delete;
  UdpSocket& operator=(const UdpSocket&) = delete;

  // Makes the descriptor. A socket is opened once: after `close()` it stays closed.
  SocketStatus open();
  SocketStatus enableBroadcast();
  // SO_REUSEADDR and SO_REUSEPORT, so that several listeners can share port 1900.
  SocketStatus enablePortReuse();

  // Binds to `port` (0: the system chooses). With an interface name, the socket takes that
  // interface's IPv4 address and, when the process may (root), is also tied to the device.
  SocketStatus bind(uint16_t port, const std::string& interfaceName = "");
  SocketStatus bindToAddress(const std::string& address, uint16_t port);

  // Joins `group` on the interface with IPv4 address `interfaceAddress` (empty: the system's
  // choice by route).
  SocketStatus joinMulticastGroup(const std::string& group, const std::string& interfaceAddress = "");
  // The interface outgoing multicast leaves by, given by its IPv4 address.
  SocketStatus setMulticastInterface(const std::string& interfaceAddress);

  // Starts reading; `handler` runs on `queue` once per datagram until the socket is closed.
  SocketStatus beginReceiving(DeliveryQueue queue, ReceiveHandler handler);
  // Starts reading; `handler` runs on an I/O thread once per datagram, one call at a time, until
  // the socket is closed. The next datagram is read only when it returned, so it must be quick
  // and never wait for another queue: what the socket's buffer cannot hold meanwhile the system
  // drops. `close()` waits for a call in progress, except when called from within the handler.
  // Exceptions from the handler are swallowed: the socket keeps reading.
  SocketStatus beginReceivingOnIoThread(DirectReceiveHandler handler);

  // Sends one datagram to a numeric IPv4 host.
  SocketStatus send(std::string_view bytes, const std::string& host, uint16_t port);

  // Stops receiving and releases the descriptor. Safe to call more than once, from any thread.
  void close();

  bool isOpen() const;
  // The bound IPv4 address text ("0.0.0.0" when bound to all), empty when not open or not bound.
  std::string localAddress() const;
  uint16_t localPort() const;

 private:
  std::shared_ptr<detail::UdpSocketCore> core_;  // shared with the read in flight
};

}  // namespace net
