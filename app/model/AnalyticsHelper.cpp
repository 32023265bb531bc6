#include "app/model/AnalyticsHelper.h"

#include <atomic>

#include "app/model/AdvancedLogger.h"
#include "app/model/SettingsManager.h"
#include "platform/services/Analytics.h"

namespace {

std::atomic<bool> renderFoundSent{false};

}  // namespace

void AnalyticsHelper::logEvent4RenderFound() {
  if (!SettingsManager::shared().currentSettings->joinedProductImprovemnetProgram) return;
  if (renderFoundSent.exchange(true)) return;
  services::Analytics::shared().logEvent("FoundRender");
  advancedLogger.info("AnalyticsHelper: log event FoundRender");
}

void AnalyticsHelper::resetForTesting() { renderFoundSent = false; }
