/*
 * Moves asio's system errors into the standard library's system category, keeping the number,
 * before they go into a failed SocketStatus.
 */
#include "platform/net/AsioErrors.h"

#include <asio/error.hpp>

namespace net::detail {

std::error_code systemErrorCode(const std::error_code& asioCode) {
  if (asioCode.category() == asio::system_category()) return {asioCode.value(), std::system_category()};
  return asioCode;
}

SocketStatus asioFailure(std::string_view what, const std::error_code& asioCode) {
  return SocketStatus::failure(what, systemErrorCode(asioCode));
}

}  // namespace net::detail
