#pragma once

#include <cstdint>
#include <memory>

#include "platform/ui/ImageView.h"

namespace dispatch {
class RepeatingTimer;
}

namespace media {
class MediaPlayerController;
class PlayerLayer;
}  // namespace media

// Shows the picture of one of this computer's players: the latest frame of a player layer (the
// native player) or of a player controller (the FFmpeg player), fitted to the view as the layer's
// video gravity says. The engine has no frame callback, so while a player is attached the view
// looks for a new frame at `kFrameInterval` on the main queue and shows it. Laying the view out
// gives the layer the view's bounds as its frame. Main thread only.
class PreviewView : public ui::ImageView {
 public:
  // Faster than any frame rate the players are given, so that no frame is shown late by more than
  // a display refresh.
  static constexpr double kFrameInterval = 1.0 / 60;

  PreviewView();
  ~PreviewView() override;

  const std::shared_ptr<media::PlayerLayer>& playerLayer() const { return playerLayer_; }
  // Null detaches the layer and clears the picture.
  void setPlayerLayer(std::shared_ptr<media::PlayerLayer> layer);
  const std::shared_ptr<media::MediaPlayerController>& playerController() const { return controller_; }
  // Null detaches the controller and clears the picture.
  void setPlayerController(std::shared_ptr<media::MediaPlayerController> controller);

  // Shows the attached player's latest frame when it has a new one; called by the refresh timer.
  void refreshFrame();
  bool isRefreshing() const;

  void layoutSubviews() override;

 private:
  void attachmentChanged();

  std::shared_ptr<media::PlayerLayer> playerLayer_;
  std::shared_ptr<media::MediaPlayerController> controller_;
  std::shared_ptr<dispatch::RepeatingTimer> timer_;
  uint64_t shownFrame_ = 0;  // the layer's frame count when its picture was last taken
};

using PreviewViewPtr = std::shared_ptr<PreviewView>;
