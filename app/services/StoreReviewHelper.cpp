/*
 * Adds up streaming time from the renderer's playing and stopped notifications and keeps the total
 * in the user defaults. A playing notification opens a period and notes the clock; the next
 * stopped one closes it, adds the elapsed seconds to the stored total and raises a flag when that
 * total enters a new whole hour. The last version prompted for review is stored here too, but
 * takes no part in the counting.
 */
#include "app/services/StoreReviewHelper.h"

#include "app/services/AdvancedLogger.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/foundation/DateFormatter.h"
#include "platform/foundation/DeviceInfo.h"
#include "platform/foundation/UserDefaults.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>

namespace {

// Both texts must equal the posted names letter for letter, the tripled "p" included, or the
// handler is not called.
constexpr const char* kRendererPlaying = "RendererPlaying";
constexpr const char* kRendererStopped = "RendererStoppped";

std::unique_ptr<StoreReviewHelper>& instance() {
  static std::unique_ptr<StoreReviewHelper> helper;
  return helper;
}

// The current date as the platform prints dates: "2026-12-12 23:43:14 +0000".
std::string nowText() {
  foundation::DateFormatter formatter;
  // The offset is quoted text, not computed; it is true because the formatter is set to UTC on the
  // next line.
  formatter.setDateFormat("yyyy-MM-dd HH:mm:ss '+0000'");
  formatter.setUTC(true);
  return formatter.string(std::chrono::system_clock::now());
}

int64_t wholeHours(double seconds) {
  // Drops the unfinished hour: 3599 seconds give 0, 3600 give 1 and 7300 give 2.
  return static_cast<int64_t>(std::trunc(seconds / 3600));
}

}  // namespace

StoreReviewHelper& StoreReviewHelper::shared() {
  if (!instance()) instance().reset(new StoreReviewHelper());
  return *instance();
}

void StoreReviewHelper::resetSharedForTesting() {
  instance().reset();
}

StoreReviewHelper::StoreReviewHelper() {
  auto& center = foundation::NotificationCenter::defaultCenter();
  // One handler serves both registrations and tells them apart by the notification's name.
  const auto handle = [this](const foundation::Notification& notification) {
    handleRemoteRendererNotification(notification);
  };
  playing_ = center.addObserver(this, kRendererPlaying, foundation::NotificationCenter::Delivery::postingThread, handle);
  stopped_ = center.addObserver(this, kRendererStopped, foundation::NotificationCenter::Delivery::postingThread, handle);
  if (auto version = foundation::UserDefaults::standard().stringForKey(lastVersionKey)) {
    advancedLogger.info("{} last version prompted for review {}", description(), *version);
  }
}

StoreReviewHelper::~StoreReviewHelper() {
  // The handlers capture `this`, so they must be removed before the object is gone.
  foundation::NotificationCenter::defaultCenter().removeObserver(this);
}

std::string StoreReviewHelper::currentAppVersion() {
  return foundation::DeviceInfo::appVersion();
}

std::string StoreReviewHelper::description() const {
  return fmt::format("<StoreReviewHelper: {}>", static_cast<const void*>(this));
}

void StoreReviewHelper::setTotalStreamingDuration(double seconds) {
  advancedLogger.info("{} did set total streaming duration {}", description(), seconds);
  foundation::UserDefaults::standard().set(totalDurationKey, seconds);
}

void StoreReviewHelper::setLastVersionPromptedForReview(const std::optional<std::string>& version) {
  // An absent version is ignored, so this call cannot clear a stored one.
  if (!version) return;
  advancedLogger.info("{} did set last version prompted for review {}", description(), *version);
  auto& defaults = foundation::UserDefaults::standard();
  defaults.set(lastVersionKey, *version);
  defaults.synchronize();
}

void StoreReviewHelper::handleRemoteRendererNotification(const foundation::Notification& notification) {
  if (notification.name == kRendererPlaying) {
    // The earliest start of overlapping periods counts.
    if (steamingStartedDate) return;
    const std::string now = nowText();
    advancedLogger.info("{} did receive streaming started notificaiton. date: {}", description(), now);
    steamingStartedDate = now;
    // The date text marks that a period is open and serves the log; this clock value is what the
    // elapsed time is computed from.
    startedAt_ = dispatch::main().now();
  } else if (notification.name == kRendererStopped) {
    // A stop with no open period adds nothing. With starts at 0 and 10 and stops at 20 and 30, the
    // first stop counts 20 seconds and the second is ignored.
    if (!steamingStartedDate) return;
    advancedLogger.info("{} did receive streaming stopped notificaiton. date: {}", description(), nowText());
    // Held at zero or above, so a clock reading earlier than the start cannot shrink the total.
    const double elapsed = std::max(0.0, dispatch::main().now() - startedAt_);
    const double old = foundation::UserDefaults::standard().doubleForKey(totalDurationKey).value_or(0);
    const double total = old + elapsed;
    setTotalStreamingDuration(total);
    // Compares whole hours before and after: 3500 plus 200 gives 3700, from hour 0 to hour 1, and
    // sets the flag, while 3700 plus 200 stays in hour 1. The handler never lowers the flag.
    if (wholeHours(total) != wholeHours(old)) streamingDurationReachesNewHour = true;
    // Closes the period, so that the next playing notification can open a new one.
    steamingStartedDate.reset();
  }
}
