/*
 * Lays out and fills a table row for one device: an icon, the device's name and, below it, a line
 * saying whether it is connected. The constructor sets the fixed styling and constraints once, and
 * `configure` then fills the row for each device it is given. Connection state drives the text
 * colour, the icon and the second line. Highlighting and selection leave the row's look alone.
 */
#include "app/Views/InfoCell.h"

#include "app/Views/AccentColor.h"
#include "app/Views/CellStyle.h"
#include "app/Views/DeviceCell.h"
#include "app/model/Util.h"
#include "app/streaming/SSDPDevice.h"
#include "platform/graphics/Font.h"
#include "platform/ui/Constraints.h"

using ui::LayoutAttribute;
using ui::LayoutRelation;

InfoCell::InfoCell(ui::TableViewCellStyle style, std::string identifier)
    : ui::TableViewCell(style, std::move(identifier)) {
  setBackgroundColor(graphics::namedColor("Background"));
  const ui::ViewPtr& content = contentView();
  // Each view must be in the content view before the constraints below are activated, since those
  // tie it to that view. Automatic constraints are turned off because they would conflict with the
  // explicit ones.
  for (const ui::ViewPtr& view :
       {ui::ViewPtr(iconView), ui::ViewPtr(textView), ui::ViewPtr(ipView), ui::ViewPtr(button)}) {
    view->setTranslatesAutoresizingMaskIntoConstraints(false);
    content->addSubview(view);
  }
  iconView->setContentMode(ui::ContentMode::scaleAspectFit);
  // Zero means no limit on lines, so a long name wraps and makes the row taller.
  textView->setNumberOfLines(0);
  textView->setFont(graphics::Font::boldSystem(16));
  textView->setLineBreakMode(ui::LineBreakMode::charWrap);
  ipView->setFont(graphics::Font::system(kSystemFontSize));
  button->setTitleColor(graphics::Color{1, 1, 1, 1}, ui::ControlState::normal);
  button->setBackgroundColor(kAccentColor);
  // Half of the button's fixed height of 32, which rounds its ends fully.
  button->setCornerRadius(16);
  button->setClipsToBounds(true);
  button->titleLabel()->setFont(graphics::Font::system(kSystemFontSize));
  // The labels set the row's height from top to bottom: 20 + name + 6 + status + 20, so a 20-point
  // name over a 17-point status gives 83. The icon is centred and needs at least 22 + 2 × 16 = 54.
  // The button's width is fixed at 0, so the labels may run to 36 points from the right edge (20 +
  // 0 + 16).
  ui::LayoutConstraint::activate({
      ui::fix(iconView, LayoutAttribute::width, 22),
      ui::fix(iconView, LayoutAttribute::height, 22),
      ui::pin(iconView, content, LayoutAttribute::left, 20),
      ui::pin(iconView, content, LayoutAttribute::top, 16, LayoutRelation::greaterThanOrEqual),
      ui::pin(iconView, content, LayoutAttribute::bottom, -16, LayoutRelation::lessThanOrEqual),
      ui::pin(iconView, content, LayoutAttribute::centerY),
      ui::pin(textView, LayoutAttribute::left, iconView, LayoutAttribute::right, 16),
      ui::pin(textView, content, LayoutAttribute::top, 20),
      ui::pin(textView, LayoutAttribute::right, button, LayoutAttribute::left, -16, LayoutRelation::lessThanOrEqual),
      ui::pin(ipView, LayoutAttribute::left, iconView, LayoutAttribute::right, 16),
      ui::pin(ipView, LayoutAttribute::top, textView, LayoutAttribute::bottom, 6),
      ui::pin(ipView, content, LayoutAttribute::bottom, -20),
      ui::pin(ipView, LayoutAttribute::right, button, LayoutAttribute::left, -16, LayoutRelation::lessThanOrEqual),
      ui::pin(button, content, LayoutAttribute::centerY),
      ui::pin(button, content, LayoutAttribute::right, -20),
      ui::fix(button, LayoutAttribute::height, 32),
      ui::fix(button, LayoutAttribute::width, 0),
  });
}

// A null device is stored, but the row then keeps what it showed before.
void InfoCell::configure(const std::shared_ptr<SSDPDevice>& shown) {
  device = shown;
  if (!shown) return;
  const bool connected = isDeviceConnected(*shown);
  const graphics::Color color = assetColor(connected ? "Label" : "SecondaryLabel");
  textView->setTextColor(color);
  ipView->setTextColor(color);
  if (!connected) iconView->setTintColor(color);
  showDeviceIcon(iconLoads_, iconView, *shown, connected);
  setAccessoryType(ui::TableViewCellAccessoryType::none);
  // Despite its name, this label shows the connection state, not an address.
  ipView->setText(localizedString(connected ? "device_connected" : "device_not_connected"));
  textView->setText(shown->displayName());
}

// The base class is not called, so a touch does not change the row's look.
void InfoCell::setHighlighted(bool, bool) {}

// Empty for the same reason: selecting the row leaves its colours as `configure` set them.
void InfoCell::setSelected(bool, bool) {}
