#include "platform/cast/CastLog.h"

#include <iostream>
#include <mutex>

namespace cast {

namespace {

std::mutex& handlerMutex() {
  static std::mutex mutex;
  return mutex;
}

LogHandler& handlerSlot() {
  static auto* handler = new LogHandler();  // never destroyed: I/O threads may log at exit
  return *handler;
}

}  // namespace

void setLogHandler(LogHandler handler) {
  std::lock_guard lock(handlerMutex());
  handlerSlot() = std::move(handler);
}

namespace detail {

void log(LogLevel level, std::string_view function, const std::string& message) {
  LogHandler handler;
  {
    std::lock_guard lock(handlerMutex());
    handler = handlerSlot();
  }
  if (handler) {
    handler(level, function, message);
  } else if (level >= LogLevel::warning) {
    std::cerr << "cast: " << function << " - " << message << '\n';
  }
}

}  // namespace detail

}  // namespace cast
