/*
 * Puts a back button on a web-link screen and dismisses the screen when it is tapped.
 */
#include "app/help/MRNotificationWebLink.h"

#include <memory>

#include "app/Views/ViewHelpers.h"
#include "app/services/AdvancedLogger.h"
#include "platform/ui/NavigationItem.h"

void MRNotificationWebLink::viewDidLoad() {
  MRWebLinkController::viewDidLoad();
  // Held weakly because the button belongs to this screen's own navigation item; a strong pointer
  // would keep the screen alive.
  std::weak_ptr<MRNotificationWebLink> weak = std::static_pointer_cast<MRNotificationWebLink>(shared_from_this());
  navigationItem()->setLeftBarButtonItem(makeBackButton([weak] {
    if (auto screen = weak.lock()) screen->handleBack();
  }));
}

void MRNotificationWebLink::handleBack() {
  advancedLogger.info("MRNotificationWebLink did tap back button");
  dismiss(true);
}
