/*
 * Turns the events of one PlayerEngine into an item's status, stored error and notifications.
 * make() creates the engine, attaches the handler and only then starts preparing, so no event is
 * missed. Duration and size come from the engine once the status is readyToPlay; before that they
 * are NaN and an empty size.
 */
#include "platform/media/PlayerItem.h"

#include "platform/foundation/NotificationCenter.h"
#include "platform/media/PlayerEngine.h"

#include <limits>

namespace media {

std::shared_ptr<PlayerItem> PlayerItem::make(const std::string& url) {
  std::shared_ptr<PlayerItem> item(new PlayerItem());
  item->url_ = url;
  item->engine_ = PlayerEngine::make(url, {});
  // Weak, because the item owns the engine and the engine keeps this handler: a strong capture
  // would keep both alive for ever.
  item->engine_->setEventHandler([weak = std::weak_ptr<PlayerItem>(item)](const PlayerEngine::Event& event) {
    auto self = weak.lock();
    if (!self) return;
    using Type = PlayerEngine::EventType;
    auto& center = foundation::NotificationCenter::defaultCenter();
    switch (event.type) {
      case Type::prepared: self->setStatus(Status::readyToPlay); break;
      case Type::completed: center.post(didPlayToEndTimeNotification, self); break;
      case Type::failed: {
        const auto error = self->engine_->error();
        self->error_ = Error{error ? error->code : 0, error ? error->message : std::string()};
        // A failure after readiness leaves the status at readyToPlay and is told by notification;
        // an earlier one, such as a URL that does not open, moves the status to failed and reaches
        // the status observers.
        if (self->status_ == Status::readyToPlay) {
          center.post(failedToPlayToEndTimeNotification, self,
                      {{failedToPlayToEndTimeErrorKey, self->error_->code}});
        } else {
          self->setStatus(Status::failed);
        }
        break;
      }
      default: break;
    }
    // Runs last and for every event type, so the hook already sees the item's new status and
    // error.
    if (self->playerHook_) self->playerHook_(int(event.type), event.seekId);
  });
  item->engine_->prepare();
  return item;
}

PlayerItem::~PlayerItem() = default;

void PlayerItem::setStatus(Status status) {
  if (status == status_) return;
  status_ = status;
  auto observers = observers_;  // an observer may remove itself
  for (const auto& [token, observer] : observers) observer(status);
}

double PlayerItem::duration() const {
  if (status_ != Status::readyToPlay) return std::numeric_limits<double>::quiet_NaN();
  return engine_->duration();
}

graphics::Size PlayerItem::presentationSize() const {
  return status_ == Status::readyToPlay ? engine_->naturalSize() : graphics::Size{};
}

std::vector<std::string> PlayerItem::trackCodecNames() const {
  std::vector<std::string> names;
  if (auto video = engine_->videoCodec()) names.push_back(*video);
  if (auto audio = engine_->audioCodec()) names.push_back(*audio);
  return names;
}

int PlayerItem::addStatusObserver(StatusObserver observer) {
  observers_.emplace(nextToken_, std::move(observer));
  return nextToken_++;
}

void PlayerItem::removeStatusObserver(int token) { observers_.erase(token); }

}  // namespace media
