#pragma once

#include <memory>
#include <string>
#include <vector>

#include "components/support/FDTickerCreatorViewController.h"
#include "components/support/FDTicket.h"
#include "platform/ui/Label.h"
#include "platform/ui/TableView.h"
#include "platform/ui/ViewController.h"

// The support-ticket list screen of the framework. Made from the framework's interface file
// "FDTicketListViewController"; the app sets `logPath` and `tags` before it shows the screen,
// inside a navigation controller it presents. The list shows the saved user's tickets (those
// created from this installation), asks for the user's name and address before the first
// ticket, opens the composer with its add button and a ticket's conversation with a tap.
//
// Main thread only; the helpdesk client's completions arrive there.
class FDTicketListViewController : public ui::ViewController,
                                   public ui::TableViewDataSource,
                                   public ui::TableViewDelegate,
                                   public FDTickerCreatorViewControllerDelegate {
 public:
  static constexpr const char* nibName = "FDTicketListViewController";
  static constexpr double rowHeight = 60;
  // The list asks for tickets updated since this day.
  static constexpr const char* updatedSince = "2018-08-17";
  // The wait before the user-info screen is pushed over a list opened without a user.
  static constexpr double userInfoDelay = 0.3;

  // A new controller whose view comes from the interface file (the framework's own unless the
  // app registered one under that name).
  static std::shared_ptr<FDTicketListViewController> fromNib();

  // The log file that new tickets attach.
  std::string logPath;
  // Carried in the tags field of every new ticket.
  std::vector<std::string> tags;

  std::weak_ptr<ui::TableView> tableView;
  std::weak_ptr<ui::Label> noContentLabel;

  const std::vector<FDTicket>& ticketList() const { return ticketList_; }
  bool needReload() const { return needReload_; }

  void onBack();
  void onNew();
  // Reloads the list from the helpdesk (the pull-to-refresh's callback).
  void setupData();

  void onTicketCreated(bool created) override;

  // --- Table ---
  int numberOfRows(ui::TableView& tableView, int section) override;
  ui::TableViewCellPtr cellForRow(ui::TableView& tableView, const ui::IndexPath& indexPath) override;
  std::optional<std::string> titleForHeader(ui::TableView& tableView, int section) override;
  double heightForRow(ui::TableView& tableView, const ui::IndexPath& indexPath) override;
  void didSelectRow(ui::TableView& tableView, const ui::IndexPath& indexPath) override;

  // The status key of a ticket status: "open", "pending", "resolved", else "closed".
  static const char* statusKey(std::optional<int64_t> status);

 protected:
  void loadView() override;
  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;
  void viewDidAppear(bool animated) override;
  void viewWillDisappear(bool animated) override;

 private:
  std::shared_ptr<FDTicketListViewController> self() {
    return std::static_pointer_cast<FDTicketListViewController>(shared_from_this());
  }
  void checkUserInfo();
  void updateUI();
  void beginRefreshing();
  void endRefreshing();
  void pushUserInfo();

  std::vector<FDTicket> ticketList_;
  bool needReload_ = false;
};
