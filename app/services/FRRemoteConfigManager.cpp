/*
 * Loads two advertising settings from the user defaults, then asks the remote configuration for
 * newer ones. Control runs from the constructor through the client's setup to a fetch, whose
 * completion activates the result and applies it through the two setters. The setters are where
 * values reach both the fields and the store, and they skip equal values. A failed fetch is only
 * logged, so the loaded values stay in force.
 */
#include "app/services/FRRemoteConfigManager.h"

#include "app/services/AdvancedLogger.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Locale.h"
#include "platform/foundation/Text.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/services/RemoteConfig.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <string>

namespace {

// The pointer lives in a function so that it is set up on first use, whatever the order in which
// other static objects are made.
std::unique_ptr<FRRemoteConfigManager>& instance() {
  static std::unique_ptr<FRRemoteConfigManager> manager;
  return manager;
}

}  // namespace

FRRemoteConfigManager& FRRemoteConfigManager::sharedInstance() {
  auto& manager = instance();
  if (!manager) manager.reset(new FRRemoteConfigManager());
  return *manager;
}

void FRRemoteConfigManager::resetForTesting() { instance().reset(); }

// The order matters: `initialize` sets `remoteConfig_`, which `fetchRemoteConfig` dereferences.
FRRemoteConfigManager::FRRemoteConfigManager() {
  initialize();
  fetchRemoteConfig();
}

void FRRemoteConfigManager::initialize() {
  auto& defaults = foundation::UserDefaults::standard();
  shouldShowMoreAds_ = defaults.boolForKey(kShowMoreAdsDefaultsKey).value_or(false);
  // Kept as an optional, so a period that was never stored stays absent instead of becoming 0.
  interstitialAdPeriod_ = defaults.doubleForKey(kInterstitialAdPeriodDefaultsKey);
  initializeRemoteConfig();
}

void FRRemoteConfigManager::initializeRemoteConfig() {
  remoteConfig_ = &services::RemoteConfig::shared();
  services::RemoteConfigSettings settings;
  settings.minimumFetchInterval = 0;  // every launch fetches
  remoteConfig_->setConfigSettings(settings);
  const auto file = foundation::Bundle::main().pathForResource(kDefaultsResource, "json", "config");
  if (!file || !remoteConfig_->setDefaultsFromFile(*file)) {
    advancedLogger.error("remote configuration: the bundled defaults could not be read");
  }
}

void FRRemoteConfigManager::fetchRemoteConfig() {
  // The completion may run after the manager is gone. It holds `lifetime_` weakly and must test it
  // before touching any member through `this`.
  remoteConfig_->fetch([this, alive = std::weak_ptr<int>(lifetime_)](services::RemoteConfigFetchStatus status,
                                                                     std::optional<std::string> error) {
    if (alive.expired()) return;
    if (status == services::RemoteConfigFetchStatus::success) {
      advancedLogger.info("Remote config fetched successfully");
      // Activation precedes `remoteConfigDidFetch`, which reads the values to apply.
      remoteConfig_->activate();
      remoteConfigDidFetch();
    } else {
      advancedLogger.info("Remote config not fetched: {}", error.value_or("unknown error"));
    }
  });
}

void FRRemoteConfigManager::remoteConfigDidFetch() {
  updateInterstitialAdPeriod();
  // Only listed regions follow the test's flag. Everyone else, including a user whose locale gives
  // no region, gets true.
  if (isOnABTestCountryList()) {
    updateABTestShowMoreAds();
  } else {
    setShouldShowMoreAds(true);
  }
}

void FRRemoteConfigManager::updateInterstitialAdPeriod() {
  if (auto period = remoteConfig_->numberValue(kStreamDurationKey)) setInterstitialAdPeriod(*period);
}

bool FRRemoteConfigManager::isOnABTestCountryList() const {
  const auto region = foundation::Locale::regionCode();
  if (!region || region->empty()) return false;
  const std::string wanted = foundation::toLowerAscii(*region);
  const std::string list = foundation::toLowerAscii(remoteConfig_->stringValue(kNoAdsCountriesKey).value_or(""));
  constexpr const char* kSeparators = ", ;\t\r\n";
  for (size_t start = list.find_first_not_of(kSeparators); start != std::string::npos;) {
    const size_t end = list.find_first_of(kSeparators, start);
    // Compares a whole code, not a prefix. With the list "US, ca;GB" and region "CA", the lowered
    // codes "us" and "ca" are tried in turn and the second matches; a region "C" would match none.
    if (list.compare(start, end == std::string::npos ? std::string::npos : end - start, wanted) == 0) return true;
    // After the last code `end` is npos, and a search from there gives npos again, which ends the
    // loop.
    start = list.find_first_not_of(kSeparators, end);
  }
  return false;
}

void FRRemoteConfigManager::updateABTestShowMoreAds() {
  // Without a value from the client the flag keeps its present state.
  if (auto show = remoteConfig_->boolValue(kShowMoreAdsTestKey)) setShouldShowMoreAds(*show);
}

void FRRemoteConfigManager::setShouldShowMoreAds(bool value) {
  if (value == shouldShowMoreAds_) return;
  shouldShowMoreAds_ = value;
  auto& defaults = foundation::UserDefaults::standard();
  defaults.set(kShowMoreAdsDefaultsKey, value);
  defaults.synchronize();
}

void FRRemoteConfigManager::setInterstitialAdPeriod(std::optional<double> value) {
  // Two absent periods are equal, while an absent one differs from any number, so clearing a set
  // period goes on to remove its key.
  if (value == interstitialAdPeriod_) return;
  interstitialAdPeriod_ = value;
  auto& defaults = foundation::UserDefaults::standard();
  if (!value) {
    // The bound lies below 2^53, where a double still holds each whole number exactly, and it
    // keeps the cast within range. So 30.0 is stored as the integer 30, and 30.5 as a double.
    defaults.remove(kInterstitialAdPeriodDefaultsKey);
  } else if (std::isfinite(*value) && *value == std::trunc(*value) && std::fabs(*value) < 9e15) {
    // Whole numbers are kept as integers, as the service sends them.
    defaults.set(kInterstitialAdPeriodDefaultsKey, static_cast<int64_t>(*value));
  } else {
    defaults.set(kInterstitialAdPeriodDefaultsKey, *value);
  }
  defaults.synchronize();
}
