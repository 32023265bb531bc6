/*
 * Builds one "function - message" line for the platform log, doing no string work when the level
 * is off.
 */
#include "platform/cast/CastLog.h"

#include <string>

namespace cast::detail {

void log(LogLevel level, std::string_view function, std::string_view message) {
  if (!foundation::isLogged(level)) return;
  std::string line;
  line.reserve(function.size() + message.size() + 3);
  line.append(function).append(" - ").append(message);
  foundation::writeLog(level, "cast", line);
}

}  // namespace cast::detail
