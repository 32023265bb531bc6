/*
 * Runs FDTranslator against a local HTTP server and checks the request it posts, the value it
 * hands back and the thread it calls back on. Each service test first names the server with
 * useService(), then calls translate(), which blocks until the completion has run on another
 * thread. The last test covers the JSON text helpers and needs no server.
 */
#include "components/support/FDTranslator.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/foundation/ServiceConfiguration.h"
#include "tests/support/HttpFixtureServer.h"
#include "tests/support/PeerLimits.h"
#include "tests/support/TestSupport.h"

namespace {

using testsupport::FixtureRequest;
using testsupport::FixtureResponse;

constexpr const char* kKey = "7e3a0c2f5b4d8e1a6c9f0b7d2e5a3c4b";

class FDTranslatorTest : public testsupport::AppTest {
 protected:
  void TearDown() override {
    foundation::ServiceConfiguration::shared().setOverrideForTesting({});
    AppTest::TearDown();
  }

  // There is no default service in this fixture, so a test has to call this before translate().
  void useService(const std::string& baseUrl) {
    foundation::ServiceConfiguration::shared().setOverrideForTesting({
        {"translator.baseURL", baseUrl},
        {"translator.subscriptionKey", kKey},
    });
  }

  struct Outcome {
    std::optional<nlohmann::json> result;
    std::optional<std::string> error;
    std::thread::id thread;
    int calls = 0;
  };

  // Translates and waits (bounded, real time) for the completion on the client's thread.
  Outcome translate(const nlohmann::json& texts) {
    // The completion writes from another thread, so the mutex guards the outcome and the condition
    // variable wakes the waiting test.
    std::mutex mutex;
    std::condition_variable done;
    Outcome outcome;
    FDTranslator::translate(texts, [&](std::optional<nlohmann::json> result, std::optional<std::string> error) {
      std::lock_guard lock(mutex);
      outcome.result = std::move(result);
      outcome.error = std::move(error);
      outcome.thread = std::this_thread::get_id();
      ++outcome.calls;
      // Notifying with the lock still held matters: the waiter needs the mutex to return, so it
      // cannot destroy the condition variable while notify_all is running.
      done.notify_all();
    });
    std::unique_lock lock(mutex);
    // The predicate also covers a completion that ran before the wait began, whose notification
    // would otherwise be lost.
    EXPECT_TRUE(done.wait_for(lock, peerlimits::kState, [&] { return outcome.calls > 0; }));
    return outcome;
  }

  testsupport::HttpFixtureServer service_;
};

// nlohmann reads a braced list of string-keyed pairs as an object, so each inner list becomes
// {"text": ...}. array() keeps the outer list an array.
const nlohmann::json kTexts =
    nlohmann::json::array({{{"text", "Kein Ton"}}, {{"text", "Der Fernseher bleibt stumm."}}});

TEST_F(FDTranslatorTest, PostsTheTextsWithTheKeyAndHandsBackTheParsedAnswerOffTheMainThread) {
  useService(service_.url("/"));  // a trailing slash does not double
  // The second element has no detectedLanguage, and the result must equal the whole answer, so
  // nothing may be filled in or dropped.
  const std::string answer =
      R"([{"detectedLanguage":{"language":"de","score":1.0},"translations":[{"text":"No sound","to":"en"}]},)"
      R"({"translations":[{"text":"The TV stays silent.","to":"en"}]}])";
  service_.route("POST", "/translate", FixtureResponse::text(200, answer, "application/json"));

  const Outcome outcome = translate(kTexts);
  EXPECT_EQ(outcome.calls, 1);
  EXPECT_NE(outcome.thread, std::this_thread::get_id());
  EXPECT_FALSE(outcome.error);
  ASSERT_TRUE(outcome.result);
  EXPECT_EQ(*outcome.result, nlohmann::json::parse(answer));

  ASSERT_EQ(service_.requestCount(), 1u);
  const FixtureRequest request = service_.requests().front();
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.target, "/translate?api-version=3.0&to=en");
  EXPECT_EQ(request.header("Ocp-Apim-Subscription-Key"), kKey);
  EXPECT_EQ(request.header("Content-Type"), "application/json");
  // Parses without exceptions: a malformed body gives a discarded value, which fails the
  // comparison instead of ending the test with a throw.
  EXPECT_EQ(nlohmann::json::parse(request.body, nullptr, false), kTexts);
}

// Three outcomes are told apart. A 401 with a JSON body yields that body as the result and no
// error, a 502 with HTML yields neither, and an unreachable service yields an error alone.
TEST_F(FDTranslatorTest, ServiceRefusalsAreValuesAndOnlyTransportFailuresAreErrors) {
  struct Case {
    std::string name;
    bool reachable;
    FixtureResponse response;
    std::optional<nlohmann::json> result;
  };
  const std::vector<Case> cases = {
      {"error object with 401", true,
       FixtureResponse::text(401, R"({"error":{"code":401000,"message":"bad key"}})", "application/json"),
       nlohmann::json::parse(R"({"error":{"code":401000,"message":"bad key"}})")},
      {"not JSON", true, FixtureResponse::text(502, "<html>bad gateway</html>", "text/html"), std::nullopt},
      {"unreachable", false, {}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    useService(c.reachable ? service_.url("")
                           : "http://127.0.0.1:" + std::to_string(testsupport::HttpFixtureServer::unusedPort()));
    // Routed again for each case to replace the previous answer. In the unreachable case no
    // request gets this far.
    service_.route("POST", "/translate", c.response);
    const Outcome outcome = translate(kTexts);
    EXPECT_EQ(outcome.calls, 1);
    EXPECT_EQ(outcome.error.has_value(), !c.reachable);
    EXPECT_EQ(outcome.result, c.result);
  }
}

TEST(FDTranslatorJson, OnlyArraysAndObjectsBecomeText) {
  // Keys come out sorted, so "a" precedes "b" although the input has them the other way round.
  EXPECT_EQ(FDTranslator::objectToJson(nlohmann::json::parse(R"({"b":1,"a":[true,null]})")),
            R"({"a":[true,null],"b":1})");
  EXPECT_EQ(FDTranslator::objectToJson(nlohmann::json::array()), "[]");
  // Scalars and null are valid JSON values but give no text here.
  for (const nlohmann::json& value : {nlohmann::json("text"), nlohmann::json(3), nlohmann::json()}) {
    SCOPED_TRACE(value.dump());
    EXPECT_FALSE(FDTranslator::objectToJson(value));
  }
  EXPECT_EQ(FDTranslator::jsonToObject(R"([{"text":"Grüße"}])"), nlohmann::json::parse(R"([{"text":"Grüße"}])"));
  // Malformed text is reported as an empty optional and not as an exception.
  EXPECT_FALSE(FDTranslator::jsonToObject("{not json"));
}

}  // namespace
