#pragma once

#include "platform/net/SocketStatus.h"

#include <string_view>
#include <system_error>

namespace net::detail {

// asio reports the system's errors in a category of its own, which never compares equal to a
// std::errc condition; the socket layer hands them on in the system category, so that callers can
// test for address_in_use and the like. Other codes (asio's end-of-file, ...) pass unchanged.
std::error_code systemErrorCode(const std::error_code& asioCode);

// `what` failed with asio's `asioCode`: "what: <the system's message>", in the system category.
SocketStatus asioFailure(std::string_view what, const std::error_code& asioCode);

}  // namespace net::detail
