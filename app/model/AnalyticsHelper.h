#pragma once

#include <cstdint>
#include <memory>
#include <optional>

class MediaNode;
class BARenderControl;

// The app's usage events. Each is sent only when the user joined the product-improvement
// programme: the playback screens check that before calling the three play events, the renderer
// event checks it itself. A null node makes the play events send nothing. Main thread only.
class AnalyticsHelper {
 public:
  // "PlayStart": where the item comes from ("Source"), where it plays ("Target") and its kind.
  static void logEvent4PlayStart(const std::shared_ptr<MediaNode>& node,
                                 const std::shared_ptr<BARenderControl>& renderer);
  // "PlayFailed" with the error code and, when known, the position reached in whole seconds.
  static void logEvent4PlayFailed(int code, const std::shared_ptr<MediaNode>& node, std::optional<int64_t> position);
  // "PlaySucceed" with the item's duration and, when given, the conversion time in whole seconds.
  static void logEvent4PlaySucceed(const std::shared_ptr<MediaNode>& node, std::optional<int64_t> conversionTime);

  // "FoundRender", at most once per process: when a renderer is first found with the opt-in on.
  static void logEvent4RenderFound();

  // Forgets that "FoundRender" was sent, as a new process would. Tests.
  static void resetForTesting();
};
