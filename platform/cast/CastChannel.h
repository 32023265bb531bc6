#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/cast/CastError.h"
#include "platform/cast/CastFrame.h"

namespace cast::detail {

struct ChannelCore;

// One TLS connection to a receiver carrying framed channel messages.
//
// Thread contract: the owner calls every member on the main queue. The socket lives on the
// layer's I/O thread; the handlers run on the main queue, `opened` at most once, `closed` at most
// once and last, and none of them after `close()` (or the destructor) returned. A frame that
// breaks the framing (oversized length, undecodable envelope) closes the connection with a log
// line and `closed` reports a protocol error.
class CastChannel {
 public:
  struct Handlers {
    std::function<void()> opened;
    std::function<void(ChannelMessage)> received;
    std::function<void(Error)> closed;  // the connection failed or the peer closed it
  };

  CastChannel(std::string host, uint16_t port, Handlers handlers);
  ~CastChannel();
  CastChannel(const CastChannel&) = delete;
  CastChannel& operator=(const CastChannel&) = delete;

  // Resolves, connects and runs the TLS handshake; `opened` or `closed` follows.
  void open();
  // Queued behind earlier messages; one write is in flight at a time. Ignored after close().
  void send(const ChannelMessage& message);
  // Writes what is queued, then closes the socket. Safe to call more than once.
  void close();

 private:
  std::shared_ptr<ChannelCore> core_;
};

}  // namespace cast::detail
