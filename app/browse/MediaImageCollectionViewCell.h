#pragma once

#include <memory>

#include "platform/ui/CollectionViewCell.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/View.h"

// The media grid's tile of a photo ("image"): the thumbnail filling the tile, the badge of the
// marked collection and, in selection mode, the check mark over a dimming overlay. The grid fills
// every outlet on each dequeue. Main thread only.
class MediaImageCollectionViewCell : public ui::CollectionViewCell {
 public:
  static constexpr const char* reuseIdentifier = "image";

  MediaImageCollectionViewCell() = default;
  explicit MediaImageCollectionViewCell(const graphics::Rect& frame) : ui::CollectionViewCell(frame) {}

  // Called once the interface file has built and connected the tile: the app's background colour.
  virtual void awakeFromNib();

  // Connected by the interface file; the views belong to the content view.
  std::weak_ptr<ui::ImageView> selectedImage;
  std::weak_ptr<ui::ImageView> image;
  std::weak_ptr<ui::ImageView> markedImage;
  std::weak_ptr<ui::View> selectedView;
};

// Registers the tile's interface file with ui::NibRegistry under "image": the view built with its
// subviews connected, marks and badge hidden, then awakeFromNib. Main thread only.
void registerMediaImageCellNib();
