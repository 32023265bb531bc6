#pragma once

#include <optional>
#include <string_view>

#include "platform/graphics/Color.h"

// The colour of hex text such as "#018E8E" or "0x00cccc" ("0x" and "#" are dropped wherever they
// stand; higher bits beyond six digits are ignored), with `alpha`. Absent for empty text, any
// other character, or a number beyond 64 bits.
std::optional<graphics::Color> colorFromHex(std::string_view hex, double alpha);
