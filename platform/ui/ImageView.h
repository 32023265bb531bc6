#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/dispatch/WorkItem.h"

#include "platform/graphics/Geometry.h"
#include "platform/graphics/Image.h"
#include "platform/ui/View.h"

namespace ui {

// An image view: shows its image (the highlighted image while highlighted, when it has one),
// placed in its bounds by the content mode. Screens put the thumbnails and previews that items
// answer into it; `associatedItemId` can tag the view with the item it shows. Its intrinsic
// content size is the image's size. Image views take no touches unless told (interaction is off
// by default). An animated image plays its frames in a loop on a main-queue timer while the view
// is drawn in a window; the timer stops once the view is hidden or leaves the window, and drawing
// starts it again. Main thread only.
class ImageView : public View {
 public:
  ImageView() { setUserInteractionEnabled(false); }
  explicit ImageView(const graphics::Rect& frame) : View(frame) { setUserInteractionEnabled(false); }
  explicit ImageView(std::optional<graphics::Image> image);

  const std::optional<graphics::Image>& image() const { return image_; }
  virtual void setImage(std::optional<graphics::Image> image);
  const std::optional<graphics::Image>& highlightedImage() const { return highlightedImage_; }
  void setHighlightedImage(std::optional<graphics::Image> image);
  bool isHighlighted() const { return highlighted_; }
  void setHighlighted(bool highlighted);
  // What is drawn now: for an animated image, the frame it has come to.
  const std::optional<graphics::Image>& displayedImage() const;
  // The display layer's call when it draws the view: as displayedImage, and an animated image
  // starts (or keeps) playing.
  const std::optional<graphics::Image>& imageToDraw();
  // The frame an animated image shows now (0 for a still image).
  std::size_t currentFrameIndex() const { return frameIndex_; }

  // Where an image of `imageSize` points goes in `bounds` under `mode`.
  static graphics::Rect imageRect(graphics::Size imageSize, const graphics::Rect& bounds, ContentMode mode);

  ~ImageView() override;
  std::type_index contentType() const override { return typeid(ImageView); }
  graphics::Size intrinsicContentSize() const override;

  std::optional<std::string> associatedItemId;

 private:
  const std::optional<graphics::Image>& shownImage() const {
    return highlighted_ && highlightedImage_ ? highlightedImage_ : image_;
  }
  void resetAnimation();
  void scheduleFrame();
  bool isOnScreen();

  std::optional<graphics::Image> image_;
  std::optional<graphics::Image> highlightedImage_;
  bool highlighted_ = false;
  // The animated image's frames, cut once, and the one shown.
  std::vector<graphics::Image> frames_;
  std::optional<graphics::Image> frame_;
  std::size_t frameIndex_ = 0;
  dispatch::WorkItemPtr frameTimer_;
};

using ImageViewPtr = std::shared_ptr<ImageView>;

}  // namespace ui
