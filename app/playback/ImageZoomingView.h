#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <utility>

#include "app/model/PictureRequest.h"
#include "app/model/PreviewOption.h"
#include "platform/dispatch/WorkItem.h"
#include "platform/graphics/Geometry.h"
#include "platform/graphics/Image.h"
#include "platform/graphics/ImageOrientation.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/RotationGestureRecognizer.h"
#include "platform/ui/ScrollView.h"

// The page that shows an image in an ImageZoomingView. Called on the main thread.
class ImageZoomingDelegate {
 public:
  virtual ~ImageZoomingDelegate() = default;
  // The user settled on a new view of the image (region, zoom, orientation).
  virtual void imagePreviewChanged(const PreviewOptionPtr& option) = 0;
  // A rotation gesture passed its threshold and the image is being turned.
  virtual void rotationBegan() = 0;
  // The rotation gesture ended and the new orientation is shown.
  virtual void rotationEnded() = 0;
};

// The scroll view in which the photo and video pages show a still image: it fits the image into
// its bounds, lets the user pinch-zoom and pan it, zooms around a point on request, and, when the
// owner allows it, turns the image by quarter turns with a two-finger rotation. Once the user
// settles on a view (1 s after the last scroll, zoom or turn) it reports the visible region, zoom
// and orientation to its delegate, never the same report twice in a row, because each report
// makes the page send a new request to the renderer.
// Images here carry no orientation of their own: setImage takes the pixels and the orientation to
// show them in, and a turn redraws the same pixels in another orientation.
// Main thread only; the pending report holds the view weakly.
class ImageZoomingView : public ui::ScrollView, public ui::ScrollViewDelegate {
 public:
  static constexpr double reportDelay = 1.0;
  // A rotation gesture turns the image only once it has turned further than this (radians).
  static constexpr double rotationThreshold = 0.2;

  // Made with a zero frame; the owner lays it out.
  static std::shared_ptr<ImageZoomingView> make();

  // Shows `image` (its pixels shown in `orientation`) fitted to the bounds, at the fixed size
  // when the owner fixed one. No image, or one with a zero side, changes nothing.
  void setImage(std::optional<graphics::Image> image,
                graphics::ImageOrientation orientation = graphics::ImageOrientation::up);
  // Zooms in around `point` (in the image view's coordinates), or back out when zoomed in.
  void zoomToPoint(graphics::Point point);
  // Fits the image to the current bounds again; waits for the next layout while the bounds are
  // empty. Layout calls it by itself whenever the bounds change size (a turn of the device, a
  // resized window), which resets a zoom the user made to the fit.
  void updateZoomScale();
  // Redraws the image in `lastImageOri`.
  void applyOrientation();
  // Builds the current option and sends it to the delegate when it differs from the last one.
  void notifyPreviewOption();
  // Replaces the pending report with one due in reportDelay.
  void scheduleNotify();
  // The visible part of the content, as fractions of the content size: start and end points.
  std::pair<graphics::Point, graphics::Point> visibleRegion() const;
  // The rotation recognizer's action.
  void rotateImage(ui::RotationGestureRecognizer& recognizer);
  const std::shared_ptr<ui::RotationGestureRecognizer>& rotationGestureRecognizer() const { return rotation_; }

  void layoutSubviews() override;

  // ScrollViewDelegate (the view is its own delegate).
  ui::ViewPtr viewForZooming(ui::ScrollView& scrollView) override;
  void scrollViewWillBeginZooming(ui::ScrollView& scrollView, const ui::ViewPtr& view) override;
  void scrollViewDidZoom(ui::ScrollView& scrollView) override;
  void scrollViewDidEndDragging(ui::ScrollView& scrollView, bool willDecelerate) override;
  void scrollViewDidEndDecelerating(ui::ScrollView& scrollView) override;
  void scrollViewDidEndZooming(ui::ScrollView& scrollView, const ui::ViewPtr& view, double scale) override;

  std::shared_ptr<ui::ImageView> imageView = std::make_shared<ui::ImageView>();
  // Set by the owner: the image keeps `fixedSize` (when set) and zooming is off.
  bool isSizeFixed = false;
  std::optional<graphics::Size> fixedSize;
  graphics::Point lastOffset{0, 0};
  graphics::Point lastStartPoint{0, 0};
  graphics::Point lastEndPoint{1, 1};
  double lastZoom = 1.0;
  std::weak_ptr<ImageZoomingDelegate> zoomingdelegate;
  // The orientation the image is to be shown in; the video page sets it and calls
  // applyOrientation.
  graphics::ImageOrientation lastImageOri = graphics::ImageOrientation::up;
  // Set by the owner: two-finger rotation turns the image.
  bool enableRotationGesture = false;
  double lastRotation = 0;
  // The copy of the image that turns with the fingers during a rotation.
  std::shared_ptr<ui::ImageView> rotateImageView = std::make_shared<ui::ImageView>();
  bool isRotating = false;
  bool shouldRecalcZoomScale = false;
  // Set by the owner once the image has loaded; reports are sent only then.
  bool isReady = false;
  dispatch::WorkItemPtr delayNotify;
  PreviewOptionPtr preOption;
  // The preview image the view waits for (showPreview): a newer one cancels it and its late
  // answers are dropped.
  PictureRequest previewRequest;
  uint64_t previewGeneration = 0;

 private:
  ImageZoomingView();
  void setUpViews();
  bool hasImage() const;
  // Shows `bitmap` drawn in `orientation` and fits it.
  void install(const graphics::Image& bitmap, graphics::ImageOrientation orientation);
  void rotateByAngle(double angle);

  // The pixels as given, and the orientation they are shown in now.
  std::optional<graphics::Image> bitmap_;
  graphics::ImageOrientation shownOri_ = graphics::ImageOrientation::up;
  // The bounds size the image was last fitted to.
  graphics::Size fittedBounds_{0, 0};
  std::shared_ptr<ui::RotationGestureRecognizer> rotation_;
  // The pinch turned off while a rotation runs (the scroll view may drop it from the view
  // meanwhile, so it is kept to turn it on again).
  std::shared_ptr<ui::GestureRecognizer> pausedPinch_;
};
