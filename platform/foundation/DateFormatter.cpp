/*
 * Turns a time point into text by walking a pattern of field letters, in UTC or local time and
 * with English names. A run of one letter is a single field whose length picks its form, text in
 * single quotes is copied literally, and other characters stand for themselves. For example,
 * "yyyy-MM-dd HH:mm" can give "2024-03-05 14:07". A mutex guards the pattern and the UTC flag.
 */
#include "platform/foundation/DateFormatter.h"

#include <ctime>
#include <string_view>

namespace foundation {

namespace {

// Indexed by tm_mon and tm_wday, which count from 0 for January and Sunday, so the order matters.
constexpr const char* kMonths[] = {"January", "February", "March",     "April",   "May",      "June",
                                   "July",    "August",   "September", "October", "November", "December"};
constexpr const char* kWeekdays[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};

// Pads with zeros but does not cut: 7 at width 2 gives "07", 2024 at width 1 stays "2024". The
// sign is not counted in the width.
std::string padded(long value, size_t width) {
  std::string digits = std::to_string(value < 0 ? -value : value);
  if (digits.size() < width) digits.insert(0, width - digits.size(), '0');
  return value < 0 ? "-" + digits : digits;
}

void appendField(std::string& out, char field, size_t count, const std::tm& tm) {
  switch (field) {
    case 'y': {
      long year = tm.tm_year + 1900L;
      // Two letters keep the last two digits, so 2007 gives "07"; other counts are minimum widths.
      out += count == 2 ? padded(year % 100, 2) : padded(year, count);
      break;
    }
    case 'M':
      if (count >= 4) {
        out += kMonths[tm.tm_mon];
      } else if (count == 3) {
        out += std::string_view(kMonths[tm.tm_mon]).substr(0, 3);
      } else {
        out += padded(tm.tm_mon + 1, count);
      }
      break;
    case 'd': out += padded(tm.tm_mday, count); break;
    case 'H': out += padded(tm.tm_hour, count); break;
    // Hours 0 and 12 both read as 12, and 13 reads as 1.
    case 'h': out += padded(tm.tm_hour % 12 == 0 ? 12 : tm.tm_hour % 12, count); break;
    case 'm': out += padded(tm.tm_min, count); break;
    case 's': out += padded(tm.tm_sec, count); break;
    case 'a': out += tm.tm_hour < 12 ? "AM" : "PM"; break;
    case 'E':
      out += count >= 4 ? std::string(kWeekdays[tm.tm_wday]) : std::string(kWeekdays[tm.tm_wday]).substr(0, 3);
      break;
    default: out.append(count, field);
  }
}

// Must list the same letters as the cases in appendField; a letter missing here is copied as plain
// text.
bool isField(char c) {
  return c == 'y' || c == 'M' || c == 'd' || c == 'H' || c == 'h' || c == 'm' || c == 's' || c == 'a' || c == 'E';
}

}  // namespace

void DateFormatter::setDateFormat(std::string pattern) {
  std::lock_guard lock(mutex_);
  pattern_ = std::move(pattern);
}

std::string DateFormatter::dateFormat() const {
  std::lock_guard lock(mutex_);
  return pattern_;
}

void DateFormatter::setUTC(bool utc) {
  std::lock_guard lock(mutex_);
  utc_ = utc;
}

std::string DateFormatter::string(TimePoint time) const {
  std::string pattern;
  bool utc = false;
  {
    // Both settings are copied together, so a concurrent change cannot affect a call halfway
    // through.
    std::lock_guard lock(mutex_);
    pattern = pattern_;
    utc = utc_;
  }
  std::time_t seconds = std::chrono::system_clock::to_time_t(time);
  std::tm tm{};
  // A year too large for std::tm makes the conversion fail, which gives an empty string.
  if (!(utc ? gmtime_r(&seconds, &tm) : localtime_r(&seconds, &tm))) return {};

  std::string out;
  for (size_t i = 0; i < pattern.size();) {
    char c = pattern[i];
    if (c == '\'') {
      if (i + 1 < pattern.size() && pattern[i + 1] == '\'') {
        out += '\'';
        i += 2;
        continue;
      }
      size_t end = i + 1;
      // Inside quotes a doubled quote is one literal quote: "d 'o''clock'" on the 5th gives "5
      // o'clock".
      while (end < pattern.size()) {
        if (pattern[end] == '\'' && end + 1 < pattern.size() && pattern[end + 1] == '\'') {
          out += '\'';
          end += 2;
          continue;
        }
        if (pattern[end] == '\'') break;
        out += pattern[end++];
      }
      // Steps past the closing quote. Without one, the rest of the pattern was literal and i lands
      // beyond the end, which stops the loop.
      i = end + 1;
      continue;
    }
    if (!isField(c)) {
      out += c;
      ++i;
      continue;
    }
    size_t count = 1;
    while (i + count < pattern.size() && pattern[i + count] == c) ++count;
    appendField(out, c, count, tm);
    i += count;
  }
  return out;
}

}  // namespace foundation
