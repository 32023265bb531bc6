/*
 * Draws one device row and decides whether the device counts as connected. configure takes that
 * answer once and uses it for both the text colours and showDeviceIcon, so the parts of a row
 * agree. The icon has two stages: the kind picture is set at once, and a web icon may replace it
 * later through the row's own ImageViewLoads. Rows are reused, so configure writes each part
 * again, whatever the row held before.
 */
#include "app/Views/DeviceCell.h"

#include "app/Views/CellStyle.h"
#include "app/model/ImageLoading.h"
#include "app/streaming/SSDPDevice.h"
#include "platform/foundation/Url.h"
#include "platform/graphics/Font.h"
#include "platform/ui/Constraints.h"

using ui::LayoutAttribute;
using ui::LayoutRelation;

bool isDeviceConnected(const SSDPDevice& device) {
  return device.properties.contains("deviceType") && !device.isGone();
}

// The grey comes from the view's tint colour, which the caller sets; this function only turns the
// kind picture into a template.
void showDeviceIcon(ImageViewLoads& loads, const ui::ImageViewPtr& iconView, SSDPDevice& device, bool connected) {
  std::optional<graphics::Image> placeholder = graphics::Image::named(device.deviceKindInfoKey());
  if (placeholder && !connected)
    placeholder = placeholder->withRenderingMode(graphics::ImageRenderingMode::alwaysTemplate);
  std::optional<std::string> url;
  // Icon addresses come from the device: only web addresses are fetched.
  if (auto icon = device.iconURL(); icon && foundation::isWebAddress(icon->absoluteString())) {
    url = icon->absoluteString();
  }
  // Set before the load starts, so a reused row drops the former device's picture at once and a
  // loaded icon is not overwritten by the kind picture.
  iconView->setImage(std::move(placeholder));
  if (!url) {
    // Ends the view's earlier load; the kind picture then stays.
    loads.cancel(*iconView);
    return;
  }
  // The icon replaces the kind picture when it comes; a failed load leaves the kind picture.
  loads.show(iconView, [&url](auto done) {
    return loadImage(url, {}, [done](std::optional<graphics::Image> image, std::optional<std::string>) {
      if (image) done(std::move(image));
    });
  });
}

DeviceCell::DeviceCell(ui::TableViewCellStyle style, std::string identifier)
    : ui::TableViewCell(style, std::move(identifier)) {
  setBackgroundColor(graphics::namedColor("Background"));
  const ui::ViewPtr& content = contentView();
  for (const ui::ViewPtr& view : {ui::ViewPtr(iconView), ui::ViewPtr(textView), ui::ViewPtr(ipView)}) {
    view->setTranslatesAutoresizingMaskIntoConstraints(false);
    content->addSubview(view);
  }
  iconView->setContentMode(ui::ContentMode::scaleAspectFit);
  // Zero lifts the line limit. Together with breaking at any character, a long name without spaces
  // wraps and makes the row higher.
  textView->setNumberOfLines(0);
  textView->setFont(graphics::Font::boldSystem(kSystemFontSize));
  textView->setLineBreakMode(ui::LineBreakMode::charWrap);
  ipView->setFont(graphics::Font::system(kSmallSystemFontSize));
  // The name and address form an unbroken chain from top to bottom that sets the row's height:
  // with a 17-point name and a 15-point address it is 12 + 17 + 6 + 15 + 12 = 62. The icon's
  // limits keep the row at least 16 + 22 + 16 = 54 points high. Both texts start 58 points from
  // the left.
  ui::LayoutConstraint::activate({
      ui::fix(iconView, LayoutAttribute::width, 22),
      ui::fix(iconView, LayoutAttribute::height, 22),
      ui::pin(iconView, content, LayoutAttribute::left, 20),
      ui::pin(iconView, content, LayoutAttribute::top, 16, LayoutRelation::greaterThanOrEqual),
      ui::pin(iconView, content, LayoutAttribute::bottom, -16, LayoutRelation::lessThanOrEqual),
      ui::pin(iconView, content, LayoutAttribute::centerY),
      ui::pin(textView, LayoutAttribute::left, iconView, LayoutAttribute::right, 16),
      ui::pin(textView, content, LayoutAttribute::top, 12),
      ui::pin(textView, content, LayoutAttribute::right, -20),
      ui::pin(ipView, LayoutAttribute::left, iconView, LayoutAttribute::right, 16),
      ui::pin(ipView, LayoutAttribute::top, textView, LayoutAttribute::bottom, 6),
      ui::pin(ipView, content, LayoutAttribute::bottom, -12),
      ui::pin(ipView, content, LayoutAttribute::right, -20),
  });
}

void DeviceCell::configure(SSDPDevice& device) {
  const bool connected = isDeviceConnected(device);
  const graphics::Color color = assetColor(connected ? "Label" : "SecondaryLabel");
  textView->setTextColor(color);
  // The address line follows the name: a grey name with a black address reads as two devices.
  ipView->setTextColor(color);
  // Only the template picture of an unconnected device needs the tint.
  if (!connected) iconView->setTintColor(color);
  showDeviceIcon(iconLoads_, iconView, device, connected);
  // Also switches on highlighting and selection, which the two overrides below pass on only for a
  // row with an accessory.
  setAccessoryType(ui::TableViewCellAccessoryType::disclosureIndicator);
  textView->setText(device.displayName());
  // An unknown address writes an empty line, so a reused row does not keep the previous device's
  // address.
  ipView->setText(device.properties.get("remoteHost").value_or(""));
}

// Without an accessory the call is dropped before it reaches the base class, so the row's
// highlighted state does not change either.
void DeviceCell::setHighlighted(bool highlighted, bool animated) {
  if (accessoryType() != ui::TableViewCellAccessoryType::none) ui::TableViewCell::setHighlighted(highlighted, animated);
}

void DeviceCell::setSelected(bool selected, bool animated) {
  if (accessoryType() != ui::TableViewCellAccessoryType::none) ui::TableViewCell::setSelected(selected, animated);
}
