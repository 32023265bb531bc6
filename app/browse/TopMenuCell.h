#pragma once

#include <memory>

#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "platform/ui/TableViewCell.h"

// The row of a top-level source of the home screen's tree: an icon at the left, a title, and an
// accessory picture at the right, on a translucent white background. Made in code only, with the
// tree's width, which decides the side margins on a tablet (a phone's margins in a tablet window as
// narrow as a phone); the home screen fills the title and the two pictures. Main thread only.
class TopMenuCell : public ui::TableViewCell {
 public:
  static constexpr const char* reuseIdentifier = "topMenuCell";
  // Side margins on a phone: the icon's distance from the left edge and the accessory's from the
  // right.
  static constexpr double phoneIconMargin = 35;
  static constexpr double phoneAccessoryMargin = 20;

  // The only way to make one.
  static std::shared_ptr<TopMenuCell> make(int width);
  // Both margins on a tablet wider than a phone (sideMenuUsesTabletInsets).
  static double tabletMargin(int width) { return width < 801 ? 182 : 282; }

  // Use `make`: the constraints need the cell in its shared pointer.
  TopMenuCell();

  void setSelected(bool selected, bool animated) override;

  const ui::LabelPtr titleLabel = ui::Label::make();
  const ui::ImageViewPtr cellImage = std::make_shared<ui::ImageView>();
  const ui::ImageViewPtr accessoryImageView = std::make_shared<ui::ImageView>();
};
