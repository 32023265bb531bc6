/*
 * Keeps one source bitmap and shows it turned, fitted and centred inside a scroll view. A new
 * image goes through install and a turn through applyOrientation; both reset the scroll view to
 * scale 1, place the image at its full size and let updateZoomScale work out the fit, while
 * layoutSubviews centres it and fits again when the bounds change. `lastImageOri` is the
 * orientation wanted and `shownOri_` the one on screen, so they differ only until the redraw
 * succeeds. The callbacks that end a gesture lead to scheduleNotify, and after the delay
 * notifyPreviewOption compares the new option with `preOption` before it tells the delegate.
 */
#include "app/playback/ImageZoomingView.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <tuple>

#include "app/Views/ViewHelpers.h"
#include "app/services/SettingsManager.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/ui/AffineTransform.h"

namespace {

using graphics::ImageOrientation;

// A quarter turn clockwise moves one step along this cycle.
constexpr std::array<ImageOrientation, 4> kOrientationCycle = {ImageOrientation::up, ImageOrientation::right,
                                                               ImageOrientation::down, ImageOrientation::left};

// Decides whether a report would repeat the last one. A field of PreviewOption that is not
// compared here cannot cause a new report by its own change.
bool sameOption(const PreviewOption& a, const PreviewOption& b) {
  return a.startPoint == b.startPoint && a.endPoint == b.endPoint && a.zoom == b.zoom && a.imgOri == b.imgOri &&
         a.outResolution == b.outResolution && a.quality == b.quality && a.transcoding == b.transcoding &&
         a.startPosition == b.startPosition && a.isProtraitTranscoding == b.isProtraitTranscoding &&
         a.isAlbumArt == b.isAlbumArt && a.protocolInfo == b.protocolInfo;
}

bool hasArea(const graphics::Size& size) {
  return size.width > 0 && size.height > 0;
}

}  // namespace

std::shared_ptr<ImageZoomingView> ImageZoomingView::make() {
  std::shared_ptr<ImageZoomingView> view(new ImageZoomingView());
  // The view becomes its own delegate here and not in the constructor, because no shared pointer
  // to it exists until construction is over.
  view->setDelegate(view);
  return view;
}

ImageZoomingView::ImageZoomingView() {
  setUpViews();
}

void ImageZoomingView::setUpViews() {
  setBackgroundColor(std::nullopt);
  setShowsHorizontalScrollIndicator(false);
  setShowsVerticalScrollIndicator(false);
  setDecelerationRate(fastDecelerationRate);
  imageView->setContentMode(ui::ContentMode::scaleAspectFit);
  imageView->setBackgroundColor(std::nullopt);
  addSubview(imageView);

  rotation_ = std::make_shared<ui::RotationGestureRecognizer>();
  rotation_->addTarget(this, [this](ui::GestureRecognizer&) { rotateImage(*rotation_); });
  // The rotation may run together with the scroll view's own pan and pinch only when the owner
  // allows turning; otherwise two fingers zoom and pan as usual.
  rotation_->setSimultaneousRecognition([this](const ui::GestureRecognizer&) { return enableRotationGesture; });
  addGestureRecognizer(rotation_);
}

// The area check also protects updateZoomScale, which divides by both sides of the image.
bool ImageZoomingView::hasImage() const {
  const auto& image = imageView->image();
  return image && !image->isNull() && hasArea(image->size());
}

void ImageZoomingView::setImage(std::optional<graphics::Image> image, graphics::ImageOrientation orientation) {
  if (!image || image->isNull() || !hasArea(image->size())) return;
  install(*image, orientation);
}

void ImageZoomingView::install(const graphics::Image& bitmap, graphics::ImageOrientation orientation) {
  graphics::Image shown = orientation == ImageOrientation::up ? bitmap : bitmap.oriented(orientation);
  // If the redraw fails, the pixels are shown as given and the orientation is recorded as `up`, so
  // that `shownOri_` matches what is on screen.
  if (shown.isNull()) {
    shown = bitmap;
    orientation = ImageOrientation::up;
  }
  // The scale must be back at 1 before the frame is set below, since that frame is the image's
  // size at scale 1.
  setMaximumZoomScale(1);
  setMinimumZoomScale(1);
  setZoomScale(1);
  setContentSize({0, 0});

  bitmap_ = bitmap;
  shownOri_ = orientation;
  imageView->setImage(shown);
  lastImageOri = orientation;

  const graphics::Size size = isSizeFixed && fixedSize ? *fixedSize : shown.size();
  imageView->setTransform(ui::AffineTransform::identity());
  imageView->setFrame({{0, 0}, size});
  setContentSize(size);
  setContentOffset({0, 0});
  updateZoomScale();
  // The next layout centres the image while it is smaller than the bounds (a fixed size is never
  // fitted, and a view laid out already would keep it at the corner).
  setNeedsLayout();
}

