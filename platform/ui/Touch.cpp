#include "platform/ui/Touch.h"

#include "platform/ui/View.h"

namespace ui {

graphics::Point Touch::locationIn(const View* in) const {
  return in ? in->convertPointFrom(location, nullptr) : location;
}

graphics::Point Touch::previousLocationIn(const View* in) const {
  return in ? in->convertPointFrom(previousLocation, nullptr) : previousLocation;
}

}  // namespace ui
