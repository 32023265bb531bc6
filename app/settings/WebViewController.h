#pragma once

#include <memory>
#include <optional>

#include "platform/foundation/Url.h"
#include "platform/ui/ViewController.h"

// The in-app web page screen. Made from the interface file "WebViewController"; the presenter
// sets `url` (loaded when the screen shows) and whether a back button closes the screen.
// Main thread only.
class WebViewController : public ui::ViewController {
 public:
  static constexpr const char* nibName = "WebViewController";

  // A new controller whose view comes from the interface file (registered on first use unless the
  // app registered its own under that name).
  static std::shared_ptr<WebViewController> fromNib();

  std::optional<foundation::Url> url;
  bool shouldDisplayBack = false;
  bool eventSended = false;

 protected:
  void loadView() override;
};
