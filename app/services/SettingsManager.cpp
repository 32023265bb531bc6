/*
 * Owns the single settings manager and moves the app's counters and flags between memory and the
 * user defaults. The first call of `shared` makes the instance, whose constructor loads
 * everything, including the nested playback settings. Callers then change fields directly and call
 * `save`, which writes the counters and hands over to the settings object to finish.
 */
#include "app/services/SettingsManager.h"

#include <mutex>

#include "platform/foundation/UserDefaults.h"

namespace {

// `load` and `save` share these texts, so their odd spellings must stay for stored values to be
// found.
constexpr const char* kHasTestRegisteredKey = "hasTestRegistered";
constexpr const char* kAppStartTimesKey = "App Startup times";
constexpr const char* kSystemNotificationKey = "System Notification Show";
constexpr const char* kNeverShowNotificationKey = "Nerver Show Notification";
constexpr const char* kAdsShowTimesKey = "ads show times";
constexpr const char* kInterstitialAdWatchKey = "interstitialAdWatch";
constexpr const char* kStreamingTimesKey = "Streaming times";
constexpr const char* kRatingTimesKey = "Rating times";

// Guards the pointer below, not the fields of the manager it points to.
std::mutex sharedMutex;
// Never destroyed at exit: serial-queue threads (a device's log line reads the settings) may still
// run while static objects are destroyed. `resetShared` drops it for tests.
SettingsManager* sharedInstance = nullptr;

// A missing key reads as false or 0; a value of another kind leaves the field as it was.
void loadBoolAbsentAsFalse(const foundation::UserDefaults& defaults, const char* key, bool& field) {
  // The raw object is fetched first so that a missing key, which clears the field, can be told
  // from a value of another kind, which leaves it.
  auto stored = defaults.object(key);
  if (!stored) {
    field = false;
  } else if (auto value = stored->asBool()) {
    field = *value;
  }
}

void loadInteger(const foundation::UserDefaults& defaults, const char* key, int64_t& field) {
  auto stored = defaults.object(key);
  if (!stored) {
    field = 0;
  } else if (auto value = stored->asInteger()) {
    field = *value;
  }
}

}  // namespace

SettingsManager::SettingsManager() {
  // The member initializers have already run, so `currentSettings` exists by the time `load` uses
  // it.
  load();
}

SettingsManager& SettingsManager::shared() {
  std::lock_guard lock(sharedMutex);
  if (!sharedInstance) sharedInstance = new SettingsManager;
  return *sharedInstance;
}

void SettingsManager::resetShared() {
  std::lock_guard lock(sharedMutex);
  delete sharedInstance;
  // Without this the next `shared` would return the deleted object instead of making a new one.
  sharedInstance = nullptr;
}

void SettingsManager::load() {
  auto& defaults = foundation::UserDefaults::standard();
  loadBoolAbsentAsFalse(defaults, kHasTestRegisteredKey, hasTestRegistered);
  loadInteger(defaults, kAppStartTimesKey, appStartTimes);
  loadBoolAbsentAsFalse(defaults, kSystemNotificationKey, systemNotificationShowed);
  loadBoolAbsentAsFalse(defaults, kNeverShowNotificationKey, nevershowNotification);
  loadInteger(defaults, kAdsShowTimesKey, adsShowtimes);
  loadInteger(defaults, kInterstitialAdWatchKey, interstitialAdWatch);
  // Written back at once, so the key exists after the first load: a missing one becomes 0, and a
  // value of another kind is replaced by the field's number.
  defaults.set(kInterstitialAdWatchKey, interstitialAdWatch);
  loadInteger(defaults, kStreamingTimesKey, streamingTimes);
  loadInteger(defaults, kRatingTimesKey, ratingTimes);
  // Missing keys are treated differently here: the counters and flags above fall to 0 or false,
  // while the playback settings keep what their fields hold.
  currentSettings->load();
}

void SettingsManager::save() {
  auto& defaults = foundation::UserDefaults::standard();
  defaults.set(kHasTestRegisteredKey, hasTestRegistered);
  defaults.set(kAppStartTimesKey, appStartTimes);
  defaults.set(kSystemNotificationKey, systemNotificationShowed);
  defaults.set(kNeverShowNotificationKey, nevershowNotification);
  defaults.set(kAdsShowTimesKey, adsShowtimes);
  defaults.set(kInterstitialAdWatchKey, interstitialAdWatch);
  defaults.set(kStreamingTimesKey, streamingTimes);
  defaults.set(kRatingTimesKey, ratingTimes);
  // Comes last so that its synchronize call also covers the values set above.
  currentSettings->save();  // synchronizes
}
