#pragma once

#include <memory>
#include <string>

#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "platform/ui/TableViewCell.h"

// A small picture and a one-line title: the help rows of the connection check. Highlights only
// with an accessory. Made in code; main thread only.
class PhotoCell : public ui::TableViewCell {
 public:
  static constexpr const char* reuseIdentifier = "photoCell";

  explicit PhotoCell(ui::TableViewCellStyle style = ui::TableViewCellStyle::defaultStyle,
                     std::string identifier = reuseIdentifier);

  void setHighlighted(bool highlighted, bool animated) override;
  void setSelected(bool selected, bool animated) override;

  const ui::LabelPtr titleView = ui::Label::make();
  const ui::ImageViewPtr iconView = std::make_shared<ui::ImageView>();
};
