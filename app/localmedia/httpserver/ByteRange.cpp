#include "app/localmedia/httpserver/ByteRange.h"

#include <algorithm>

#include "app/localmedia/httpserver/DecimalNumber.h"
#include "platform/foundation/Text.h"

namespace {

// One spec of a "bytes=" header read as RFC 7233 reads it against a body of `length` bytes: a last
// position past the body's end, or a suffix longer than the body, is cut to the body; a first
// position at or past its end asks for nothing there (unsatisfiable); anything else that is not a
// range is malformed.
struct Spec {
  enum class Kind { range, unsatisfiable, malformed } kind = Kind::malformed;
  ByteRange range;
};

Spec parseSpec(std::string_view spec, uint64_t length) {
  using enum Spec::Kind;
  size_t dash = spec.find('-');
  if (dash == std::string_view::npos) {
    auto n = parseDecimalNumber(spec);
    if (!n) return {};
    if (*n >= length) return {unsatisfiable, {}};
    return {range, ByteRange{*n, 1}};
  }
  auto a = parseDecimalNumber(spec.substr(0, dash));
  auto b = parseDecimalNumber(spec.substr(dash + 1));
  if (a && b) {
    if (*b < *a) return {};
    if (*a >= length) return {unsatisfiable, {}};
    return {range, ByteRange{*a, std::min(*b, length - 1) - *a + 1}};
  }
  if (a) {
    if (*a >= length) return {unsatisfiable, {}};
    return {range, ByteRange{*a, length - *a}};
  }
  if (b) {
    // A suffix of 0 bytes, or any suffix of an empty body, holds no byte.
    if (*b == 0 || length == 0) return {};
    const uint64_t taken = std::min(*b, length);
    return {range, ByteRange{length - taken, taken}};
  }
  return {};
}

// The specs of a well-formed "bytes=" header, in their order; absent when it is malformed or of
// another unit.
std::optional<std::vector<Spec>> parseSpecs(std::string_view header, uint64_t length) {
  size_t equals = header.find('=');
  if (equals == std::string_view::npos) return std::nullopt;
  if (!foundation::equalsIgnoringCase(foundation::trim(header.substr(0, equals)), "bytes")) return std::nullopt;
  std::string_view value = foundation::trim(header.substr(equals + 1));

  std::vector<Spec> specs;
  while (true) {
    size_t comma = value.find(',');
    auto spec = parseSpec(value.substr(0, comma), length);
    if (spec.kind == Spec::Kind::malformed) return std::nullopt;
    specs.push_back(spec);
    if (comma == std::string_view::npos) break;
    value.remove_prefix(comma + 1);
  }
  return specs;
}

}  // namespace

bool ByteRange::overlaps(const ByteRange& other) const {
  return std::max(location, other.location) < std::min(end(), other.end());
}

std::optional<std::vector<ByteRange>> parseRangeRequest(std::string_view header, uint64_t contentLength) {
  auto specs = parseSpecs(header, contentLength);
  if (!specs) return std::nullopt;
  std::vector<ByteRange> ranges;
  // A spec that asks for nothing inside the body is left out; the others are served.
  for (const Spec& spec : *specs) {
    if (spec.kind == Spec::Kind::range) ranges.push_back(spec.range);
  }
  if (ranges.empty()) return std::nullopt;
  std::ranges::sort(ranges);
  // Every range holds at least one byte, so after sorting any overlap shows between neighbours.
  for (size_t i = 1; i < ranges.size(); ++i) {
    if (ranges[i - 1].overlaps(ranges[i])) return std::nullopt;
  }
  return ranges;
}

bool rangeRequestUnsatisfiable(std::string_view header, uint64_t contentLength) {
  auto specs = parseSpecs(header, contentLength);
  return specs && std::ranges::all_of(*specs, [](const Spec& spec) { return spec.kind == Spec::Kind::unsatisfiable; });
}

bool rangeRequestRefused(std::string_view header, uint64_t contentLength) {
  auto first = rangeRequestFirstPosition(header);
  if (first && *first >= 0 && static_cast<uint64_t>(*first) == contentLength) return true;
  return rangeRequestUnsatisfiable(header, contentLength);
}

std::optional<int64_t> rangeRequestFirstPosition(std::string_view header) {
  size_t equals = header.find('=');
  if (equals == std::string_view::npos || header.find('=', equals + 1) != std::string_view::npos) return std::nullopt;
  if (!foundation::equalsIgnoringCase(header.substr(0, equals), "bytes")) return std::nullopt;
  std::string_view value = header.substr(equals + 1);
  return leadingSignedInteger(value.substr(0, value.find('-')));
}
