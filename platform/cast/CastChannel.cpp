/*
 * Carries framed messages over one TLS connection, split between the main queue and an I/O thread.
 * CastChannel is a thin handle that posts work to ChannelCore, which resolves, connects and shakes
 * hands, then runs a read loop and a write loop side by side. Results return to the main queue
 * through deliver. The socket, queue and state flags belong to the I/O thread; the cancelled flag
 * silences handlers after close().
 */
#include "platform/cast/CastChannel.h"

#include "platform/cast/CastIo.h"
#include "platform/cast/CastLog.h"
#include "platform/dispatch/MainQueue.h"

#include <asio.hpp>
#include <asio/ssl.hpp>

#include <atomic>
#include <deque>
#include <utility>

namespace cast::detail {

namespace {

asio::ssl::context& clientContext() {
  // The context is deliberately never deleted, so it outlives each stream made from it, even
  // during process exit.
  static auto* context = [] {
    auto* ssl = new asio::ssl::context(asio::ssl::context::tls_client);
    ssl->set_options(asio::ssl::context::default_workarounds | asio::ssl::context::no_sslv2 |
                     asio::ssl::context::no_sslv3 | asio::ssl::context::no_tlsv1 | asio::ssl::context::no_tlsv1_1);
    // Receivers present self-signed certificates that no CA vouches for. The protocol's own
    // device authentication (a signed challenge on a separate channel) is out of scope here, so
    // the connection is encrypted but the peer is not authenticated.
    ssl->set_verify_mode(asio::ssl::verify_none);
    return ssl;
  }();
  return *context;
}

}  // namespace

// Each asynchronous callback captures shared_from_this(), so the core and its buffers stay alive
// until the last pending operation has reported, even when the CastChannel is long gone.
struct ChannelCore : std::enable_shared_from_this<ChannelCore> {
  ChannelCore(std::string host, uint16_t port, CastChannel::Handlers handlers)
      : host(std::move(host)),
        port(port),
        handlers(std::move(handlers)),
        resolver(ioContext()),
        stream(ioContext(), clientContext()) {}

  // --- main queue ---
  const std::string host;
  const uint16_t port;
  CastChannel::Handlers handlers;
  std::atomic<bool> cancelled{false};

  // Runs a handler on the main queue unless the owner closed the channel meanwhile.
  void deliver(std::function<void(CastChannel::Handlers&)> call) {
    // The flag is tested when the call runs, not when it is queued, so a call already waiting at
    // the time of close() is dropped.
    dispatch::main().async([self = shared_from_this(), call = std::move(call)] {
      if (!self->cancelled) call(self->handlers);
    });
  }

  // --- I/O thread ---
  asio::ip::tcp::resolver resolver;
  asio::ssl::stream<asio::ip::tcp::socket> stream;
  // The front element is the buffer of the write in flight. It must stay put until that write
  // completes; push_back on a deque does not move existing elements.
  std::deque<std::string> outbox;
  bool writing = false;
  // Set by requestClose: nothing new is accepted, but queued messages may still go out.
  bool closing = false;
  // Set by shut: the socket is gone, and callbacks that arrive later return at once.
  bool finished = false;
  bool established = false;  // handshake done; until then messages wait in the outbox
  // The header and body must outlive the asynchronous reads that fill them. One buffer of each is
  // enough because one read is pending at a time.
  unsigned char header[frame::kHeaderSize] = {};
  std::string body;

  std::string peer() const { return host + ":" + std::to_string(port); }

  void start() {
    resolver.async_resolve(host, std::to_string(port),
                           [self = shared_from_this()](const asio::error_code& error, auto results) {
                             if (self->finished) return;
                             if (error) return self->fail({ErrorCode::network, "resolve: " + error.message()});
                             self->connect(results);
                           });
  }

  void connect(const asio::ip::tcp::resolver::results_type& results) {
    asio::async_connect(stream.lowest_layer(), results,
                        [self = shared_from_this()](const asio::error_code& error, const auto&) {
                          if (self->finished) return;
                          if (error) return self->fail({ErrorCode::network, "connect: " + error.message()});
                          asio::error_code ignored;
                          // Small messages should leave at once instead of waiting to be merged
                          // with later ones. A failure here only costs latency, so it is ignored.
                          self->stream.lowest_layer().set_option(asio::ip::tcp::no_delay(true), ignored);
                          self->handshake();
                        });
  }

  void handshake() {
    stream.async_handshake(asio::ssl::stream_base::client, [self = shared_from_this()](const asio::error_code& error) {
      if (self->finished) return;
      if (error) return self->fail({ErrorCode::network, "TLS handshake: " + error.message()});
      // This must precede writeNext, which refuses to write before the handshake is done; messages
      // queued meanwhile then start to flow. Queuing `opened` before the first read puts it ahead
      // of any `received`.
      self->established = true;
      self->deliver([](CastChannel::Handlers& handlers) {
        if (handlers.opened) handlers.opened();
      });
      self->readHeader();
      self->writeNext();
    });
  }

