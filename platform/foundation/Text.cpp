/*
 * Case folding, case-blind prefix and substring tests, and in-place replacement, built on the
 * header's per-character folds, so that bytes other than ASCII letters compare exactly.
 */
#include "platform/foundation/Text.h"

#include <algorithm>

namespace foundation {

namespace {

bool sameIgnoringCase(char a, char b) {
  return toLowerAscii(a) == toLowerAscii(b);
}

}  // namespace

std::string toLowerAscii(std::string_view text) {
  std::string result(text);
  for (char& c : result) c = toLowerAscii(c);
  return result;
}

std::string toUpperAscii(std::string_view text) {
  std::string result(text);
  for (char& c : result) c = toUpperAscii(c);
  return result;
}

bool startsWithIgnoringCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && equalsIgnoringCase(text.substr(0, prefix.size()), prefix);
}

bool containsIgnoringCase(std::string_view text, std::string_view part) {
  return part.empty() || !std::ranges::search(text, part, sameIgnoringCase).empty();
}

void replaceAll(std::string& text, std::string_view what, std::string_view with) {
  if (what.empty()) return;
  // The search resumes after the inserted text: replacing "a" with "aa" in "aba" gives "aabaa" and
  // ends, though the replacement contains "a" itself.
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size())) {
    text.replace(at, what.size(), with);
  }
}

}  // namespace foundation
