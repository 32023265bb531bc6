#include "platform/net/HttpStream.h"

#include "platform/foundation/Url.h"
#include "platform/net/CurlLoop.h"

#include <curl/curl.h>

#include <atomic>
#include <string_view>

namespace net {

namespace {

// libcurl's receive buffer: the most a paused transfer holds, and the largest piece offered.
constexpr long kReceiveBufferBytes = 512 * 1024;

}  // namespace

namespace detail {

// One transfer. Everything but the two request flags is touched only by the client's thread.
struct HttpStreamTransfer {
  HttpRequest request;
  HttpStreamHandlers handlers;
  std::atomic<bool> cancelled{false};
  std::atomic<bool> resumeRequested{false};

  EasyHandle easy;
  Slist headerList;
  HttpHeaders headers;
  bool answered = false;
  bool refused = false;
  bool callbackThrew = false;
  std::optional<TransportError> earlyError;
  char errorBuffer[CURL_ERROR_SIZE] = {};

  static size_t onHeader(char* data, size_t size, size_t count, void* user) {
    auto* self = static_cast<HttpStreamTransfer*>(user);
    std::string_view line = trimHeaderText(std::string_view(data, size * count));
    if (line.starts_with("HTTP/")) {
      self->headers.clear();  // an interim or redirect answer is replaced by the next one
    } else if (size_t colon = line.find(':'); colon != std::string_view::npos && colon > 0) {
      self->headers.add(std::string(trimHeaderText(line.substr(0, colon))), std::string(trimHeaderText(line.substr(colon + 1))));
    }
    return size * count;
  }

  // Tells the receiver about the answer once; false when it does not want the body.
  bool announce() {
    if (answered) return !refused;
    answered = true;
    long status = 0;
    curl_easy_getinfo(easy.get(), CURLINFO_RESPONSE_CODE, &status);
    if (handlers.response) {
      try {
        refused = !handlers.response(static_cast<int>(status), headers);
      } catch (...) {
        callbackThrew = true;
        refused = true;
      }
    }
    return !refused;
  }

  static size_t onBody(char* data, size_t size, size_t count, void* user) {
    auto* self = static_cast<HttpStreamTransfer*>(user);
    size_t length = size * count;
    if (self->cancelled.load() || !self->announce()) return 0;  // makes curl abort the transfer
    if (!self->handlers.data) return length;
    try {
      auto take = self->handlers.data(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(data), length));
      switch (take) {
        case HttpStreamTake::accepted: return length;
        case HttpStreamTake::pause: return CURL_WRITEFUNC_PAUSE;
        case HttpStreamTake::stop: self->cancelled = true; return 0;
      }
      return 0;
    } catch (...) {
      self->callbackThrew = true;
      return 0;
    }
  }

  void prepare() {
    if (!foundation::webAddressWithHost(request.url)) {
      earlyError = TransportError{TransportError::Kind::other, "Unsupported URL: " + request.url};
      return;
    }
    easy.reset(curl_easy_init());
    if (!easy) {
      earlyError = TransportError{TransportError::Kind::other, "Could not create an HTTP request."};
      return;
    }
    CURL* h = easy.get();
    double timeout = request.timeoutSeconds > 0 ? request.timeoutSeconds : HttpRequest::kDefaultTimeoutSeconds;
    auto timeoutSeconds = std::max(1L, static_cast<long>(timeout + 0.5));
    curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    limitToWeb(h, request.followRedirects);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(timeout * 1000));
    // An idle limit instead of a deadline; libcurl leaves paused transfers out of this check.
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, timeoutSeconds);
    curl_easy_setopt(h, CURLOPT_BUFFERSIZE, kReceiveBufferBytes);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errorBuffer);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &HttpStreamTransfer::onHeader);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &HttpStreamTransfer::onBody);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, this);
    if (request.method == "GET") {
      curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    } else {
      curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
      if (!request.body.empty()) {
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, reinterpret_cast<const char*>(request.body.data()));
      }
    }
    curl_slist* list = nullptr;
    auto append = [&list](const std::string& line) {
      if (curl_slist* grown = curl_slist_append(list, line.c_str())) list = grown;
    };
    // libcurl sends a "Cookie" field only to the first host when a redirect leads elsewhere.
    for (const auto& [name, value] : request.headers.fields()) append(value.empty() ? name + ";" : name + ": " + value);
    if (!request.headers.contains("Expect")) append("Expect:");
    headerList.reset(list);
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headerList.get());
  }

  std::optional<TransportError> result(CURLcode code) {
    if (earlyError) return earlyError;
    if (cancelled.load() || refused) return TransportError{TransportError::Kind::cancelled, "The request was cancelled."};
    if (callbackThrew) return TransportError{TransportError::Kind::other, "A stream handler failed."};
    if (code == CURLE_OPERATION_TIMEDOUT) return TransportError{TransportError::Kind::timeout, "The request timed out."};
    if (code == CURLE_COULDNT_CONNECT || code == CURLE_COULDNT_RESOLVE_HOST || code == CURLE_COULDNT_RESOLVE_PROXY) {
      return TransportError{TransportError::Kind::cannotConnect, "Could not connect to the server."};
    }
    if (code != CURLE_OK) {
      return TransportError{TransportError::Kind::other, errorBuffer[0] ? errorBuffer : curl_easy_strerror(code)};
    }
    return std::nullopt;
  }

  // On the loop's thread.
  void end(CURLcode code) { complete(code); }
  void service() {
    // May offer the held piece again right here, on this thread.
    if (resumeRequested.exchange(false)) curl_easy_pause(easy.get(), CURLPAUSE_CONT);
  }

  void complete(CURLcode code) {
    // An answer without a body is still an answer: its receiver judges it before the end.
    if (easy && code == CURLE_OK && !earlyError && !cancelled.load()) announce();
    auto error = result(code);
    easy.reset();
    auto done = std::move(handlers.completion);
    handlers = {};
    if (!done) return;
    try {
      done(std::move(error));
    } catch (...) {
      // A completion that throws must not take the client's thread down with it.
    }
  }
};

struct HttpStreamCore : CurlLoop<HttpStreamTransfer> {};

}  // namespace detail

void HttpStreamTask::resume() const {
  if (!transfer_) return;
  transfer_->resumeRequested = true;
  if (auto core = core_.lock()) core->wake();
}

void HttpStreamTask::cancel() const {
  if (!transfer_) return;
  transfer_->cancelled = true;
  if (auto core = core_.lock()) core->wake();
}

HttpStreamClient& HttpStreamClient::shared() {
  // Never destroyed: handlers may still be running while the process exits.
  static auto* client = new HttpStreamClient();
  return *client;
}

HttpStreamClient::HttpStreamClient() {
  detail::initCurlOnce();
  core_ = std::make_shared<detail::HttpStreamCore>();
}

HttpStreamClient::~HttpStreamClient() {
  core_->stop();
}

HttpStreamTask HttpStreamClient::start(HttpRequest request, HttpStreamHandlers handlers) {
  auto transfer = std::make_shared<detail::HttpStreamTransfer>();
  transfer->request = std::move(request);
  transfer->handlers = std::move(handlers);
  transfer->prepare();
  detail::CurlLoop<detail::HttpStreamTransfer>::add(core_, transfer);
  return HttpStreamTask(transfer, core_);
}

}  // namespace net
