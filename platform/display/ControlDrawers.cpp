#include "platform/display/StandardDrawers.h"

namespace display {

void addControlDrawers(DrawerMap& drawers) {
  (void)drawers;
}

}  // namespace display
