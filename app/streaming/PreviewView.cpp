/*
 * Shows video as a series of still images: a repeating timer takes the current frame from the
 * attached player layer, or else from the player controller, and sets it as the view's image.
 * Setting or clearing either source goes through attachmentChanged, which empties the picture and
 * starts or stops the timer. The frame count kept in shownFrame_ lets a tick end early when the
 * source has nothing new.
 */
#include "app/streaming/PreviewView.h"

#include "platform/dispatch/RepeatingTimer.h"
#include "platform/media/MediaPlayerController.h"
#include "platform/media/PlayerEngine.h"
#include "platform/media/PlayerLayer.h"

#include <utility>

namespace {

ui::ContentMode contentModeOf(media::PlayerLayer::VideoGravity gravity) {
  switch (gravity) {
    case media::PlayerLayer::VideoGravity::resizeAspect: return ui::ContentMode::scaleAspectFit;
    case media::PlayerLayer::VideoGravity::resizeAspectFill: return ui::ContentMode::scaleAspectFill;
    case media::PlayerLayer::VideoGravity::resize: return ui::ContentMode::scaleToFill;
  }
  return ui::ContentMode::scaleAspectFit;
}

}  // namespace

PreviewView::PreviewView() {
  setContentMode(ui::ContentMode::scaleAspectFit);
}

PreviewView::~PreviewView() {
  if (timer_) timer_->invalidate();
}

void PreviewView::setPlayerLayer(std::shared_ptr<media::PlayerLayer> layer) {
  playerLayer_ = std::move(layer);
  if (playerLayer_) {
    playerLayer_->frame = bounds();
    setContentMode(contentModeOf(playerLayer_->videoGravity));
  }
  attachmentChanged();
}

void PreviewView::setPlayerController(std::shared_ptr<media::MediaPlayerController> controller) {
  controller_ = std::move(controller);
  if (controller_) {
    using Mode = media::MediaPlayerController::ScalingMode;
    switch (controller_->scalingMode) {
      case Mode::aspectFill: setContentMode(ui::ContentMode::scaleAspectFill); break;
      case Mode::fill: setContentMode(ui::ContentMode::scaleToFill); break;
      default: setContentMode(ui::ContentMode::scaleAspectFit); break;
    }
  }
  attachmentChanged();
}

void PreviewView::attachmentChanged() {
  // Counts of two sources are unrelated: if 120 were kept from the old one, a new source standing
  // at 120 would stay blank until its next frame.
  shownFrame_ = 0;
  setImage(std::nullopt);
  const bool attached = playerLayer_ || controller_;
  if (!attached) {
    if (timer_) timer_->invalidate();
    timer_.reset();
    return;
  }
  // Swapping one source for another keeps the running timer, since refreshFrame looks up the
  // source at each tick.
  if (timer_ && timer_->isValid()) return;
  // The timer keeps itself alive while valid; the destructor invalidates it before `this` goes.
  timer_ = dispatch::RepeatingTimer::scheduled(kFrameInterval, true,
                                               [this](dispatch::RepeatingTimer&) { refreshFrame(); });
}

bool PreviewView::isRefreshing() const {
  return timer_ && timer_->isValid();
}

void PreviewView::refreshFrame() {
  graphics::Image frame;
  // With both sources set the layer wins, even while it has no item and so gives no picture.
  if (playerLayer_) {
    const auto& player = playerLayer_->player();
    if (!player || !player->currentItem()) return;
    const auto count = player->currentItem()->engine().frameCount();
    if (count == shownFrame_) return;
    shownFrame_ = count;
    frame = playerLayer_->currentFrame();
  } else if (controller_) {
    const auto count = controller_->frameCount();
    if (count == shownFrame_) return;
    shownFrame_ = count;
    frame = controller_->currentFrame();
  }
  // The count is already stored, so after a null frame the previous picture stays until the count
  // changes again.
  if (frame.isNull()) return;
  setImage(frame);
}

void PreviewView::layoutSubviews() {
  ui::ImageView::layoutSubviews();
  if (playerLayer_) playerLayer_->frame = bounds();
}
