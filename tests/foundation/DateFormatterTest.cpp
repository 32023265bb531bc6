/*
 * Checks the text DateFormatter makes from a pattern and a point in time, including quoted
 * literals, the twelve-hour clock and a pattern changed during use. The formatters are set to UTC,
 * so the expected texts do not depend on the machine's time zone.
 */
#include "platform/foundation/DateFormatter.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

namespace {

using namespace std::chrono;

// 2021-03-05 14:07:09 UTC, a Friday.
const system_clock::time_point kMarchFifth = sys_days{year{2021} / March / 5} + hours{14} + minutes{7} + seconds{9};

TEST(DateFormatterTest, Patterns) {
  struct Case {
    const char* pattern;
    const char* expected;
  };
  // Text in single quotes is copied, and a doubled quote gives one quote inside or outside them:
  // 'o''clock' becomes o'clock. An unclosed quote runs to the end of the pattern.
  const Case cases[] = {
      {"MMMM dd, yyyy", "March 05, 2021"},
      {"yyyy-MM-dd HH:mm", "2021-03-05 14:07"},
      {"d/M/yy h:mm a", "5/3/21 2:07 PM"},
      {"EEE, d MMM yyyy HH:mm:ss", "Fri, 5 Mar 2021 14:07:09"},
      {"EEEE", "Friday"},
      {"'Taken' d 'o''clock' ''", "Taken 5 o'clock '"},
      {"[yyyy]", "[2021]"},
      {"'unterminated", "unterminated"},
      {"", ""},
  };
  foundation::DateFormatter formatter;
  formatter.setUTC(true);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pattern);
    formatter.setDateFormat(c.pattern);
    EXPECT_EQ(formatter.dateFormat(), c.pattern);
    EXPECT_EQ(formatter.string(kMarchFifth), c.expected);
  }
}

TEST(DateFormatterTest, MidnightAndNoonOnTheTwelveHourClock) {
  foundation::DateFormatter formatter;
  formatter.setUTC(true);
  formatter.setDateFormat("h a");
  auto day = sys_days{year{2021} / March / 5};
  // Hour 0 must read 12 and not 0; a bare remainder by 12 would give 0 at both midnight and noon.
  EXPECT_EQ(formatter.string(day), "12 AM");
  EXPECT_EQ(formatter.string(day + hours{12}), "12 PM");
}

TEST(DateFormatterTest, FormatMayChangeWhileAnotherThreadFormats) {
  foundation::DateFormatter formatter;
  formatter.setUTC(true);
  formatter.setDateFormat("yyyy");
  std::thread writer([&] {
    // Even steps set the long pattern, odd ones the year, so the other thread may meet either.
    // Each text must come wholly from one of them.
    for (int i = 0; i < 2000; ++i) formatter.setDateFormat(i % 2 ? "yyyy" : "MMMM dd, yyyy");
  });
  for (int i = 0; i < 2000; ++i) {
    auto text = formatter.string(kMarchFifth);
    ASSERT_TRUE(text == "2021" || text == "March 05, 2021") << text;
  }
  writer.join();
}

}  // namespace
