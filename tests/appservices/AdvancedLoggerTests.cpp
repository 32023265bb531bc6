#include "app/services/AdvancedLogger.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <source_location>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/services/HTTPLog.h"
#include "app/services/SettingsManager.h"
#include "tests/support/TestSupport.h"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The one call site of the rate-limit test's flood.
constexpr int kFloodLine = __LINE__ + 3;
void flood(int from, int count) {
  for (int i = from; i < from + count; ++i) {
    advancedLogger.error("flood {}", i);
  }
}

class AdvancedLoggerTest : public testsupport::AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    advancedLogger.shutdown();  // earlier tests may have opened it under another root
    advancedLogger.setClock([this] { return now_; });
  }
  void TearDown() override {
    advancedLogger.shutdown();
    advancedLogger.setLimits({});
    advancedLogger.setClock(nullptr);
    AppTest::TearDown();
  }
  static std::vector<std::string> lines(const fs::path& file) {
    std::vector<std::string> lines;
    std::istringstream in(testsupport::readFile(file));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  std::vector<std::string> fileLines() { return lines(advancedLogger.logFilePath()); }
  // The messages of the file, without date and file:line.
  std::vector<std::string> messages() {
    std::vector<std::string> result;
    for (const auto& line : fileLines()) {
      auto start = line.find(' ', line.find(' ', line.find(' ') + 1) + 1);
      result.push_back(line.substr(start + 1));
    }
    return result;
  }
  void advance(std::chrono::steady_clock::duration by) { now_ += by; }

  // The logger runs on this clock; only the test's thread moves it.
  std::chrono::steady_clock::time_point now_ = std::chrono::steady_clock::now();
};

TEST_F(AdvancedLoggerTest, EachLineCarriesDateFileAndLine) {
  int line = __LINE__ + 1;
  advancedLogger.info("renderer {} is {}", "Living Room", "PLAYING");
  advancedLogger.error("SOAP failure {}", 705);
  advancedLogger.debug("from the cast library");
  auto lines = fileLines();
  ASSERT_EQ(lines.size(), 3u);
  std::regex layout(R"(^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{3} AdvancedLoggerTests\.cpp:(\d+) (.*)$)");
  std::smatch match;
  ASSERT_TRUE(std::regex_match(lines[0], match, layout)) << lines[0];
  EXPECT_EQ(match[1], std::to_string(line));
  EXPECT_EQ(match[2], "renderer Living Room is PLAYING");
  ASSERT_TRUE(std::regex_match(lines[1], match, layout)) << lines[1];
  EXPECT_EQ(match[2], "SOAP failure 705");
  EXPECT_EQ(advancedLogger.logFilePath().filename(), "bmalog.txt");
}

// A launch finds the last run's files and starts anew.
TEST_F(AdvancedLoggerTest, ALaunchStartsANewLog) {
  testsupport::writeFile(advancedLogger.logFilePath(), "last run\n");
  testsupport::writeFile(advancedLogger.rotatedLogFilePath(), "the run before\n");
  advancedLogger.info("this run");
  auto lines = fileLines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_THAT(lines[0], HasSubstr("this run"));
  EXPECT_FALSE(fs::exists(advancedLogger.rotatedLogFilePath()));
}

// A line after shutdown (a thread still logging while the process ends, or a test that relaunches)
// starts a new file, but the run's log so far stays as the previous file.
TEST_F(AdvancedLoggerTest, ALineAfterShutdownStartsANewFileKeepingTheLogSoFar) {
  advancedLogger.info("shut down");
  advancedLogger.shutdown();
  advancedLogger.info("late line");
  auto lines = fileLines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_THAT(lines[0], HasSubstr("late line"));
  EXPECT_THAT(testsupport::readFile(advancedLogger.rotatedLogFilePath()), HasSubstr("shut down"));
}

