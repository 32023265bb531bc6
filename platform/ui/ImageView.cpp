/*
 * Picks the image a view shows, plays animated ones frame by frame, and works out where the
 * picture sits in the bounds. The setters store their value first and then call resetAnimation,
 * which reads that state to rebuild the frame list. Playback starts only when a draw calls
 * imageToDraw; each timer firing then advances one frame and schedules the next. While frames_ is
 * not empty it holds at least two frames and frame_ is a copy of the current one.
 */
#include "platform/ui/ImageView.h"

#include <algorithm>
#include <utility>

#include "platform/dispatch/MainQueue.h"
#include "platform/ui/Window.h"

namespace ui {

ImageView::ImageView(std::optional<graphics::Image> image) {
  setUserInteractionEnabled(false);
  if (image) {
    // The size is read here, before the image is moved from on the next line.
    setFrame({{0, 0}, image->size()});
    setImage(std::move(image));
  }
}

ImageView::~ImageView() {
  if (frameTimer_) frameTimer_->cancel();
}

void ImageView::setImage(std::optional<graphics::Image> image) {
  image_ = std::move(image);
  resetAnimation();
  setNeedsDisplay();
  invalidateIntrinsicContentSize();
}

// The intrinsic size comes from image_ alone, so it is not invalidated here.
void ImageView::setHighlightedImage(std::optional<graphics::Image> image) {
  highlightedImage_ = std::move(image);
  resetAnimation();
  setNeedsDisplay();
}

void ImageView::setHighlighted(bool highlighted) {
  // Without this return, setting the same state again would send a running animation back to its
  // first frame.
  if (highlighted_ == highlighted) return;
  highlighted_ = highlighted;
  resetAnimation();
  setNeedsDisplay();
}

const std::optional<graphics::Image>& ImageView::displayedImage() const {
  return frame_ ? frame_ : shownImage();
}

const std::optional<graphics::Image>& ImageView::imageToDraw() {
  if (!frames_.empty() && !frameTimer_) scheduleFrame();
  return displayedImage();
}

// --- Animation ---

void ImageView::resetAnimation() {
  if (frameTimer_) frameTimer_->cancel();
  frameTimer_.reset();
  frameIndex_ = 0;
  frame_.reset();
  frames_.clear();
  const auto& shown = shownImage();
  if (!shown || !shown->isAnimated()) return;
  frames_ = shown->frames();
  // A single frame has nothing to play, so it is treated as a still image and no timer starts for
  // it.
  if (frames_.size() < 2) {
    frames_.clear();
    return;
  }
  frame_ = frames_.front();
}

bool ImageView::isOnScreen() {
  for (View* view = this; view; view = view->superview().get()) {
    if (view->isHidden()) return false;
  }
  return dynamic_cast<Window*>(rootView()) != nullptr;
}

// Needs a non-empty frames_, since it divides by its size. Ten frames over 1 s give 0.1 s each;
// ten over 0.1 s would give 0.01 s and are held to 0.02 s.
void ImageView::scheduleFrame() {
  const auto& shown = shownImage();
  const double duration = shown ? shown->animationDuration() : 0;
  // Each frame an equal share of the run; a very short run is slowed to 50 frames a second.
  const double delay = std::max(0.02, duration / static_cast<double>(frames_.size()));
  // A weak reference, so a pending timer does not keep the view alive.
  std::weak_ptr<LayoutItem> weak = weak_from_this();
  frameTimer_ = dispatch::main().after(delay, [weak] {
    auto view = std::static_pointer_cast<ImageView>(weak.lock());
    if (!view || view->frames_.empty()) return;
    // Cleared before the on-screen check, because imageToDraw starts a timer only when this is
    // null.
    view->frameTimer_.reset();
    // Off screen the timer stops; the next draw starts it again.
    if (!view->isOnScreen()) return;
    // Only the picture changes: where the last frame was and where this one goes.
    const auto frameRect = [&view] { return imageRect(view->frame_->size(), view->bounds(), view->contentMode()); };
    if (view->frame_) view->setNeedsDisplayInRect(frameRect());
    // Wraps to the start: with three frames the index goes 0, 1, 2, 0.
    view->frameIndex_ = (view->frameIndex_ + 1) % view->frames_.size();
    view->frame_ = view->frames_[view->frameIndex_];
    view->setNeedsDisplayInRect(frameRect());
    view->scheduleFrame();
  });
}

graphics::Size ImageView::intrinsicContentSize() const {
  if (!image_ || image_->isNull()) return {noIntrinsicMetric, noIntrinsicMetric};
  return image_->size();
}

graphics::Rect ImageView::imageRect(graphics::Size imageSize, const graphics::Rect& bounds, ContentMode mode) {
  const double width = imageSize.width;
  const double height = imageSize.height;
  const double left = bounds.origin.x;
  const double top = bounds.origin.y;
  const double right = left + bounds.size.width;
  const double bottom = top + bounds.size.height;
  const double midX = left + bounds.size.width / 2;
  const double midY = top + bounds.size.height / 2;
  switch (mode) {
    case ContentMode::scaleToFill:
      return bounds;
    case ContentMode::scaleAspectFit:
    case ContentMode::scaleAspectFill: {
      if (width <= 0 || height <= 0) return bounds;
      const double sx = bounds.size.width / width;
      const double sy = bounds.size.height / height;
      // A 200x100 image in 100x100 bounds has sx 0.5 and sy 1. Fit takes 0.5, giving 100x50 at (0,
      // 25); fill takes 1, giving 200x100 at (-50, 0), which overhangs both sides.
      const double s = mode == ContentMode::scaleAspectFit ? std::min(sx, sy) : std::max(sx, sy);
      return {{midX - width * s / 2, midY - height * s / 2}, {width * s, height * s}};
    }
    // From here on the image keeps its own size, so one larger than the bounds extends past them.
    case ContentMode::center:
      return {{midX - width / 2, midY - height / 2}, imageSize};
    case ContentMode::top:
      return {{midX - width / 2, top}, imageSize};
    case ContentMode::bottom:
      return {{midX - width / 2, bottom - height}, imageSize};
    case ContentMode::left:
      return {{left, midY - height / 2}, imageSize};
    case ContentMode::right:
      return {{right - width, midY - height / 2}, imageSize};
    case ContentMode::topLeft:
      return {{left, top}, imageSize};
    case ContentMode::topRight:
      return {{right - width, top}, imageSize};
    case ContentMode::bottomLeft:
      return {{left, bottom - height}, imageSize};
    case ContentMode::bottomRight:
      return {{right - width, bottom - height}, imageSize};
  }
  return bounds;
}

}  // namespace ui
