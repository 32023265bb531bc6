#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "app/localmedia/httpserver/HTTPResponse.h"

// One HTTP/1.x message: a request read line by line from a client, or a response to serialise.
// The request parser is strict: "METHOD SP target SP HTTP/d.d", then "Name: value" lines (white
// space around the value allowed, none before the colon), no obs-fold, no control characters,
// header names compared without regard to case, and at most kMaxHeaderBytes in all. Not
// thread-safe; a connection uses its messages on its own queue.
class HTTPMessage {
 public:
  static constexpr size_t kMaxHeaderBytes = 64 * 1024;

  // An empty request to be filled by appendData.
  static HTTPMessage emptyRequest();
  // A response with the standard reason phrase of `statusCode`.
  static HTTPMessage response(int statusCode, std::string version = "HTTP/1.1");

  // Appends one line of a request header, including its CRLF. False when the line cannot be
  // parsed; the message is then unusable. Empty lines before the request line are skipped.
  bool appendData(std::string_view line);
  bool isHeaderComplete() const { return headerComplete_; }

  const std::string& version() const { return version_; }
  const std::string& method() const { return method_; }
  // The request target as the client wrote it; empty until the request line has been read.
  const std::string& url() const { return url_; }
  int statusCode() const { return statusCode_; }

  const HTTPHeaderFields& allHeaderFields() const { return headers_; }
  std::optional<std::string> headerField(const std::string& name) const;
  // Replaces a field of the same name, whatever its case.
  void setHeaderField(const std::string& name, std::string value);

  // The serialised response: status line, header lines, empty line.
  std::string messageData() const;

  // "OK", "Not Found", ...; "Unknown" for codes outside the standard table.
  static std::string_view reasonPhrase(int statusCode);

 private:
  bool appendRequestLine(std::string_view line);
  bool appendHeaderLine(std::string_view line);

  bool isRequest_ = true;
  bool headerComplete_ = false;
  bool failed_ = false;
  size_t headerBytes_ = 0;
  std::string method_;
  std::string url_;
  std::string version_;
  int statusCode_ = 0;
  HTTPHeaderFields headers_;
};