// Past its size the file becomes the previous file, replacing the one before: never more than two
// files, each within the size, and no line lost at the seam.
TEST_F(AdvancedLoggerTest, TheFileRotatesAtItsSizeKeepingOnePreviousFile) {
  constexpr size_t kRotation = 4096;
  advancedLogger.setLimits({.burstLines = 1000, .rotationBytes = kRotation});
  for (int i = 0; i < 300; ++i) advancedLogger.info("line {:04} of a run that outgrows its log file many times", i);

  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(advancedLogger.logFilePath().parent_path())) {
    if (entry.path().filename().string().starts_with("bmalog")) names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"bmalog.1.txt", "bmalog.txt"}));
  EXPECT_EQ(advancedLogger.rotatedLogFilePath().filename(), "bmalog.1.txt");
  EXPECT_LE(fs::file_size(advancedLogger.logFilePath()), kRotation);
  EXPECT_LE(fs::file_size(advancedLogger.rotatedLogFilePath()), kRotation);

  auto previous = lines(advancedLogger.rotatedLogFilePath());
  auto current = fileLines();
  ASSERT_FALSE(previous.empty());
  ASSERT_FALSE(current.empty());
  EXPECT_THAT(current.back(), HasSubstr("line 0299 "));
  std::regex number(R"(line (\d{4}) )");
  std::smatch lastPrevious, firstCurrent;
  ASSERT_TRUE(std::regex_search(previous.back(), lastPrevious, number));
  ASSERT_TRUE(std::regex_search(current.front(), firstCurrent, number));
  EXPECT_EQ(std::stoi(firstCurrent[1]), std::stoi(lastPrevious[1]) + 1);
}

// A long message is cut at a character boundary and says how much went; a registered secret is
// masked before, and a cut never leaves a part of it.
TEST_F(AdvancedLoggerTest, LongMessagesAreCutWithoutLeavingPartOfASecret) {
  advancedLogger.addSecret("TOPSECRET");
  const std::string big(1 << 20, 'b');
  struct Case {
    const char* name;
    size_t maxBytes;
    std::string message;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"short", 16, "0123456789", "0123456789"},
      {"exactly the limit", 16, "0123456789abcdef", "0123456789abcdef"},
      {"one byte over", 16, "0123456789abcdefg", "0123456789abcdef … [cut 1 bytes]"},
      {"two-byte character across the cut", 16, "abcdefghijklmno\u00e9xyz", "abcdefghijklmno … [cut 5 bytes]"},
      {"four-byte character across the cut", 16, "abcdefghijklmn\U0001F600z", "abcdefghijklmn … [cut 5 bytes]"},
      {"secret across the cut", 16, "abcdefghijklTOPSECRETtail", "abcdefghijkl … [cut 13 bytes]"},
      {"secret before the cut", 16, "abTOPSECRETcdefghijklmnop", "ab********cdefg … [cut 9 bytes]"},
      {"secret right after the cut", 16, "abcdefghijklmnopTOPSECRET", "abcdefghijklmnop … [cut 9 bytes]"},
      {"secret within a short message", 16, "a TOPSECRET", "a ********"},
      {"a whole body", 4096, big, std::string(4096, 'b') + " … [cut 1044480 bytes]"},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    advancedLogger.shutdown();
    advancedLogger.setLimits({.maxMessageBytes = row.maxBytes});
    advancedLogger.info("{}", row.message);
    EXPECT_EQ(messages(), std::vector<std::string>{row.expected});
    EXPECT_THAT(testsupport::readFile(advancedLogger.logFilePath()), Not(HasSubstr("TOPS")));
  }
}

// Each call site has a burst allowance and then a steady rate; what it drops is counted in one
// line from that site, written when it may log again, at most once per report interval. Other
// sites log on.
TEST_F(AdvancedLoggerTest, EachCallSiteIsRateLimitedAndCountsWhatItDropped) {
  advancedLogger.setLimits({.burstLines = 5, .linesPerSecond = 2, .dropReportInterval = 5s});
  auto other = [] { advancedLogger.info("another site"); };

  flood(0, 20);  // the burst: 0-4 pass
  other();
  advance(1s);
  flood(20, 20);  // two more: 20-21, after the count of 15
  advance(1s);
  flood(40, 3);  // two more; the count waits for its interval
  advance(4s);
  flood(43, 1);  // 5 s since the last count: the count of 1 goes first
  advance(10s);
  flood(44, 1);  // nothing dropped since

  EXPECT_EQ(messages(), (std::vector<std::string>{"flood 0", "flood 1", "flood 2", "flood 3", "flood 4", "another site",
                                                  "… 15 similar lines dropped", "flood 20", "flood 21", "flood 40",
                                                  "flood 41", "… 19 similar lines dropped", "flood 43", "flood 44"}));
  const auto lines = fileLines();
  EXPECT_THAT(lines[6], HasSubstr("AdvancedLoggerTests.cpp:" + std::to_string(kFloodLine) + " …"));
}

