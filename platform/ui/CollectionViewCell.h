#pragma once

#include <memory>

#include "platform/ui/CollectionReusableView.h"

namespace ui {

// One item of a collection view. Custom content goes into `contentView`, which fills the cell
// above the background views; the selected background view shows only while the cell is
// selected or highlighted. The collection view drives the two states. Main thread only.
class CollectionViewCell : public CollectionReusableView {
 public:
  CollectionViewCell() : CollectionViewCell(graphics::Rect{}) {}
  explicit CollectionViewCell(const graphics::Rect& frame);

  const ViewPtr& contentView() const { return contentView_; }

  // None unless set.
  const ViewPtr& backgroundView() const { return backgroundView_; }
  void setBackgroundView(const ViewPtr& view);
  const ViewPtr& selectedBackgroundView() const { return selectedBackgroundView_; }
  void setSelectedBackgroundView(const ViewPtr& view);

  bool isSelected() const { return selected_; }
  bool isHighlighted() const { return highlighted_; }
  // Subclasses override these to show the state their own way (and call the base).
  virtual void setSelected(bool selected);
  virtual void setHighlighted(bool highlighted);

  // Clears the highlight; the collection view sets the selected state of the item it shows next.
  void prepareForReuse() override;

  void layoutSubviews() override;

 private:
  void arrangeBackgrounds();

  ViewPtr contentView_;
  ViewPtr backgroundView_;
  ViewPtr selectedBackgroundView_;
  bool selected_ = false;
  bool highlighted_ = false;
};

using CollectionViewCellPtr = std::shared_ptr<CollectionViewCell>;

}  // namespace ui
