#include "platform/ui/PointerMovement.h"

#include <utility>
#include <vector>

namespace ui {

namespace {

struct Observation {
  PointerMovement::Observer observer;
};

// Main thread only; never destroyed, since tokens may be dropped while statics go.
std::vector<std::weak_ptr<Observation>>& observations() {
  static auto* const list = new std::vector<std::weak_ptr<Observation>>;
  return *list;
}

struct Seen {
  // Compared, never followed: a window that went leaves an address no live window matches.
  const View* window = nullptr;
  graphics::Point location;
};

Seen& lastSeen() {
  static Seen seen;
  return seen;
}

}  // namespace

std::optional<graphics::Point> PointerMovement::lastLocation(const View& window) {
  const Seen& seen = lastSeen();
  if (seen.window != &window) return std::nullopt;
  return seen.location;
}

void PointerMovement::note(const View& window, graphics::Point location) {
  lastSeen() = {&window, location};
}

PointerMovement::Token PointerMovement::observe(Observer observer) {
  auto observation = std::make_shared<Observation>();
  observation->observer = std::move(observer);
  auto& list = observations();
  // Observations whose tokens were dropped go as new ones come, so the list stays as long as the
  // observers that live.
  std::erase_if(list, [](const std::weak_ptr<Observation>& weak) { return weak.expired(); });
  list.push_back(observation);
  return observation;
}

bool PointerMovement::report(const View& window, graphics::Point location) {
  note(window, location);
  // A copy: an observer may add or end observations.
  std::vector<std::shared_ptr<Observation>> current;
  for (const auto& weak : observations()) {
    if (auto observation = weak.lock()) current.push_back(std::move(observation));
  }
  bool ran = false;
  for (const auto& observation : current) {
    // Ended by an observer before it in this round: its token is gone already.
    if (observation.use_count() <= 1) continue;
    observation->observer(window, location);
    ran = true;
  }
  return ran;
}

}  // namespace ui
