#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/net/HttpHeaders.h"

namespace net {

// Why a request got no usable answer.
struct TransportError {
  enum class Kind { timeout, cannotConnect, tooLarge, cancelled, other };

  Kind kind = Kind::other;
  // A sentence for logs and failure reasons ("The request timed out.").
  std::string message;
};

// The outcome of a request: an answer (status code, headers, body) or a transport error. When
// there is an error there is no answer: status 0, no headers, no body.
struct HttpResponse {
  int statusCode = 0;
  HttpHeaders headers;
  std::vector<uint8_t> body;
  std::optional<TransportError> error;

  bool hasAnswer() const { return statusCode != 0 && !error; }
  bool isSuccess() const { return hasAnswer() && statusCode >= 200 && statusCode < 300; }
  std::string bodyText() const { return std::string(body.begin(), body.end()); }

  // The standard reason phrase of the status code in lower case ("ok", "not found", "internal
  // server error"); absent for codes outside the standard table and when there is no answer.
  std::optional<std::string> reasonPhrase() const { return reasonPhrase(statusCode); }
  static std::optional<std::string> reasonPhrase(int statusCode);
};

}  // namespace net
