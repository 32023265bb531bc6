#pragma once

// The remote configuration of the app's features. Made once, on the first read of
// `sharedInstance`, which starts a fetch. Main thread only.
class FRRemoteConfigManager {
 public:
  static FRRemoteConfigManager& sharedInstance();

  FRRemoteConfigManager(const FRRemoteConfigManager&) = delete;
  FRRemoteConfigManager& operator=(const FRRemoteConfigManager&) = delete;

  // No remote configuration service is configured for this build: fetching only logs, and the
  // bundled defaults stay in force.
  void fetch();

 private:
  FRRemoteConfigManager();
};