// A site that went quiet still gets its count written: by a later line of any site once the
// interval has passed, or at shutdown.
TEST_F(AdvancedLoggerTest, AQuietSitesCountIsWrittenLaterOrAtShutdown) {
  advancedLogger.setLimits({.burstLines = 2, .linesPerSecond = 1, .dropReportInterval = 5s});
  auto burst = [] {
    for (int i = 0; i < 5; ++i) advancedLogger.info("flood");
  };
  auto other = [] { advancedLogger.info("another site"); };

  burst();
  advance(2s);
  other();
  advance(4s);
  other();
  burst();  // two pass again after 6 s
  advancedLogger.shutdown();
  EXPECT_EQ(messages(), (std::vector<std::string>{"flood", "flood", "another site", "… 3 similar lines dropped",
                                                  "another site", "flood", "flood", "… 3 similar lines dropped"}));
}

// The table of sites is bounded: when it is full, idle sites are forgotten, and while none is idle
// new sites share one allowance.
TEST_F(AdvancedLoggerTest, TrackedSitesAreBounded) {
  advancedLogger.setLimits({.burstLines = 2, .linesPerSecond = 1, .dropReportInterval = 5s, .maxTrackedSites = 2});
  auto a = [] { advancedLogger.info("a"); };
  auto b = [] { advancedLogger.info("b"); };
  auto c = [] { advancedLogger.info("c"); };
  auto d = [] { advancedLogger.info("d"); };
  auto e = [] { advancedLogger.info("e"); };

  // Both tracked sites busy, nothing owed.
  a();
  a();
  b();
  b();
  // c shares the overflow allowance: two pass; then d finds it spent.
  c();
  c();
  c();
  d();
  advance(10s);
  e();  // a and b are whole again: forgotten, e is tracked
  a();
  EXPECT_EQ(messages(),
            (std::vector<std::string>{"a", "a", "b", "b", "c", "c", "… 2 similar lines dropped", "e", "a"}));
}

// A library's lines (FFmpeg's among them, all through one call site) as the platform log hands
// them on.
const std::source_location kLibrarySite = std::source_location::current();
void library(const std::string& line) {
  advancedLogger.write(LogLevel::info, kLibrarySite, line);
}

