#pragma once

#include <optional>
#include <string_view>

#include "platform/graphics/Color.h"

namespace graphics {

// A colour written in hex: "RGB", "RRGGBB" or "RRGGBBAA", with or without a leading '#' or "0x",
// in either case. Absent for anything else.
std::optional<Color> colorFromHex(std::string_view text);

}  // namespace graphics
