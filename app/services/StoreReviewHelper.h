#pragma once

#include <optional>
#include <string>

#include "platform/foundation/NotificationCenter.h"

// Adds up, across launches, the time spent streaming to network renderers ("RendererPlaying" to
// "RendererStoppped") and raises `streamingDurationReachesNewHour` when the total passes into a
// new whole hour; the home screen then asks for a store rating, once per app version. Periods are
// measured on the main queue's monotonic clock, so a change of the wall clock never makes one
// negative. Main thread only (the renderers post there).
class StoreReviewHelper {
 public:
  static constexpr const char* totalDurationKey = "total_steaming_duration";
  static constexpr const char* lastVersionKey = "last_version_prompted_for_review";

  static StoreReviewHelper& shared();
  ~StoreReviewHelper();
  StoreReviewHelper(const StoreReviewHelper&) = delete;
  StoreReviewHelper& operator=(const StoreReviewHelper&) = delete;

  // The app's version ("CFBundleShortVersionString" of the phone's bundle).
  static std::string currentAppVersion();

  bool streamingDurationReachesNewHour = false;
  // The start of the period in progress, as the wall clock showed it (for the log).
  std::optional<std::string> steamingStartedDate;

  // Written through to the defaults store; readers take the stored values.
  void setTotalStreamingDuration(double seconds);
  // None leaves the stored value as it was.
  void setLastVersionPromptedForReview(const std::optional<std::string>& version);

  void handleRemoteRendererNotification(const foundation::Notification& notification);

  // A fresh instance in place of the shared one (tests: a relaunch).
  static void resetSharedForTesting();

 private:
  StoreReviewHelper();
  // "<StoreReviewHelper: 0x...>", how the platform prints an object.
  std::string description() const;

  double startedAt_ = 0;  // the main queue's clock at the start of the period
  foundation::NotificationCenter::ObserverToken playing_;
  foundation::NotificationCenter::ObserverToken stopped_;
};
