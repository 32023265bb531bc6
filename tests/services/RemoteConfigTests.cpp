/*
 * Checks a remote config client: reading values as different types, taking defaults from code or
 * from a file, and fetching values from an address. Fetched values are set aside until activate
 * puts them in force, and keys they lack are read from the defaults. The client and the service
 * configuration are shared by the whole program, so the fixture clears both after a test. Web
 * answers come from a small local server, whose request count shows whether a fetch was really
 * sent.
 */
#include "platform/services/RemoteConfig.h"

#include "platform/dispatch/MainQueue.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/ServiceConfiguration.h"
#include "tests/support/HttpFixtureServer.h"
#include "tests/support/PeerLimits.h"
#include "tests/support/TestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using services::RemoteConfig;
using services::RemoteConfigFetchStatus;
using ::testing::HasSubstr;

// What one fetch reported. The status starts as noFetchYet, so a completion that did not come
// cannot pass for a success or an expected failure.
struct Outcome {
  RemoteConfigFetchStatus status = RemoteConfigFetchStatus::noFetchYet;
  std::optional<std::string> error;
};

class RemoteConfigTest : public testsupport::AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    client().resetForTesting();
  }
  void TearDown() override {
    // The address lives in a shared object and would otherwise carry over into later tests.
    foundation::ServiceConfiguration::shared().setOverrideForTesting({});
    client().resetForTesting();
    AppTest::TearDown();
  }

  static RemoteConfig& client() { return RemoteConfig::shared(); }
  static void useUrl(const std::string& url) {
    foundation::ServiceConfiguration::shared().setOverrideForTesting({{RemoteConfig::kUrlKey, url}});
  }

  // Fetches and waits (bounded, real time) for the completion.
  static Outcome fetch() {
    std::optional<Outcome> outcome;
    client().fetch([&](RemoteConfigFetchStatus status, std::optional<std::string> error) {
      EXPECT_TRUE(dispatch::main().isCurrent());
      outcome = Outcome{status, std::move(error)};
    });
    EXPECT_FALSE(outcome) << "completed inside the call";
    EXPECT_TRUE(
        dispatch::main().runUntil([&] { return outcome.has_value(); }, peerlimits::seconds(peerlimits::kAnswer)));
    return outcome.value_or(Outcome{});
  }

  // Gives what the completion was told: true when new values came into force, false when there was
  // nothing to take over. It stays empty if the completion did not come while the queue ran.
  static std::optional<bool> activate() {
    std::optional<bool> changed;
    client().activate([&](bool value) { changed = value; });
    dispatch::main().runUntilIdle();
    return changed;
  }
};

