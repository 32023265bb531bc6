#pragma once

#include <memory>
#include <string>

#include "app/Views/ImageViewLoads.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "platform/ui/TableViewCell.h"

class SSDPDevice;

// Whether the device is usable as far as the diagnostic screens can tell: its description has
// been read ("deviceType" is known) and its last SSDP message was not a farewell.
bool isDeviceConnected(const SSDPDevice& device);

// Shows the device's kind picture in `iconView` (a grey template when `connected` is false) and,
// when the device lists an http(s) icon, loads that icon over it through the row's `loads`. Any
// load still running for a device this view showed before is cancelled first, so a reused row
// never ends up with another device's icon. Main thread only.
void showDeviceIcon(ImageViewLoads& loads, const ui::ImageViewPtr& iconView, SSDPDevice& device, bool connected);

// One device of the connection check: its kind picture or own icon, its name, and the address it
// answered from, greyed while it is not described or has said goodbye; with a disclosure
// indicator. Made in code; main thread only.
class DeviceCell : public ui::TableViewCell {
 public:
  static constexpr const char* reuseIdentifier = "deviceCell";

  explicit DeviceCell(ui::TableViewCellStyle style = ui::TableViewCellStyle::defaultStyle,
                      std::string identifier = reuseIdentifier);

  // Refills every part of the row from `device`.
  void configure(SSDPDevice& device);

  // Only a row with an accessory shows highlighting and selection.
  void setHighlighted(bool highlighted, bool animated) override;
  void setSelected(bool selected, bool animated) override;

  const ui::LabelPtr textView = ui::Label::make();
  const ui::LabelPtr ipView = ui::Label::make();
  const ui::ImageViewPtr iconView = std::make_shared<ui::ImageView>();

 private:
  ImageViewLoads iconLoads_;
};
