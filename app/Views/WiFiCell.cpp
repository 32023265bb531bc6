/*
 * Lays out a table row with a Wi-Fi picture and one line of text, and fills both from an optional
 * network address. The constructor fixes the layout once; configure can then be called again for
 * each reuse.
 */
#include "app/Views/WiFiCell.h"

#include "app/Views/CellStyle.h"
#include "app/model/Util.h"
#include "platform/graphics/Font.h"
#include "platform/ui/Constraints.h"

using ui::LayoutAttribute;

WiFiCell::WiFiCell(ui::TableViewCellStyle style, std::string identifier)
    : ui::TableViewCell(style, std::move(identifier)) {
  setBackgroundColor(graphics::namedColor("Background"));
  const ui::ViewPtr& content = contentView();
  for (const ui::ViewPtr& view : {ui::ViewPtr(wifiView), ui::ViewPtr(textView)}) {
    view->setTranslatesAutoresizingMaskIntoConstraints(false);
    content->addSubview(view);
  }
  textView->setNumberOfLines(1);
  textView->setFont(graphics::Font::boldSystem(16));
  textView->setLineBreakMode(ui::LineBreakMode::charWrap);
  // Top and bottom pins around the 22-point picture set the row's height: 20 + 22 + 20 = 62
  // points. The text starts 20 points after the picture and is centred on the row, so it adds
  // nothing to the height.
  ui::LayoutConstraint::activate({
      ui::fix(wifiView, LayoutAttribute::width, 22),
      ui::fix(wifiView, LayoutAttribute::height, 22),
      ui::pin(wifiView, content, LayoutAttribute::left, 20),
      ui::pin(wifiView, content, LayoutAttribute::top, 20),
      ui::pin(wifiView, content, LayoutAttribute::bottom, -20),
      ui::pin(wifiView, content, LayoutAttribute::centerY),
      ui::pin(textView, LayoutAttribute::left, wifiView, LayoutAttribute::right, 20),
      ui::pin(textView, content, LayoutAttribute::right, -20),
      ui::pin(textView, content, LayoutAttribute::centerY),
  });
  setAccessoryType(ui::TableViewCellAccessoryType::none);
}

void WiFiCell::configure(const std::optional<std::string>& address) {
  textView->setText(address ? *address : localizedString("device_check_no_wifi"));
  wifiView->setImage(graphics::Image::named(address ? "Info_wifi_enable" : "Info_wifi_disable"));
}

// Left empty, without calling the base class, so a touch does not change the row's look;
// setSelected does the same for selection.
void WiFiCell::setHighlighted(bool, bool) {}

void WiFiCell::setSelected(bool, bool) {}
