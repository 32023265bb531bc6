/*
 * Routes the toolkit's warnings to one replaceable handler, kept in a function-local static, and
 * to standard error while that handler is empty.
 */
#include "platform/ui/UiLog.h"

#include <iostream>

namespace ui {

namespace {

LogHandler& handlerSlot() {
  static LogHandler handler;
  return handler;
}

}  // namespace

void setLogHandler(LogHandler handler) {
  handlerSlot() = std::move(handler);
}

namespace detail {

void logWarning(const std::string& message) {
  if (const auto& handler = handlerSlot()) {
    handler(message);
  } else {
    std::cerr << "ui: " << message << '\n';
  }
}

}  // namespace detail

}  // namespace ui