void ImageZoomingView::updateZoomScale() {
  // An image with a fixed size stays at scale 1, with both zoom limits at the 1 that install or
  // applyOrientation set.
  if (isSizeFixed && fixedSize) return;
  if (!hasImage()) return;
  const graphics::Size visible = bounds().size;
  // Empty bounds would give a fit of 0. The flag makes layoutSubviews install the image again
  // later.
  if (!hasArea(visible)) {
    shouldRecalcZoomScale = true;
    return;
  }
  shouldRecalcZoomScale = false;
  // Recorded even when the fit turns out unchanged, so that layoutSubviews does not fit the image
  // to the same bounds again.
  fittedBounds_ = visible;
  const graphics::Size image = imageView->image()->size();
  // The smaller ratio lets both sides fit: a 4000x3000 image in 400x800 bounds gives min(0.267,
  // 0.1) = 0.1 and shows as 400x300.
  const double fit = std::min(visible.height / image.height, visible.width / image.width);
  if (fit == zoomScale()) return;

  // A small image can need a fit above the usual limit: 100x100 in 500x800 gives 5, which then
  // becomes both the minimum and the maximum.
  setMaximumZoomScale(std::max(fit, isPad() ? 4.0 : 3.0));
  setMinimumZoomScale(fit);
  setZoomScale(fit);
  // When the scroll view did not take the fit exactly, the content is centred through the offset
  // and scrolling is turned off; scrollViewWillBeginZooming turns it on again.
  if (zoomScale() != fit) {
    setContentOffset(
        {(image.width * zoomScale() - visible.width) * 0.5, (image.height * zoomScale() - visible.height) * 0.5});
    setScrollEnabled(false);
  }
  if (isSizeFixed) {
    // Leaves almost no range for a pinch, and scrollViewDidZoom returns to the minimum whatever
    // change gets through.
    setMaximumZoomScale(zoomScale() + 0.01);
    setMinimumZoomScale(zoomScale());
  }
}

void ImageZoomingView::layoutSubviews() {
  ui::ScrollView::layoutSubviews();
  // The bounds took another size (the window was resized, a column came or went): the image is
  // fitted to them again, as after a turn of the device. A zoom the user made gives way to the
  // fit, since its region would no longer match what the new size shows.
  if (hasImage() && !shouldRecalcZoomScale && hasArea(bounds().size) && bounds().size != fittedBounds_) {
    updateZoomScale();
  }
  if (hasImage()) {
    // The zoomed image stays centred while it is smaller than the bounds.
    const graphics::Rect frame = imageView->frame();
    const graphics::Size visible = bounds().size;
    // A 400x300 frame in 400x800 bounds gets x = 0 and y = 250. Along a side where the image is
    // larger than the bounds the origin is 0, so scrolling can reach all of it.
    const double x = frame.size.width < visible.width ? std::floor((visible.width - frame.size.width) * 0.5) : 0;
    const double y = frame.size.height < visible.height ? std::floor((visible.height - frame.size.height) * 0.5) : 0;
    if (x != frame.origin.x || y != frame.origin.y) {
      const graphics::Point center = imageView->center();
      // Moves the centre by the difference instead of setting a frame, which leaves the image
      // view's size and its zoom transform alone.
      imageView->setCenter({center.x + x - frame.origin.x, center.y + y - frame.origin.y});
    }
  }
  if (shouldRecalcZoomScale && bitmap_) {
    // Cleared before install, because updateZoomScale sets it again when the bounds are still
    // empty.
    shouldRecalcZoomScale = false;
    install(*bitmap_, shownOri_);
  }
}

ui::ViewPtr ImageZoomingView::viewForZooming(ui::ScrollView&) {
  return imageView;
}

void ImageZoomingView::scrollViewWillBeginZooming(ui::ScrollView&, const ui::ViewPtr&) {
  setScrollEnabled(true);
}

void ImageZoomingView::scrollViewDidZoom(ui::ScrollView&) {
  if (isSizeFixed) setZoomScale(minimumZoomScale());
  // Layout is forced at once so that the image is centred again at each step of a pinch, not only
  // after it.
  setNeedsLayout();
  layoutIfNeeded();
}

