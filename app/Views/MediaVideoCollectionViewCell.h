#pragma once

#include <memory>

#include "platform/ui/CollectionViewCell.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "platform/ui/View.h"

// The media grid's tile of a video or song ("video"): thumbnail, caption, running time with the
// video badge, the badge of the marked collection and, in selection mode, the check mark over a
// dimming overlay. The grid fills every outlet on each dequeue. Main thread only.
class MediaVideoCollectionViewCell : public ui::CollectionViewCell {
 public:
  MediaVideoCollectionViewCell() = default;
  explicit MediaVideoCollectionViewCell(const graphics::Rect& frame) : ui::CollectionViewCell(frame) {}

  // Called once the interface file has built and connected the tile: the app's text and
  // background colours. `videoNameLabel` and `duration` must be connected.
  virtual void awakeFromNib();

  // Connected by the interface file; the views belong to the content view.
  std::weak_ptr<ui::ImageView> selectedImage;
  std::weak_ptr<ui::ImageView> markedImage;
  std::weak_ptr<ui::ImageView> image;
  std::weak_ptr<ui::Label> duration;
  std::weak_ptr<ui::View> selectedView;
  std::weak_ptr<ui::Label> videoNameLabel;
  std::weak_ptr<ui::ImageView> videoIndicator;
};
