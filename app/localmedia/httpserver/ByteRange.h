#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

// A run of bytes of a body. Ranges order by location, then length; two ranges overlap when
// they share at least one byte (touching ranges do not).
struct ByteRange {
  uint64_t location = 0;
  uint64_t length = 0;

  uint64_t end() const { return location + length; }
  uint64_t last() const { return location + length - 1; }
  bool overlaps(const ByteRange& other) const;

  auto operator<=>(const ByteRange&) const = default;
};

// The ranges a "Range" header asks for from a body of `contentLength` bytes, sorted; absent when
// the header is malformed, uses another unit than bytes, asks for anything outside the body, or
// asks for overlapping ranges. Such a request is answered with the whole body.
std::optional<std::vector<ByteRange>> parseRangeRequest(std::string_view header, uint64_t contentLength);

// The first position a "bytes=" header names, read leniently (0 when it has no digits); absent
// when the header is not of the form "bytes=<value>" with exactly one "=". A request whose first
// position equals the body's length is answered 416.
std::optional<int64_t> rangeRequestFirstPosition(std::string_view header);
