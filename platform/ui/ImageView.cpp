#include "platform/ui/ImageView.h"

#include <algorithm>
#include <utility>

namespace ui {

ImageView::ImageView(std::optional<graphics::Image> image) {
  setUserInteractionEnabled(false);
  if (image) {
    setFrame({{0, 0}, image->size()});
    setImage(std::move(image));
  }
}

void ImageView::setImage(std::optional<graphics::Image> image) {
  image_ = std::move(image);
  setNeedsDisplay();
  invalidateIntrinsicContentSize();
}

void ImageView::setHighlightedImage(std::optional<graphics::Image> image) {
  highlightedImage_ = std::move(image);
  setNeedsDisplay();
}

void ImageView::setHighlighted(bool highlighted) {
  if (highlighted_ == highlighted) return;
  highlighted_ = highlighted;
  setNeedsDisplay();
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
      const double s = mode == ContentMode::scaleAspectFit ? std::min(sx, sy) : std::max(sx, sy);
      return {{midX - width * s / 2, midY - height * s / 2}, {width * s, height * s}};
    }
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
