/*
 * Passes playback commands to the engine of the current item and remembers rate, volume and
 * muting, so that they also apply to an item set later. Seeks wait under the id their engine gave
 * them until its completion event arrives through the item's hook, or the item is replaced. Time
 * observers are timers tied to the player rather than to an item, so they carry on across a
 * replacement.
 */
#include "platform/media/Player.h"

#include "platform/dispatch/RepeatingTimer.h"
#include "platform/media/PlayerEngine.h"

namespace media {

std::shared_ptr<Player> Player::make(std::shared_ptr<PlayerItem> item) {
  std::shared_ptr<Player> player(new Player());
  player->replaceCurrentItem(std::move(item));
  return player;
}

Player::~Player() {
  // Clears the hook, which captures this object, and reports pending seeks as unfinished. The
  // timers capture it too and are stopped next.
  replaceCurrentItem(nullptr);
  for (auto& [token, timer] : timeObservers_) timer->invalidate();
}

// Completing a seek also settles the earlier ones: with 4, 5 and 6 waiting, the event for 5 gives
// 4 false and 5 true, and 6 stays. Each entry is taken out before its completion runs, so that the
// completion may change the map.
void Player::finishSeeks(uint64_t upTo) {
  while (!seeks_.empty() && seeks_.begin()->first <= upTo) {
    auto node = seeks_.extract(seeks_.begin());
    if (node.mapped()) node.mapped()(node.key() == upTo);
  }
}

void Player::replaceCurrentItem(std::shared_ptr<PlayerItem> item) {
  if (item == item_) return;
  if (item_) {
    item_->playerHook_ = nullptr;
    item_->engine().pause();
  }
  // Moved aside so that ids of the old engine cannot mix with those of the new one. The
  // completions run once `item_` is switched, so a completion asking for the time gets the new
  // item's.
  auto pending = std::move(seeks_);
  seeks_.clear();
  item_ = std::move(item);
  for (auto& [id, completion] : pending) {
    if (completion) completion(false);
  }
  if (!item_) return;
  attach();
  item_->engine().setVolume(volume_);
  item_->engine().setMuted(muted_);
  if (rate_ > 0) item_->engine().play();
}

void Player::attach() {
  // The item outlives no player that holds it: the hook is cleared when the item is replaced.
  item_->playerHook_ = [this](int type, uint64_t seekId) {
    if (PlayerEngine::EventType(type) == PlayerEngine::EventType::seekCompleted) finishSeeks(seekId);
  };
}

void Player::play() { setRate(1); }
void Player::pause() { setRate(0); }

void Player::setRate(float rate) {
  // Only playing and paused exist: 0.5 becomes 1 and -1 becomes 0. Without an item the wish is
  // kept, and replaceCurrentItem acts on it.
  rate_ = rate > 0 ? 1.0f : 0.0f;
  if (!item_) return;
  if (rate_ > 0) item_->engine().play();
  else item_->engine().pause();
}

Player::TimeControlStatus Player::timeControlStatus() const {
  if (rate_ == 0) return TimeControlStatus::paused;
  if (item_ && item_->engine().state() == PlayerEngine::State::playing &&
      item_->engine().loadState() != PlayerEngine::LoadState::stalled) {
    return TimeControlStatus::playing;
  }
  // Playback is wanted, but there is no item, or its engine is stalled or not yet playing.
  return TimeControlStatus::waitingToPlayAtSpecifiedRate;
}

void Player::seek(double seconds, std::function<void(bool finished)> completion) {
  if (!item_) {
    if (completion) completion(false);
    return;
  }
  const uint64_t id = item_->engine().seek(seconds);
  seeks_[id] = std::move(completion);
}

double Player::currentTime() const { return item_ ? item_->engine().position() : 0; }

void Player::setVolume(float volume) {
  volume_ = volume;
  if (item_) item_->engine().setVolume(volume);
}

void Player::setMuted(bool muted) {
  muted_ = muted;
  if (item_) item_->engine().setMuted(muted);
}

int Player::addPeriodicTimeObserver(double interval, std::function<void(double time)> block) {
  const int token = nextToken_++;
  // The time is read at each firing from the item current then, and is 0 without one.
  timeObservers_[token] = dispatch::RepeatingTimer::scheduled(
      interval, true, [this, block = std::move(block)](dispatch::RepeatingTimer&) { block(currentTime()); });
  return token;
}

void Player::removeTimeObserver(int token) {
  auto found = timeObservers_.find(token);
  // An unknown or already removed token is ignored.
  if (found == timeObservers_.end()) return;
  found->second->invalidate();
  timeObservers_.erase(found);
}

}  // namespace media
