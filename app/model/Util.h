#pragma once

#include "platform/foundation/Text.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Shared text, time and parsing helpers. No state; callable from any thread.

// The text of `key` in the app's string tables for the user's language, then in the base table,
// then the key itself.
std::string localizedString(const std::string& key);

// "mm:ss" below an hour, else "hh:mm:ss", rounded to the nearest second. A value that is not a
// time (NaN, infinite, negative, or beyond any real duration) shows as "00:00".
std::string formatPlaybackTime(double seconds);

// The parts of `text` between `separator`s that are not blank, each trimmed of white space.
std::vector<std::string> trimmedComponents(std::string_view text, std::string_view separator);

using foundation::replaceAll;

// Text a peer sent, for a log line: at most `limit` bytes, with the full size noted when cut.
std::string peerTextForLog(std::string_view text, size_t limit = 512);

// "h:m:s.f" (any number of ":" parts; each part's leading number counts, 0 when it has none).
double parseTimeString(std::string_view text);

// "true" or "false" in any case, white space around allowed; anything else is absent.
std::optional<bool> parseBool(std::string_view text);

class Util {
 public:
  // Seconds of an "h:m:s" duration as media servers and renderers write it ("0:03:25.500").
  // Parts that are not whole numbers count as 0; the fraction of seconds is dropped.
  static double parseDuration(std::optional<std::string_view> text);

  // The shortest text that reads back as `value`, always with a decimal point ("0.0", "1.0",
  // "0.8", "12.5"); "inf", "-inf" and "nan" as such.
  static std::string decimalText(double value);
};
