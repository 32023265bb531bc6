#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace net {

using FormFields = std::vector<std::pair<std::string, std::string>>;

// "application/x-www-form-urlencoded" text (also used for URL queries): names and values
// percent-encoded except for RFC 3986's unreserved characters, joined with "=" and "&", in the
// given order. Pure functions; any thread.
std::string formUrlEncode(const FormFields& fields);
std::string percentEncodeComponent(std::string_view text);
// The fields of such text; "+" reads as a space, a broken escape is kept as written.
FormFields formUrlDecode(std::string_view text);

// "Basic " and base64 of "user:password" (RFC 7617).
std::string basicAuthorization(std::string_view user, std::string_view password);

}  // namespace net
