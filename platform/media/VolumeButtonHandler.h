#pragma once

#include <functional>

namespace media {

// Captures the volume keys while it exists: each press moves the app's output volume
// (AudioSession) one step up or down, then runs the matching block. Destroying it gives the keys
// back. Made, used and destroyed on the main thread; the blocks run there.
class VolumeButtonHandler {
 public:
  VolumeButtonHandler(std::function<void()> upBlock, std::function<void()> downBlock);
  ~VolumeButtonHandler();
  VolumeButtonHandler(const VolumeButtonHandler&) = delete;
  VolumeButtonHandler& operator=(const VolumeButtonHandler&) = delete;

 private:
  int token_;
};

}  // namespace media
