#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/TableView.h"
#include "platform/ui/ViewController.h"

// The DLNA profile names a renderer gave for one media subtype, one per row, in order. Pushed by
// the protocol-information screen with its title set to the subtype. Main thread only.
class FormatInfoViewController : public ui::ViewController,
                                 public ui::TableViewDataSource,
                                 public ui::TableViewDelegate {
 public:
  FormatInfoViewController() = default;
  ~FormatInfoViewController() override;

  // Set by the creator before the view loads.
  std::optional<std::vector<std::string>> formatInfo;
  const ui::TableViewPtr tableView = ui::TableView::make();

  void onDone();

  int numberOfRows(ui::TableView& tableView, int section) override;
  ui::TableViewCellPtr cellForRow(ui::TableView& tableView, const ui::IndexPath& indexPath) override;

 protected:
  void viewDidLoad() override;

 private:
  std::shared_ptr<FormatInfoViewController> self() {
    return std::static_pointer_cast<FormatInfoViewController>(shared_from_this());
  }
};
