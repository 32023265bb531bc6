/*
 * Builds a panel, hidden at first, with an icon above a centred message, and switches it on and
 * off. The text functions only compose strings; what appears is whatever text is handed to show().
 * The constructor lays out the panel's contents but not its place in a superview.
 */
#include "app/browse/ConnectionBanner.h"

#include <string_view>

#include "app/Views/CellStyle.h"
#include "app/model/Util.h"
#include "platform/ui/Constraints.h"
#include "platform/ui/LayoutConstraint.h"

std::string ConnectionBanner::noServerText() {
  return localizedString("your_pc_nas_same_wifi") + "\r\n" + localizedString("make_sure_pc_nas");
}

std::string ConnectionBanner::lostText(const std::string& serverName) {
  auto text =
      localizedString("connection_to_server_name_lost_please_check_your_wi_fi_settings_on_this_device_and_on_your_pc");
  // Only the first placeholder names the server; a translation without one is shown as it is.
  constexpr std::string_view kPlaceholder = "[SERVER_NAME]";
  if (auto at = text.find(kPlaceholder); at != std::string::npos) text.replace(at, kPlaceholder.size(), serverName);
  return text;
}

ConnectionBanner::ConnectionBanner()
    : view_(ui::View::make()),
      image_(std::make_shared<ui::ImageView>(graphics::Image::named("Info_wifi_disable"))),
      label_(ui::Label::make()) {
  using ui::LayoutAttribute;
  for (const ui::ViewPtr& part : {ui::ViewPtr(image_), ui::ViewPtr(label_)}) {
    // Left on, the autoresizing mask would add constraints that conflict with those below. Both
    // parts must also be inside view_ before activation, since a constraint needs a common
    // ancestor.
    part->setTranslatesAutoresizingMaskIntoConstraints(false);
    view_->addSubview(part);
  }
  view_->setBackgroundColor(assetColor("Background"));
  view_->setHidden(true);
  image_->setContentMode(ui::ContentMode::scaleAspectFit);
  // Zero lifts the line limit, so long messages wrap.
  label_->setNumberOfLines(0);
  label_->setTextAlignment(ui::TextAlignment::center);
  label_->setFont(graphics::Font::system(15));
  label_->setTextColor(assetColor("Label"));
  // The label starts 16 + 32 + 8 = 56 below the panel's top; in a panel 320 wide it spans 20 to
  // 300.
  ui::LayoutConstraint::activate({
      ui::pin(image_, view_, LayoutAttribute::top, 16),
      ui::pin(image_, view_, LayoutAttribute::centerX),
      ui::fix(image_, LayoutAttribute::width, 32),
      ui::fix(image_, LayoutAttribute::height, 32),
      ui::pin(label_, LayoutAttribute::top, image_, LayoutAttribute::bottom, 8),
      ui::pin(label_, view_, LayoutAttribute::left, 20),
      ui::pin(label_, view_, LayoutAttribute::right, -20),
  });
}

void ConnectionBanner::show(const std::string& text) {
  label_->setText(text);
  view_->setHidden(false);
  // Siblings added later would otherwise cover the panel.
  if (auto superview = view_->superview()) superview->bringSubviewToFront(view_.get());
}

void ConnectionBanner::hide() {
  view_->setHidden(true);
}