// A library that repeats itself is counted, not written: its first line, then the count with the
// line it counts when another line comes, every report interval while the repeats go on, or at
// shutdown.
TEST_F(AdvancedLoggerTest, ALibrarysRepeatedLinesAreCountedNotWritten) {
  const std::string pixelFormat = "ffmpeg warning: [swscaler @ 0x55d0c2a4e5c0] deprecated pixel format used";
  const std::string pixelFormatElsewhere = "ffmpeg warning: [swscaler @ 0x7f3a10001200] deprecated pixel format used";
  struct Step {
    std::string line;  // empty: a second passes
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
    std::vector<std::string> expected;  // after shutdown
  };
  const std::vector<Step> everySecondForTwelve = [] {
    std::vector<Step> steps{{"tick"}};
    for (int i = 0; i < 12; ++i) steps.insert(steps.end(), {{""}, {"tick"}});
    return steps;
  }();
  const Case cases[] = {
      {"a line three times, then another", {{"a"}, {"a"}, {"a"}, {"b"}}, {"a", "… 2 more times: a", "b"}},
      {"a line twice, then the end", {{"a"}, {"a"}}, {"a", "… 1 more time: a"}},
      {"lines that differ only in an address",
       {{pixelFormat}, {pixelFormatElsewhere}, {pixelFormat}},
       {pixelFormat, "… 2 more times: " + pixelFormat}},
      {"lines that differ in a number", {{"frame 1"}, {"frame 2"}, {"frame 0x1"}}, {"frame 1", "frame 2", "frame 0x1"}},
      {"a line that comes back after another", {{"a"}, {"b"}, {"a"}}, {"a", "b", "a"}},
      {"a line every second for twelve seconds",
       everySecondForTwelve,
       {"tick", "… 6 more times: tick", "… 6 more times: tick"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    advancedLogger.shutdown();
    advancedLogger.setLimits({.dropReportInterval = 5s});
    for (const auto& step : c.steps) {
      if (step.line.empty()) {
        advance(1s);
      } else {
        library(step.line);
      }
    }
    advancedLogger.shutdown();
    EXPECT_EQ(messages(), c.expected);
  }
}

// Repeats cost nothing of the allowance: a line that comes a thousand times leaves the site free
// to write the next different one at once, and nothing is said dropped.
TEST_F(AdvancedLoggerTest, RepeatsCostNoAllowance) {
  advancedLogger.setLimits({.burstLines = 5, .linesPerSecond = 1, .dropReportInterval = 5s});
  for (int i = 0; i < 1000; ++i) library("deprecated pixel format used");
  library("another line");
  EXPECT_EQ(messages(), (std::vector<std::string>{"deprecated pixel format used",
                                                  "… 999 more times: deprecated pixel format used", "another line"}));
}

// The app's own lines are events: each is written, the same text or not.
TEST_F(AdvancedLoggerTest, TheAppsOwnLinesAreWrittenEachTime) {
  for (int i = 0; i < 3; ++i) advancedLogger.info("show tutorial");
  EXPECT_EQ(messages(), (std::vector<std::string>{"show tutorial", "show tutorial", "show tutorial"}));
}

// Debug lines (SOAP bodies, a library's chatter) go to the file only; the console gets info and
// errors.
TEST_F(AdvancedLoggerTest, DebugLinesStayOutOfTheConsole) {
  testing::internal::CaptureStdout();
  advancedLogger.info("renderer is PLAYING");
  advancedLogger.debug("<s:Envelope>body</s:Envelope>");
  advancedLogger.error("SOAP failure 705");
  const std::string console = testing::internal::GetCapturedStdout();
  EXPECT_THAT(console, HasSubstr("renderer is PLAYING"));
  EXPECT_THAT(console, HasSubstr("SOAP failure 705"));
  EXPECT_THAT(console, Not(HasSubstr("Envelope")));
  EXPECT_EQ(messages(),
            (std::vector<std::string>{"renderer is PLAYING", "<s:Envelope>body</s:Envelope>", "SOAP failure 705"}));
}

TEST_F(AdvancedLoggerTest, RegisteredSecretsNeverReachTheFile) {
  advancedLogger.addSecret("s3cr3t-client-secret");
  advancedLogger.addSecret("abc");  // too short to mask safely: ignored
  advancedLogger.info("token request with s3cr3t-client-secret and again s3cr3t-client-secret, abc");
  auto content = testsupport::readFile(advancedLogger.logFilePath());
  EXPECT_THAT(content, Not(HasSubstr("s3cr3t-client-secret")));
  EXPECT_THAT(content, HasSubstr("token request with ******** and again ********, abc"));
}

TEST_F(AdvancedLoggerTest, LinesFromManyThreadsStayWhole) {
  advancedLogger.setLimits({.burstLines = 400});
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < 100; ++i) advancedLogger.info("thread {} line {} end", t, i);
    });
  }
  for (auto& thread : threads) thread.join();
  auto lines = fileLines();
  ASSERT_EQ(lines.size(), 400u);
  for (const auto& line : lines) EXPECT_THAT(line, ::testing::EndsWith(" end"));
}

TEST_F(AdvancedLoggerTest, MakingTheLoggerLoadsTheSettings) {
  SettingsManager::resetShared();
  advancedLogger.logAppDetails();
  auto lines = fileLines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_THAT(lines[0], HasSubstr("BeamoraPRO"));
  // The settings manager exists now; reading it does not create it anew.
  auto* first = &SettingsManager::shared();
  EXPECT_EQ(first, &SettingsManager::shared());
}

TEST(HTTPLogTest, LinesAreNeitherBuiltNorSeenWithoutADestination) {
  bool built = false;
  HTTPLog::log(HTTPLog::Level::error, HTTPLog::Level::info, [&] {
    built = true;
    return std::string("never");
  });
  EXPECT_FALSE(built);

  std::vector<std::string> seen;
  HTTPLog::setDestination([&](HTTPLog::Level, int context, const std::string& line) {
    EXPECT_EQ(context, 80);
    seen.push_back(line);
  });
  HTTPLog::log(HTTPLog::Level::info, HTTPLog::Level::warning, [] { return std::string("connection info"); });
  HTTPLog::log(HTTPLog::Level::warning, HTTPLog::Level::warning, [] { return std::string("connection warning"); });
  HTTPLog::log(HTTPLog::Level::info, HTTPLog::Level::info, [] { return std::string("server info"); });
  HTTPLog::setDestination(nullptr);
  EXPECT_EQ(seen, (std::vector<std::string>{"connection warning", "server info"}));
}

}  // namespace
