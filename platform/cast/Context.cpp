#include "platform/cast/Context.h"

namespace cast {

namespace {

Context*& sharedSlot() {
  static Context* context = nullptr;
  return context;
}

}  // namespace

Context::Context(const CastOptions& options) : options_(options), sessions_(options.receiverApplicationId) {}

void Context::setSharedInstance(const CastOptions& options) {
  if (sharedSlot()) return;
  // Never destroyed: I/O callbacks may still reach it while the process exits.
  sharedSlot() = new Context(options);
  if (!options.startDiscoveryAfterFirstTapOnCastButton && !options.disableDiscoveryAutostart)
    sharedSlot()->discovery_.startDiscovery();
}

Context& Context::shared() {
  if (!sharedSlot()) setSharedInstance(CastOptions{});
  return *sharedSlot();
}

}  // namespace cast
