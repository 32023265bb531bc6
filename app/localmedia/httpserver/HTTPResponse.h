#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "platform/net/TcpSocket.h"

// Case-insensitive ordering for header names.
struct HeaderNameLess {
  bool operator()(const std::string& a, const std::string& b) const;
};
using HTTPHeaderFields = std::map<std::string, std::string, HeaderNameLess>;

// The source of one answer's body. Every member is called on the server's connection queue and
// must return promptly: a call that blocks holds up every connection.
class HTTPResponse {
 public:
  virtual ~HTTPResponse() = default;

  virtual uint64_t contentLength() const = 0;  // ignored when chunked
  virtual uint64_t offset() const = 0;
  virtual void setOffset(uint64_t offset) = 0;
  // Up to `length` next bytes, advancing the offset; empty when nothing is available now.
  virtual net::WriteData readDataOfLength(size_t length) = 0;
  // The same for the connection's socket, which also takes a range of an open file: a response
  // over a file hands that out, so its bytes go from the file to the socket without a copy here.
  virtual net::WriteData readBodyOfLength(size_t length) { return readDataOfLength(length); }
  // True when readBodyOfLength gives only file ranges: they hold no memory here, so the
  // connection asks for larger pieces.
  virtual bool bodyIsFileRanges() const { return false; }
  virtual bool isDone() const = 0;

  // True: nothing is written until the response calls the connection's responseHasAvailableData.
  virtual bool delayResponseHeaders() const { return false; }
  // The status of a non-range answer; absent means 200.
  virtual std::optional<int> status() const { return std::nullopt; }
  // Headers added to the answer after the core's own, replacing those of the same name.
  virtual HTTPHeaderFields httpHeaders() const { return {}; }
  virtual bool isChunked() const { return false; }
  // The response has been written completely, or the connection died.
  virtual void connectionDidClose() {}
};
