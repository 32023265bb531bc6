#pragma once

#include <memory>
#include <string>

#include "platform/ui/Label.h"
#include "platform/ui/TableViewCell.h"

// One key/value row of the device detail screen: the title on one line at the left, the value at
// the right, wrapping under itself (never under the title) when it is long. Highlights only with
// an accessory. Made in code; main thread only.
class PropertyCell : public ui::TableViewCell {
 public:
  static constexpr const char* reuseIdentifier = "propertyCell";

  explicit PropertyCell(ui::TableViewCellStyle style = ui::TableViewCellStyle::defaultStyle,
                        std::string identifier = reuseIdentifier);

  // Fits the labels' wrapping widths to the current width before the base lays out.
  void layoutSubviews() override;
  void setHighlighted(bool highlighted, bool animated) override;
  void setSelected(bool selected, bool animated) override;

  const ui::LabelPtr titleView = ui::Label::make();
  const ui::LabelPtr valueView = ui::Label::make();

 private:
  double contentWidth() const;
};
