#pragma once

#include <memory>
#include <string>

#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "platform/ui/TableViewCell.h"

// A picture and a one-line title: the playback-test rows of the device detail screen. Highlights
// only with an accessory. Made in code; main thread only.
class CommonCell : public ui::TableViewCell {
 public:
  static constexpr const char* reuseIdentifier = "CommonCell";

  explicit CommonCell(ui::TableViewCellStyle style = ui::TableViewCellStyle::defaultStyle,
                      std::string identifier = reuseIdentifier);

  void setHighlighted(bool highlighted, bool animated) override;
  void setSelected(bool selected, bool animated) override;

  const ui::LabelPtr titleView = ui::Label::make();
  const ui::ImageViewPtr iconView = std::make_shared<ui::ImageView>();
};
