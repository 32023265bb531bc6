/*
 * Passes log lines to one replaceable destination, and builds a line only after the level test has
 * passed and a destination is found.
 */
#include "app/services/HTTPLog.h"

#include <memory>
#include <mutex>

namespace {

// Never destroyed: connections may still log from their queue while the process exits.
struct DestinationSlot {
  std::mutex mutex;
  std::shared_ptr<const HTTPLog::Destination> destination;
};

DestinationSlot& slot() {
  static auto* instance = new DestinationSlot;
  return *instance;
}

}  // namespace

void HTTPLog::log(Level level, Level unitLimit, const std::function<std::string()>& message) {
  if (static_cast<int>(level) > static_cast<int>(unitLimit)) return;
  // The pointer is copied under the lock but called outside it, so a destination may itself log or
  // be replaced meanwhile, and the copy keeps it alive until the call returns.
  std::shared_ptr<const Destination> current;
  {
    std::lock_guard lock(slot().mutex);
    current = slot().destination;
  }
  if (current && *current) (*current)(level, kContext, message());
}

void HTTPLog::setDestination(Destination newDestination) {
  std::lock_guard lock(slot().mutex);
  slot().destination = newDestination ? std::make_shared<const Destination>(std::move(newDestination)) : nullptr;
}
