/*
 * Exercises the shared logger against its real file, and the HTTP log's level filter against a
 * callback. The fixture shuts the logger down before and after each test, so the first call in a
 * test opens the file again, and fileLines() reads that file back split at line ends. The HTTP log
 * test uses no fixture, so it installs its destination and clears it itself.
 */
#include "app/model/AdvancedLogger.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/model/HTTPLog.h"
#include "app/model/SettingsManager.h"
#include "tests/support/TestSupport.h"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;

class AdvancedLoggerTest : public testsupport::AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    advancedLogger.shutdown();  // earlier tests may have opened it under another root
  }
  void TearDown() override {
    // Closed before the base class tears down, the reverse of the order in SetUp.
    advancedLogger.shutdown();
    AppTest::TearDown();
  }
  std::vector<std::string> fileLines() {
    std::vector<std::string> lines;
    std::istringstream in(testsupport::readFile(advancedLogger.logFilePath()));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
};

TEST_F(AdvancedLoggerTest, EachLineCarriesDateFileAndLine) {
  // This must stay directly above the info() call: the expected number is this line plus one, so a
  // line inserted between them breaks the match.
  int line = __LINE__ + 1;
  advancedLogger.info("renderer {} is {}", "Living Room", "PLAYING");
  advancedLogger.error("SOAP failure {}", 705);
  advancedLogger.debug("from the cast library");
  auto lines = fileLines();
  ASSERT_EQ(lines.size(), 3u);
  // Group 1 is the source line and group 2 the message; the time needs exactly three digits after
  // the point.
  std::regex layout(R"(^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{3} AdvancedLoggerTests\.cpp:(\d+) (.*)$)");
  std::smatch match;
  ASSERT_TRUE(std::regex_match(lines[0], match, layout)) << lines[0];
  EXPECT_EQ(match[1], std::to_string(line));
  EXPECT_EQ(match[2], "renderer Living Room is PLAYING");
  ASSERT_TRUE(std::regex_match(lines[1], match, layout)) << lines[1];
  EXPECT_EQ(match[2], "SOAP failure 705");
  EXPECT_EQ(advancedLogger.logFilePath().filename(), "bmalog.txt");
}

TEST_F(AdvancedLoggerTest, ARelaunchStartsANewFile) {
  advancedLogger.info("first run");
  advancedLogger.shutdown();
  advancedLogger.info("second run");
  auto lines = fileLines();
  // One line, not two: what was written before the shutdown is no longer in the file.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_THAT(lines[0], HasSubstr("second run"));
}

TEST_F(AdvancedLoggerTest, RegisteredSecretsNeverReachTheFile) {
  advancedLogger.addSecret("s3cr3t-client-secret");
  advancedLogger.addSecret("abc");  // too short to mask safely: ignored
  advancedLogger.info("token request with s3cr3t-client-secret and again s3cr3t-client-secret, abc");
  auto content = testsupport::readFile(advancedLogger.logFilePath());
  EXPECT_THAT(content, Not(HasSubstr("s3cr3t-client-secret")));
  // Both occurrences become eight asterisks although the secret has 20 characters, so the mask
  // does not give its length away.
  EXPECT_THAT(content, HasSubstr("token request with ******** and again ********, abc"));
}

TEST_F(AdvancedLoggerTest, LinesFromManyThreadsStayWhole) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // t is copied into the thread because the loop goes on changing it.
    threads.emplace_back([t] {
      for (int i = 0; i < 100; ++i) advancedLogger.info("thread {} line {} end", t, i);
    });
  }
  for (auto& thread : threads) thread.join();
  auto lines = fileLines();
  // 4 threads times 100 lines; two lines run together would lower the count, and a split one would
  // lose its ending.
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
  // The first level is the line's own and the second the least one let through. Error passes info,
  // so only the absent destination keeps the builder from running.
  HTTPLog::log(HTTPLog::Level::error, HTTPLog::Level::info, [&] {
    built = true;
    return std::string("never");
  });
  EXPECT_FALSE(built);

  std::vector<std::string> seen;
  HTTPLog::setDestination([&](HTTPLog::Level, int context, const std::string& line) {
    // None of the calls below passes a context, so 80 is what log() supplies by itself.
    EXPECT_EQ(context, 80);
    seen.push_back(line);
  });
  HTTPLog::log(HTTPLog::Level::info, HTTPLog::Level::warning, [] { return std::string("connection info"); });
  HTTPLog::log(HTTPLog::Level::warning, HTTPLog::Level::warning, [] { return std::string("connection warning"); });
  HTTPLog::log(HTTPLog::Level::info, HTTPLog::Level::info, [] { return std::string("server info"); });
  // The destination refers to the local vector, so it must be gone before the test returns.
  HTTPLog::setDestination(nullptr);
  EXPECT_EQ(seen, (std::vector<std::string>{"connection warning", "server info"}));
}

}  // namespace
