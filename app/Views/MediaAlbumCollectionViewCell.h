#pragma once

#include <memory>

#include "platform/ui/CollectionViewCell.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"

// The media grid's tile of an album, a place or a moment ("album"): the stacked-album picture
// behind the thumbnail, the title and, in selection mode, the check mark. The grid fills every
// outlet on each dequeue. Main thread only.
class MediaAlbumCollectionViewCell : public ui::CollectionViewCell {
 public:
  MediaAlbumCollectionViewCell() = default;
  explicit MediaAlbumCollectionViewCell(const graphics::Rect& frame) : ui::CollectionViewCell(frame) {}

  // Called once the interface file has built and connected the tile: the app's text and
  // background colours. `title` must be connected.
  virtual void awakeFromNib();

  // Connected by the interface file; the views belong to the content view.
  std::weak_ptr<ui::ImageView> backgroundImage;
  std::weak_ptr<ui::ImageView> selectedImage;
  std::weak_ptr<ui::ImageView> image;
  std::weak_ptr<ui::Label> title;
};
