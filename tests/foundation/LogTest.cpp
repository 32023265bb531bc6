/*
 * Drives the log sink through its handler, its level and its stderr fallback, then checks what
 * comes out. Lines go in through writeLog; the fixture's handler copies them into a list under a
 * mutex, and a test empties that list with take. Some tests install a handler of their own in its
 * place to count, throw or log again. Handler and level are process-wide, so the fixture puts both
 * back after each test.
 */
#include "platform/foundation/Log.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using foundation::LogLevel;

struct Line {
  LogLevel level;
  std::string tag;
  std::string text;
};

class LogTest : public ::testing::Test {
 protected:
  // The recording handler captures this fixture, so TearDown has to uninstall it before the
  // fixture and its list are destroyed.
  void SetUp() override { record(); }
  void TearDown() override {
    foundation::setLogHandler(nullptr);
    foundation::setLogLevel(LogLevel::debug);
  }

  void record() {
    foundation::setLogHandler([this](LogLevel level, std::string_view tag, std::string_view text) {
      std::lock_guard lock(mutex_);
      // Tag and text arrive as views, so they are copied into strings that can be read after the
      // handler has returned.
      lines_.push_back({level, std::string(tag), std::string(text)});
    });
  }
  std::vector<Line> take() {
    std::lock_guard lock(mutex_);
    // Taking the lines also empties the list, so a loop over cases sees just the lines of its own
    // round.
    return std::exchange(lines_, {});
  }

  std::mutex mutex_;
  std::vector<Line> lines_;
};

// A continuation byte of UTF-8 (10xxxxxx): a text starting with one was cut inside a character.
bool startsInsideACharacter(std::string_view text) {
  // The top two bits decide: "é" is C3 A9, where C3 & C0 is C0, a first byte, and A9 & C0 is 80, a
  // continuation byte. Empty text is ruled out first, since front() needs a character.
  return !text.empty() && (static_cast<unsigned char>(text.front()) & 0xC0) == 0x80;
}

TEST_F(LogTest, LinesAtOrAboveTheLevelReachTheHandlerWithTagAndLevel) {
  struct Case {
    const char* name;
    LogLevel sinkLevel;
    LogLevel lineLevel;
    bool delivered;
  };
  const Case cases[] = {
      {"default level keeps debug", LogLevel::debug, LogLevel::debug, true},
      {"default level drops trace", LogLevel::debug, LogLevel::trace, false},
      {"trace asked for", LogLevel::trace, LogLevel::trace, true},
      {"warning level drops info", LogLevel::warning, LogLevel::info, false},
      {"warning level keeps warnings", LogLevel::warning, LogLevel::warning, true},
      {"error level keeps errors", LogLevel::error, LogLevel::error, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    foundation::setLogLevel(c.sinkLevel);
    // isLogged must give the same answer as the delivery itself, because callers may ask it before
    // they build a costly text.
    EXPECT_EQ(foundation::isLogged(c.lineLevel), c.delivered);
    foundation::writeLog(c.lineLevel, "cast", "lost receiver-1");
    const auto lines = take();
    if (!c.delivered) {
      EXPECT_TRUE(lines.empty());
      continue;
    }
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, c.lineLevel);
    EXPECT_EQ(lines[0].tag, "cast");
    EXPECT_EQ(lines[0].text, "lost receiver-1");
  }
}

TEST_F(LogTest, WithoutAHandlerWarningsAndErrorsGoToStderr) {
  foundation::setLogHandler(nullptr);
  testing::internal::CaptureStderr();
  // The level is still debug here, so the level lets this line pass; it is the fallback without a
  // handler that keeps info off stderr.
  foundation::writeLog(LogLevel::info, "home", "no homes.json in the config folder; no homes");
  foundation::writeLog(LogLevel::warning, "ui", "layout did not settle");
  foundation::writeLog(LogLevel::error, "ffmpeg", "moov atom not found");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "ui: layout did not settle\nffmpeg: moov atom not found\n");
}

