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
// The device refused the item's type or resource (UPnP 714, 716): reported with `interrupted`.
// The screen says the device cannot play this kind of file, never that the network failed.
inline constexpr int kRenderCodeTypeRefused = 1005;
// The device does not pause (no Pause action, or 602/401 to it; 701 for as long as the item
// plays): reported with the state the device really has (playing). The item goes on; the screen
// says so once and never restarts the item to get a pause.
inline constexpr int kRenderCodeCannotPause = 1006;
// The device took a seek and showed nothing of it, twice: it plays on where it is, reported with
// its state. The screen says once that it cannot seek this item.
inline constexpr int kRenderCodeCannotSeek = 1007;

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
