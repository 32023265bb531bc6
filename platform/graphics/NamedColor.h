#pragma once

#include <optional>
#include <string>

#include "platform/graphics/Color.h"

namespace graphics {

// A colour asset of the main bundle by name ("Label", "Background", ...), from the table
// colors/colors.json: a JSON object of name -> "#RRGGBBAA". Absent for a name the table lacks or
// holds no valid colour for, and for every name when the table is missing. The table is read once
// per bundle root; callable from any thread.
std::optional<Color> namedColor(const std::string& name);

}  // namespace graphics
