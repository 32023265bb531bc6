#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/net/SocketStatus.h"
#include "platform/net/UdpSocket.h"  // DeliveryQueue

namespace net {

// Bytes to write, kept alive by `owner` until the write completed: lets a response hand out a
// view into its own storage without copying. Or a range of an open file (`fd` not -1, `data`
// null), which the connection hands from the file to the socket in the kernel; `owner` then keeps
// the descriptor open and `size` is the range's length.
struct WriteData {
  std::shared_ptr<const void> owner;
  const uint8_t* data = nullptr;
  size_t size = 0;
  int fd = -1;
  uint64_t fileOffset = 0;

  bool isFileRange() const { return fd >= 0; }

  static WriteData copy(const void* bytes, size_t size);
  static WriteData fromString(std::string text);
  // A file that ends before the range does ends the connection with a write error.
  static WriteData fileRange(std::shared_ptr<const void> owner, int fd, uint64_t offset, size_t length);
};

class TcpConnection;

// What a connection reports; every call runs on the connection's delivery queue.
class TcpConnectionDelegate {
 public:
  virtual ~TcpConnectionDelegate() = default;
  // A read finished: `data` holds the bytes (including the delimiter for delimiter reads).
  virtual void connectionDidRead(TcpConnection& connection, std::string data, long tag) = 0;
  // A write finished (all its bytes, or the whole file range, are in the kernel).
  virtual void connectionDidWrite(TcpConnection& connection, long tag) = 0;
  // The connection is closed: by the peer, a time-out, a read over its maximum, an error or a
  // requested disconnect. Called once; nothing is reported after it. `status` is success for a
  // requested disconnect and for the peer's orderly close; else its code is the system's error
  // (connection_reset, broken_pipe, ...), timed_out for an expired read or write, message_size
  // for a read over its maximum, io_error for a file that ended before its range.
  virtual void connectionDidDisconnect(TcpConnection& connection, const SocketStatus& status) = 0;
};

// One accepted TCP connection, served on the net layer's I/O threads through a strand of its own.
// Reads and writes are queued and run in order (one read and one write in flight). A time-out of
// 0 or less means none. While file ranges are written the socket sends full segments only; what
// is left goes out as soon as the write queue is empty, unless the completions handed over then
// queued more (a delegate run at once on the socket's thread). The pending work holds the connection:
// dropping the last reference of the owner does not close it; call `disconnect()`. A connection
// holds a receive buffer of 2 KiB while a read waits for bytes (none while no read waits), and only
// the bytes not handed out yet after that; a peer
// that closes or resets before any read was asked for ends it at once (reported to the delegate
// once one is set).
//
// Thread contract: the owner calls members from its delivery queue (any thread is safe, but the
// order of calls is the order they are made); delegate calls arrive on that queue. After a
// disconnect (or `disconnectAfterWriting()`), further reads and writes are ignored.
class TcpConnection : public std::enable_shared_from_this<TcpConnection> {
 public:
  virtual ~TcpConnection() = default;

  virtual void setDelegate(std::weak_ptr<TcpConnectionDelegate> delegate, DeliveryQueue queue) = 0;
  // Reads up to and including `delimiter`; more than `maxLength` bytes without it is an error that
  // ends the connection (`maxLength` 0: no maximum).
  virtual void readToDelimiter(std::string delimiter, double timeoutSeconds, size_t maxLength, long tag) = 0;
  // Reads whole lines ending in `delimiter`, as readToDelimiter reads one, and hands out with the
  // first every further complete line already received, up to and including an empty line (the
  // delimiter alone, which ends a block such as a message header); bytes after that stay for the
  // next read. `data` holds the lines one after another. Each line, delimiter included, may be at
  // most `maxLineLength` bytes: a longer first line ends the connection, a longer later one is left
  // for the next read. One hand-over instead of one per line: each costs a hop to the delivery
  // queue and back.
  virtual void readLines(std::string delimiter, double timeoutSeconds, size_t maxLineLength, long tag) = 0;
  virtual void readLength(size_t length, double timeoutSeconds, long tag) = 0;
  virtual void write(WriteData data, double timeoutSeconds, long tag) = 0;
  virtual void disconnect() = 0;
  // Closes once the writes queued so far have completed.
  virtual void disconnectAfterWriting() = 0;

  // True while bytes have arrived that the delegate has not been handed yet (in the kernel, held
  // here, or read and on their way through the delivery queue). Any thread: tells a client whose
  // request is on its way from a silent one.
  virtual bool hasUnreadBytes() const = 0;

  virtual std::string localAddress() const = 0;
  virtual std::string remoteAddress() const = 0;
  virtual uint16_t localPort() const = 0;
};

// A listening TCP socket (IPv4) whose accepted connections are handed to a handler.
//
// Thread contract: the owner calls every member from one queue of its choice. A stopped listener
// can be started again.
class TcpListener {
 public:
  TcpListener();
  ~TcpListener();
  TcpListener(const TcpListener&) = delete;
  TcpListener& operator=(const TcpListener&) = delete;

  using AcceptHandler = std::function<void(std::shared_ptr<TcpConnection>)>;

  // Listens on `address` (empty: every interface; a numeric IPv4 address, "localhost" or an
  // interface name) and `port` (0: the system chooses), with SO_REUSEADDR. Accepted connections
  // (TCP_NODELAY set) are handed to `handler` on `queue`; when that is the owner's queue, none
  // arrives after `stop()` returned. A port in use fails with std::errc::address_in_use, an
  // address that is no IPv4 address here with address_not_available.
  SocketStatus start(const std::string& address, uint16_t port, DeliveryQueue queue, AcceptHandler handler);
  void stop();
  bool isListening() const;
  uint16_t localPort() const;

 private:
  struct Core;
  std::shared_ptr<Core> core_;
};

}  // namespace net
