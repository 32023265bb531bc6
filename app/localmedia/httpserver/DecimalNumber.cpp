/*
 * Reads a decimal integer from the front of a text: white space and one sign are skipped, then
 * digits are taken up to the first other character. `parseDecimalNumber` gives nothing without a
 * digit or past 64 bits, while `leadingSignedInteger` gives 0 without digits and clamps to the
 * signed range.
 */
#include "app/localmedia/httpserver/DecimalNumber.h"

#include <limits>

namespace {

bool isSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Skips white space and a sign; returns true for a minus sign.
bool skipPrefix(std::string_view& text) {
  size_t i = 0;
  while (i < text.size() && isSpace(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  text.remove_prefix(i);
  return negative;
}

}  // namespace

std::optional<uint64_t> parseDecimalNumber(std::string_view text) {
  bool negative = skipPrefix(text);
  if (text.empty() || !isDigit(text.front())) return std::nullopt;
  uint64_t value = 0;
  constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
  for (char c : text) {
    if (!isDigit(c)) break;
    uint64_t digit = static_cast<uint64_t>(c - '0');
    // Tested before multiplying: after 1844674407370955161 a digit 5 still fits the 64-bit
    // maximum, a 6 does not.
    if (value > (kMax - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  // A minus wraps modulo 2^64: "-1" gives the largest value.
  return negative ? ~value + 1 : value;
}

int64_t leadingSignedInteger(std::string_view text) {
  bool negative = skipPrefix(text);
  uint64_t magnitude = 0;
  // 2^63, the magnitude of the lowest `int64_t`; larger numbers stick at it while digits are read.
  constexpr uint64_t kLimit = static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) + 1;
  for (char c : text) {
    if (!isDigit(c)) break;
    uint64_t digit = static_cast<uint64_t>(c - '0');
    magnitude = magnitude > (kLimit - digit) / 10 ? kLimit : magnitude * 10 + digit;
  }
  if (negative) return magnitude >= kLimit ? std::numeric_limits<int64_t>::min() : -static_cast<int64_t>(magnitude);
  return magnitude >= kLimit ? std::numeric_limits<int64_t>::max() : static_cast<int64_t>(magnitude);
}
