#pragma once

#include "platform/foundation/DeviceInfo.h"
#include "platform/graphics/Geometry.h"

namespace ui {

// The display the app's window is on. On the desktop the "screen" is the window's area: the
// display layer sets it whenever the window is shown or resized, and the device idiom follows
// from its width until the app fixes it (at launch, so that screens built for one idiom never
// meet code that asks for the other). Until then it answers a phone's portrait screen. Main
// thread only.
class Screen {
 public:
  static constexpr graphics::Size defaultSize{375, 667};
  static constexpr double defaultScale = 2;

  static Screen& main();

  Screen(const Screen&) = delete;
  Screen& operator=(const Screen&) = delete;

  // In points, with a zero origin.
  graphics::Rect bounds() const { return {{0, 0}, size_}; }
  // Pixels per point.
  double scale() const { return scale_; }

  // Also sets the device idiom (foundation::DeviceInfo) that the size implies, unless it is fixed.
  void setSize(graphics::Size size);
  // From now on sizes no longer change the idiom.
  void fixIdiom() { idiomFixed_ = true; }
  bool isIdiomFixed() const { return idiomFixed_; }
  // Values below 1 are taken as 1.
  void setScale(double scale);

  // --- Tests ---
  // Back to the default phone screen (and the phone idiom, following the size again).
  void resetForTesting();

 private:
  Screen() = default;

  graphics::Size size_ = defaultSize;
  double scale_ = defaultScale;
  bool idiomFixed_ = false;
};

// A screen (or window) wider than this is laid out as a tablet.
inline constexpr double padIdiomMinimumWidth = 700;

// The idiom a screen of that width gets: pad above padIdiomMinimumWidth points, else phone.
foundation::UserInterfaceIdiom idiomForWidth(double width);
// The idiom of this device (phone unless the screen was made wide).
foundation::UserInterfaceIdiom userInterfaceIdiom();

}  // namespace ui