  void readHeader() {
    asio::async_read(stream, asio::buffer(header), [self = shared_from_this()](const asio::error_code& error, size_t) {
      if (self->finished) return;
      if (error) return self->fail({ErrorCode::network, "read: " + error.message()});
      const uint32_t length = frame::bodyLength(self->header);
      // The length comes from the peer, so it is checked before the body is allocated: 65536 is
      // accepted, 65537 ends the connection.
      if (length > frame::kMaxMessageSize) {
        return self->fail({ErrorCode::protocol, "frame length " + std::to_string(length) + " exceeds the limit of " +
                                                    std::to_string(frame::kMaxMessageSize)});
      }
      self->body.assign(length, '\0');
      self->readBody();
    });
  }

  void readBody() {
    asio::async_read(stream, asio::buffer(body), [self = shared_from_this()](const asio::error_code& error, size_t) {
      if (self->finished) return;
      if (error) return self->fail({ErrorCode::network, "read: " + error.message()});
      std::string why;
      auto message = frame::decode(self->body, why);
      if (!message) return self->fail({ErrorCode::protocol, why});
      // A binary message is skipped without ending the connection; the next header is read as
      // usual.
      if (message->binary) {
        detail::log(LogLevel::debug, "CastChannel", "ignoring a binary message on " + message->namespaceName);
      } else {
        self->deliver([message = std::move(*message)](CastChannel::Handlers& handlers) mutable {
          if (handlers.received) handlers.received(std::move(message));
        });
      }
      // Reading on is allowed only now, since the next frame overwrites the body that decode has
      // just copied from.
      self->readHeader();
    });
  }

  void enqueue(std::string bytes) {
    if (finished || closing) return;
    outbox.push_back(std::move(bytes));
    writeNext();
  }

  void writeNext() {
    // Called after each enqueue, each finished write and the handshake. The writing flag keeps two
    // writes from overlapping, which an asio stream does not permit.
    if (writing || finished || !established) return;
    if (outbox.empty()) {
      // The queue has drained after a close request, so the delayed shutdown happens here.
      if (closing) shut();
      return;
    }
    writing = true;
    asio::async_write(stream, asio::buffer(outbox.front()),
                      [self = shared_from_this()](const asio::error_code& error, size_t) {
                        self->writing = false;
                        if (self->finished) return;
                        if (error) return self->fail({ErrorCode::network, "write: " + error.message()});
                        self->outbox.pop_front();
                        self->writeNext();
                      });
  }

  void requestClose() {
    if (finished) return;
    closing = true;
    // With a write in flight, closing waits: if two messages are queued, both are written and
    // writeNext then shuts the socket. Before the handshake nothing can be written, so the queued
    // messages are discarded.
    if (!writing && (outbox.empty() || !established)) shut();
  }

  void shut() {
    // Closing makes pending operations complete with an error; the flag lets their callbacks
    // recognise this and not report a failure.
    finished = true;
    asio::error_code ignored;
    resolver.cancel();
    stream.lowest_layer().shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
    stream.lowest_layer().close(ignored);
  }

  void fail(Error error) {
    if (finished) return;
    // Read before the shutdown: once the owner has asked to close, a failure is no longer news and
    // `closed` is not called. Protocol errors are logged even then.
    const bool reported = !closing;
    if (error.code == ErrorCode::protocol) {
      detail::log(LogLevel::error, "CastChannel", "closing the connection to " + peer() + ": " + error.message);
    } else if (reported) {
      detail::log(LogLevel::info, "CastChannel", "connection to " + peer() + " ended: " + error.message);
    }
    shut();
    if (!reported) return;
    deliver([error = std::move(error)](CastChannel::Handlers& handlers) {
      if (handlers.closed) handlers.closed(error);
    });
  }
};

CastChannel::CastChannel(std::string host, uint16_t port, Handlers handlers)
    : core_(std::make_shared<ChannelCore>(std::move(host), port, std::move(handlers))) {}

// The core outlives this object through the posted task, so queued messages can still be written.
CastChannel::~CastChannel() { close(); }

void CastChannel::open() {
  asio::post(ioContext(), [core = core_] { core->start(); });
}

void CastChannel::send(const ChannelMessage& message) {
  if (core_->cancelled) return;
  // Encoding happens on the caller's thread; only the finished bytes cross to the I/O thread.
  asio::post(ioContext(), [core = core_, bytes = frame::encode(message)]() mutable { core->enqueue(std::move(bytes)); });
}

void CastChannel::close() {
  // exchange returns the previous value, so only the first call posts a close request and the
  // destructor can follow an explicit close().
  if (core_->cancelled.exchange(true)) return;
  asio::post(ioContext(), [core = core_] { core->requestClose(); });
}

}  // namespace cast::detail