void ImageZoomingView::zoomToPoint(graphics::Point point) {
  if (isSizeFixed) return;
  if (zoomScale() != minimumZoomScale()) {
    setZoomScale(minimumZoomScale(), true);
    return;
  }
  // Goes halfway between the limits: with 0.1 and 3 the zoom is 1.55, so 400x800 bounds ask for a
  // region of about 258x516 around the point.
  const double zoom = (maximumZoomScale() + minimumZoomScale()) * 0.5;
  const graphics::Size visible = bounds().size;
  const graphics::Size size{visible.width / zoom, visible.height / zoom};
  zoomToRect({{point.x - size.width * 0.5, point.y - size.height * 0.5}, size}, true);
}

std::pair<graphics::Point, graphics::Point> ImageZoomingView::visibleRegion() const {
  const graphics::Size visible = bounds().size;
  const graphics::Size content = contentSize();
  if (!hasArea(visible) || !hasArea(content)) return {{0, 0}, {1, 1}};
  const graphics::Point offset = contentOffset();
  // With content of 800x600, bounds of 400x800 and an offset of (200, 0), the region runs from
  // (0.25, 0) to (0.75, 1). The clamps keep the fractions within 0 and 1 while the view bounces
  // past an edge.
  const graphics::Point start{std::max(offset.x / content.width, 0.0), std::max(offset.y / content.height, 0.0)};
  const graphics::Point end{std::min((offset.x + std::min(content.width, visible.width)) / content.width, 1.0),
                            std::min((offset.y + std::min(content.height, visible.height)) / content.height, 1.0)};
  return {start, end};
}

void ImageZoomingView::notifyPreviewOption() {
  if (!isReady) return;
  lastOffset = contentOffset();
  // Still bouncing back from beyond the top or left edge.
  if (lastOffset.x < 0 || lastOffset.y < 0) return;
  std::tie(lastStartPoint, lastEndPoint) = visibleRegion();
  lastZoom = zoomScale();
  auto delegate = zoomingdelegate.lock();
  if (!delegate) return;

  // Built from the current settings each time, so a changed setting also makes the option differ
  // from the last report.
  auto option = PreviewOption::fromSettings(*SettingsManager::shared().currentSettings);
  option->startPoint = lastStartPoint;
  option->endPoint = lastEndPoint;
  option->zoom = lastZoom;
  option->imgOri = lastImageOri;
  if (preOption && sameOption(*preOption, *option)) return;
  // The delegate gets `option` itself, so a separate copy is kept; changes made to the shared one
  // cannot disturb the next comparison.
  preOption = option->copy(option->isAlbumArt);
  delegate->imagePreviewChanged(option);
}

void ImageZoomingView::scheduleNotify() {
  // Each call restarts the wait: calls at 0 s and 0.6 s lead to a single report at 1.6 s.
  if (delayNotify) delayNotify->cancel();
  std::weak_ptr<ImageZoomingView> weak = std::static_pointer_cast<ImageZoomingView>(sharedView());
  delayNotify = dispatch::main().after(reportDelay, [weak] {
    if (auto self = weak.lock()) self->notifyPreviewOption();
  });
}

void ImageZoomingView::scrollViewDidEndDragging(ui::ScrollView&, bool willDecelerate) {
  const graphics::Point offset = contentOffset();
  if (offset.x < 0 || offset.y < 0) return;
  // The content is still moving, so the decision to report is left to
  // scrollViewDidEndDecelerating.
  if (willDecelerate) {
    lastZoom = zoomScale();
    return;
  }
  if (offset != lastOffset || zoomScale() != lastZoom) scheduleNotify();
}

void ImageZoomingView::scrollViewDidEndDecelerating(ui::ScrollView&) {
  const graphics::Point offset = contentOffset();
  if (offset.x < 0 || offset.y < 0) return;
  if (offset != lastOffset || zoomScale() != lastZoom) scheduleNotify();
}

void ImageZoomingView::scrollViewDidEndZooming(ui::ScrollView&, const ui::ViewPtr&, double) {
  const graphics::Point offset = contentOffset();
  if (offset.x < 0 || offset.y < 0) return;
  if (zoomScale() != lastZoom) scheduleNotify();
}

