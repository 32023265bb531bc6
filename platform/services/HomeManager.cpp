#include "platform/services/HomeManager.h"

#include "platform/dispatch/MainQueue.h"

#include <algorithm>

namespace services {

void HomeManager::setDelegate(const std::weak_ptr<HomeManagerDelegate>& delegate) {
  delegate_ = delegate;
  dispatch::main().async([weak = weak_from_this()] {
    auto self = weak.lock();
    if (!self) return;
    if (auto listener = self->delegate_.lock()) listener->homeManagerDidUpdateHomes(*self);
  });
}

std::optional<Home> HomeManager::primaryHome() const {
  auto found = std::find_if(homes_.begin(), homes_.end(), [](const Home& home) { return home.isPrimary; });
  if (found == homes_.end()) return std::nullopt;
  return *found;
}

void HomeManager::executeActionSet(const std::string& name, Completion completion) {
  std::optional<std::string> error;
  auto home = primaryHome();
  if (!home) {
    error = "There is no primary home";
  } else if (std::find(home->actionSets.begin(), home->actionSets.end(), name) == home->actionSets.end()) {
    error = "The home \"" + home->name + "\" has no scene \"" + name + "\"";
  }
  if (!completion) return;
  dispatch::main().async([completion = std::move(completion), error = std::move(error)] { completion(error); });
}

}  // namespace services
