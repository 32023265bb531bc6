/*
 * Runs the manager's launch against a local HTTP server and checks which advertising values end up
 * in the manager and in the user defaults. A test picks an online or offline configuration and a
 * region, then launch() creates the manager and pumps the main queue until the fetch has ended.
 * The manager, the remote config, the defaults, the service configuration and the locale are
 * shared by the whole process, so they are reset between tests, and between rows where a fresh
 * launch is needed. Configuration, region and stored values have to be in place before launch().
 */
#include "app/services/FRRemoteConfigManager.h"

#include "platform/dispatch/MainQueue.h"
#include "platform/foundation/Locale.h"
#include "platform/foundation/ServiceConfiguration.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/services/RemoteConfig.h"
#include "tests/support/HttpFixtureServer.h"
#include "tests/support/PeerLimits.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using Manager = FRRemoteConfigManager;

class FRRemoteConfigManagerTest : public testsupport::AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    Manager::resetForTesting();
    services::RemoteConfig::shared().resetForTesting();
    // The handler reads body_ when a request arrives, so online() can change the answer without
    // registering the route again.
    server_.route("GET", "/config", [this](const testsupport::FixtureRequest&) {
      return testsupport::FixtureResponse::text(200, body_, "application/json");
    });
  }
  void TearDown() override {
    Manager::resetForTesting();
    services::RemoteConfig::shared().resetForTesting();
    foundation::ServiceConfiguration::shared().setOverrideForTesting({});
    foundation::Locale::reset();
    AppTest::TearDown();
  }

  static foundation::UserDefaults& defaults() { return foundation::UserDefaults::standard(); }
  static void setRegion(std::optional<std::string> region) { foundation::Locale::setOverride({"en"}, region); }
  void online(std::string body) {
    body_ = std::move(body);
    foundation::ServiceConfiguration::shared().setOverrideForTesting(
        {{services::RemoteConfig::kUrlKey, server_.url("/config")}});
  }
  // A launch after this ends with the status failure, which still satisfies the wait in launch()
  // because that only looks for a change from noFetchYet.
  static void offline() {
    foundation::ServiceConfiguration::shared().setOverrideForTesting({{services::RemoteConfig::kUrlKey, ""}});
  }
  // Makes the manager, as the launch does, and waits for its one fetch to end.
  static Manager& launch() {
    // Only the first call after resetForTesting() creates a manager; without that reset a second
    // launch would get the old one with its old values.
    auto& manager = Manager::sharedInstance();
    // The remote config must have been reset before this, or the status of an earlier fetch would
    // end the wait at once.
    EXPECT_TRUE(dispatch::main().runUntil(
        [] {
          return services::RemoteConfig::shared().lastFetchStatus() != services::RemoteConfigFetchStatus::noFetchYet;
        },
        peerlimits::seconds(peerlimits::kAnswer)));
    // Runs what is still queued on the main queue, so that assertions after launch() don't race
    // with it.
    dispatch::main().runUntilIdle();
    return manager;
  }

  testsupport::HttpFixtureServer server_;
  std::string body_;
};

