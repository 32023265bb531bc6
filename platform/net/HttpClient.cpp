/*
 * Runs HTTP requests through libcurl, either on the calling thread or on the client's loop thread.
 * Both ways share HttpTransfer: prepare sets up the easy handle, the header and body callbacks
 * fill the response while libcurl runs, and finish turns the result code into a status or an
 * error. Asynchronous transfers are handed to CurlLoop, which calls end for the result and the
 * completion. Cancelling sets a flag that the loop and the body callback look at.
 */
#include "platform/net/HttpClient.h"

#include "platform/foundation/Url.h"
#include "platform/net/CurlLoop.h"

#include <curl/curl.h>

#include <atomic>
#include <vector>

namespace net {

namespace {

TransportError makeError(TransportError::Kind kind, std::string message) {
  return {kind, std::move(message)};
}

}  // namespace

namespace detail {

// One request in flight. The callbacks and the result are touched only by the thread performing
// it; `cancelled` is the one field other threads write.
struct HttpTransfer {
  HttpRequest request;
  HttpProgress progress;
  HttpCompletion completion;
  std::atomic<bool> cancelled{false};

  EasyHandle easy;
  // libcurl does not copy this list, so it has to stay until the transfer is over.
  Slist headerList;
  HttpResponse response;
  // When a callback refuses data, libcurl reports a plain write error; these two flags tell finish
  // the real reason.
  bool tooLarge = false;
  bool callbackThrew = false;
  std::optional<TransportError> earlyError;
  char errorBuffer[CURL_ERROR_SIZE] = {};

  // libcurl passes one complete header line per call and aborts the transfer if the returned count
  // differs from what it gave.
  static size_t onHeader(char* data, size_t size, size_t count, void* user) {
    auto* self = static_cast<HttpTransfer*>(user);
    std::string_view line = trimHeaderText(std::string_view(data, size * count));
    if (line.starts_with("HTTP/")) {
      // A new status line: an interim (100) or redirect answer is being replaced by the next one.
      self->response.headers.clear();
    } else if (size_t colon = line.find(':'); colon != std::string_view::npos && colon > 0) {
      self->response.headers.add(std::string(trimHeaderText(line.substr(0, colon))), std::string(trimHeaderText(line.substr(colon + 1))));
    }
    return size * count;
  }

  static size_t onBody(char* data, size_t size, size_t count, void* user) {
    auto* self = static_cast<HttpTransfer*>(user);
    size_t length = size * count;
    if (self->cancelled.load()) return 0;  // makes curl abort the transfer
    std::vector<uint8_t>& body = self->response.body;
    // Checked before the piece is stored: with a limit of 10 and 8 bytes held, a piece of 4 ends
    // the transfer. A limit of 0 means none.
    if (self->request.maxBodyBytes > 0 && body.size() + length > self->request.maxBodyBytes) {
      self->tooLarge = true;
      return 0;
    }
    body.insert(body.end(), data, data + length);
    if (self->progress) {
      curl_off_t expected = -1;
      curl_easy_getinfo(self->easy.get(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &expected);
      // An exception must not unwind through libcurl's C code, so it becomes a flag and an aborted
      // transfer.
      try {
        self->progress(static_cast<int64_t>(body.size()), static_cast<int64_t>(expected),
                       std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(data), length));
      } catch (...) {
        self->callbackThrew = true;
        return 0;
      }
    }
    return length;
  }