TEST_F(RemoteConfigTest, ValuesReadAsAskedOrAreAbsent) {
  client().setDefaults({{"flag", true},
                        {"zero", 0.0},
                        {"period", 600.0},
                        {"ratio", 0.25},
                        {"yes", std::string(" Yes ")},
                        {"numberText", std::string("42.5")},
                        {"word", std::string("us, de")}});
  struct Case {
    const char* key;
    std::optional<bool> asBool;
    std::optional<double> asNumber;
    // Also tells whether the key has a value, since each value here can at least be read as text.
    std::optional<std::string> asString;
  };
  // Numbers count as true unless they are zero, so 0.25 is true, and their text has no needless
  // decimals: 600.0 reads "600". A boolean does not read as a number. For a boolean, text is
  // matched without regard to case or outer spaces, so " Yes " is true while its text keeps the
  // spaces. "42.5" reads as a number but not as a boolean.
  const std::vector<Case> cases = {
      {"flag", true, std::nullopt, "true"},
      {"zero", false, 0.0, "0"},
      {"period", true, 600.0, "600"},
      {"ratio", true, 0.25, "0.25"},
      {"yes", true, std::nullopt, " Yes "},
      {"numberText", std::nullopt, 42.5, "42.5"},
      {"word", std::nullopt, std::nullopt, "us, de"},
      {"absent", std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(client().hasValue(c.key), c.asString.has_value());
    EXPECT_EQ(client().boolValue(c.key), c.asBool);
    EXPECT_EQ(client().numberValue(c.key), c.asNumber);
    EXPECT_EQ(client().stringValue(c.key), c.asString);
  }
}

TEST_F(RemoteConfigTest, DefaultsComeFromAJsonFile) {
  testsupport::TempDir folder;
  testsupport::writeFile(folder / "good.json", R"({"a": true, "b": 3, "c": "x", "nested": {"d": 1}, "none": null})");
  testsupport::writeFile(folder / "broken.json", R"({"a": )");
  testsupport::writeFile(folder / "list.json", R"([1, 2])");

  ASSERT_TRUE(client().setDefaultsFromFile(folder / "good.json"));
  EXPECT_EQ(client().boolValue("a"), true);
  EXPECT_EQ(client().numberValue("b"), 3.0);
  EXPECT_EQ(client().stringValue("c"), "x");
  // An object or a null is passed over by itself; the rest of the file still counts.
  EXPECT_FALSE(client().hasValue("nested"));
  EXPECT_FALSE(client().hasValue("none"));

  // Text that is cut off, a list at the top and a file that is not there must each return false
  // and leave the values of good.json in place.
  for (const char* name : {"broken.json", "list.json", "missing.json"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(client().setDefaultsFromFile(folder / name));
    EXPECT_EQ(client().stringValue("c"), "x") << "a bad file replaced the defaults";
  }

  // The app's own defaults resource is such a file.
  const auto bundled = foundation::Bundle::main().pathForResource("remote-config-defaults", "json", "config");
  ASSERT_TRUE(bundled);
  EXPECT_TRUE(client().setDefaultsFromFile(*bundled));
}

TEST_F(RemoteConfigTest, WithoutAnAddressEveryFetchFailsAndDefaultsStay) {
  useUrl("");
  client().setDefaults({{"period", 600.0}});
  const Outcome outcome = fetch();
  EXPECT_EQ(outcome.status, RemoteConfigFetchStatus::failure);
  ASSERT_TRUE(outcome.error);
  EXPECT_FALSE(outcome.error->empty());
  EXPECT_EQ(client().lastFetchStatus(), RemoteConfigFetchStatus::failure);
  // The failed fetch set nothing aside, so activate still completes but reports no change.
  EXPECT_EQ(activate(), false);
  EXPECT_EQ(client().numberValue("period"), 600.0);
}

TEST_F(RemoteConfigTest, FetchedValuesCountOnlyAfterActivate) {
  testsupport::HttpFixtureServer server;
  // "period" replaces a default, "fresh" is new and "list" is of a kind that is not kept. The
  // default "kept" is missing here on purpose.
  server.route("GET", "/config",
               testsupport::FixtureResponse::text(200, R"({"period": 900, "fresh": "yes", "list": [1]})",
                                                  "application/json"));
  useUrl(server.url("/config"));
  client().setDefaults({{"period", 600.0}, {"kept", std::string("default")}});

  const Outcome outcome = fetch();
  EXPECT_EQ(outcome.status, RemoteConfigFetchStatus::success);
  EXPECT_EQ(outcome.error, std::nullopt);
  EXPECT_EQ(server.requestCount(), 1u);
  EXPECT_EQ(client().numberValue("period"), 600.0) << "fetched values showed before activate";
  EXPECT_FALSE(client().hasValue("fresh"));

  EXPECT_EQ(activate(), true);
  EXPECT_EQ(client().numberValue("period"), 900.0);
  EXPECT_EQ(client().boolValue("fresh"), true);
  EXPECT_EQ(client().stringValue("kept"), "default") << "keys the service leaves out fall back to the defaults";
  // The list is dropped alone and does not make the whole fetch fail.
  EXPECT_FALSE(client().hasValue("list"));
  // The first activate used up the fetched values. The second reports no change and must not fall
  // back to the defaults, so period stays 900.
  EXPECT_EQ(activate(), false) << "nothing new to activate";
  EXPECT_EQ(client().numberValue("period"), 900.0);
}

TEST_F(RemoteConfigTest, AFailedFetchKeepsWhatIsActive) {
  testsupport::HttpFixtureServer server;
  server.route("GET", "/error", testsupport::FixtureResponse::text(500, "{}"));
  // Status 200 with a page instead of JSON: a good status alone must not make the fetch a success.
  server.route("GET", "/html", testsupport::FixtureResponse::text(200, "<html>maintenance</html>", "text/html"));
  struct Case {
    const char* name;
    std::string url;
    std::string error;
  };
  // The cases fail at different steps: the status of the answer, the parsing of its body, the
  // connection, and the kind of address.
  const std::vector<Case> cases = {
      {"server error", server.url("/error"), "500"},
      {"not JSON", server.url("/html"), "JSON"},
      {"nobody listening", "http://127.0.0.1:" + std::to_string(testsupport::HttpFixtureServer::unusedPort()) + "/c",
       ""},
      {"not http", "file:///etc/passwd", ""},
  };
  client().setDefaults({{"period", 600.0}});
  // The client is not reset between cases, so a value let in by one failure would also show in
  // those after it.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    useUrl(c.url);
    const Outcome outcome = fetch();
    EXPECT_EQ(outcome.status, RemoteConfigFetchStatus::failure);
    ASSERT_TRUE(outcome.error);
    EXPECT_THAT(*outcome.error, HasSubstr(c.error));
    EXPECT_EQ(activate(), false);
    EXPECT_EQ(client().numberValue("period"), 600.0);
  }
}

TEST_F(RemoteConfigTest, FetchesSoonerThanTheMinimumIntervalAreNotSent) {
  testsupport::HttpFixtureServer server;
  server.route("GET", "/config", testsupport::FixtureResponse::text(200, R"({"period": 900})", "application/json"));
  useUrl(server.url("/config"));
  // At least 60 seconds must lie between two fetches that are sent.
  client().setConfigSettings({60});

  EXPECT_EQ(fetch().status, RemoteConfigFetchStatus::success);
  // Only 30 of the 60 seconds have passed, so the fetch completes as throttled and the server
  // still counts one request.
  dispatch::main().advance(30);
  EXPECT_EQ(fetch().status, RemoteConfigFetchStatus::throttled);
  EXPECT_EQ(server.requestCount(), 1u);
  // Now 30 + 31 = 61 seconds have passed since the first fetch. This one is sent, which shows that
  // the throttled attempt did not start the interval again; counted from there only 31 would have
  // passed.
  dispatch::main().advance(31);
  EXPECT_EQ(fetch().status, RemoteConfigFetchStatus::success);
  EXPECT_EQ(server.requestCount(), 2u);

  // With an interval of 0 the next fetch goes out although the clock has not been moved.
  client().setConfigSettings({0});
  EXPECT_EQ(fetch().status, RemoteConfigFetchStatus::success);
  EXPECT_EQ(server.requestCount(), 3u);
}

}  // namespace
