#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/Url.h"
#include "platform/net/HttpHeaders.h"

namespace net {

// One HTTP request. Only http and https URLs are fetched; anything else fails without a
// connection attempt.
struct HttpRequest {
  static constexpr double kDefaultTimeoutSeconds = 30;

  HttpRequest() = default;
  HttpRequest(std::string method, std::string url) : method(std::move(method)), url(std::move(url)) {}
  HttpRequest(std::string method, const foundation::Url& url) : method(std::move(method)), url(url.absoluteString()) {}

  std::string method = "GET";
  std::string url;
  HttpHeaders headers;
  std::vector<uint8_t> body;
  // The deadline for the whole exchange, redirects included; 0 or less means the default, so
  // that no request can wait forever.
  double timeoutSeconds = kDefaultTimeoutSeconds;
  bool followRedirects = true;
  // A larger answer fails with a too-large error instead of being held in memory; 0: no limit.
  size_t maxBodyBytes = 0;

  void setBody(std::string_view text) { body.assign(text.begin(), text.end()); }
};

}  // namespace net
