/*
 * Keeps one process-wide display size and scale and, until the idiom is fixed, passes the idiom
 * each new width implies on to DeviceInfo, where userInterfaceIdiom reads it back.
 */
#include "platform/ui/Screen.h"

namespace ui {

Screen& Screen::main() {
  static Screen screen;
  return screen;
}

void Screen::setSize(graphics::Size size) {
  size_ = {size.width > 0 ? size.width : 0, size.height > 0 ? size.height : 0};
  if (!idiomFixed_) foundation::DeviceInfo::setIdiom(idiomForWidth(size_.width));
}

void Screen::setScale(double scale) {
  scale_ = scale >= 1 ? scale : 1;
}

void Screen::resetForTesting() {
  scale_ = defaultScale;
  // Cleared before setSize, which would otherwise leave a fixed idiom unchanged.
  idiomFixed_ = false;
  setSize(defaultSize);
}

foundation::UserInterfaceIdiom idiomForWidth(double width) {
  return width > padIdiomMinimumWidth ? foundation::UserInterfaceIdiom::pad : foundation::UserInterfaceIdiom::phone;
}

foundation::UserInterfaceIdiom userInterfaceIdiom() {
  return foundation::DeviceInfo::idiom();
}

}  // namespace ui
