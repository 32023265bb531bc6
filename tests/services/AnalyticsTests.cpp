/*
 * Checks the analytics logger through the log it leaves on disk: one JSON object per line with a
 * time, a name and a parameters object. Each test points the app folders at a fresh temporary
 * directory, logs through the shared Analytics instance, then reads the file back and compares it
 * with what was sent. Because that instance and the folder root are process-wide, the fixture
 * resets both after every test. One test swaps the file for an in-memory sink, and the last blocks
 * the file path to check that logging does not throw.
 */
#include "platform/services/Analytics.h"

#include "platform/foundation/AppFolders.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using services::Analytics;
using services::EventParameters;
using nlohmann::json;

class AnalyticsTest : public ::testing::Test {
 protected:
  void SetUp() override { foundation::AppFolders::setRoot(root_.path()); }
  void TearDown() override {
    // The sink test's callback holds a reference to a local vector that is already gone here, so
    // it must be removed before another test logs, even when an assertion ended that test early.
    Analytics::shared().setSinkForTesting(nullptr);
    foundation::AppFolders::setRoot({});
  }

  static std::filesystem::path logFile() {
    return foundation::AppFolders::documents() / "analytics.jsonl";
  }

  // Each line of the log, parsed; a line that is not JSON fails the test.
  static std::vector<json> events() {
    // A bad line is reported and skipped, so the result can be shorter than the file. The path is
    // worked out on each call, so this reads the log under whichever root is set at that moment.
    std::vector<json> parsed;
    std::istringstream lines(testsupport::readFile(logFile()));
    for (std::string line; std::getline(lines, line);) {
      try {
        parsed.push_back(json::parse(line));
      } catch (const json::exception& e) {
        ADD_FAILURE() << "not a JSON line: " << line << " (" << e.what() << ")";
      }
    }
    return parsed;
  }

  testsupport::TempDir root_;
};

TEST_F(AnalyticsTest, EventsAreAppendedOneLinePerEvent) {
  auto before = std::chrono::system_clock::now();
  Analytics::shared().logEvent("App_Start");
  Analytics::shared().logEvent("PlayFailed", {{"Error", "5"}, {"Duration", 12}});
  Analytics::shared().logEvent("FoundRender");

  std::string text = testsupport::readFile(logFile());
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 3);
  EXPECT_EQ(text.back(), '\n');
  // Searching backwards from position 0 can only match at the very start, which makes this a
  // prefix test. It uses the raw text because parsed json objects do not keep the order of keys in
  // the file.
  EXPECT_EQ(text.rfind("{\"time\":\"", 0), 0u) << "time comes first: " << text;

  auto logged = events();
  ASSERT_EQ(logged.size(), 3u);
  EXPECT_EQ(logged[0]["name"], "App_Start");
  EXPECT_EQ(logged[0]["parameters"], json::object());
  EXPECT_EQ(logged[1]["name"], "PlayFailed");
  // The extra parentheses stop the macro from splitting its arguments at the commas inside the
  // braces.
  EXPECT_EQ(logged[1]["parameters"], (json{{"Error", "5"}, {"Duration", 12}}));
  EXPECT_EQ(logged[2]["name"], "FoundRender");

  const std::regex iso(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)");
  for (const json& event : logged) {
    std::string time = event["time"];
    SCOPED_TRACE(time);
    ASSERT_TRUE(std::regex_match(time, iso));
    std::tm utc{};
    strptime(time.c_str(), "%Y-%m-%dT%H:%M:%S", &utc);
    auto at = std::chrono::system_clock::from_time_t(timegm(&utc));
    // strptime stops after the seconds, so the parsed time loses its milliseconds. With a start of
    // 12:00:00.700 and an event at 12:00:00.750, the parsed value is 12:00:00.000, which passes
    // only because the start is floored too.
    EXPECT_GE(at, std::chrono::floor<std::chrono::seconds>(before));
    EXPECT_LE(at, std::chrono::system_clock::now());
  }
}

