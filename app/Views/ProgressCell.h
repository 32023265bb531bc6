#pragma once

#include <memory>
#include <string>

#include "platform/ui/ProgressView.h"
#include "platform/ui/TableViewCell.h"

// The progress bar of a running connection check, in the accent colour. It never highlights or
// selects. Made in code; main thread only.
class ProgressCell : public ui::TableViewCell {
 public:
  static constexpr const char* reuseIdentifier = "progressCell";

  explicit ProgressCell(ui::TableViewCellStyle style = ui::TableViewCellStyle::defaultStyle,
                        std::string identifier = reuseIdentifier);

  void setHighlighted(bool highlighted, bool animated) override;
  void setSelected(bool selected, bool animated) override;

  const ui::ProgressViewPtr progressBar = std::make_shared<ui::ProgressView>();
};
