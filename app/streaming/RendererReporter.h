#pragma once

#include <memory>

#include "app/model/BARenderControl.h"
#include "app/model/BARenderDelegate.h"
#include "app/model/BARenderState.h"

// The one way every renderer (UPnP, cast, the native player, the FFmpeg player) tells the screen
// that drives it what happens: it holds the renderer's delegate weakly, so a report to a delegate
// that has gone is dropped, and it says when a report arrives.
// - "Later" reports run on a later turn of the main queue, never inside the call that caused
//   them, and only while the renderer still lives; they go to the delegate the renderer has by
//   then (a state report also names the item it has by then).
// - "Now" reports reach the renderer's delegate of the moment at once (a position timer's tick,
//   a player that has just read its duration).
// A member of its renderer. Main thread only.
class RendererReporter {
 public:
  std::shared_ptr<BARenderDelegate> delegate() const { return delegate_.lock(); }
  void setDelegate(const std::shared_ptr<BARenderDelegate>& delegate) { delegate_ = delegate; }

  // stateUpdated(the renderer's id, its item's id, `state`, `code`); `code` is -1 for an ordinary
  // change, 403 when a UPnP renderer refused the item's URL.
  static void stateLater(std::weak_ptr<BARenderControl> renderer, BARenderState state, int code = -1);
  static void positionLater(std::weak_ptr<BARenderControl> renderer, double seconds);
  static void durationLater(std::weak_ptr<BARenderControl> renderer, double seconds);
  void positionNow(double seconds) const;
  void durationNow(double seconds) const;

  // What the network renderers tell the whole app, at once on the default centre: "RendererPlaying"
  // for playing, "RendererStoppped" for stopped, with the renderer as the object; nothing for the
  // other states.
  static void postPlayingOrStopped(std::shared_ptr<void> renderer, BARenderState state);
  static void postStopped(std::shared_ptr<void> renderer);

 private:
  std::weak_ptr<BARenderDelegate> delegate_;
};
