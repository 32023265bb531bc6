/*
 * Sends usage events to the analytics service and logs each event's name. The play events derive
 * their parameters from the node, its source and the renderer, and keep no state. The renderer
 * event reads the opt-in setting and shares a process-wide flag with resetForTesting().
 */
#include "app/model/AnalyticsHelper.h"

#include <algorithm>
#include <atomic>
#include <string>

#include "app/model/BARenderControl.h"
#include "app/model/MediaItemHelpers.h"
#include "app/model/MediaNode.h"
#include "app/services/AdvancedLogger.h"
#include "app/services/SettingsManager.h"
#include "platform/services/Analytics.h"

namespace {

// Both "this computer" as a source and as a player; the value the reports have always used.
constexpr const char* kLocalName = "Local (iOS)";

std::atomic<bool> renderFoundSent{false};

// Needs a node whose item is not null. Only audio and video are told apart, so containers and
// generic items also count as "Photo".
std::string typeOf(const MediaNode& node) {
  switch (node.item->type()) {
    case BAItemType::audioItem:
      return "Music";
    case BAItemType::videoItem:
      return "Video";
    default:
      return "Photo";
  }
}

}  // namespace

void AnalyticsHelper::logEvent4PlayStart(const std::shared_ptr<MediaNode>& node,
                                         const std::shared_ptr<BARenderControl>& renderer) {
  if (!node) return;
  services::EventParameters params;

  params.insert_or_assign("Source", kLocalName);
  const auto& source = node->browsing;
  // A local item keeps the default set above even when its node has a source.
  if (source && !isLocalItem(*node->item)) {
    if (source->isDLNAServer()) {
      if (auto model = source->modelName()) {
        params.insert_or_assign("Source", *model);
      } else {
        // A server without a model name is reported with no source rather than as this computer.
        params.erase("Source");
      }
    } else if (source->isHearthbox()) {
      params.insert_or_assign("Source", "HBX");
    }
  }

  // No renderer counts as local playback. Otherwise maker "Acme" and model "X1" give "Acme_X1";
  // without a model the maker stands alone, and with neither the target is left out.
  if (!renderer || renderer->isLocal()) {
    params.insert_or_assign("Target", kLocalName);
  } else if (auto model = renderer->modelName()) {
    params.insert_or_assign("Target", renderer->manufacture().value_or("") + "_" + *model);
  } else if (auto maker = renderer->manufacture()) {
    params.insert_or_assign("Target", *maker);
  }

  params.insert_or_assign("Type", typeOf(*node));
  services::Analytics::shared().logEvent("PlayStart", params);
  advancedLogger.info("AnalyticsHelper: log event PlayStart");
}

void AnalyticsHelper::logEvent4PlayFailed(int code, const std::shared_ptr<MediaNode>& node,
                                          std::optional<int64_t> position) {
  if (!node) return;
  services::EventParameters params;
  if (position) params.insert_or_assign("Duration", *position);
  params.insert_or_assign("Error", std::to_string(code));
  params.insert_or_assign("Type", typeOf(*node));
  services::Analytics::shared().logEvent("PlayFailed", params);
  advancedLogger.info("AnalyticsHelper: log event PlayFailed");
}

void AnalyticsHelper::logEvent4PlaySucceed(const std::shared_ptr<MediaNode>& node,
                                           std::optional<int64_t> conversionTime) {
  if (!node) return;
  services::EventParameters params;
  params.insert_or_assign("Type", typeOf(*node));
  params.insert_or_assign("Duration", node->durationInSeconds());
  // A negative time is sent as 0: -3 becomes 0.
  if (conversionTime) params.insert_or_assign("CostTime", std::max<int64_t>(*conversionTime, 0));
  services::Analytics::shared().logEvent("PlaySucceed", params);
  advancedLogger.info("AnalyticsHelper: log event PlaySucceed");
}

void AnalyticsHelper::logEvent4RenderFound() {
  // Tested before the flag is set, so a renderer found while opted out does not use up the single
  // event.
  if (!SettingsManager::shared().currentSettings->joinedProductImprovemnetProgram) return;
  // exchange returns the old value, so of several simultaneous callers just one goes on.
  if (renderFoundSent.exchange(true)) return;
  services::Analytics::shared().logEvent("FoundRender");
  advancedLogger.info("AnalyticsHelper: log event FoundRender");
}

void AnalyticsHelper::resetForTesting() {
  renderFoundSent = false;
}
