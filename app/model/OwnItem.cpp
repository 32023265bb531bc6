/*
 * Sorts a renderer's reports and positions into those about the caller's own item and those about
 * anything else. The identity check comes first in each reading, and state, code or time counts
 * only after it has passed. Nothing is stored: each answer comes from the arguments and the
 * renderer's present state.
 */
#include "app/model/OwnItem.h"

#include "app/model/BARenderDelegate.h"

#include <cmath>

namespace ownitem {

bool isOwn(const std::optional<std::string>& ownItemId, const std::optional<std::string>& itemId) {
  // Two absent ids would compare equal as optionals, so both must be present first.
  return ownItemId && itemId && *itemId == *ownItemId;
}

Word read(const std::optional<std::string>& ownItemId, const std::optional<std::string>& itemId, BARenderState state,
          int code) {
  if (!isOwn(ownItemId, itemId)) return Word::foreign;
  switch (state) {
    case BARenderState::loading:
    case BARenderState::playing:
    case BARenderState::paused:
      return Word::state;
    case BARenderState::stopped:
      return Word::ended;
    case BARenderState::fileError:
      return Word::failed;
    case BARenderState::interrupted:
      // For an interruption the code decides, and being taken elsewhere is tested before not
      // answering; any other code is a failure.
      if (isTakenElsewhere(code)) return Word::letGo;
      if (code == kRenderCodeNotAnswering) return Word::notAnswering;
      return Word::failed;
  }
  return Word::foreign;
}

bool holds(const BARenderControl* renderer, const std::optional<std::string>& ownItemId) {
  if (!renderer || !ownItemId) return false;
  const auto held = renderer->item();
  return held && held->id() == *ownItemId;
}

double position(const BARenderControl* renderer, const std::optional<std::string>& ownItemId, bool whilePaused) {
  if (!holds(renderer, ownItemId)) return -1;
  const auto state = renderer->state();
  if (state != BARenderState::playing && !(whilePaused && state == BARenderState::paused)) return -1;
  const double seconds = renderer->position();
  // Zero, negative, infinite and NaN times all become -1, so a caller never receives 0.
  return std::isfinite(seconds) && seconds > 0 ? seconds : -1;
}

}  // namespace ownitem
