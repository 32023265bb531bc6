/*
 * Implements the UDP socket as an owner around a shared core that the pending asynchronous read
 * also holds, so a completion still finds valid memory after the owner is gone. Calls go open,
 * then options and bind, then one of the two receive starts; the core's mutex guards the socket
 * throughout. Each completion delivers its datagram, through the queue or in place on the I/O
 * thread, and only then arms the next read, so the one buffer is never written while it is being
 * read. Closing sets a flag that deliveries check, waits out a direct call and closes the
 * descriptor, which ends the loop.
 */
#include "platform/net/UdpSocket.h"

#include <net/if.h>
#include <sys/socket.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <thread>

#include <asio.hpp>

#include "platform/net/AsioErrors.h"
#include "platform/net/IoContext.h"
#include "platform/net/NetworkInterfaces.h"

namespace net {

namespace {

// Larger than any UDP payload (65507 bytes over IPv4), so no datagram is cut.
constexpr size_t kReceiveBufferSize = 65536;
// A read that keeps failing (not a cancellation) gives up rather than spin on the I/O thread.
constexpr int kMaxConsecutiveReadErrors = 100;

SocketStatus failure(std::string_view what, const asio::error_code& error) {
  return detail::asioFailure(what, error);
}

// For errors in the call itself, such as a malformed address or a second open(), as opposed to
// errors the system reported.
SocketStatus misuse(std::string text) {
  return SocketStatus::failure(std::errc::invalid_argument, std::move(text));
}

// Covers both a socket that has not been opened yet and one that was closed.
SocketStatus notOpen(std::string text) {
  return SocketStatus::failure(std::errc::bad_file_descriptor, std::move(text));
}

}  // namespace

namespace detail {

// Owned jointly by the UdpSocket and by the completion handlers under way. The receive buffer and
// the sender endpoint must outlive the read that fills them, which is why they live here and not
// in UdpSocket.
struct UdpSocketCore {
  explicit UdpSocketCore(asio::io_context& io) : socket(io) {}

  // The socket is used from the owner's queue and from an I/O thread (re-arming reads).
  std::mutex mutex;
  // Guarded by `mutex`. Constructing it makes no descriptor; open() does.
  asio::ip::udp::socket socket;
  // Atomic because deliveries check it without holding `mutex`. It goes from false to true once
  // and never back, which is what keeps a closed socket from being opened again.
  std::atomic<bool> closed{false};

  // Set once before the first read; afterwards read on the delivery queue only.
  DeliveryQueue queue;
  UdpSocket::ReceiveHandler handler;

  // Set once before the first read. Held around every call of the direct handler, so that close()
  // can wait for a call in progress; `deliveringThread` lets a close() from within that call pass.
  UdpSocket::DirectReceiveHandler directHandler;
  std::mutex deliveryMutex;
  std::atomic<std::thread::id> deliveringThread{};

