/*
 * Strips at most one prefix, lets the length of what remains choose the form, then reads each
 * component as 0 to 255 and scales it to 0 to 1.
 */
#include "platform/graphics/HexColor.h"

#include <array>
#include <cstddef>

namespace graphics {

namespace {

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::optional<Color> colorFromHex(std::string_view text) {
  if (text.starts_with('#')) {
    text.remove_prefix(1);
  } else if (text.starts_with("0x") || text.starts_with("0X")) {
    text.remove_prefix(2);
  }
  const bool shortForm = text.size() == 3;
  // The loop indexes without bounds checks, relying on these lengths.
  if (!shortForm && text.size() != 6 && text.size() != 8) return std::nullopt;
  // Alpha starts at 255, so the forms without it come out opaque.
  std::array<int, 4> components{0, 0, 0, 255};
  const std::size_t count = shortForm ? 3 : text.size() / 2;
  for (std::size_t i = 0; i < count; ++i) {
    if (shortForm) {
      const int digit = hexDigit(text[i]);
      if (digit < 0) return std::nullopt;
      components[i] = digit * 17;  // "f" is "ff"
    } else {
      const int high = hexDigit(text[2 * i]);
      const int low = hexDigit(text[2 * i + 1]);
      // Tested before combining: "1g" would otherwise give 1 * 16 - 1 = 15, a plausible component.
      if (high < 0 || low < 0) return std::nullopt;
      components[i] = high * 16 + low;
    }
  }
  return Color{components[0] / 255.0, components[1] / 255.0, components[2] / 255.0, components[3] / 255.0};
}

}  // namespace graphics
