#pragma once

#include <cerrno>
#include <string>
#include <string_view>
#include <system_error>

namespace net {

// The outcome of a socket operation. A failure keeps the system's error code, so that a caller
// branches on it (`status.code == std::errc::address_in_use`, `connection_refused`, `timed_out`)
// rather than on the text, and says for the log what failed ("bind 127.0.0.1:1900: Address already
// in use"). Failures that no system call reported carry the nearest condition: a malformed address
// or a call out of order is invalid_argument, a socket that is not open bad_file_descriptor, an
// interface without an IPv4 address no_such_device, an expired deadline timed_out.
struct SocketStatus {
  std::error_code code;  // empty on success
  std::string error;     // empty on success

  bool ok() const { return !code; }
  explicit operator bool() const { return ok(); }

  // `what` failed with the system's `code`: "what: <the system's message>".
  static SocketStatus failure(std::string_view what, std::error_code code) {
    std::string text(what);
    text.append(": ").append(code.message());
    return {code, std::move(text)};
  }
  // A failure whose text says it all.
  static SocketStatus failure(std::errc condition, std::string text) {
    return {std::make_error_code(condition), std::move(text)};
  }
  // The failure errno holds now.
  static SocketStatus lastSystemError(std::string_view what) { return failure(what, {errno, std::system_category()}); }
};

}  // namespace net
