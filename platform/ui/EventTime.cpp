/*
 * Holds the current event's time and stamp in two statics that Scope sets and now() and stamp()
 * read.
 */
#include "platform/ui/EventTime.h"

#include "platform/dispatch/MainQueue.h"

namespace ui {

namespace {

std::optional<double>& current() {
  static std::optional<double> time;
  return time;
}

std::optional<double>& currentStamp() {
  static std::optional<double> stamp;
  return stamp;
}

}  // namespace

double EventTime::now() {
  return current() ? *current() : dispatch::main().now();
}

std::optional<double> EventTime::stamp() {
  return currentStamp();
}

EventTime::Scope::Scope(double time, std::optional<double> stamp)
    : previous_(current()), previousStamp_(currentStamp()) {
  current() = time;
  currentStamp() = stamp;
}

EventTime::Scope::~Scope() {
  // Restoring the saved pair, not clearing it, lets an outer Scope's time hold again after a
  // nested one.
  current() = previous_;
  currentStamp() = previousStamp_;
}

}  // namespace ui
