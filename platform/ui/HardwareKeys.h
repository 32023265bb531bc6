#pragma once

#include <functional>

namespace ui {

// The device's volume keys. The display layer reports their presses here; a component that
// captures them (one at a time, the latest wins) gets each press instead of the desktop. Main
// thread only; the handler runs synchronously inside volumeKeyPressed.
class HardwareKeys {
 public:
  using VolumeKeyHandler = std::function<void(bool up)>;

  // Returns a token for releaseVolumeKeys; an earlier capture stops getting presses.
  static int captureVolumeKeys(VolumeKeyHandler handler);
  // Ends that capture (a stale token is ignored).
  static void releaseVolumeKeys(int token);
  // True when a capture took the press.
  static bool volumeKeyPressed(bool up);
};

}  // namespace ui
