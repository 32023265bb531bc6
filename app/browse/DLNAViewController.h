#pragma once

#include <any>
#include <memory>
#include <optional>
#include <vector>

#include "app/Views/ImageViewLoads.h"
#include "app/model/BADevice.h"
#include "platform/graphics/Image.h"
#include "platform/ui/TableView.h"
#include "platform/ui/ViewController.h"

// The media servers that discovery has found, other than the maker's PC server, one row each with
// the server's name and icon; a row opens the server's root in the item list, on a node made
// afresh each time (the registry's cached roots belong to the library screens).
//
// The rows are read from the registry when the view loads and again at every "deviceAdded" or
// "deviceRemoved" while the screen is visible (observed from viewWillAppear to viewWillDisappear);
// pulling the list only shows the refresh header for a while. Made by the storyboard "Main" (scene
// "dlnaViewController"). Main thread only.
class DLNAViewController : public ui::ViewController, public ui::TableViewDataSource, public ui::TableViewDelegate {
 public:
  static constexpr const char* sceneIdentifier = "dlnaViewController";
  static constexpr const char* cellIdentifier = "item";
  // How long a pull shows the refresh header: nothing is fetched, the list follows discovery.
  static constexpr double refreshHeaderSeconds = 3.0;

  static std::shared_ptr<DLNAViewController> make() { return std::make_shared<DLNAViewController>(); }
  DLNAViewController();
  ~DLNAViewController() override;

  std::vector<BADevicePtr> servers;
  const std::optional<graphics::Image> defaultIcon;

  const ui::TableViewPtr& tableView() const { return tableView_; }

  // Reads the servers from the registry again and reloads the table.
  void deviceChanged();

  // --- Table ---
  int numberOfRows(ui::TableView& tableView, int section) override;
  ui::TableViewCellPtr cellForRow(ui::TableView& tableView, const ui::IndexPath& indexPath) override;
  void didSelectRow(ui::TableView& tableView, const ui::IndexPath& indexPath) override;

  void prepareForSegue(ui::StoryboardSegue& segue, const std::any& sender) override;

 protected:
  void loadView() override;
  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;
  void viewWillDisappear(bool animated) override;

 private:
  std::shared_ptr<DLNAViewController> self() {
    return std::static_pointer_cast<DLNAViewController>(shared_from_this());
  }
  void readServers();

  ui::TableViewPtr tableView_;
  ImageViewLoads icons_;
};
