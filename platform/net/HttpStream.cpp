#include "platform/net/HttpStream.h"

#include <curl/curl.h>

#include <atomic>
#include <map>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/foundation/Url.h"

namespace net {

namespace {

constexpr long kMaxRedirects = 10;
constexpr int kIdlePollMs = 1000;  // wake-ups end a poll early; this only bounds an idle one
// libcurl's receive buffer: the most a paused transfer holds, and the largest piece offered.
constexpr long kReceiveBufferBytes = 512 * 1024;

struct EasyDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;

struct MultiDeleter {
  void operator()(CURLM* handle) const { curl_multi_cleanup(handle); }
};
using MultiHandle = std::unique_ptr<CURLM, MultiDeleter>;

struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n')) {
    text.remove_suffix(1);
  }
  return text;
}

bool isHttpScheme(std::string_view scheme) {
  return HttpHeaders::namesEqual(scheme, "http") || HttpHeaders::namesEqual(scheme, "https");
}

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
    std::string_view line = trim(std::string_view(data, size * count));
    if (line.starts_with("HTTP/")) {
      self->headers.clear();  // an interim or redirect answer is replaced by the next one
    } else if (size_t colon = line.find(':'); colon != std::string_view::npos && colon > 0) {
      self->headers.add(std::string(trim(line.substr(0, colon))), std::string(trim(line.substr(colon + 1))));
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
    std::optional<foundation::Url> url = foundation::Url::parse(request.url);
    if (!url || !isHttpScheme(url->scheme()) || url->host().empty()) {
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
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, request.followRedirects ? 1L : 0L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, kMaxRedirects);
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

struct HttpStreamCore {
  HttpStreamCore() : multi(curl_multi_init()) {}

  void wake() {
    if (multi) curl_multi_wakeup(multi.get());
  }

  void run() {
    std::map<CURL*, std::shared_ptr<HttpStreamTransfer>> active;
    auto end = [this, &active](std::map<CURL*, std::shared_ptr<HttpStreamTransfer>>::iterator it, CURLcode code) {
      auto transfer = it->second;
      active.erase(it);
      curl_multi_remove_handle(multi.get(), transfer->easy.get());
      transfer->complete(code);
    };
    while (true) {
      std::vector<std::shared_ptr<HttpStreamTransfer>> arrived;
      bool stop = false;
      {
        std::lock_guard lock(mutex);
        arrived.swap(incoming);
        stop = stopping;
      }
      for (auto& transfer : arrived) {
        if (stop) transfer->cancelled = true;
        if (!transfer->earlyError && !transfer->cancelled.load() &&
            curl_multi_add_handle(multi.get(), transfer->easy.get()) != CURLM_OK) {
          transfer->earlyError = TransportError{TransportError::Kind::other, "Could not start the request."};
        }
        if (transfer->earlyError || transfer->cancelled.load()) {
          transfer->complete(CURLE_OK);
        } else {
          active.emplace(transfer->easy.get(), transfer);
        }
      }
      for (auto it = active.begin(); it != active.end();) {
        auto next = std::next(it);
        auto& transfer = *it->second;
        if (stop) transfer.cancelled = true;
        if (transfer.cancelled.load()) {
          end(it, CURLE_OK);
        } else if (transfer.resumeRequested.exchange(false)) {
          // May offer the held piece again right here, on this thread.
          curl_easy_pause(transfer.easy.get(), CURLPAUSE_CONT);
        }
        it = next;
      }
      if (stop) return;

      int running = 0;
      curl_multi_perform(multi.get(), &running);
      int queued = 0;
      while (CURLMsg* message = curl_multi_info_read(multi.get(), &queued)) {
        if (message->msg != CURLMSG_DONE) continue;
        auto it = active.find(message->easy_handle);
        if (it != active.end()) end(it, message->data.result);
      }
      curl_multi_poll(multi.get(), nullptr, 0, kIdlePollMs, nullptr);
    }
  }

  MultiHandle multi;
  std::mutex mutex;
  std::vector<std::shared_ptr<HttpStreamTransfer>> incoming;
  bool stopping = false;
  std::thread thread;
};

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
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  core_ = std::make_shared<detail::HttpStreamCore>();
}

HttpStreamClient::~HttpStreamClient() {
  {
    std::lock_guard lock(core_->mutex);
    core_->stopping = true;
  }
  core_->wake();
  if (core_->thread.joinable()) {
    if (core_->thread.get_id() == std::this_thread::get_id()) {
      core_->thread.detach();
    } else {
      core_->thread.join();
    }
  }
}

HttpStreamTask HttpStreamClient::start(HttpRequest request, HttpStreamHandlers handlers) {
  auto transfer = std::make_shared<detail::HttpStreamTransfer>();
  transfer->request = std::move(request);
  transfer->handlers = std::move(handlers);
  transfer->prepare();
  {
    std::lock_guard lock(core_->mutex);
    core_->incoming.push_back(transfer);
    if (!core_->thread.joinable() && !core_->stopping) {
      core_->thread = std::thread([core = core_] { core->run(); });
    }
  }
  core_->wake();
  return HttpStreamTask(transfer, core_);
}

}  // namespace net
