/*
 * Turns hex text into a colour by stripping the prefixes, reading a signed 64-bit number and
 * taking its low three bytes as red, green and blue.
 */
#include "app/model/ColorHex.h"

#include <charconv>
#include <cstdint>
#include <string>

namespace {

void removeAll(std::string& text, std::string_view what) {
  // The search resumes at the cut, so a "0x" formed by the removal itself stays: "00xx" leaves
  // "0x", which fails to parse.
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at)) text.erase(at, what.size());
}

}  // namespace

std::optional<graphics::Color> colorFromHex(std::string_view hex, double alpha) {
  std::string rest(hex);
  removeAll(rest, "0x");
  removeAll(rest, "#");
  if (rest.empty()) return std::nullopt;

  std::string_view digits = rest;
  bool negative = false;
  // The sign is taken off here because from_chars accepts none for an unsigned type.
  if (digits.front() == '+' || digits.front() == '-') {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty()) return std::nullopt;
  uint64_t magnitude = 0;
  auto result = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude, 16);
  if (result.ec != std::errc() || result.ptr != digits.data() + digits.size()) return std::nullopt;
  if (magnitude > (negative ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1)) return std::nullopt;
  // "-1" becomes all ones, hence white.
  uint64_t bits = negative ? ~magnitude + 1 : magnitude;  // two's complement of the signed value

  graphics::Color color{static_cast<double>((bits >> 16) & 0xFF) / 255.0,
                        static_cast<double>((bits >> 8) & 0xFF) / 255.0, static_cast<double>(bits & 0xFF) / 255.0,
                        alpha};
  return color;
}
