#pragma once

#include "platform/foundation/Log.h"

#include <string_view>

namespace ui::detail {

// The view toolkit's warnings (broken constraints, layout loops, misuse of the view tree) go to the
// platform log under "ui". Called on the main thread, where the toolkit runs.
inline void logWarning(std::string_view message) {
  foundation::writeLog(foundation::LogLevel::warning, "ui", message);
}

}  // namespace ui::detail
