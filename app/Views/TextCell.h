#pragma once

#include <memory>
#include <string>

#include "platform/ui/Label.h"
#include "platform/ui/TableViewCell.h"

// A row of wrapping text, 20 points from every edge: the no-devices line, the compatibility row
// and the format lists. Highlights only with an accessory. Made in code; main thread only.
class TextCell : public ui::TableViewCell {
 public:
  static constexpr const char* reuseIdentifier = "textCell";

  explicit TextCell(ui::TableViewCellStyle style = ui::TableViewCellStyle::defaultStyle,
                    std::string identifier = reuseIdentifier);

  // The text in the system font of 16 points, with a disclosure indicator when `disclosure`.
  void configure(const std::string& text, bool disclosure);

  void setHighlighted(bool highlighted, bool animated) override;
  void setSelected(bool selected, bool animated) override;

  const ui::LabelPtr textView = ui::Label::make();
};
