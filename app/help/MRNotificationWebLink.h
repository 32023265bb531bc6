#pragma once

#include "app/help/MRWebLinkController.h"

// The web-link screen a push notification opens, as the root of a navigation controller that is
// presented: a back button at the left of its bar closes it. Main thread only.
class MRNotificationWebLink : public MRWebLinkController {
 public:
  // The back button's action: takes the screen down, with its navigation controller.
  void handleBack();

 protected:
  void viewDidLoad() override;
};
