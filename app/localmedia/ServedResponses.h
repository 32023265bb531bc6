#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "app/localmedia/httpserver/HTTPConnection.h"
#include "app/localmedia/httpserver/HTTPDataResponse.h"
#include "app/localmedia/httpserver/HTTPResponse.h"
#include "platform/foundation/ByteSource.h"

// The answers the local HTTP server gives for served items; a served item that is fetched from
// its own URL gets the core's HTTPRedirectResponse. All members are called on the server's
// connection queue, as the core calls every response.

// The bytes of a served item with its DLNA headers. The body is read from the source piece by
// piece as the core asks for it, so a large file never sits in memory whole.
class DataResponse : public HTTPDataResponse {
 public:
  DataResponse(foundation::ByteSourcePtr data, std::map<std::string, std::string> header);

  HTTPHeaderFields httpHeaders() const override;

 private:
  std::map<std::string, std::string> header_;
};

// The answer to HEAD for a relayed stream, whose length only its source knows: the item's headers,
// sent as a chunked answer without a body, without asking the source. Every other item answers HEAD
// with its DataResponse, whose length is real.
class HeadResponse : public HTTPResponse {
 public:
  explicit HeadResponse(std::map<std::string, std::string> header);

  uint64_t contentLength() const override { return 0; }
  uint64_t offset() const override { return 0; }
  void setOffset(uint64_t) override {}
  net::WriteData readDataOfLength(size_t) override { return {}; }
  bool isDone() const override { return true; }
  bool isChunked() const override { return true; }
  HTTPHeaderFields httpHeaders() const override;

 private:
  std::map<std::string, std::string> header_;
};

// An empty answer with an error status and no headers of its own (404 for everything the server
// does not serve).
class ErrorResponse : public HTTPResponse {
 public:
  explicit ErrorResponse(int code = 404) : code_(code) {}

  uint64_t contentLength() const override { return 0; }
  uint64_t offset() const override { return 0; }
  void setOffset(uint64_t) override {}
  net::WriteData readDataOfLength(size_t) override { return {}; }
  bool isDone() const override { return true; }
  std::optional<int> status() const override { return code_; }

 private:
  int code_;
};

// The answer to a request for bytes that an item makes later, on a queue of its own (a photo
// encoded for a TV): nothing is written until they come, and the connection queue that every
// renderer shares serves the others meanwhile. HEAD waits for them as GET does, so that its length
// is real. Bytes that do not come within the wait, or that come as nothing, are answered 404.
class LateDataResponse : public HTTPResponse, public std::enable_shared_from_this<LateDataResponse> {
 public:
  // `headers` makes the answer's headers from the bytes, on the connection queue; `unavailable`
  // runs there when the answer is 404.
  using HeaderMaker = std::function<std::map<std::string, std::string>(const foundation::ByteSourcePtr& data)>;
  LateDataResponse(std::weak_ptr<HTTPConnection> connection, HeaderMaker headers, std::function<void()> unavailable);

  // Starts the wait of `seconds`; call once, after the response is made.
  void waitAtMost(double seconds);
  // The item's answer, on any thread; only the first answer (or the end of the wait) counts.
  void deliver(foundation::ByteSourcePtr data);

  bool delayResponseHeaders() const override { return !answer_; }
  uint64_t contentLength() const override { return answer_ ? answer_->contentLength() : 0; }
  uint64_t offset() const override { return answer_ ? answer_->offset() : 0; }
  void setOffset(uint64_t offset) override;
  net::WriteData readDataOfLength(size_t length) override;
  net::WriteData readBodyOfLength(size_t length) override;
  bool bodyIsFileRanges() const override { return answer_ && answer_->bodyIsFileRanges(); }
  bool isDone() const override { return answer_ && answer_->isDone(); }
  std::optional<int> status() const override { return answer_ ? answer_->status() : std::nullopt; }
  HTTPHeaderFields httpHeaders() const override;
  void connectionDidClose() override;

 private:
  // On the connection queue.
  void answer(foundation::ByteSourcePtr data);

  std::weak_ptr<HTTPConnection> connection_;
  HeaderMaker headers_;
  std::function<void()> unavailable_;
  std::shared_ptr<HTTPResponse> answer_;  // set once, on the connection queue
};
