#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace ui {

// Where the view toolkit's warnings go (broken constraints, layout loops, misuse of the view
// tree). The handler is called on the main thread, where the toolkit runs. Without a handler the
// lines go to stderr.
using LogHandler = std::function<void(std::string_view message)>;

// Main thread; nullptr goes back to stderr.
void setLogHandler(LogHandler handler);

namespace detail {
void logWarning(const std::string& message);
}  // namespace detail

}  // namespace ui
