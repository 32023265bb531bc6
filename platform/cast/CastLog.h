#pragma once

#include "platform/foundation/Log.h"

#include <string_view>

namespace cast {

using LogLevel = foundation::LogLevel;

namespace detail {
// One line to the platform log under "cast", as "function - message". Any thread, the layer's I/O
// thread included.
void log(LogLevel level, std::string_view function, std::string_view message);
}  // namespace detail

}  // namespace cast
