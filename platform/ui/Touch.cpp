/*
 * Keeps one shared value for the source of new touches, which scopes set and put back, and
 * converts a touch's window locations into a view's space.
 */
#include "platform/ui/Touch.h"

#include "platform/ui/View.h"

namespace ui {

namespace {

TouchSource& currentSource() {
  static TouchSource source = TouchSource::finger;
  return source;
}

}  // namespace

TouchSourceScope::TouchSourceScope(TouchSource source) : previous_(currentSource()) {
  currentSource() = source;
}

TouchSourceScope::~TouchSourceScope() {
  // Putting back the saved value lets scopes nest, provided they end in reverse order.
  currentSource() = previous_;
}

TouchSource TouchSourceScope::current() {
  return currentSource();
}

graphics::Point Touch::locationIn(const View* in) const {
  return in ? in->convertPointFrom(location, nullptr) : location;
}

graphics::Point Touch::previousLocationIn(const View* in) const {
  return in ? in->convertPointFrom(previousLocation, nullptr) : previousLocation;
}

}  // namespace ui
