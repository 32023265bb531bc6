/*
 * Passes log messages at or below a unit's level limit to one replaceable destination.
 */
#include "app/model/HTTPLog.h"

#include <memory>
#include <mutex>

namespace {

std::mutex destinationMutex;
std::shared_ptr<const HTTPLog::Destination> destination;

}  // namespace

void HTTPLog::log(Level level, Level unitLimit, const std::function<std::string()>& message) {
  if (static_cast<int>(level) > static_cast<int>(unitLimit)) return;
  std::shared_ptr<const Destination> current;
  {
    std::lock_guard lock(destinationMutex);
    current = destination;
  }
  // Called outside the lock, so a destination may itself log or be replaced meanwhile. The message
  // text is built only here, when someone receives it.
  if (current && *current) (*current)(level, kContext, message());
}

void HTTPLog::setDestination(Destination newDestination) {
  std::lock_guard lock(destinationMutex);
  destination = newDestination ? std::make_shared<const Destination>(std::move(newDestination)) : nullptr;
}
