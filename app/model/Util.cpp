/*
 * Converts between text and values: times, numbers, booleans, log excerpts and localized strings.
 * Most input that does not parse gives 0, "00:00" or an absent value. The two time parsers differ:
 * parseTimeString works through trimmedComponents and leadingNumber, so it skips blank parts and
 * keeps fractions, while Util::parseDuration works through wholeNumber, counts a blank part as 0
 * and drops the fraction. So "1::5" is 65 seconds to the first and 3605 to the second.
 */
#include "app/model/Util.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdint>

#include <fmt/format.h>

#include "platform/foundation/Bundle.h"
#include "platform/foundation/Text.h"

namespace {

// Longer than any real duration (about 31,700 years); such values are treated as no time at all.
constexpr double kMaxFormattedSeconds = 1e12;

// The leading number of `text`: optional sign, digits, optional fraction. 0 when there is none.
double leadingNumber(std::string_view text) {
  size_t at = 0;
  bool negative = false;
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) negative = text[at++] == '-';
  size_t digitsStart = at;
  while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at;
  size_t intEnd = at;
  if (at < text.size() && text[at] == '.') {
    ++at;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at;
  }
  // Refuses "" and a lone "."; ".5" and "5." each have a digit and go on as 0.5 and 5.
  if (at == digitsStart || (at == digitsStart + 1 && intEnd == digitsStart)) return 0.0;  // no digit
  double value = 0.0;
  auto number = text.substr(digitsStart, at - digitsStart);
  auto result = std::from_chars(number.data(), number.data() + number.size(), value);
  if (result.ec != std::errc()) return 0.0;
  return negative ? -value : value;
}

// A whole decimal number with an optional sign; absent for anything else or on overflow.
std::optional<int64_t> wholeNumber(std::string_view text) {
  if (text.empty()) return std::nullopt;
  bool negative = false;
  if (text.front() == '+' || text.front() == '-') {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  int64_t value = 0;
  auto result = std::from_chars(text.data(), text.data() + text.size(), value);
  // The pointer check refuses trailing text: "12a" parses as 12 but stops before the "a", so the
  // result is absent.
  if (result.ec != std::errc() || result.ptr != text.data() + text.size()) return std::nullopt;
  return negative ? -value : value;
}

}  // namespace

std::string peerTextForLog(std::string_view text, size_t limit) {
  if (text.size() <= limit) return std::string(text);
  // The note comes on top of the limit: 600 bytes with a limit of 512 give the first 512 bytes and
  // then "... (600 bytes)".
  return std::string(text.substr(0, limit)) + "... (" + std::to_string(text.size()) + " bytes)";
}

std::string localizedString(const std::string& key) {
  auto& bundle = foundation::Bundle::main();
  auto text = bundle.localizedString(key);
  // A result equal to the key counts as a miss, so a translation that reads the same as its key
  // also goes on to the base table.
  if (text != key) return text;
  return bundle.localizedString(key, "Localizable", "Base").value_or(key);
}

std::string formatPlaybackTime(double seconds) {
  if (!std::isfinite(seconds) || seconds < 0 || seconds > kMaxFormattedSeconds) return "00:00";
  // Rounding comes before the choice of form, so 3599.6 becomes 3600 and shows as "01:00:00", not
  // "60:00". The upper limit checked above keeps the value within int64_t.
  auto total = static_cast<int64_t>(std::llround(seconds));
  if (total < 3600) return fmt::format("{:02d}:{:02d}", total / 60, total % 60);
  return fmt::format("{:02d}:{:02d}:{:02d}", total / 3600, total / 60 % 60, total % 60);
}

std::vector<std::string> trimmedComponents(std::string_view text, std::string_view separator) {
  std::vector<std::string> parts;
  auto keep = [&](std::string_view part) {
    part = foundation::trim(part);
    if (!part.empty()) parts.emplace_back(part);
  };
  // An empty separator would match at `start` each time without moving it on, and the loop below
  // would not end.
  if (separator.empty()) {
    keep(text);
    return parts;
  }
  size_t start = 0;
  for (size_t at = text.find(separator); at != std::string_view::npos; at = text.find(separator, start)) {
    keep(text.substr(start, at - start));
    start = at + separator.size();
  }
  keep(text.substr(start));
  return parts;
}

double parseTimeString(std::string_view text) {
  auto parts = trimmedComponents(text, ":");
  double total = 0.0;
  double scale = 1.0;
  // Works from the last part back, so the last one is seconds however many there are: "1:02:03.5"
  // gives 3.5 + 120 + 3600 = 3723.5.
  for (auto part = parts.rbegin(); part != parts.rend(); ++part) {
    total += leadingNumber(*part) * scale;
    scale *= 60.0;
  }
  return total;
}

std::optional<bool> parseBool(std::string_view text) {
  auto word = foundation::toLowerAscii(foundation::trim(text));
  if (word == "true") return true;
  if (word == "false") return false;
  return std::nullopt;
}

double Util::parseDuration(std::optional<std::string_view> text) {
  if (!text) return 0.0;
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (size_t at = text->find(':'); at != std::string_view::npos; at = text->find(':', start)) {
    parts.push_back(text->substr(start, at - start));
    start = at + 1;
  }
  parts.push_back(text->substr(start));

  auto seconds = parts.back();
  if (auto dot = seconds.find('.'); dot != std::string_view::npos) {
    auto fraction = seconds.substr(dot + 1);
    bool digitsOnly = fraction.find_first_not_of("0123456789") == std::string_view::npos;
    // "25.500" keeps 25. With "25.5x" the placeholder "x" makes wholeNumber fail, so the seconds
    // count as 0.
    seconds = digitsOnly ? seconds.substr(0, dot) : std::string_view("x");
  }
  auto value = [](std::string_view part) { return static_cast<double>(wholeNumber(part).value_or(0)); };
  size_t n = parts.size();
  double total = value(seconds);
  if (n >= 2) total += value(parts[n - 2]) * 60.0;
  if (n >= 3) total += value(parts[n - 3]) * 3600.0;
  return total;
}

std::string Util::decimalText(double value) {
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
  auto text = fmt::format("{}", value);
  // A whole number may be printed without a point, so "12" becomes "12.0"; a text with an
  // exponent, such as "1e+20", stays as it is.
  if (text.find_first_of(".e") == std::string::npos) text += ".0";
  return text;
}
