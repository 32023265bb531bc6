#pragma once

#include <memory>
#include <optional>

namespace services {
class RemoteConfig;
}

// The two advertising settings of the remote configuration, kept in the user defaults: the
// streaming time between interstitial adverts ("BeamoraLite.InterstitialAdPeriod") and whether to
// show more adverts ("BeamoraLite.ShowMoreAds"). Made once, on the first read of
// `sharedInstance`, which loads the stored values and starts one fetch; the stored values stand
// until a fetch succeeds.
//
// Main thread only; the fetch's outcome is handled on the main queue, where the client delivers it.
class FRRemoteConfigManager {
 public:
  static constexpr const char* kStreamDurationKey = "BMA_iOS_StreamDuration";
  static constexpr const char* kShowMoreAdsTestKey = "iOS_abtest_show_moread";
  static constexpr const char* kNoAdsCountriesKey = "country_abtest_no_ads";
  static constexpr const char* kInterstitialAdPeriodDefaultsKey = "BeamoraLite.InterstitialAdPeriod";
  static constexpr const char* kShowMoreAdsDefaultsKey = "BeamoraLite.ShowMoreAds";
  // The client's defaults: resources/config/remote-config-defaults.json.
  static constexpr const char* kDefaultsResource = "remote-config-defaults";

  static FRRemoteConfigManager& sharedInstance();

  FRRemoteConfigManager(const FRRemoteConfigManager&) = delete;
  FRRemoteConfigManager& operator=(const FRRemoteConfigManager&) = delete;

  bool shouldShowMoreAds() const { return shouldShowMoreAds_; }
  // Seconds of streaming; none until a fetch or an earlier launch gave one.
  std::optional<double> interstitialAdPeriod() const { return interstitialAdPeriod_; }
  services::RemoteConfig& remoteConfig() const { return *remoteConfig_; }

  // Each stores and persists a value that differs from the current one; an equal one changes
  // nothing. Periods are compared by value.
  void setShouldShowMoreAds(bool value);
  void setInterstitialAdPeriod(std::optional<double> value);

  // The steps of a launch, in calling order: the constructor runs `initialize` and then
  // `fetchRemoteConfig`; a successful fetch runs `remoteConfigDidFetch`.
  void initialize();
  void initializeRemoteConfig();
  void fetchRemoteConfig();
  void remoteConfigDidFetch();
  void updateInterstitialAdPeriod();
  // The region of the user's locale is one of the codes of "country_abtest_no_ads" (separated by
  // commas, semicolons or white space; any case). No region matches nothing.
  bool isOnABTestCountryList() const;
  void updateABTestShowMoreAds();

  // --- Tests ---
  // Drops the shared instance, as the end of a run would; a fetch it started is then ignored.
  static void resetForTesting();

 private:
  FRRemoteConfigManager();

  bool shouldShowMoreAds_ = false;
  std::optional<double> interstitialAdPeriod_;
  services::RemoteConfig* remoteConfig_ = nullptr;
  std::shared_ptr<int> lifetime_ = std::make_shared<int>(0);  // completions hold it weakly
};
