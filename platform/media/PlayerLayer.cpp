/*
 * Fetches the picture to draw by asking the player's current item for its engine's latest frame;
 * without player or item it is null.
 */
#include "platform/media/PlayerLayer.h"

#include "platform/media/PlayerEngine.h"

namespace media {

std::shared_ptr<PlayerLayer> PlayerLayer::make(std::shared_ptr<Player> player) {
  return std::shared_ptr<PlayerLayer>(new PlayerLayer(std::move(player)));
}

graphics::Image PlayerLayer::currentFrame() const {
  if (!player_ || !player_->currentItem()) return graphics::Image();
  return player_->currentItem()->engine().currentFrame();
}

}  // namespace media
