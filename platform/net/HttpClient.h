#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>

#include "platform/net/HttpRequest.h"
#include "platform/net/HttpResponse.h"

namespace net {

namespace detail {
struct HttpClientCore;
struct HttpTransfer;
}  // namespace detail

// Called for every piece of the final answer's body as it arrives: bytes received so far, the
// announced total (-1 when the server did not say), and the piece itself.
using HttpProgress = std::function<void(int64_t received, int64_t expected, std::span<const uint8_t> piece)>;
using HttpCompletion = std::function<void(HttpResponse response)>;

// A running asynchronous request. Dropping the task does not stop the request.
class HttpTask {
 public:
  HttpTask() = default;

  // Stops the request; its completion then runs with a cancelled error, unless it has already run.
  // Callable from any thread, any number of times.
  void cancel() const;

 private:
  friend class HttpClient;
  HttpTask(std::shared_ptr<detail::HttpTransfer> transfer, std::weak_ptr<detail::HttpClientCore> core)
      : transfer_(std::move(transfer)), core_(std::move(core)) {}

  std::shared_ptr<detail::HttpTransfer> transfer_;
  std::weak_ptr<detail::HttpClientCore> core_;
};

// HTTP/1.1 client over libcurl. Redirects are followed over http and https only (at most 10),
// connections to the same host are reused by the asynchronous client.
class HttpClient {
 public:
  // The app's client. It lives until the process ends, so callbacks never outlive it.
  static HttpClient& shared();

  HttpClient();
  // Stops the callback thread; requests still running complete with a cancelled error first.
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // Performs the request on the calling thread and returns when it is done or its deadline has
  // passed. Never call it on the main queue, nor for a peer that may stall on a queue of the shared
  // pool: the thread is held for the whole deadline (use `start`).
  static HttpResponse send(const HttpRequest& request);

  // Starts the request and returns at once. `progress` (may be empty) and `completion` run on
  // this client's callback thread, one thread shared by all its requests: keep them short and
  // hop to your own queue. `completion` runs exactly once, with the answer, an error, a time-out
  // or a cancellation. Callable from any thread, also from within these callbacks.
  HttpTask start(HttpRequest request, HttpProgress progress, HttpCompletion completion);

 private:
  std::shared_ptr<detail::HttpClientCore> core_;
};

}  // namespace net