TEST_F(AnalyticsTest, ParameterKindsAndAwkwardTextSurviveTheRoundTrip) {
  const std::string awkward = "say \"hi\"\nnext line\t\\ caf\xC3\xA9 \x01";
  struct Case {
    const char* name;
    std::string eventName;
    EventParameters params;
    json expected;
  };
  // The checks after the loop pick cases 0, 2 and 6 by position, so reordering this table means
  // updating them.
  const Case cases[] = {
      {"integer", "E", {{"Duration", int64_t{1} << 40}}, {{"Duration", int64_t{1} << 40}}},
      {"negative integer", "E", {{"Error", -1}}, {{"Error", -1}}},
      {"double", "E", {{"Duration", 93.25}}, {{"Duration", 93.25}}},
      {"text", "E", {{"Type", "video"}}, {{"Type", "video"}}},
      {"empty text", "E", {{"Type", ""}}, {{"Type", ""}}},
      {"escaping in names and values", awkward, {{awkward, awkward}}, {{awkward, awkward}}},
      {"several kinds", "PlaySucceed",
       {{"Type", std::string("audio")}, {"Duration", 3.5}, {"CostTime", 0}},
       {{"Type", "audio"}, {"Duration", 3.5}, {"CostTime", 0}}},
  };
  for (const Case& c : cases) Analytics::shared().logEvent(c.eventName, c.params);

  auto logged = events();
  ASSERT_EQ(logged.size(), std::size(cases)) << "a value broke a line";
  for (size_t i = 0; i < logged.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    EXPECT_EQ(logged[i]["name"], cases[i].eventName);
    EXPECT_EQ(logged[i]["parameters"], cases[i].expected);
  }
  // json compares numbers by value, so 0 equals 0.0 and the loop above would accept a changed
  // number type. These checks pin the type itself.
  EXPECT_TRUE(logged[0]["parameters"]["Duration"].is_number_integer());
  EXPECT_TRUE(logged[2]["parameters"]["Duration"].is_number_float());
  EXPECT_TRUE(logged[6]["parameters"]["CostTime"].is_number_integer());
}

TEST_F(AnalyticsTest, InvalidUtf8IsReplacedNotDropped) {
  Analytics::shared().logEvent("E", {{"Title", "bad \xFF byte"}});
  auto logged = events();
  ASSERT_EQ(logged.size(), 1u);
  // The three expected bytes are the UTF-8 form of U+FFFD, the replacement character.
  EXPECT_EQ(logged[0]["parameters"]["Title"], "bad \xEF\xBF\xBD byte");
}

TEST_F(AnalyticsTest, FileFollowsTheDocumentsFolderAtEachWrite) {
  Analytics::shared().logEvent("First");
  testsupport::TempDir other;
  foundation::AppFolders::setRoot(other.path());
  Analytics::shared().logEvent("Second");
  // Must run before the root is switched back, since events() reads from the current root.
  auto inOther = events();
  foundation::AppFolders::setRoot(root_.path());
  auto inFirst = events();

  ASSERT_EQ(inFirst.size(), 1u);
  EXPECT_EQ(inFirst[0]["name"], "First");
  ASSERT_EQ(inOther.size(), 1u);
  EXPECT_EQ(inOther[0]["name"], "Second");
}

TEST_F(AnalyticsTest, ConcurrentEventsNeverInterleave) {
  constexpr int kThreads = 8;
  constexpr int kEvents = 50;
  const std::string padding(2000, 'x');  // long lines make torn writes likely if unserialised
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // The thread number is captured by value because the loop changes it; the padding can be
    // shared by reference because every thread is joined before it goes away.
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEvents; ++i) {
        Analytics::shared().logEvent("T" + std::to_string(t), {{"i", i}, {"pad", padding}});
      }
    });
  }
  for (auto& thread : threads) thread.join();

  auto logged = events();
  ASSERT_EQ(logged.size(), size_t{kThreads * kEvents});
  // Threads may mix in any order, but each one's own events must appear in sequence. For a line
  // named T3, the index must equal next[3], which then moves up by one.
  std::vector<int> next(kThreads, 0);
  for (const json& event : logged) {
    int t = std::stoi(event["name"].get<std::string>().substr(1));
    EXPECT_EQ(event["parameters"]["i"], next[t]++) << "thread " << t << " out of order";
    EXPECT_EQ(event["parameters"]["pad"], padding);
  }
}

TEST_F(AnalyticsTest, SinkReceivesEventsInsteadOfTheFile) {
  std::vector<std::pair<std::string, EventParameters>> received;
  Analytics::shared().setSinkForTesting(
      [&](const std::string& name, const EventParameters& params) {
        received.emplace_back(name, params);
      });
  Analytics::shared().logEvent("PlayStart", {{"Type", "video"}, {"Count", 2}});
  Analytics::shared().logEvent("FoundRender");

  ASSERT_EQ(received.size(), 2u);
  EXPECT_EQ(received[0].first, "PlayStart");
  EXPECT_EQ(received[0].second, (EventParameters{{"Type", "video"}, {"Count", 2}}));
  EXPECT_TRUE(received[1].second.empty());
  EXPECT_FALSE(std::filesystem::exists(logFile()));

  Analytics::shared().setSinkForTesting(nullptr);
  Analytics::shared().logEvent("Back");
  // A count of one also shows that the two events sent to the sink were not written to the file
  // later.
  ASSERT_EQ(events().size(), 1u);
  EXPECT_EQ(received.size(), 2u);
}

TEST_F(AnalyticsTest, UnwritableLogIsSwallowed) {
  std::filesystem::create_directories(logFile());  // a folder where the file should be
  EXPECT_NO_THROW(Analytics::shared().logEvent("Lost", {{"k", "v"}}));
  EXPECT_TRUE(std::filesystem::is_directory(logFile()));
}

}  // namespace
