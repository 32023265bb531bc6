#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/ui/ViewController.h"

// The support-ticket list screen of the framework. Made from the framework's interface file
// "FDTicketListViewController"; the app sets `logPath` and `tags` before it shows the screen,
// inside a navigation controller it presents. Main thread only.
class FDTicketListViewController : public ui::ViewController {
 public:
  static constexpr const char* nibName = "FDTicketListViewController";

  // A new controller whose view comes from the interface file (registered on first use unless the
  // app registered its own under that name).
  static std::shared_ptr<FDTicketListViewController> fromNib();

  // The log file that new tickets attach.
  std::string logPath;
  // Carried in the tags field of every new ticket.
  std::vector<std::string> tags;

 protected:
  void loadView() override;
};