  // Touched only by the one read in flight.
  std::array<char, kReceiveBufferSize> buffer{};
  asio::ip::udp::endpoint sender;
  int consecutiveErrors = 0;
};

}  // namespace detail

namespace {

using Core = detail::UdpSocketCore;

// Runs the direct handler on the current I/O thread. `mutex` is not held here, so the handler may
// call members such as send() or close() without blocking on itself.
void deliverDirectly(Core& core, size_t length) {
  const std::string address = core.sender.address().is_v4() ? core.sender.address().to_string() : "";
  std::lock_guard delivery(core.deliveryMutex);
  // Checked under `deliveryMutex`, because close() sets the flag before it takes that mutex:
  // either this call sees the flag and skips the handler, or close() finds the mutex taken and
  // waits.
  if (core.closed) return;
  core.deliveringThread = std::this_thread::get_id();
  try {
    core.directHandler(std::string_view(core.buffer.data(), length), address, core.sender.port());
  } catch (...) {
    // Peer input must not end the reads; the handler reports its own failures.
  }
  // Reached after an exception too. A stale id would let a later close() on this thread pass for
  // one made from within the handler, and it would skip its wait.
  core.deliveringThread = std::thread::id();
}

// Requires core->mutex.
void readNext(const std::shared_ptr<Core>& core) {
  // The captured `core` keeps the buffer, the sender endpoint and the socket alive until the
  // completion has run, even if the UdpSocket is destroyed meanwhile.
  core->socket.async_receive_from(
      asio::buffer(core->buffer), core->sender, [core](const asio::error_code& error, size_t length) {
        // Returning without arming another read ends the loop and drops this reference to the
        // core.
        if (error == asio::error::operation_aborted || core->closed) return;
        if (error) {
          // The count covers failures in a row, since a datagram resets it: 100 failures are each
          // followed by another read, the 101st ends the reading.
          if (++core->consecutiveErrors > kMaxConsecutiveReadErrors) return;
        } else if (core->directHandler) {
          core->consecutiveErrors = 0;
          deliverDirectly(*core, length);
        } else {
          core->consecutiveErrors = 0;
          // Copied because the next read is armed below, possibly before the queue runs the block,
          // and would overwrite both the buffer and the sender.
          std::string bytes(core->buffer.data(), length);
          std::string address = core->sender.address().is_v4() ? core->sender.address().to_string() : "";
          uint16_t port = core->sender.port();
          core->queue([core, bytes = std::move(bytes), address = std::move(address), port]() mutable {
            // Checked again when the block runs: close() may have come while it waited in the
            // queue.
            if (!core->closed && core->handler) core->handler(std::move(bytes), std::move(address), port);
          });
        }
        // Taken only after the delivery, so that a handler using the socket does not deadlock. If
        // close() ran in between, the socket is no longer open and no read is armed.
        std::lock_guard lock(core->mutex);
        if (core->socket.is_open()) readNext(core);
      });
}

}  // namespace

UdpSocket::UdpSocket() : core_(std::make_shared<Core>(detail::ioContext())) {}

UdpSocket::~UdpSocket() {
  close();
}

// A failed attempt leaves the socket closed but does not set `closed`, so open() may be tried
// again; after close() it is refused.
SocketStatus UdpSocket::open() {
  std::lock_guard lock(core_->mutex);
  if (core_->socket.is_open()) return misuse("open: the socket is already open");
  if (core_->closed) return notOpen("open: the socket was closed");
  asio::error_code error;
  core_->socket.open(asio::ip::udp::v4(), error);
  if (error) return failure("open", error);
  core_->socket.non_blocking(true, error);
  if (error) {
    // A separate code for the clean-up, so that `error` still holds the reason to report.
    asio::error_code ignored;
    core_->socket.close(ignored);
    return failure("open", error);
  }
  return {};
}

SocketStatus UdpSocket::enableBroadcast() {
  std::lock_guard lock(core_->mutex);
  asio::error_code error;
  core_->socket.set_option(asio::socket_base::broadcast(true), error);
  return error ? failure("enable broadcast", error) : SocketStatus{};
}

SocketStatus UdpSocket::enablePortReuse() {
  std::lock_guard lock(core_->mutex);
  asio::error_code error;
  core_->socket.set_option(asio::socket_base::reuse_address(true), error);
  if (error) return failure("enable address reuse", error);
  int on = 1;
  if (setsockopt(core_->socket.native_handle(), SOL_SOCKET, SO_REUSEPORT, &on, sizeof(on)) != 0) {
    return SocketStatus::lastSystemError("enable port reuse");
  }
  return {};
}

// Picks the first IPv4 entry listed for the interface; further addresses of the same interface are
// not considered.
SocketStatus UdpSocket::bind(uint16_t port, const std::string& interfaceName) {
  if (interfaceName.empty()) return bindToAddress("0.0.0.0", port);

  std::string address;
  for (const InterfaceAddress& entry : NetworkInterfaces::list()) {
    if (entry.name == interfaceName && entry.family == AF_INET) {
      address = entry.address;
      break;
    }
  }
  if (address.empty())
    return SocketStatus::failure(std::errc::no_such_device, "bind: no IPv4 address on interface " + interfaceName);
  {
    std::lock_guard lock(core_->mutex);
    if (!core_->socket.is_open()) return notOpen("bind: the socket is not open");
    // Tying the socket to the device also pins the interface its multicast leaves by. Only
    // privileged processes may; the others rely on the address (and the multicast interface).
    if (setsockopt(core_->socket.native_handle(), SOL_SOCKET, SO_BINDTODEVICE, interfaceName.c_str(),
                   static_cast<socklen_t>(interfaceName.size())) != 0 &&
        errno != EPERM) {
      return SocketStatus::lastSystemError("bind to device " + interfaceName);
    }
  }
  // The block above has released `mutex` by now. It is not recursive, and bindToAddress() locks it
  // again.
  return bindToAddress(address, port);
}

SocketStatus UdpSocket::bindToAddress(const std::string& address, uint16_t port) {
  asio::error_code error;
  auto ip = asio::ip::make_address_v4(address, error);
  if (error) return misuse("bind: not an IPv4 address: " + address);
  std::lock_guard lock(core_->mutex);
  core_->socket.bind({ip, port}, error);
  return error ? failure("bind " + address + ":" + std::to_string(port), error) : SocketStatus{};
}

SocketStatus UdpSocket::joinMulticastGroup(const std::string& group, const std::string& interfaceAddress) {
  asio::error_code error;
  auto groupIp = asio::ip::make_address_v4(group, error);
  if (error || !groupIp.is_multicast()) return misuse("join: not an IPv4 multicast group: " + group);
  asio::ip::address_v4 interfaceIp;
  if (!interfaceAddress.empty()) {
    interfaceIp = asio::ip::make_address_v4(interfaceAddress, error);
    if (error) return misuse("join: not an IPv4 address: " + interfaceAddress);
  }
  std::lock_guard lock(core_->mutex);
  core_->socket.set_option(asio::ip::multicast::join_group(groupIp, interfaceIp), error);
  return error ? failure("join " + group, error) : SocketStatus{};
}

SocketStatus UdpSocket::setMulticastInterface(const std::string& interfaceAddress) {
  asio::error_code error;
  auto interfaceIp = asio::ip::make_address_v4(interfaceAddress, error);
  if (error) return misuse("multicast interface: not an IPv4 address: " + interfaceAddress);
  std::lock_guard lock(core_->mutex);
  core_->socket.set_option(asio::ip::multicast::outbound_interface(interfaceIp), error);
  return error ? failure("multicast interface " + interfaceAddress, error) : SocketStatus{};
}

SocketStatus UdpSocket::beginReceiving(DeliveryQueue queue, ReceiveHandler handler) {
  if (!queue || !handler) return misuse("receive: no queue or handler");
  std::lock_guard lock(core_->mutex);
  if (!core_->socket.is_open()) return notOpen("receive: the socket is not open");
  // Neither handler is ever cleared, so a socket starts receiving once and in one of the two
  // modes.
  if (core_->handler || core_->directHandler) return misuse("receive: already receiving");
  asio::error_code error;
  core_->socket.local_endpoint(error);
  if (error) return failure("receive", error);
  core_->queue = std::move(queue);
  // Handler and queue must be in place before readNext(), since a completion can run on an I/O
  // thread at once.
  core_->handler = std::move(handler);
  readNext(core_);
  return {};
}

SocketStatus UdpSocket::beginReceivingOnIoThread(DirectReceiveHandler handler) {
  if (!handler) return misuse("receive: no handler");
  std::lock_guard lock(core_->mutex);
  if (!core_->socket.is_open()) return notOpen("receive: the socket is not open");
  if (core_->handler || core_->directHandler) return misuse("receive: already receiving");
  asio::error_code error;
  core_->socket.local_endpoint(error);
  if (error) return failure("receive", error);
  core_->directHandler = std::move(handler);
  readNext(core_);
  return {};
}

SocketStatus UdpSocket::send(std::string_view bytes, const std::string& host, uint16_t port) {
  asio::error_code error;
  auto ip = asio::ip::make_address_v4(host, error);
  if (error) return misuse("send: not an IPv4 address: " + host);
  std::lock_guard lock(core_->mutex);
  // The socket was made non-blocking in open(), so this returns an error instead of waiting while
  // `mutex` is held.
  core_->socket.send_to(asio::buffer(bytes.data(), bytes.size()), {ip, port}, 0, error);
  return error ? failure("send to " + host + ":" + std::to_string(port), error) : SocketStatus{};
}

void UdpSocket::close() {
  // Must come before the wait below: set later, a new direct call could start between the wait and
  // the flag.
  core_->closed = true;
  // Waits for a direct handler call in progress; a later one sees `closed` and does not start.
  if (core_->deliveringThread.load() != std::this_thread::get_id()) {
    std::lock_guard delivery(core_->deliveryMutex);
  }
  std::lock_guard lock(core_->mutex);
  asio::error_code ignored;
  // Cancels the pending read, whose completion then returns without arming another. On a socket
  // already closed this has no effect.
  core_->socket.close(ignored);
}

bool UdpSocket::isOpen() const {
  std::lock_guard lock(core_->mutex);
  return core_->socket.is_open();
}

std::string UdpSocket::localAddress() const {
  std::lock_guard lock(core_->mutex);
  asio::error_code error;
  auto endpoint = core_->socket.local_endpoint(error);
  // Port 0 means that the socket is not bound yet.
  if (error || endpoint.port() == 0) return "";
  return endpoint.address().to_string();
}

uint16_t UdpSocket::localPort() const {
  std::lock_guard lock(core_->mutex);
  asio::error_code error;
  auto endpoint = core_->socket.local_endpoint(error);
  return error ? 0 : endpoint.port();
}

}  // namespace net
