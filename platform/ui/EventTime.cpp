#include "platform/ui/EventTime.h"

#include "platform/dispatch/MainQueue.h"

namespace ui {

namespace {

std::optional<double>& current() {
  static std::optional<double> time;
  return time;
}

}  // namespace

double EventTime::now() {
  return current() ? *current() : dispatch::main().now();
}

EventTime::Scope::Scope(double time) : previous_(current()) {
  current() = time;
}

EventTime::Scope::~Scope() {
  current() = previous_;
}

}  // namespace ui
