#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "app/services/Settings.h"

// Posted on the default centre, with no object and no user info, once the settings screen has
// saved the current settings: observers apply them to what they show or serve. Posted on the main
// thread.
inline constexpr const char* kSettingChangedNotification = "SettingChangedNotification";

// The one owner of the current settings and of the app's counters and flags. Loaded when first
// used; nothing is written until a caller changes a field and calls `save`. Main thread only,
// except `shared()`, which may be first called from any thread.
class SettingsManager {
 public:
  static SettingsManager& shared();
  // Drops the shared instance, so that the next `shared()` loads anew, as a relaunch does. Tests.
  static void resetShared();

  std::shared_ptr<Settings> currentSettings = std::make_shared<Settings>();
  bool hasTestRegistered = false;         // registered for the test channel of push messages
  int64_t appStartTimes = 0;              // the launch counter
  bool systemNotificationShowed = false;  // the user agreed to notifications
  bool nevershowNotification = false;     // the user declined the notification prompt for good
  std::map<std::string, std::string> rememberDevices;  // not stored
  int64_t adsShowtimes = 0;
  int64_t streamingTimes = 0;       // streaming starts, for the rate prompt
  int64_t ratingTimes = 0;          // rate prompts shown
  int64_t choice = 0;               // not stored
  int64_t interstitialAdWatch = 0;  // whole seconds streamed in all

  void load();
  void save();

 private:
  SettingsManager();
};
