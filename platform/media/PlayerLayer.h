#pragma once

#include "platform/graphics/Geometry.h"
#include "platform/graphics/Image.h"
#include "platform/media/Player.h"

#include <memory>

namespace media {

// Where a player's picture goes: the player, how the picture fits the frame, and the picture to
// draw now. The view that draws it reads `currentFrame()` on the main thread at its own pace.
class PlayerLayer {
 public:
  enum class VideoGravity { resizeAspect, resizeAspectFill, resize };

  static std::shared_ptr<PlayerLayer> make(std::shared_ptr<Player> player);

  const std::shared_ptr<Player>& player() const { return player_; }
  void setPlayer(std::shared_ptr<Player> player) { player_ = std::move(player); }

  VideoGravity videoGravity = VideoGravity::resizeAspect;
  graphics::Rect frame;

  // The current item's latest picture, upright; null without one.
  graphics::Image currentFrame() const;

 private:
  explicit PlayerLayer(std::shared_ptr<Player> player) : player_(std::move(player)) {}
  std::shared_ptr<Player> player_;
};

}  // namespace media
