/*
 * Adds a back button to the web page screen that logs the tap and dismisses the screen.
 */
#include "app/settings/MRNotificationWebLink.h"

#include <memory>

#include "app/model/AdvancedLogger.h"
#include "platform/graphics/Image.h"
#include "platform/ui/BarButtonItem.h"
#include "platform/ui/NavigationItem.h"

void MRNotificationWebLink::viewDidLoad() {
  MRWebLinkController::viewDidLoad();
  // The button belongs to this screen and keeps the closure; a strong pointer would keep both
  // alive.
  std::weak_ptr<MRNotificationWebLink> weak = std::static_pointer_cast<MRNotificationWebLink>(shared_from_this());
  // If the image is not found, an empty one takes its place and the button still works.
  navigationItem()->setLeftBarButtonItem(
      ui::BarButtonItem::withImage(graphics::Image::named("Nav_Back").value_or(graphics::Image()),
                                   ui::BarButtonItemStyle::plain, [weak](const ui::BarButtonItemPtr&) {
                                     if (auto screen = weak.lock()) screen->handleBack();
                                   }));
}

void MRNotificationWebLink::handleBack() {
  advancedLogger.info("MRNotificationWebLink did tap back button");
  dismiss(true);
}
