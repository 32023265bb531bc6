#pragma once

#include <functional>
#include <string>
#include <string_view>

// The HTTP server core's own log facility, apart from advancedLogger. It has levels and a context
// number, and no destination unless one is attached, so its lines are normally never built nor
// seen. Callable from any thread.
class HTTPLog {
 public:
  enum class Level { error = 0, warning = 1, info = 2 };
  static constexpr int kContext = 80;

  using Destination = std::function<void(Level level, int context, const std::string& line)>;

  // Logs the line built by `message` when `level` is within `unitLimit` (the server unit logs up
  // to info, the connection unit up to warning) and a destination is attached.
  static void log(Level level, Level unitLimit, const std::function<std::string()>& message);

  static void setDestination(Destination destination);
};
