/*
 * Fills a table with the media servers the registry knows and opens the chosen one in the item
 * list. The table callbacks share `servers`: readServers copies the registry's list into it, and a
 * row number is an index into that copy. A device notification goes through deviceChanged, which
 * refills the copy and then reloads the table, so the two stay in step. A tap travels as a segue:
 * didSelectRow starts it, and prepareForSegue finds the server through the table's selection and
 * gives the item list its root node.
 */
#include "app/browse/DLNAViewController.h"

#include <string>

#include "app/model/BABrowsing.h"
#include "app/model/DataModel.h"
#include "app/model/DeviceNotifications.h"
#include "app/model/ImageLoading.h"
#include "app/model/MediaNode.h"
#include "app/playback/ItemlistViewController.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/Text.h"
#include "platform/foundation/Url.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/ScrollViewRefresh.h"
#include "platform/ui/Storyboard.h"

namespace {

using foundation::NotificationCenter;

}  // namespace

DLNAViewController::DLNAViewController() : defaultIcon(graphics::Image::named("albumIcon")) {}

DLNAViewController::~DLNAViewController() {
  // The observers are registered under this pointer, so they must be gone before the object is,
  // even if viewWillDisappear never ran.
  NotificationCenter::defaultCenter().removeObserver(this);
}

void DLNAViewController::loadView() {
  tableView_ = ui::TableView::make();
  setView(tableView_);
}

void DLNAViewController::viewDidLoad() {
  ui::ViewController::viewDidLoad();
  readServers();
  tableView_->registerCell(cellIdentifier, [] {
    auto cell = ui::TableViewCell::make(ui::TableViewCellStyle::defaultStyle, cellIdentifier);
    cell->setAccessoryType(ui::TableViewCellAccessoryType::disclosureIndicator);
    return cell;
  });
  tableView_->setDataSource(self());
  tableView_->setDelegate(self());
  // Both closures hold the screen weakly: the screen owns the table that keeps the outer one, and
  // the inner one waits in the main queue for three seconds, during which the screen may go away.
  addHeader(*tableView_, [weak = std::weak_ptr(self())] {
    dispatch::main().after(refreshHeaderSeconds, [weak] {
      if (auto screen = weak.lock()) headerEndRefreshing(*screen->tableView_);
    });
  });
}

void DLNAViewController::viewWillAppear(bool animated) {
  ui::ViewController::viewWillAppear(animated);
  // The home screen above hides the bar; this list needs it to go back.
  if (auto navigation = navigationController()) navigation->setNavigationBarHidden(false, animated);
  // The row stays selected while the item list opens, because prepareForSegue reads the selection;
  // it is cleared only on the way back.
  if (auto selected = tableView_->indexPathForSelectedRow()) tableView_->deselectRow(*selected, animated);
  auto& center = NotificationCenter::defaultCenter();
  std::weak_ptr<DLNAViewController> weak = self();
  for (const char* name : {kDeviceAddedNotification, kDeviceRemovedNotification}) {
    center.addObserver(this, name, NotificationCenter::Delivery::mainQueue, [weak](const foundation::Notification&) {
      if (auto screen = weak.lock()) screen->deviceChanged();
    });
  }
}

void DLNAViewController::viewWillDisappear(bool animated) {
  ui::ViewController::viewWillDisappear(animated);
  NotificationCenter::defaultCenter().removeObserver(this);
}

void DLNAViewController::readServers() {
  const auto sources = DataModel::shared().dlnaServers();
  servers.assign(sources.begin(), sources.end());
}

void DLNAViewController::deviceChanged() {
  readServers();
  // deviceChanged is public and may be called before loadView has made the table; the servers are
  // read all the same.
  if (tableView_) tableView_->reloadData();
}

int DLNAViewController::numberOfRows(ui::TableView&, int) {
  return static_cast<int>(servers.size());
}

ui::TableViewCellPtr DLNAViewController::cellForRow(ui::TableView& table, const ui::IndexPath& indexPath) {
  auto cell = table.dequeueReusableCell(cellIdentifier, indexPath);
  const auto row = static_cast<size_t>(indexPath.row);
  if (!cell || row >= servers.size() || !servers[row]) return cell;
  const auto& server = servers[row];
  cell->textLabel()->setText(server->name());
  const auto icon = server->icon();
  // Set before any load starts, so a reused cell does not keep showing the icon of the server it
  // held before.
  cell->imageView()->setImage(defaultIcon);
  // Icon addresses come from the devices' descriptions: only web addresses are fetched.
  if (icon && foundation::webAddressWithHost(*icon)) {
    // The server's icon replaces the default one when it comes; a failed load leaves the default.
    icons_.show(cell->imageView(), [&icon](auto done) {
      return loadImage(icon, {}, [done](std::optional<graphics::Image> image, std::optional<std::string>) {
        if (image) done(std::move(image));
      });
    });
  } else {
    // Ends a load the reused row may still be waiting for, so another server's icon cannot land here.
    icons_.cancel(*cell->imageView());
  }
  return cell;
}

void DLNAViewController::didSelectRow(ui::TableView& table, const ui::IndexPath& indexPath) {
  ui::performSegue(self(), ItemlistViewController::segueIdentifier, table.cellForRow(indexPath));
}

void DLNAViewController::prepareForSegue(ui::StoryboardSegue& segue, const std::any&) {
  auto list = std::dynamic_pointer_cast<ItemlistViewController>(segue.destination());
  // The sender is ignored; the selected row decides which server opens. Without a selection, or
  // with another kind of destination, nothing is handed over.
  auto selected = tableView_ ? tableView_->indexPathForSelectedRow() : std::nullopt;
  if (!list || !selected) return;
  const auto row = static_cast<size_t>(selected->row);
  // A row past the end, a device that cannot be browsed or a server without a root gives null
  // here, and the list's node is left untouched.
  auto source = row < servers.size() ? std::dynamic_pointer_cast<BABrowsing>(servers[row]) : nullptr;
  auto root = source ? source->rootItem() : nullptr;
  if (root) list->node = MediaNode::make(root, source);
}
