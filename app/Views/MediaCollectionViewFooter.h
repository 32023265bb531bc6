#pragma once

#include <memory>

#include "platform/ui/CollectionReusableView.h"
#include "platform/ui/Label.h"

// The media grid's section footer ("itemFooter"): a line of explanation under the people and
// places collections, empty elsewhere. The grid fills it on each dequeue. Main thread only.
class MediaCollectionViewFooter : public ui::CollectionReusableView {
 public:
  MediaCollectionViewFooter() = default;
  explicit MediaCollectionViewFooter(const graphics::Rect& frame) : ui::CollectionReusableView(frame) {}

  // Called once the interface file has built and connected the footer: the app's text and
  // background colours. `title` must be connected.
  virtual void awakeFromNib();

  // Connected by the interface file; a subview of the footer.
  std::weak_ptr<ui::Label> title;
};
