#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "platform/ui/TableViewCell.h"

// The connection check's first row: this computer's network address with a Wi-Fi picture, or a
// "no Wi-Fi" line. It never highlights or selects. Made in code; main thread only.
class WiFiCell : public ui::TableViewCell {
 public:
  static constexpr const char* reuseIdentifier = "wifiCell";

  explicit WiFiCell(ui::TableViewCellStyle style = ui::TableViewCellStyle::defaultStyle,
                    std::string identifier = reuseIdentifier);

  // The address with "Info_wifi_enable", or the no-Wi-Fi text with "Info_wifi_disable".
  void configure(const std::optional<std::string>& address);

  void setHighlighted(bool highlighted, bool animated) override;
  void setSelected(bool selected, bool animated) override;

  const ui::ImageViewPtr wifiView = std::make_shared<ui::ImageView>();
  const ui::LabelPtr textView = ui::Label::make();
};
