/*
 * Counts rating requests and passes each one to an optional handler.
 */
#include "platform/services/ReviewPrompt.h"

#include <utility>

namespace services {

ReviewPrompt& ReviewPrompt::shared() {
  static ReviewPrompt prompt;
  return prompt;
}

void ReviewPrompt::requestReview() {
  std::function<void()> handler;
  {
    std::lock_guard lock(mutex_);
    ++requests_;
    handler = handler_;
  }
  // Called on a copy after the lock is released, so the handler may use this object without
  // deadlocking.
  if (handler) handler();
}

std::size_t ReviewPrompt::requestCount() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

void ReviewPrompt::setRequestHandler(std::function<void()> handler) {
  std::lock_guard lock(mutex_);
  handler_ = std::move(handler);
}

}  // namespace services
