/*
 * Compares header names by their ASCII lower-case characters, so "HOST" and "Host" are one key in
 * HTTPHeaderFields.
 */
#include "app/localmedia/httpserver/HTTPResponse.h"

#include "platform/foundation/Text.h"

#include <algorithm>

bool HeaderNameLess::operator()(const std::string& a, const std::string& b) const {
  return std::ranges::lexicographical_compare(
      a, b, [](char x, char y) { return foundation::toLowerAscii(x) < foundation::toLowerAscii(y); });
}
