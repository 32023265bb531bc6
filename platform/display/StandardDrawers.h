#pragma once

#include <typeindex>
#include <unordered_map>

#include "platform/display/Renderer.h"

namespace display {

// The drawers of the toolkit's own view classes, one function per group; the renderer's registry
// starts with all of them.
using DrawerMap = std::unordered_map<std::type_index, Renderer::Drawer>;

// Labels, buttons, text fields and text views.
void addTextDrawers(DrawerMap& drawers);
// Sliders, progress bars, switches, segmented and page controls, activity indicators, progress HUDs and the
// accessory marks of table cells.
void addControlDrawers(DrawerMap& drawers);

}  // namespace display
