#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

// Reads a decimal number the way the server reads Content-Length and byte positions: leading
// white space and one optional sign are skipped, at least one digit must follow, and whatever
// follows the digits is ignored. A minus sign yields the two's-complement negation (so "-1" is
// the largest value). Absent for text without digits and for values beyond 64 bits.
std::optional<uint64_t> parseDecimalNumber(std::string_view text);

// The leading signed integer of `text` (white space and sign skipped, trailing text ignored),
// 0 when there are no digits; saturates at the 64-bit limits.
int64_t leadingSignedInteger(std::string_view text);
