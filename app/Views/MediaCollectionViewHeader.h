#pragma once

#include <memory>

#include "platform/ui/Button.h"
#include "platform/ui/CollectionReusableView.h"
#include "platform/ui/Label.h"

// The media grid's section header ("itemHeader"): the group's title and the select-all button
// of selection mode. The grid fills both on each dequeue and owns the button's action. Main
// thread only.
class MediaCollectionViewHeader : public ui::CollectionReusableView {
 public:
  MediaCollectionViewHeader() = default;
  explicit MediaCollectionViewHeader(const graphics::Rect& frame) : ui::CollectionReusableView(frame) {}

  // Called once the interface file has built and connected the header: the app's text and
  // header colours. `title` must be connected.
  virtual void awakeFromNib();

  // Connected by the interface file; subviews of the header.
  std::weak_ptr<ui::Label> title;
  std::weak_ptr<ui::Button> selectButton;
};