void ImageZoomingView::rotateImage(ui::RotationGestureRecognizer& recognizer) {
  switch (recognizer.state()) {
    case ui::GestureState::began:
    case ui::GestureState::possible:
      return;
    case ui::GestureState::ended:
    case ui::GestureState::cancelled:
    case ui::GestureState::failed: {
      // A cancelled turn ends like a finished one, so the turning copy never stays on screen.
      if (isRotating) {
        isRotating = false;
        // The angle has to be read before the next line resets the transform that holds it.
        const double angle = rotateImageView->transform().rotation();
        rotateImageView->setTransform(ui::AffineTransform::identity());
        // Turns the real image while it is still hidden behind the copy, so the old orientation
        // does not show again in between.
        rotateByAngle(angle);
        imageView->setHidden(false);
        rotateImageView->removeFromSuperview();
        rotateImageView->setImage(std::nullopt);
        if (auto delegate = zoomingdelegate.lock()) delegate->rotationEnded();
      }
      recognizer.setRotation(0);
      lastRotation = 0;
      if (pausedPinch_) pausedPinch_->setEnabled(true);
      pausedPinch_.reset();
      return;
    }
    case ui::GestureState::changed:
      break;
  }
  const double turned = recognizer.rotation();
  if (std::abs(turned) > rotationThreshold && !isRotating && enableRotationGesture) {
    if (auto delegate = zoomingdelegate.lock()) delegate->rotationBegan();
    isRotating = true;
    pausedPinch_ = pinchGestureRecognizer();
    // Keeps a pinch from zooming the hidden image while its copy turns; the end of the gesture
    // enables it again.
    if (pausedPinch_) pausedPinch_->setEnabled(false);
    rotateImageView->setContentMode(ui::ContentMode::scaleAspectFit);
    rotateImageView->setImage(imageView->image());
    rotateImageView->setTransform(ui::AffineTransform::identity());
    rotateImageView->setFrame(imageView->frame());
    addSubview(rotateImageView);
    imageView->setHidden(true);
  }
  if (isRotating) {
    // Only the change since the last event is added. `lastRotation` is 0 when the turn starts, so
    // a start at 0.25 rad turns the copy by 0.25 at once, and a following 0.30 adds 0.05.
    rotateImageView->setTransform(rotateImageView->transform().rotated(turned - lastRotation));
    lastRotation = turned;
  }
}

void ImageZoomingView::rotateByAngle(double angle) {
  if (!hasImage()) return;
  const auto found = std::find(kOrientationCycle.begin(), kOrientationCycle.end(), shownOri_);
  // Mirrored images are not in the cycle and stay as they are.
  if (found == kOrientationCycle.end()) return;
  const int index = static_cast<int>(found - kOrientationCycle.begin());
  // Rounds to the nearest quarter turn: 1.7 rad is 1.08 quarters and gives one step, while less
  // than 45 degrees gives none and the image stays as it was.
  const int steps = static_cast<int>(std::round(angle / (std::numbers::pi / 2)));
  // The remainder of a negative number is negative in C++, hence the added 4: one step back from
  // `up` is -1, which becomes 3, `left`.
  const ImageOrientation turned = kOrientationCycle[static_cast<std::size_t>(((index + steps) % 4 + 4) % 4)];
  if (turned == shownOri_) return;
  lastImageOri = turned;
  applyOrientation();
  scheduleNotify();
}

void ImageZoomingView::applyOrientation() {
  if (!hasImage() || !bitmap_ || shownOri_ == lastImageOri) return;
  // Drawn from the original bitmap and not from the image on screen, so repeated turns do not
  // build on each other.
  const graphics::Image shown = lastImageOri == ImageOrientation::up ? *bitmap_ : bitmap_->oriented(lastImageOri);
  if (shown.isNull() || !hasArea(shown.size())) return;
  shownOri_ = lastImageOri;
  imageView->setImage(shown);

  graphics::Size size = shown.size();
  if (isSizeFixed && fixedSize) {
    // A fixed size follows the image's shape: with 300x200 fixed, an image taller than wide gets
    // 200x300.
    size = shown.size().height > shown.size().width ? graphics::Size{fixedSize->height, fixedSize->width} : *fixedSize;
  }
  setMaximumZoomScale(1);
  setMinimumZoomScale(1);
  setZoomScale(1);
  setContentSize({0, 0});
  setContentOffset({0, 0});
  imageView->setTransform(ui::AffineTransform::identity());
  imageView->setFrame({{0, 0}, size});
  setContentSize(size);
  updateZoomScale();
  setContentOffset({0, 0});
  setNeedsLayout();
}
