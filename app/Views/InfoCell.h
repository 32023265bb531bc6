#pragma once

#include <memory>
#include <string>

#include "app/Views/ImageViewLoads.h"
#include "platform/ui/Button.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "platform/ui/TableViewCell.h"

class SSDPDevice;

// The header row of the device detail screen: the device's kind picture or own icon, its name and
// whether it is connected. It never highlights or selects. Made in code; main thread only.
class InfoCell : public ui::TableViewCell {
 public:
  static constexpr const char* reuseIdentifier = "infoCell";

  explicit InfoCell(ui::TableViewCellStyle style = ui::TableViewCellStyle::defaultStyle,
                    std::string identifier = reuseIdentifier);

  // Refills the row from `device` and keeps it (weakly) in `device`.
  void configure(const std::shared_ptr<SSDPDevice>& device);

  void setHighlighted(bool highlighted, bool animated) override;
  void setSelected(bool selected, bool animated) override;

  const ui::LabelPtr textView = ui::Label::make();
  const ui::LabelPtr ipView = ui::Label::make();
  const ui::ImageViewPtr iconView = std::make_shared<ui::ImageView>();
  // Holds the labels' right edge 16 points before the cell's right margin; it has no title and
  // no action.
  const ui::ButtonPtr button = ui::Button::make(ui::ButtonType::custom);
  std::weak_ptr<SSDPDevice> device;

 private:
  ImageViewLoads iconLoads_;
};
