#pragma once

#include <optional>
#include <string>

#include "app/model/BARenderState.h"

// What a playback target reports to the screen that drives it. Called on the main thread; state
// changes arrive through the main queue, never inside the call that caused them.
class BARenderDelegate {
 public:
  virtual ~BARenderDelegate() = default;

  virtual void positionChanged(double seconds) = 0;
  // `code` is -1 for an ordinary change, 403 when a UPnP renderer refused the item's URL.
  virtual void stateUpdated(const std::string& rendererId, const std::optional<std::string>& itemId,
                            BARenderState state, int code) = 0;
  virtual void durationAvailable(double seconds) = 0;
};
