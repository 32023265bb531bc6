#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Text helpers for protocol words, file extensions, header names and other machine-readable text.
// Case folding touches only the ASCII letters A-Z and a-z, whatever the process locale (a Turkish
// or Latin-1 locale must not change how "I" or byte 0xC9 compare); bytes of UTF-8 sequences pass
// through unchanged. No state; callable from any thread.

namespace foundation {

// Space, tab, line feed, carriage return, vertical tab and form feed.
inline constexpr std::string_view kAsciiWhitespace = " \t\n\r\v\f";

constexpr bool isAsciiWhitespace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// `text` without ASCII white space at either end; a view into `text` (empty when nothing is left).
// Inline plain loops, as trim runs per header line and per DIDL field: on texts of a few dozen
// bytes a library call per end costs more than the comparisons.
inline std::string_view trim(std::string_view text) {
  std::size_t first = 0, last = text.size();
  while (first < last && isAsciiWhitespace(text[first])) ++first;
  while (last > first && isAsciiWhitespace(text[last - 1])) --last;
  return text.substr(first, last - first);
}

// `text` without any of `characters` at either end; a view into `text` (empty when nothing is
// left).
inline std::string_view trim(std::string_view text, std::string_view characters) {
  const auto first = text.find_first_not_of(characters);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(characters) - first + 1);
}

constexpr char toLowerAscii(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

constexpr char toUpperAscii(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

std::string toLowerAscii(std::string_view text);
std::string toUpperAscii(std::string_view text);

inline bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (toLowerAscii(a[i]) != toLowerAscii(b[i])) return false;
  }
  return true;
}

// Replaces every occurrence of `what` in `text`, left to right, never inside a replacement. An empty
// `what` changes nothing.
void replaceAll(std::string& text, std::string_view what, std::string_view with);

bool startsWithIgnoringCase(std::string_view text, std::string_view prefix);
bool containsIgnoringCase(std::string_view text, std::string_view part);

}  // namespace foundation
