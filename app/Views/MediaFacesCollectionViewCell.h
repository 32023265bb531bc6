#pragma once

#include <memory>

#include "platform/ui/CollectionViewCell.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"

// The media grid's tile of a person ("Faces"): one face or a stack of faces behind the
// thumbnail, and the person's name. People are not selectable, so it has no check mark. The grid
// fills every outlet on each dequeue. Main thread only.
class MediaFacesCollectionViewCell : public ui::CollectionViewCell {
 public:
  MediaFacesCollectionViewCell() = default;
  explicit MediaFacesCollectionViewCell(const graphics::Rect& frame) : ui::CollectionViewCell(frame) {}

  // Called once the interface file has built and connected the tile: the app's text and
  // background colours. `title` must be connected.
  virtual void awakeFromNib();

  // Connected by the interface file; the views belong to the content view.
  std::weak_ptr<ui::ImageView> backgroudImage;
  std::weak_ptr<ui::ImageView> image;
  std::weak_ptr<ui::Label> title;
};
