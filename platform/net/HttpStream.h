#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <span>

#include "platform/net/HttpHeaders.h"
#include "platform/net/HttpRequest.h"
#include "platform/net/HttpResponse.h"

namespace net {

namespace detail {
struct HttpStreamCore;
struct HttpStreamTransfer;
}  // namespace detail

// What the receiver of a piece does with it.
enum class HttpStreamTake {
  accepted,  // the piece is consumed
  pause,     // not consumed: the transfer stops reading until `resume`, then offers it again
  stop,      // consumed, and nothing more is wanted: the transfer completes with a cancelled error
};

// The callbacks of one streaming request. All run on the stream client's thread, one thread
// shared by all its transfers: keep them short and never wait in them.
struct HttpStreamHandlers {
  // Once, with the final answer's status and headers (redirects are followed and not shown),
  // before its first piece; not at all when no answer came. False stops the transfer, which then
  // completes with a cancelled error.
  std::function<bool(int statusCode, const HttpHeaders& headers)> response;
  std::function<HttpStreamTake(std::span<const uint8_t> piece)> data;
  // Exactly once: absent error when the whole body arrived.
  std::function<void(std::optional<TransportError> error)> completion;
};

// A running streaming request. Copies refer to the same transfer; dropping them does not stop it.
class HttpStreamTask {
 public:
  HttpStreamTask() = default;

  // Continues a transfer that a piece paused; harmless when it is not paused. Any thread.
  void resume() const;
  // Stops the transfer; it completes with a cancelled error unless it has completed. Any thread.
  void cancel() const;

 private:
  friend class HttpStreamClient;
  HttpStreamTask(std::shared_ptr<detail::HttpStreamTransfer> transfer, std::weak_ptr<detail::HttpStreamCore> core)
      : transfer_(std::move(transfer)), core_(std::move(core)) {}

  std::shared_ptr<detail::HttpStreamTransfer> transfer_;
  std::weak_ptr<detail::HttpStreamCore> core_;
};

// Downloads whose bodies are handed on piece by piece and never collected: the receiver sets the
// pace by pausing, so a transfer holds at most one piece (libcurl's receive buffer) of its own
// however slowly the receiver takes them. Redirects are followed over http and https only.
//
// For these transfers `HttpRequest::timeoutSeconds` is the longest time spent connecting and the
// longest stretch without data while not paused, not a deadline for the whole body: a stream may
// take hours. `maxBodyBytes` is ignored.
class HttpStreamClient {
 public:
  // The app's client; it lives until the process ends.
  static HttpStreamClient& shared();

  HttpStreamClient();
  // Transfers still running complete with a cancelled error first.
  ~HttpStreamClient();
  HttpStreamClient(const HttpStreamClient&) = delete;
  HttpStreamClient& operator=(const HttpStreamClient&) = delete;

  // Starts the request and returns at once. Callable from any thread, also from the handlers.
  HttpStreamTask start(HttpRequest request, HttpStreamHandlers handlers);

 private:
  std::shared_ptr<detail::HttpStreamCore> core_;
};

}  // namespace net
