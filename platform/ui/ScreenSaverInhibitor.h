#pragma once

namespace ui {

// Keeps the desktop's screen saver (and display power saving) away while the application's idle
// timer is disabled. The display layer installs the desktop's own; tests install a fake. Called
// on the main thread only, in strict alternation: inhibit, uninhibit, inhibit...
class ScreenSaverInhibitor {
 public:
  virtual ~ScreenSaverInhibitor() = default;
  // The idle timer became disabled (or the inhibitor was installed while it was).
  virtual void inhibit() = 0;
  // The idle timer is on again (or the inhibitor is being replaced while it was off).
  virtual void uninhibit() = 0;
};

}  // namespace ui
