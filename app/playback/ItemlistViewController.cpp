/*
 * Shows the children of one media node as a table and opens or plays the row the user picks. The
 * header and footer ask the node for its first or next page; the node answers through its
 * callback, and loadReported then redraws the rows and stops both indicators. A container row
 * leads by segue to another list of this class, which prepareForSegue gives the child node; other
 * rows go through play. The owner sets `node` before the first refresh, because without one the
 * list stays empty.
 */
#include "app/playback/ItemlistViewController.h"

#include <string>
#include <string_view>

#include "app/model/PreviewOption.h"
#include "app/services/AdvancedLogger.h"
#include "platform/foundation/Text.h"
#include "platform/foundation/Url.h"
#include "platform/media/MediaPlayerController.h"
#include "platform/media/MoviePlayerViewController.h"
#include "platform/ui/ScrollViewRefresh.h"
#include "platform/ui/Storyboard.h"

namespace {

// Decides which items reach the movie player; for other types play still asks for the URL but
// drops the answer.
bool isPlayable(BAItemType type) {
  return type == BAItemType::videoItem || type == BAItemType::audioItem;
}

}  // namespace

ItemlistViewController::ItemlistViewController() : defaultIcon(graphics::Image::named("albumIcon")) {}

void ItemlistViewController::loadView() {
  tableView_ = ui::TableView::make();
  setView(tableView_);
}

void ItemlistViewController::viewDidLoad() {
  ui::ViewController::viewDidLoad();
  // Containers have an identifier of their own, so a recycled cell with the disclosure arrow is
  // not used for a plain item.
  tableView_->registerCell(containerCellIdentifier, [] {
    auto cell = ui::TableViewCell::make(ui::TableViewCellStyle::defaultStyle, containerCellIdentifier);
    cell->setAccessoryType(ui::TableViewCellAccessoryType::disclosureIndicator);
    return cell;
  });
  tableView_->registerCell(itemCellIdentifier, [] {
    return ui::TableViewCell::make(ui::TableViewCellStyle::defaultStyle, itemCellIdentifier);
  });
  tableView_->setDataSource(self());
  tableView_->setDelegate(self());
  // The controller holds the table and the table holds these handlers; a strong pointer in them
  // would keep both alive for good.
  std::weak_ptr<ItemlistViewController> weak = self();
  addHeader(*tableView_, [weak] {
    if (auto list = weak.lock()) list->refresh();
  });
  addFooter(*tableView_, [weak] {
    if (auto list = weak.lock()) list->loadMore();
  });
  // The first load starts when the header is first drawn.
  headerBeginRefreshing(*tableView_);
}

void ItemlistViewController::viewWillAppear(bool animated) {
  ui::ViewController::viewWillAppear(animated);
  // Back from a further list: the row that opened it is no longer chosen.
  if (auto selected = tableView_->indexPathForSelectedRow()) tableView_->deselectRow(*selected, animated);
}

void ItemlistViewController::refresh() {
  if (!node) {
    // No load starts without a node, so no report would come to stop the indicator.
    headerEndRefreshing(*tableView_);
    return;
  }
  // Listening starts before the load, so a report that arrives at once is not missed.
  listenForReport();
  node->loadChildren(0);
}

void ItemlistViewController::loadMore() {
  if (!node) {
    footerEndRefreshing(*tableView_);
    return;
  }
  listenForReport();
  // Where the source's next page starts: past the entries the loaded pages covered.
  node->loadChildren(node->nextIndex);
}

void ItemlistViewController::listenForReport() {
  // The node has a single callback, and setting it replaces the earlier listener. Doing so before
  // each load makes sure that the report comes to this list.
  node->callback = [weak = std::weak_ptr(self())](const MediaNodePtr& reporting, const MediaChangedPtr&) {
    if (auto list = weak.lock()) list->loadReported(reporting);
  };
}

