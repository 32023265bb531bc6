/*
 * Answers with status 302 and a Location header holding the given path unchanged; the body is
 * empty, so the offset stays 0.
 */
#pragma once

#include <string>

#include "app/localmedia/httpserver/HTTPResponse.h"

// A 302 answer without a body that sends the client to `path`.
class HTTPRedirectResponse : public HTTPResponse {
 public:
  explicit HTTPRedirectResponse(std::string path) : redirectPath_(std::move(path)) {}

  uint64_t contentLength() const override { return 0; }
  uint64_t offset() const override { return 0; }
  void setOffset(uint64_t) override {}
  net::WriteData readDataOfLength(size_t) override { return {}; }
  // Done from the start, since there are no body bytes to wait for.
  bool isDone() const override { return true; }
  std::optional<int> status() const override { return 302; }
  HTTPHeaderFields httpHeaders() const override { return {{"Location", redirectPath_}}; }

  const std::string& redirectPath() const { return redirectPath_; }

 private:
  std::string redirectPath_;
};