TEST_F(FRRemoteConfigManagerTest, LaunchCopiesTheAdvertisingSettings) {
  struct Case {
    const char* name;
    std::optional<std::string> body;  // none: offline
    std::optional<std::string> region;
    std::optional<bool> storedShowMore;
    std::optional<int> storedPeriod;
    // Expected, in the manager and in the store (none: not written).
    std::optional<bool> showMore;
    std::optional<double> period;
  };
  // Being off the list forces more ads: "US" against "de,fr" gives true although the flag is
  // false. On the list the flag decides, and a value that is no boolean, such as "maybe", leaves
  // the setting alone. A successful fetch without a duration gives 600, even over a stored 300,
  // while a failed one keeps the 300.
  const std::vector<Case> cases = {
      {"first launch offline", std::nullopt, "US", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
      {"offline keeps the last launch's values", std::nullopt, "US", true, 300, true, 300},
      {"outside the list: more ads whatever the flag",
       R"({"BMA_iOS_StreamDuration": 900, "iOS_abtest_show_moread": false, "country_abtest_no_ads": "de,fr"})", "US",
       std::nullopt, std::nullopt, true, 900},
      {"in the list, the flag says no",
       R"({"BMA_iOS_StreamDuration": 900, "iOS_abtest_show_moread": false, "country_abtest_no_ads": "de,US"})", "US",
       true, 300, false, 900},
      {"in the list, the flag says yes", R"({"iOS_abtest_show_moread": true, "country_abtest_no_ads": "US"})", "us",
       std::nullopt, 300, true, 600},
      {"in the list, no flag: unchanged", R"({"country_abtest_no_ads": "gb us", "iOS_abtest_show_moread": "maybe"})",
       "US", std::nullopt, std::nullopt, std::nullopt, 600},
      {"a code inside another is no match", R"({"iOS_abtest_show_moread": false, "country_abtest_no_ads": "rus"})",
       "US", false, std::nullopt, true, 600},
      {"no region matches nothing", R"({"iOS_abtest_show_moread": false, "country_abtest_no_ads": "us, ,"})",
       std::nullopt, std::nullopt, std::nullopt, true, 600},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Manager::resetForTesting();
    services::RemoteConfig::shared().resetForTesting();
    foundation::UserDefaults::resetStandard();
    // Asking for the path goes through the defaults object, so the reset is repeated after the
    // removal; otherwise that object could carry the previous row's values into this one.
    std::filesystem::remove(defaults().file());
    foundation::UserDefaults::resetStandard();
    if (c.storedShowMore) defaults().set(Manager::kShowMoreAdsDefaultsKey, *c.storedShowMore);
    if (c.storedPeriod) defaults().set(Manager::kInterstitialAdPeriodDefaultsKey, *c.storedPeriod);
    defaults().synchronize();
    setRegion(c.region);
    if (c.body) {
      online(*c.body);
    } else {
      offline();
    }

    auto& manager = launch();
    EXPECT_EQ(services::RemoteConfig::shared().lastFetchStatus(),
              c.body ? services::RemoteConfigFetchStatus::success : services::RemoteConfigFetchStatus::failure);
    // The getter reads false for a value that was never set, so only the check of the store below
    // tells "unset" from "false".
    EXPECT_EQ(manager.shouldShowMoreAds(), c.showMore.value_or(false));
    EXPECT_EQ(manager.interstitialAdPeriod(), c.period);
    // What the next launch reads.
    foundation::UserDefaults::resetStandard();
    EXPECT_EQ(defaults().boolForKey(Manager::kShowMoreAdsDefaultsKey), c.showMore);
    EXPECT_EQ(defaults().doubleForKey(Manager::kInterstitialAdPeriodDefaultsKey), c.period);
  }
}

TEST_F(FRRemoteConfigManagerTest, CountryListIsMatchedByWholeCodes) {
  struct Case {
    const char* list;
    std::optional<std::string> region;
    bool onList;
  };
  // Commas, semicolons, spaces, tabs and newlines all separate codes, and case is ignored. The
  // blank pieces of "us, ,"  must not match an empty region.
  const std::vector<Case> cases = {
      {"us", "US", true},   {"DE, us;FR", "us", true}, {" de\tus\n", "US", true}, {"rus", "US", false},
      {"usa", "US", false}, {"de,fr", "US", false},    {"", "US", false},         {"us", std::nullopt, false},
      {"us, ,", "", false}, {",;", "", false},
  };
  offline();
  auto& manager = launch();
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("\"") + c.list + "\" for " + c.region.value_or("no region"));
    // One manager serves all rows: list and region change after its launch, so this also checks
    // that both are looked up on each call.
    services::RemoteConfig::shared().setDefaults({{Manager::kNoAdsCountriesKey, std::string(c.list)}});
    setRegion(c.region);
    EXPECT_EQ(manager.isOnABTestCountryList(), c.onList);
  }
}

TEST_F(FRRemoteConfigManagerTest, SettersWriteOnlyChangedValues) {
  offline();
  auto& manager = launch();
  manager.setInterstitialAdPeriod(600.0);
  EXPECT_EQ(defaults().integerForKey(Manager::kInterstitialAdPeriodDefaultsKey), 600);
  // An equal number is no change, so nothing is written again.
  defaults().remove(Manager::kInterstitialAdPeriodDefaultsKey);
  // The key was removed behind the manager's back, so its absence afterwards shows that the setter
  // compares with the value the manager holds, not with the store.
  manager.setInterstitialAdPeriod(600.0);
  EXPECT_FALSE(defaults().object(Manager::kInterstitialAdPeriodDefaultsKey));
  manager.setInterstitialAdPeriod(42.5);
  EXPECT_EQ(defaults().doubleForKey(Manager::kInterstitialAdPeriodDefaultsKey), 42.5);

  manager.setShouldShowMoreAds(false);
  EXPECT_FALSE(defaults().object(Manager::kShowMoreAdsDefaultsKey)) << "false is the current value";
  manager.setShouldShowMoreAds(true);
  EXPECT_EQ(defaults().boolForKey(Manager::kShowMoreAdsDefaultsKey), true);
}

}  // namespace
