#include "platform/display/StandardDrawers.h"

namespace display {

void addTextDrawers(DrawerMap& drawers) {
  (void)drawers;
}

}  // namespace display
