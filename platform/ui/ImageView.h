#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/graphics/Image.h"
#include "platform/ui/View.h"

namespace ui {

// An image view: shows an image (the highlighted image while highlighted). Items and browse nodes
// put thumbnails and previews into it; `associatedItemId` tags the view with the item it shows, so
// that a late answer for an item the view no longer shows is dropped. Its intrinsic content size
// is the image's size. Main thread only.
class ImageView : public View {
 public:
  const std::optional<graphics::Image>& image() const { return image_; }
  virtual void setImage(std::optional<graphics::Image> image) {
    image_ = std::move(image);
    setNeedsDisplay();
    invalidateIntrinsicContentSize();
  }

  const std::optional<graphics::Image>& highlightedImage() const { return highlightedImage_; }
  void setHighlightedImage(std::optional<graphics::Image> image) {
    highlightedImage_ = std::move(image);
    setNeedsDisplay();
  }

  std::type_index contentType() const override { return typeid(ImageView); }

  graphics::Size intrinsicContentSize() const override {
    if (!image_) return {noIntrinsicMetric, noIntrinsicMetric};
    return image_->size();
  }

  std::optional<std::string> associatedItemId;

 private:
  std::optional<graphics::Image> image_;
  std::optional<graphics::Image> highlightedImage_;
};

using ImageViewPtr = std::shared_ptr<ImageView>;

}  // namespace ui
