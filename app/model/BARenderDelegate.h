#pragma once

#include <optional>
#include <string>

#include "app/model/BARenderState.h"

// Codes of an `interrupted` report that says the renderer no longer plays what the app sent it:
// another controller gave the device other media, the device holds none any more (it was
// restarted), or it was stopped from outside (its remote, another controller) well before the
// item's end. The renderer then reads stopped and sends the device nothing (no Play, Pause, Seek
// or Stop) until it is given an item again.
inline constexpr int kRenderCodeOtherMedia = 1001;
inline constexpr int kRenderCodeMediaGone = 1002;
inline constexpr int kRenderCodeStoppedElsewhere = 1003;
// The device has not answered for a while as it played or paused the item. The renderer keeps
// asking; when it answers again its state reports follow as usual.
inline constexpr int kRenderCodeNotAnswering = 1004;

constexpr bool isTakenElsewhere(int code) {
  return code == kRenderCodeOtherMedia || code == kRenderCodeMediaGone || code == kRenderCodeStoppedElsewhere;
}

// What a playback target reports to the screen that drives it. Called on the main thread; state
// changes arrive through the main queue, never inside the call that caused them.
class BARenderDelegate {
 public:
  virtual ~BARenderDelegate() = default;

  virtual void positionChanged(double seconds) = 0;
  // `code` is -1 for an ordinary change, 403 when a UPnP renderer refused the item's URL, one of
  // the codes above when the device plays something else.
  virtual void stateUpdated(const std::string& rendererId, const std::optional<std::string>& itemId,
                            BARenderState state, int code) = 0;
  virtual void durationAvailable(double seconds) = 0;
};
