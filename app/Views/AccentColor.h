#pragma once

#include "platform/graphics/Color.h"

// The app's accent, #00CCCC: the chosen row or renderer, selected tabs and texts, enabled
// controls, links, progress and the opaque bar of screens presented over the home screen. Every
// screen and view takes it from here, so that it can only change in one place.
inline constexpr graphics::Color kAccentColor{0, 0.8, 0.8, 1};
