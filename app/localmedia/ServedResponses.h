#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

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