TEST_F(LogTest, OverlongLinesAreCutAtACharacterBoundary) {
  constexpr size_t kMax = foundation::kMaxLogMessageBytes;
  struct Case {
    const char* name;
    std::string text;
    bool cut;
  };
  // Each round adds 5 bytes in two characters, so most byte offsets fall inside a character and a
  // cut by bytes alone is likely to split one.
  std::string multibyte;
  while (multibyte.size() < kMax * 2) multibyte += "é€";  // 2- and 3-byte characters
  const Case cases[] = {
      {"at the maximum", std::string(kMax, 'a'), false},
      {"one byte over", std::string(kMax + 1, 'a'), true},
      {"far over", std::string(kMax * 50, 'a'), true},
      {"characters of several bytes", multibyte, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    foundation::writeLog(LogLevel::warning, "cast", c.text);
    const auto lines = take();
    ASSERT_EQ(lines.size(), 1u);
    const std::string& text = lines[0].text;
    // The limit covers the cut mark too. A line one byte too long therefore loses more than one
    // byte, since the mark needs room as well.
    EXPECT_LE(text.size(), kMax);
    if (!c.cut) {
      EXPECT_EQ(text, c.text);
      continue;
    }
    // The mark's offset equals the number of bytes kept. Were 5000 bytes given and the mark found
    // at 4000, the line would have to end in "[cut 1000 bytes]".
    const size_t mark = text.rfind("… [cut ");
    ASSERT_NE(mark, std::string::npos) << text.substr(text.size() - 40);
    EXPECT_EQ(text.substr(0, mark), c.text.substr(0, mark)) << "the kept part is the start of the line";
    // Looks at the first byte that was dropped: if it continues a character, that character's
    // start was kept without its end.
    EXPECT_FALSE(startsInsideACharacter(std::string_view(c.text).substr(mark))) << "a character was split";
    EXPECT_EQ(text.substr(mark), "… [cut " + std::to_string(c.text.size() - mark) + " bytes]");
  }
}

TEST_F(LogTest, LinesFromSeveralThreadsArriveWholeWhileTheHandlerIsReplaced) {
  constexpr int kThreads = 4;
  constexpr int kLinesEach = 500;
  // Two handlers share the count: a line goes to the one installed when it was written, never to
  // both, never lost.
  std::atomic<int> delivered{0};
  std::atomic<int> torn{0};
  auto counting = [&](LogLevel, std::string_view tag, std::string_view text) {
    // A whole line is 64 copies of one letter, so a second letter in it means two writers were
    // mixed. The size is tested before front() is called, which keeps an empty text away from it.
    if (tag != "media" || text.size() != 64 || text.find_first_not_of(text.front()) != std::string_view::npos) ++torn;
    ++delivered;
  };
  foundation::setLogHandler(counting);
  std::atomic<bool> writing{true};
  std::thread swapper([&] {
    while (writing) foundation::setLogHandler(counting);
  });
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t) {
    writers.emplace_back([t] {
      const std::string text(64, static_cast<char>('a' + t));
      for (int i = 0; i < kLinesEach; ++i) foundation::writeLog(LogLevel::info, "media", text);
    });
  }
  // The writers are joined before the flag is cleared, so the handler keeps being replaced for as
  // long as lines are written.
  for (auto& writer : writers) writer.join();
  writing = false;
  swapper.join();
  // 4 threads with 500 lines each make 2000: a lost line would leave the count lower, one
  // delivered twice would raise it.
  EXPECT_EQ(delivered, kThreads * kLinesEach);
  EXPECT_EQ(torn, 0);
}

TEST_F(LogTest, AHandlerThatThrowsOrLogsNeitherUnwindsNorRecurses) {
  foundation::setLogHandler([](LogLevel, std::string_view, std::string_view) { throw std::runtime_error("full"); });
  EXPECT_NO_THROW(foundation::writeLog(LogLevel::error, "cast", "lost"));

  int calls = 0;
  // This handler logs from inside its own call. The inner line must not come back to it, or it
  // would call itself without end.
  foundation::setLogHandler([&](LogLevel, std::string_view, std::string_view text) {
    ++calls;
    foundation::writeLog(LogLevel::debug, "ui", std::string("echo of ") + std::string(text));
  });
  testing::internal::CaptureStderr();
  foundation::writeLog(LogLevel::info, "home", "loaded");
  // The inner line goes to stderr instead, although it is only a debug line, which the fallback
  // without a handler would not be expected to print.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "ui: echo of loaded\n");
  EXPECT_EQ(calls, 1);
}

}  // namespace
