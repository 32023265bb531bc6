#pragma once

#include <chrono>
#include <mutex>
#include <string>

namespace foundation {

// Formats points in time by a Unicode date pattern ("MMMM dd, yyyy", "yyyy-MM-dd HH:mm"), in the
// local time zone unless told otherwise. Understood fields: y (yyyy full year, yy two digits),
// M (M, MM numbers; MMM, MMMM month names), d, H, h, m, s, a (AM/PM), E (EEE, EEEE weekday names);
// text in single quotes is literal ('' is a quote) and every other character stands for itself.
// Month and weekday names are English whatever the locale: the app shows dates as titles only.
// Thread-safe: the format may change while another thread formats.
class DateFormatter {
 public:
  using TimePoint = std::chrono::system_clock::time_point;

  void setDateFormat(std::string pattern);
  std::string dateFormat() const;
  // True: times are shown in UTC instead of the local zone (tests, wire formats).
  void setUTC(bool utc);

  std::string string(TimePoint time) const;

 private:
  mutable std::mutex mutex_;
  std::string pattern_;
  bool utc_ = false;
};

}  // namespace foundation