void ItemlistViewController::loadReported(const MediaNodePtr& reporting) {
  tableView_->reloadData();
  // Both indicators are stopped, since the report does not say whether the header or the footer
  // started the load.
  headerEndRefreshing(*tableView_);
  footerEndRefreshing(*tableView_);
  const auto count = reporting ? reporting->children.size() : 0;
  // A count that is not a multiple of the page size means the last page came back short. With
  // pages of 50, for example, 120 children hide the footer, while 100 keep it and allow one more
  // load.
  setFooterHidden(*tableView_, count == 0 || count % MediaNode::kPageSize != 0);
}

BAMediaItemPtr ItemlistViewController::childItem(int row) const {
  // The node's children can change before the table reloads, so a row number from the table is
  // checked and not trusted.
  if (!node || row < 0 || static_cast<size_t>(row) >= node->children.size()) return nullptr;
  const auto& child = node->children[static_cast<size_t>(row)];
  return child ? child->item : nullptr;
}

int ItemlistViewController::numberOfRows(ui::TableView&, int) {
  return node ? static_cast<int>(node->children.size()) : 0;
}

ui::TableViewCellPtr ItemlistViewController::cellForRow(ui::TableView& table, const ui::IndexPath& indexPath) {
  auto item = childItem(indexPath.row);
  const bool container = item && item->type() == BAItemType::container;
  auto cell = table.dequeueReusableCell(container ? containerCellIdentifier : itemCellIdentifier, indexPath);
  if (!cell || !item) return cell;
  cell->textLabel()->setText(item->title());
  thumbnails_.show(cell->imageView(), [&](auto done) {
    return item->loadThumbnail({thumbnailSide, thumbnailSide}, done);
  });
  return cell;
}

void ItemlistViewController::didSelectRow(ui::TableView& table, const ui::IndexPath& indexPath) {
  auto item = childItem(indexPath.row);
  if (!item) return;
  if (item->type() == BAItemType::container) {
    // The row has to stay selected here, because prepareForSegue finds the child through the
    // selection and ignores the sender.
    ui::performSegue(self(), segueIdentifier, table.cellForRow(indexPath));
    return;
  }
  play(item);
}

void ItemlistViewController::play(const BAMediaItemPtr& item) {
  // Copied now so that the callback needs only the type and does not have to hold the item.
  const BAItemType type = item->type();
  item->getPreviewUrl(
      std::make_shared<PreviewOption>(),
      [weak = std::weak_ptr(self()), type](std::optional<foundation::Url> url, std::shared_ptr<media::PlayerItem>) {
        auto list = weak.lock();
        // The answer may come after the user has left this list, in which case nothing is
        // presented.
        if (!list || !isPlayable(type)) return;
        if (!url || !foundation::isWebAddress(url->absoluteString())) {
          advancedLogger.info("the item gave no web address to play");
          return;
        }
        list->presentMoviePlayer(*url);
      });
}

void ItemlistViewController::presentMoviePlayer(const foundation::Url& url) {
  auto player = media::MoviePlayerViewController::make(url.absoluteString());
  // Without a controller the player is still presented, only with its own scaling and controls.
  if (const auto& controller = player->moviePlayer()) {
    controller->scalingMode = media::MediaPlayerController::ScalingMode::aspectFit;
    controller->controlStyle = media::MediaPlayerController::ControlStyle::fullscreen;
  }
  present(player, true);
}

void ItemlistViewController::prepareForSegue(ui::StoryboardSegue& segue, const std::any&) {
  auto destination = std::dynamic_pointer_cast<ItemlistViewController>(segue.destination());
  auto selected = tableView_ ? tableView_->indexPathForSelectedRow() : std::nullopt;
  // Another kind of destination, or no selected row, leaves the destination as it is.
  if (!destination || !selected) return;
  const auto row = static_cast<size_t>(selected->row);
  // A row beyond the children gives a null node, and the opened list then shows no rows and ends
  // its refresh at once.
  destination->node = node && row < node->children.size() ? node->children[row] : nullptr;
}
