#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace cast {

enum class LogLevel { debug, info, warning, error };

// Where this layer's log lines go: the function that wrote the line and the message. The handler
// is called on any thread (the layer's I/O thread included) and must be thread-safe. Without a
// handler, warnings and errors go to stderr and the rest is dropped.
using LogHandler = std::function<void(LogLevel level, std::string_view function, std::string_view message)>;

// Callable from any thread; nullptr goes back to the default.
void setLogHandler(LogHandler handler);

namespace detail {
void log(LogLevel level, std::string_view function, const std::string& message);
}  // namespace detail

}  // namespace cast
