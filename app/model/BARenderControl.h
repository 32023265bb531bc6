#pragma once

#include <functional>
#include <memory>
#include <string>

#include "app/model/BADevice.h"
#include "app/model/BAMediaItem.h"
#include "app/model/BARenderDelegate.h"
#include "app/model/BARenderState.h"
#include "app/model/PreviewOption.h"
#include "platform/graphics/Geometry.h"

namespace ui {
class View;
}

// A playback target: a UPnP renderer, a cast receiver, or one of this computer's two players.
// Main thread only. Targets hold their delegate weakly; a report to a delegate that is gone is
// dropped.
class BARenderControl : public BADevice {
 public:
  virtual bool isLocal() const = 0;
  virtual double position() const = 0;
  virtual graphics::Size resolution() const = 0;  // zero where unknown
  virtual BARenderState state() const = 0;
  virtual std::string protocolInfo() const = 0;   // the target's supported protocol list
  virtual std::shared_ptr<BARenderDelegate> delegate() const = 0;
  virtual void setDelegate(const std::shared_ptr<BARenderDelegate>& delegate) = 0;
  virtual BAMediaItemPtr item() const = 0;

  virtual void setItem(const BAMediaItemPtr& item, const PreviewOptionPtr& option) = 0;
  virtual void play() = 0;
  virtual void stop() = 0;
  // `done` runs once the Stop this target was last sent has reached the device (it answered, or
  // its time ran out), at once when none is on its way. A move to this computer waits for it, so
  // that the two never play at once. Called on the main queue.
  virtual void whenStopped(std::function<void()> done) { done(); }
  virtual void pause() = 0;
  // Callers must not rely on the completion being called.
  virtual void seek(double seconds, std::function<void()> completion) = 0;
  // The view that shows the video in `frame` (remote targets give an empty container).
  virtual std::shared_ptr<ui::View> view(graphics::Rect frame) = 0;
  virtual void setVolume(int volume) = 0;
  virtual int volume() = 0;
  // Asks the target for its volume and mute again (another controller may have changed them);
  // `done` runs on the main queue once `volume()` and `mute()` say what it answered. Targets whose
  // values are always current call it at once. Not called when the target is gone meanwhile.
  virtual void refreshVolume(std::function<void()> done) {
    if (done) done();
  }
  virtual int maxVolume() = 0;
  virtual void setMute(bool mute) = 0;
  virtual bool mute() = 0;
};

using BARenderControlPtr = std::shared_ptr<BARenderControl>;
