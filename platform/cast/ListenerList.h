#pragma once

#include <algorithm>
#include <memory>
#include <vector>

namespace cast::detail {

// Listeners held weakly, each once, in the order they were added. Used on the main queue only.
template <typename Listener>
class ListenerList {
 public:
  void add(const std::shared_ptr<Listener>& listener) {
    if (!listener || contains(listener.get())) return;
    listeners_.push_back(listener);
  }

  void remove(const Listener* listener) {
    std::erase_if(listeners_, [&](const auto& weak) {
      auto strong = weak.lock();
      return !strong || strong.get() == listener;
    });
  }

  // Calls `call` on a snapshot, so that listeners may add and remove listeners from inside.
  template <typename Call>
  void forEach(Call&& call) const {
    std::vector<std::shared_ptr<Listener>> snapshot;
    for (const auto& weak : listeners_)
      if (auto strong = weak.lock()) snapshot.push_back(std::move(strong));
    for (const auto& listener : snapshot) call(*listener);
  }

 private:
  bool contains(const Listener* listener) const {
    return std::any_of(listeners_.begin(), listeners_.end(),
                       [&](const auto& weak) { return weak.lock().get() == listener; });
  }

  std::vector<std::weak_ptr<Listener>> listeners_;
};

}  // namespace cast::detail
