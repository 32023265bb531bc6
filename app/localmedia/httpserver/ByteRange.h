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

// The ranges a "Range" header asks for from a body of `contentLength` bytes, sorted, as RFC 7233
// reads them: a last position past the body's end is cut to the end ("bytes=0-5000" of 1000 bytes
// is 0-999), a suffix longer than the body is the whole body, and a spec whose first position lies
// at or past the end is left out. Absent when the header is malformed, uses another unit than
// bytes, names no byte of the body, or asks for overlapping ranges: such a request is answered
// with the whole body, unless `rangeRequestRefused`.
std::optional<std::vector<ByteRange>> parseRangeRequest(std::string_view header, uint64_t contentLength);

// A well-formed "bytes=" header every spec of which starts at or past the body's end (RFC 7233's
// unsatisfiable range set: "bytes=1500-" of 1000 bytes).
bool rangeRequestUnsatisfiable(std::string_view header, uint64_t contentLength);

// The first position a "bytes=" header names, read leniently (0 when it has no digits); absent
// when the header is not of the form "bytes=<value>" with exactly one "=".
std::optional<int64_t> rangeRequestFirstPosition(std::string_view header);

// Whether a request with this "Range" header over a body of `contentLength` bytes is answered 416:
// its first position, read leniently, equals the length, or the range set is unsatisfiable.
bool rangeRequestRefused(std::string_view header, uint64_t contentLength);
