#pragma once

#include <memory>

#include "platform/ui/CollectionViewCell.h"
#include "platform/ui/ImageView.h"

// The media grid's tile of a rating collection ("Rated"): the thumbnail and a star badge. Not
// selectable. The grid fills every outlet on each dequeue. Main thread only.
class MediaRatedCollectionViewCell : public ui::CollectionViewCell {
 public:
  MediaRatedCollectionViewCell() = default;
  explicit MediaRatedCollectionViewCell(const graphics::Rect& frame) : ui::CollectionViewCell(frame) {}

  // Called once the interface file has built and connected the tile: the app's background.
  virtual void awakeFromNib();

  // Connected by the interface file; the views belong to the content view.
  std::weak_ptr<ui::ImageView> image;
  std::weak_ptr<ui::ImageView> ratedImage;
};
