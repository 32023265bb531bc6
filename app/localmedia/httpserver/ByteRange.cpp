#include "app/localmedia/httpserver/ByteRange.h"

#include <algorithm>

#include "app/localmedia/httpserver/DecimalNumber.h"
#include "platform/foundation/Text.h"

namespace {

std::optional<ByteRange> parseSpec(std::string_view spec, uint64_t length) {
  size_t dash = spec.find('-');
  if (dash == std::string_view::npos) {
    auto n = parseDecimalNumber(spec);
    if (!n || *n >= length) return std::nullopt;
    return ByteRange{*n, 1};
  }
  auto a = parseDecimalNumber(spec.substr(0, dash));
  auto b = parseDecimalNumber(spec.substr(dash + 1));
  if (a && b) {
    if (*b < *a || *b >= length) return std::nullopt;
    return ByteRange{*a, *b - *a + 1};
  }
  if (a) {
    if (*a >= length) return std::nullopt;
    return ByteRange{*a, length - *a};
  }
  if (b) {
    if (*b > length || *b == 0) return std::nullopt;
    return ByteRange{length - *b, *b};
  }
  return std::nullopt;
}

}  // namespace

bool ByteRange::overlaps(const ByteRange& other) const {
  return std::max(location, other.location) < std::min(end(), other.end());
}

std::optional<std::vector<ByteRange>> parseRangeRequest(std::string_view header, uint64_t contentLength) {
  size_t equals = header.find('=');
  if (equals == std::string_view::npos) return std::nullopt;
  if (!foundation::equalsIgnoringCase(foundation::trim(header.substr(0, equals)), "bytes")) return std::nullopt;
  std::string_view value = foundation::trim(header.substr(equals + 1));

  std::vector<ByteRange> ranges;
  while (true) {
    size_t comma = value.find(',');
    auto range = parseSpec(value.substr(0, comma), contentLength);
    if (!range) return std::nullopt;
    ranges.push_back(*range);
    if (comma == std::string_view::npos) break;
    value.remove_prefix(comma + 1);
  }
  std::ranges::sort(ranges);
  // Every range holds at least one byte, so after sorting any overlap shows between neighbours.
  for (size_t i = 1; i < ranges.size(); ++i) {
    if (ranges[i - 1].overlaps(ranges[i])) return std::nullopt;
  }
  return ranges;
}

std::optional<int64_t> rangeRequestFirstPosition(std::string_view header) {
  size_t equals = header.find('=');
  if (equals == std::string_view::npos || header.find('=', equals + 1) != std::string_view::npos) return std::nullopt;
  if (!foundation::equalsIgnoringCase(header.substr(0, equals), "bytes")) return std::nullopt;
  std::string_view value = header.substr(equals + 1);
  return leadingSignedInteger(value.substr(0, value.find('-')));
}