  // Sets up the easy handle; on failure `earlyError` says why and nothing is fetched.
  void prepare() {
    if (!foundation::webAddressWithHost(request.url)) {
      earlyError = makeError(TransportError::Kind::other, "Unsupported URL: " + request.url);
      return;
    }
    initCurlOnce();
    easy.reset(curl_easy_init());
    if (!easy) {
      earlyError = makeError(TransportError::Kind::other, "Could not create an HTTP request.");
      return;
    }
    CURL* h = easy.get();
    // Zero or a negative value selects the default. The limit covers the whole transfer,
    // connecting included; 2.5 seconds become 2500 ms.
    double timeout = request.timeoutSeconds > 0 ? request.timeoutSeconds : HttpRequest::kDefaultTimeoutSeconds;
    curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
    // Keeps libcurl from using signals for its time-outs, which does not work with transfers on
    // several threads.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    limitToWeb(h, request.followRedirects);
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout * 1000));
    // libcurl keeps the addresses of the buffer and of this object, so the transfer must not move
    // once prepared.
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errorBuffer);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &HttpTransfer::onHeader);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &HttpTransfer::onBody);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, this);
    if (request.maxBodyBytes > 0) {
      // Refuses an announced length at once; the body callback catches unannounced ones.
      curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(request.maxBodyBytes));
    }

    const std::string& method = request.method;
    bool sendsBody = false;
    if (method == "GET") {
      curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    } else if (method == "HEAD") {
      curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
    } else {
      if (method == "POST") {
        curl_easy_setopt(h, CURLOPT_POST, 1L);
      } else {
        // This replaces just the method's word in the request; whether a body goes with it is
        // decided below.
        curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
      }
      // A POST without content still sends an empty body, while other methods such as DELETE send
      // one when there is something in it.
      sendsBody = method == "POST" || !request.body.empty();
      if (sendsBody) {
        // The explicit size lets the body contain NUL bytes; without it libcurl would measure the
        // body as a C string.
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
        // libcurl reads the body from the request without copying it. An empty vector's data may
        // be null, which would make libcurl ask a read callback for the body, hence the "".
        curl_easy_setopt(h, CURLOPT_POSTFIELDS,
                         request.body.empty() ? "" : reinterpret_cast<const char*>(request.body.data()));
      }
    }

    curl_slist* list = nullptr;
    auto append = [&list](const std::string& line) {
      // A failed append returns null and leaves the old list intact, so the old head is kept and
      // can still be freed.
      if (curl_slist* grown = curl_slist_append(list, line.c_str())) list = grown;
    };
    for (const auto& [name, value] : request.headers.fields()) {
      // "Name;" is curl's way to send a field with an empty value.
      append(value.empty() ? name + ";" : name + ": " + value);
    }
    // Devices choke on "Expect: 100-continue", and a body is only form data when the caller says so.
    if (!request.headers.contains("Expect")) append("Expect:");
    // A name with a colon and nothing after it removes libcurl's own header, here the form type it
    // adds to posted fields.
    if (sendsBody && !request.headers.contains("Content-Type")) append("Content-Type:");
    headerList.reset(list);
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headerList.get());
  }

  // Turns curl's result into the response.
  void finish(CURLcode code) {
    std::optional<TransportError> error;
    // The order matters: the loop ends cancelled and unprepared transfers with CURLE_OK, so their
    // state is tested before the code.
    if (earlyError) {
      error = earlyError;
    } else if (cancelled.load()) {
      error = makeError(TransportError::Kind::cancelled, "The request was cancelled.");
    } else if (tooLarge || code == CURLE_FILESIZE_EXCEEDED) {
      error = makeError(TransportError::Kind::tooLarge, "The response is too large.");
    } else if (callbackThrew) {
      error = makeError(TransportError::Kind::other, "The progress handler failed.");
    } else if (code == CURLE_OPERATION_TIMEDOUT) {
      error = makeError(TransportError::Kind::timeout, "The request timed out.");
    } else if (code == CURLE_COULDNT_CONNECT || code == CURLE_COULDNT_RESOLVE_HOST ||
               code == CURLE_COULDNT_RESOLVE_PROXY) {
      error = makeError(TransportError::Kind::cannotConnect, "Could not connect to the server.");
    } else if (code != CURLE_OK) {
      error = makeError(TransportError::Kind::other, errorBuffer[0] ? errorBuffer : curl_easy_strerror(code));
    }
    if (error) {
      // Drops headers and body that arrived before the failure, so a failed response carries
      // nothing but its error.
      response = HttpResponse{};
      response.error = std::move(error);
      return;
    }
    // Statuses such as 404 count as answers, not transport errors; callers have to look at
    // statusCode.
    long status = 0;
    curl_easy_getinfo(easy.get(), CURLINFO_RESPONSE_CODE, &status);
    response.statusCode = static_cast<int>(status);
  }

  // On the loop's thread: the result, then the completion.
  void end(CURLcode code) {
    finish(code);
    // Comes after finish, which still asks the handle for the status.
    easy.reset();
    complete();
  }
  void service() {}

  void complete() {
    // Both callbacks are let go here, so what they captured is not held for as long as an HttpTask
    // keeps the transfer.
    HttpCompletion done = std::move(completion);
    progress = nullptr;
    if (!done) return;
    try {
      done(std::move(response));
    } catch (...) {
      // A completion that throws must not take the callback thread down with it.
    }
  }
};

struct HttpClientCore : CurlLoop<HttpTransfer> {};

}  // namespace detail

// The flag is set before the wake, so that the woken loop sees it. Once the client's core is gone
// there is no loop to wake, and a default-made task does nothing.
void HttpTask::cancel() const {
  if (!transfer_) return;
  transfer_->cancelled = true;
  if (auto core = core_.lock()) core->wake();
}

HttpClient& HttpClient::shared() {
  // Never destroyed: completions may still be running while the process exits.
  static HttpClient* client = new HttpClient();
  return *client;
}

HttpClient::HttpClient() {
  // libcurl's global setup has to come before the core, whose constructor makes the multi handle.
  detail::initCurlOnce();
  core_ = std::make_shared<detail::HttpClientCore>();
}

HttpClient::~HttpClient() {
  core_->stop();
}

HttpResponse HttpClient::send(const HttpRequest& request) {
  detail::HttpTransfer transfer;
  transfer.request = request;
  transfer.prepare();
  CURLcode code = CURLE_OK;
  // After a failed prepare there may be no handle; finish then reports earlyError without touching
  // it.
  if (!transfer.earlyError) code = curl_easy_perform(transfer.easy.get());
  transfer.finish(code);
  return std::move(transfer.response);
}

HttpTask HttpClient::start(HttpRequest request, HttpProgress progress, HttpCompletion completion) {
  auto transfer = std::make_shared<detail::HttpTransfer>();
  transfer->request = std::move(request);
  transfer->progress = std::move(progress);
  transfer->completion = std::move(completion);
  transfer->prepare();
  // A transfer that failed to prepare is added as well: the loop passes its error to the
  // completion on the callback thread, not inside this call.
  detail::CurlLoop<detail::HttpTransfer>::add(core_, transfer);
  return HttpTask(transfer, core_);
}

}  // namespace net
