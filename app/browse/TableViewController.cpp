/*
 * Shows the children of a media node as a table, either as one flat list or, when isGroup is set,
 * with a section per child, and lets rows be browsed, previewed or picked for playing. setNode
 * installs the node and starts a load; reports come back through the node's callback to
 * onNodeLoaded, which reloads the table and ends the loading indicators. The table then pulls its
 * rows through listNode and rowNode, which index the node's current children. Picked rows are held
 * as index paths in selectedItems_, and endSelection turns them back into nodes to fill
 * previewItems.
 */
#include "app/browse/TableViewController.h"

#include <algorithm>
#include <set>

#include "app/Views/CellStyle.h"
#include "app/Views/HeaderView.h"
#include "app/Views/MusicAlbumsTableViewCell.h"
#include "app/Views/MusicArtistsTableViewCell.h"
#include "app/Views/MusicItemTableViewCell.h"
#include "app/Views/ViewHelpers.h"
#include "app/browse/SelectableViewController.h"
#include "app/model/MediaItemHelpers.h"
#include "app/model/Util.h"
#include "app/playback/PreviewViewController.h"
#include "app/services/AdvancedLogger.h"
#include "platform/media/PhotoLibrary.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/NavigationItem.h"
#include "platform/ui/NibRegistry.h"
#include "platform/ui/ScrollViewRefresh.h"
#include "platform/ui/Storyboard.h"

namespace {

using Type = MediaItemsRootSourceType;
constexpr const char* kVideoCell = "VideoTableViewCell";
constexpr const char* kArtistsCell = "MusicArtistsCell";
constexpr const char* kSongCell = "MusicItemCell";
constexpr const char* kAlbumsCell = "MusicAlbumsCell";
constexpr const char* kFolderCell = "FolderCell";
constexpr double kThumbnailSide = 40;
constexpr double kCheckSide = 24;

// Narrows keepsDisplayMode by leaving out movies and TV. cellForRow uses the result to choose
// between filling the icon's square and fitting the whole picture inside it.
bool isLibrary(Type type) {
  return DisplayModeManager::keepsDisplayMode(type) && type != Type::mediaItemsRootSourceType_Movie &&
         type != Type::mediaItemsRootSourceType_TV;
}

// A missing node or item counts as the generic kind, so callers can test a null node: it comes out
// as neither container nor media.
BAItemType kindOf(const MediaNodePtr& node) {
  return node && node->item ? node->item->type() : BAItemType::item;
}
bool isContainer(const MediaNodePtr& node) {
  return kindOf(node) == BAItemType::container;
}
// Decides what may enter the preview list in endSelection. Containers and generic items fail the
// test.
bool isMedia(const MediaNodePtr& node) {
  const auto kind = kindOf(node);
  return node && node->item &&
         (kind == BAItemType::videoItem || kind == BAItemType::audioItem || kind == BAItemType::imageItem);
}
bool isFolder(const MediaNodePtr& node) {
  return node && (node->itemClassMatches("Folder") || node->itemClassMatches("storageFolder"));
}
bool onDLNAServer(const MediaNodePtr& node) {
  return node && node->browsing && node->browsing->isDLNAServer();
}
// Compares by item id, so two separate node objects for the same item match. A node without an
// item matches nothing, not even itself.
bool sameItem(const MediaNodePtr& a, const MediaNodePtr& b) {
  return a && b && a->item && b->item && a->item->id() == b->item->id();
}

// Picks the image shown until a thumbnail arrives. The row must not be null, since its class is
// read directly; the list may be null. Server lists are settled first and ignore the source type.
std::string placeholder(const MediaNodePtr& row, const MediaNodePtr& list, Type type) {
  const auto kind = kindOf(row);
  if (onDLNAServer(list)) {
    if (isFolder(row) || kind == BAItemType::container) return "Thumb_Folder";
    if (kind == BAItemType::audioItem) return "Thumb_Music_Default";
    // The class is tested before the video kind, so a video item whose class matches "Photos" gets
    // the album image. An item that fits none of these tests gets an empty name.
    if (row->itemClassMatches("Photos") || row->itemClassMatches("photo")) return "Thumb_Album_Default";
    if (kind == BAItemType::videoItem) return "Thumb_Timeline_Video_Default";
    return {};
  }
  const bool videoSource =
      type == Type::mediaItemsRootSourceType_Video_Hearthbox || type == Type::mediaItemsRootSourceType_Video_Local;
  switch (kind) {
    case BAItemType::imageItem:
    case BAItemType::item:
      return videoSource ? "Thumb_Timeline_Video_Default" : "Thumb_Album_Default";
    case BAItemType::videoItem:
    case BAItemType::audioItem:
      // The source type wins over the item's own kind here: an audio item in a TV source gets the
      // TV image, not the music one.
      if (type == Type::mediaItemsRootSourceType_TV) return "Thumb_TVShow_Default_hor";
      if (type == Type::mediaItemsRootSourceType_Movie) return "Thumb_Movie_Default";
      if (kind == BAItemType::audioItem) return "Thumb_Music_Default";
      if (row->itemClassMatches("SlideShows")) return "Thumb_Album_Default";
      return "Thumb_Timeline_Video_Default";
    case BAItemType::container:
      // For containers the class of the enclosing list is asked before the source type, so a
      // container inside a folder of a TV source still shows as a folder.
      if (isFolder(list)) return "Thumb_Folder";
      if (list && list->itemClassMatches("PersonGroup")) return "Thumb_PersonGroups";
      if (videoSource) return "Thumb_Timeline_Video_Default";
      if (type == Type::mediaItemsRootSourceType_Movie) return "Thumb_Movie_Default";
      if (type == Type::mediaItemsRootSourceType_TV) return "Thumb_TVShow_Default";
      return "Thumb_Album_Default";
  }
  return {};
}

template <typename Cell>
ui::TableViewCellPtr nibCell(const char* identifier) {
  // The cast gives null when the loaded view is of another class, which is why cellForRow tests
  // these cells before filling them.
  return std::dynamic_pointer_cast<Cell>(ui::NibRegistry::load(identifier));
}

}  // namespace

// --- VideoTableViewCell ---

VideoTableViewCell::VideoTableViewCell(std::string reuseIdentifier)
    : ui::TableViewCell(ui::TableViewCellStyle::defaultStyle, std::move(reuseIdentifier)) {
  // The views start with empty frames because layoutSubviews places them once the size of the cell
  // is known.
  auto icon = std::make_shared<ui::ImageView>(graphics::Rect{});
  icon->setClipsToBounds(true);
  auto title = ui::Label::make();
  title->setTextColor(assetColor("Label"));
  auto marked = std::make_shared<ui::ImageView>(graphics::Rect{});
  marked->setImage(graphics::Image::named("Marked"));
  marked->setHidden(true);
  auto check = std::make_shared<ui::ImageView>(graphics::Rect{});
  check->setHidden(true);
  // The content view keeps these views alive; the cell's own fields are weak and must be locked at
  // each use. The order matters too: the mark is added after the icon so that it is drawn over the
  // icon's corner.
  for (const ui::ViewPtr& view : std::initializer_list<ui::ViewPtr>{icon, title, marked, check}) {
    contentView()->addSubview(view);
  }
  contentView()->setBackgroundColor(assetColor("Background"));
  videoIconImageView = icon;
  videoTitleLabel = title;
  markedImageView = marked;
  checkImageView = check;
}

// Runs the base layout first, as the content view's bounds are read from it. In a content view 60
// high, midY is 30 and the icon's top edge lies at 30 - 20 = 10.
void VideoTableViewCell::layoutSubviews() {
  ui::TableViewCell::layoutSubviews();
  const auto bounds = contentView()->bounds();
  const double midY = bounds.size.height / 2;
  const double margin = 16;
  if (auto icon = videoIconImageView.lock()) {
    icon->setFrame({{margin, midY - kThumbnailSide / 2}, {kThumbnailSide, kThumbnailSide}});
  }
  if (auto marked = markedImageView.lock()) marked->setFrame({{margin, midY - kThumbnailSide / 2}, {12, 12}});
  if (auto check = checkImageView.lock()) {
    check->setFrame({{bounds.size.width - margin - kCheckSide, midY - kCheckSide / 2}, {kCheckSide, kCheckSide}});
  }
  if (auto title = videoTitleLabel.lock()) {
    // With a width of 320, left is 16 + 40 + 12 = 68 and the title gets 320 - 68 - 16 - 24 - 8 =
    // 204. It ends at 272, 8 short of the check at 280. The max keeps the width from going
    // negative in a very narrow cell.
    const double left = margin + kThumbnailSide + 12;
    title->setFrame(
        {{left, 0}, {std::max(0.0, bounds.size.width - left - margin - kCheckSide - 8), bounds.size.height}});
  }
}

// --- TableViewController ---

TableViewController::TableViewController() = default;

TableViewController::~TableViewController() {
  if (photoLibrary_) photoLibrary_->removeChangeObserver(photoObserver_);
}

// The old observer is removed before the library is swapped, because photoObserver_ has meaning
// only to the library that issued it. Passing null just stops observing.
void TableViewController::observePhotoLibrary(std::shared_ptr<media::PhotoLibrary> library) {
  if (photoLibrary_) photoLibrary_->removeChangeObserver(photoObserver_);
  photoLibrary_ = std::move(library);
  if (!photoLibrary_) return;
  // Changes are reported on the main queue.
  photoObserver_ = photoLibrary_->addChangeObserver([weak = std::weak_ptr(self())] {
    // The weak pointer keeps the library from holding the list alive. The table is tested as well
    // because refresh uses it unchecked, and a change may come before the view is loaded.
    if (auto list = weak.lock(); list && list->tableView_) list->refresh();
  });
}

void TableViewController::loadView() {
  tableView_ = ui::TableView::make();
  setView(tableView_);
}

void TableViewController::viewDidLoad() {
  ui::ViewController::viewDidLoad();
  tableView_->setBackgroundColor(assetColor("Background"));
  tableView_->setSeparatorColor(assetColor("Separator"));
  // A controller that has a parent gets no Select button of its own here.
  if (!parent()) {
    navigationItem()->setRightBarButtonItem(ui::BarButtonItem::withTitle(
        localizedString("Select"), ui::BarButtonItemStyle::plain, [weak = std::weak_ptr(self())](const auto&) {
          if (auto list = weak.lock()) list->onSelect();
        }));
  }
  // Each identifier must be registered before cellForRow dequeues it. For the three music cells
  // the same string also names the nib to load.
  tableView_->registerCell(kVideoCell, [] { return std::make_shared<VideoTableViewCell>(kVideoCell); });
  tableView_->registerCell(kArtistsCell, [] { return nibCell<MusicArtistsTableViewCell>(kArtistsCell); });
  tableView_->registerCell(kSongCell, [] { return nibCell<MusicItemTableViewCell>(kSongCell); });
  tableView_->registerCell(kAlbumsCell, [] { return nibCell<MusicAlbumsTableViewCell>(kAlbumsCell); });
  tableView_->registerCell(kFolderCell,
                           [] { return ui::TableViewCell::make(ui::TableViewCellStyle::defaultStyle, kFolderCell); });
  tableView_->registerHeaderFooter(sectionHeaderIdentifier,
                                   [] { return std::make_shared<HeaderView>(sectionHeaderIdentifier); });
  // The pull-down header restarts the list through refresh, while the footer asks for the next
  // page through loadMore. Both hold the list weakly, since the table owns their closures and the
  // list owns the table.
  tableView_->setDataSource(self());
  tableView_->setDelegate(self());
  std::weak_ptr<TableViewController> weak = self();
  addHeader(*tableView_, [weak] {
    if (auto list = weak.lock()) list->refresh();
  });
  addFooter(*tableView_, [weak] {
    if (auto list = weak.lock()) list->loadMore();
  });
  // No separators below the last row.
  tableView_->setTableFooterView(ui::View::make());
  if (node) showHUD(*this);
  // A library handed to observePhotoLibrary before the view loaded is kept; the shared one is just
  // the default.
  if (!photoLibrary_) observePhotoLibrary(media::PhotoLibrary::shared());
}

// Attaches the callback before asking for children, so that a load which reports at once is not
// missed. This also takes up again what viewWillDisappear reset.
void TableViewController::viewWillAppear(bool animated) {
  ui::ViewController::viewWillAppear(animated);
  tableView_->reloadData();
  if (node) {
    listenForReport(node);
    node->loadChildren(0);
  }
}

void TableViewController::viewWillDisappear(bool animated) {
  ui::ViewController::viewWillDisappear(animated);
  if (node) node->reset(isGroup);
}

// --- Loading ---

void TableViewController::listenForReport(const MediaNodePtr& target) {
  target->callback = [weak = std::weak_ptr(self())](const MediaNodePtr& reporting, const MediaChangedPtr& change) {
    if (auto list = weak.lock()) list->onNodeLoaded(reporting, change);
  };
}

// Swaps the list's source. The order matters: selection ends first because the picked index paths
// refer to the old node, and the old node is reset while isGroup still describes it. Passing a
// node for the same item skips that reset. A null node empties the table and takes the loading
// indicator down.
void TableViewController::setNode(const MediaNodePtr& newNode, MediaFilter newFilter, bool group, Type type) {
  if (isSelecting) endSelection(true);
  if (node && !sameItem(node, newNode)) node->reset(isGroup);
  isArtistsGroup = newNode && newNode->itemClassMatches("Artists");
  node = newNode;
  filter = newFilter;
  isGroup = group;
  rootSourceType = type;
  if (tableView_) tableView_->reloadData();
  if (!node) {
    // Nothing is loading for this list any more (its source may have gone mid-load).
    if (isViewLoaded()) hideHUD(view());
    return;
  }
  // A grouped list is ready once its sections are loaded too, since the rows are the sections'
  // children. A loaded group with no sections counts as ready.
  bool ready = node->isLoaded;
  if (ready && isGroup) {
    ready = std::all_of(node->children.begin(), node->children.end(), [](const auto& c) { return c && c->isLoaded; });
  }
  if (isViewLoaded()) {
    if (ready) {
      tableView_->setAlpha(1.0);
    } else {
      showHUD(*this);
      // An empty local list is made transparent rather than shown blank; onNodeLoaded fades it in
      // when rows are there.
      if (node->item && isLocalItem(*node->item) && node->children.empty()) tableView_->setAlpha(0);
    }
  }
  listenForReport(node);
  node->loadChildren(0);
}

// Handles reports from the list's node and, in a grouped list, from its sections. A report from
// the grouped node itself only starts the sections; the table is updated by what the sections
// report afterwards.
void TableViewController::onNodeLoaded(const MediaNodePtr& reporting, const MediaChangedPtr& change) {
  if (!node) return;
  if (sameItem(reporting, node) && node->isLoaded && isGroup) {
    // Each section loads and reports by itself.
    for (const auto& child : std::vector<MediaNodePtr>(node->children)) {
      if (!child) continue;
      listenForReport(child);
      if (child->isLoaded) {
        // A section that is already loaded will not report by itself, so its callback is dropped
        // and it is handled directly. This call cannot recurse further, as the section is not the
        // list's own node.
        child->callback = nullptr;
        onNodeLoaded(child, nullptr);
      } else if (!child->isLoading) {
        // A new load starts with a fresh retry count. A section already loading is left alone,
        // having just been given the callback.
        child->retryCount = 0;
        child->loadChildren(0);
      }
    }
    return;
  }
  const bool local = node->item && isLocalItem(*node->item);
  // On its first load a local list waits until it is complete, so it appears in one go. With three
  // sections of which two are loaded, this returns and the indicator stays up. Once isFirstLoaded
  // is cleared, partial reports pass.
  if (local) {
    const bool complete = node->isLoaded && (!isGroup || std::all_of(node->children.begin(), node->children.end(),
                                                                     [](const auto& c) { return c && c->isLoaded; }));
    if (isFirstLoaded && !complete) return;
  } else if (tableView_) {
    // setNode may have made the table transparent for an earlier local list, so other sources show
    // it again at once.
    tableView_->setAlpha(1.0);
  }
  isFirstLoaded = false;
  if (!tableView_) return;
  hideHUD(view());
  if (node->isLoaded && change) {
    tableView_->reloadData();
    advancedLogger.info("the list of {} shows {} rows", contentWord(rootSourceType), node->shownCount(isGroup));
    if (tableView_->alpha() == 0) {
      ui::View::animate(0.5, [table = tableView_] { table->setAlpha(1.0); });
    }
  }
  if (!node->children.empty() && rootSourceType == Type::mediaItemsRootSourceType_TV &&
      kindOf(node->children.front()) == BAItemType::videoItem) {
    if (auto host = std::dynamic_pointer_cast<SelectableViewController>(containerViewController.lock())) {
      host->showSelectButton();
    }
  }
  headerEndRefreshing(*tableView_);
  footerEndRefreshing(*tableView_);
  // The count is that of the reporting node, which may be one section. A full last page suggests
  // more to fetch, so the footer stays for a nonzero exact multiple of the page size; one item
  // more or less hides it.
  const auto count = reporting ? reporting->children.size() : 0;
  setFooterHidden(*tableView_, count == 0 || count % MediaNode::kPageSize != 0);
}

// Needs a non-null node, which refresh checks. Clearing the sections' flags matters because
// onNodeLoaded would otherwise take them as loaded and not fetch them again.
void TableViewController::resetNode() {
  node->reset(isGroup);
  node->isLoaded = false;
  node->isLoading = false;
  if (isGroup) {
    for (const auto& child : node->children) {
      if (child) child->isLoaded = false;
    }
  }
}

// With no node there will be no report to end the pull-down animation, so it is ended here.
// Otherwise onNodeLoaded ends it.
void TableViewController::refresh() {
  if (!node) {
    headerEndRefreshing(*tableView_);
    return;
  }
  resetNode();
  listenForReport(node);
  node->loadChildren(0);
}

void TableViewController::loadMore() {
  if (!node) {
    footerEndRefreshing(*tableView_);
    return;
  }
  listenForReport(node);
  // The number of children already held is where the next page starts: with 100 loaded, the load
  // continues at 100.
  node->loadChildren(static_cast<int>(node->children.size()));
}

// --- Rows ---

MediaNodePtr TableViewController::listNode(int section) const {
  // Maps a section to the node whose children are its rows. A flat list has just section 0, which
  // is the node itself; in a grouped list section 2 is the node's third child. Any other section
  // gives null.
  if (!node) return nullptr;
  if (!isGroup) return section == 0 ? node : nullptr;
  if (section < 0 || static_cast<size_t>(section) >= node->children.size()) return nullptr;
  return node->children[static_cast<size_t>(section)];
}

// Index paths can outlive the rows they were made for, as in selectedItems_ after a reload, so a
// path past the end gives null: row 5 of a list with five children does.
MediaNodePtr TableViewController::rowNode(const ui::IndexPath& indexPath) const {
  auto list = listNode(indexPath.section);
  if (!list || indexPath.row < 0 || static_cast<size_t>(indexPath.row) >= list->children.size()) return nullptr;
  return list->children[static_cast<size_t>(indexPath.row)];
}

// Folders and containers of a media server are browsed, not picked.
bool TableViewController::isSelectable(const MediaNodePtr& row) const {
  return row && (!onDLNAServer(row) || (!isFolder(row) && !isContainer(row)));
}

// Without a node there is still one section, and numberOfRows gives it zero rows.
int TableViewController::numberOfSections(ui::TableView&) {
  return node && isGroup ? static_cast<int>(node->children.size()) : 1;
}

int TableViewController::numberOfRows(ui::TableView&, int section) {
  auto list = listNode(section);
  return list ? static_cast<int>(list->children.size()) : 0;
}

// Only music-like lists of containers get the tall album row. The tests before that send the other
// lists to the normal height.
double TableViewController::heightForRow(ui::TableView&, const ui::IndexPath& indexPath) {
  if (DisplayModeManager::keepsDisplayMode(rootSourceType) || isArtistsGroup || !node || isFolder(node) ||
      node->itemClassMatches("PersonGroup") || node->children.empty()) {
    return rowHeight;
  }
  const auto section = static_cast<size_t>(indexPath.section);
  if (section >= node->children.size()) return rowHeight;
  // In a flat list the section is 0, so the first child decides the height for all rows. In a
  // grouped list the section's own node decides.
  return isContainer(node->children[section]) ? albumRowHeight : rowHeight;
}

double TableViewController::heightForHeader(ui::TableView&, int) {
  return DisplayModeManager::keepsDisplayMode(rootSourceType) && isGroup ? sectionHeaderHeight : 0;
}

// Compares each row with the picked paths and stops at the first one not picked. A section without
// rows counts as fully selected.
bool TableViewController::sectionFullySelected(int section) const {
  auto list = listNode(section);
  const int rows = list ? static_cast<int>(list->children.size()) : 0;
  for (int row = 0; row < rows; ++row) {
    if (std::find(selectedItems_.begin(), selectedItems_.end(), ui::IndexPath{section, row}) == selectedItems_.end()) {
      return false;
    }
  }
  return true;
}

ui::ViewPtr TableViewController::viewForHeader(ui::TableView& table, int section) {
  if (!DisplayModeManager::keepsDisplayMode(rootSourceType) || !isGroup) return nullptr;
  auto header = std::dynamic_pointer_cast<HeaderView>(table.dequeueReusableHeaderFooterView(sectionHeaderIdentifier));
  if (!header) header = std::make_shared<HeaderView>(sectionHeaderIdentifier);
  header->setupAppearance();
  header->button->setTag(section);
  // Headers are reused, so the earlier handler has to go first. Without this, one tap would also
  // toggle the section the header stood for before.
  header->button->removeTarget(this, ui::ControlEvent::touchUpInside);
  header->button->addTarget(this, ui::ControlEvent::touchUpInside,
                            [this, section](auto&&...) { onSectionSelect(section); });
  auto list = listNode(section);
  header->label->setText(list && list->item ? list->item->title() : std::string());
  header->button->setHidden(!isSelecting);
  // The button does the opposite of the present state: it offers to deselect once all rows are
  // picked and to select otherwise, matching what onSectionSelect will do.
  if (isSelecting) {
    header->button->setTitle(localizedString(sectionFullySelected(section) ? "deselect_all" : "Select"),
                             ui::ControlState::normal);
  }
  return header;
}

// Chooses the cell by a chain of tests in which order counts: sources with a display mode and
// server rows use the video cell, then come artists, single songs and albums, with the plain
// folder cell last. A row without a node or item, or a cell that could not be made, also falls
// back to the folder cell.
ui::TableViewCellPtr TableViewController::cellForRow(ui::TableView& table, const ui::IndexPath& indexPath) {
  auto row = rowNode(indexPath);
  auto list = listNode(indexPath.section);
  if (!row || !row->item) return table.dequeueReusableCell(kFolderCell, indexPath);
  const auto& item = row->item;
  ui::TableViewCellPtr cell;
  if (DisplayModeManager::keepsDisplayMode(rootSourceType) || onDLNAServer(row)) {
    auto video = std::dynamic_pointer_cast<VideoTableViewCell>(table.dequeueReusableCell(kVideoCell, indexPath));
    if (auto title = video->videoTitleLabel.lock()) title->setText(item->title());
    if (auto marked = video->markedImageView.lock()) marked->setHidden(!(list && list->itemClassMatches("Marked")));
    if (auto icon = video->videoIconImageView.lock()) {
      icon->setContentMode(isLibrary(rootSourceType) ? ui::ContentMode::scaleAspectFill
                                                     : ui::ContentMode::scaleAspectFit);
      // The placeholder is set before the thumbnail is asked for, so a reused cell does not show
      // the previous row's picture while waiting.
      icon->setImage(graphics::Image::named(placeholder(row, list, rootSourceType)));
      if (!onDLNAServer(list) || (!isFolder(row) && !isContainer(row))) {
        thumbnails_.show(icon, [&](auto done) { return row->loadThumbnail({kThumbnailSide, kThumbnailSide}, done); });
      } else {
        // The row keeps its placeholder: nothing the reused cell asked for before may land here.
        thumbnails_.cancel(*icon);
      }
    }
    cell = video;
  } else if (isArtistsGroup) {
    auto artist =
        std::dynamic_pointer_cast<MusicArtistsTableViewCell>(table.dequeueReusableCell(kArtistsCell, indexPath));
    if (artist) {
      if (auto label = artist->artist.lock()) label->setText(item->title());
    }
    cell = artist;
  } else if (!isContainer(row)) {
    auto song = std::dynamic_pointer_cast<MusicItemTableViewCell>(table.dequeueReusableCell(kSongCell, indexPath));
    if (song) {
      if (auto label = song->musicName.lock()) label->setText(item->title());
      auto music = std::dynamic_pointer_cast<MusicItem>(item);
      if (auto label = song->albumsName.lock()) label->setText(music ? music->album().value_or("") : "");
      if (auto thumbnail = song->thumbnailImage.lock()) {
        thumbnail->setImage(graphics::Image::named("Thumb_Music_Default"));
        thumbnails_.show(thumbnail, [&](auto done) {
          return row->loadThumbnail({kThumbnailSide, kThumbnailSide}, done);
        });
      }
    }
    cell = song;
  } else if (!(isFolder(list) || (list && list->itemClassMatches("PersonGroup")))) {
    auto album = std::dynamic_pointer_cast<MusicAlbumsTableViewCell>(table.dequeueReusableCell(kAlbumsCell, indexPath));
    if (album) {
      if (auto label = album->albumsName.lock()) label->setText(item->title());
      if (auto thumbnail = album->thumbnailImage.lock()) {
        thumbnail->setImage(graphics::Image::named("Thumb_Music_Default"));
        thumbnails_.show(thumbnail, [&](auto done) {
          // Albums ask for twice the usual side, 80 by 80 instead of 40 by 40.
          return row->loadThumbnail({2 * kThumbnailSide, 2 * kThumbnailSide}, done);
        });
      }
    }
    cell = album;
  } else {
    cell = table.dequeueReusableCell(kFolderCell, indexPath);
    cell->textLabel()->setText(item->title());
    cell->imageView()->setImage(graphics::Image::named(isFolder(list) ? "Thumb_Folder" : "Thumb_PersonGroups"));
  }
  if (!cell) return table.dequeueReusableCell(kFolderCell, indexPath);
  if (isSelectable(row)) {
    updateCheck(cell, indexPath);
  } else if (auto video = std::dynamic_pointer_cast<VideoTableViewCell>(cell)) {
    // Rows that cannot be picked belong to a media server, and those use the video cell, so it is
    // the only kind to handle. The check is hidden because the cell may have been reused from a
    // pickable row.
    if (auto check = video->checkImageView.lock()) check->setHidden(true);
  }
  return cell;
}

namespace {
// Finds the check image whichever cell class is in use. The plain folder cell has none and gives
// null, as does a null cell, so callers must test the result.
ui::ImageViewPtr checkViewOf(const ui::TableViewCellPtr& cell) {
  if (auto video = std::dynamic_pointer_cast<VideoTableViewCell>(cell)) return video->checkImageView.lock();
  if (auto song = std::dynamic_pointer_cast<MusicItemTableViewCell>(cell)) return song->checkedImage.lock();
  if (auto album = std::dynamic_pointer_cast<MusicAlbumsTableViewCell>(cell)) return album->selectView.lock();
  if (auto artist = std::dynamic_pointer_cast<MusicArtistsTableViewCell>(cell)) return artist->selectView.lock();
  return nullptr;
}
}  // namespace

// Reads the state from selectedItems_ rather than from the cell, so a reused cell shows the right
// mark after scrolling.
void TableViewController::updateCheck(const ui::TableViewCellPtr& cell, const ui::IndexPath& indexPath) {
  auto check = checkViewOf(cell);
  if (!check) return;
  check->setHidden(!isSelecting);
  if (!isSelecting) return;
  const bool picked = std::find(selectedItems_.begin(), selectedItems_.end(), indexPath) != selectedItems_.end();
  check->setImage(graphics::Image::named(picked ? "selectedIcon" : "TableView_UnSelected"));
}

// While selecting, a tap toggles the row. Otherwise a container opens in a new controller, and
// anything else opens the preview with its whole section as the list to move through.
void TableViewController::didSelectRow(ui::TableView& table, const ui::IndexPath& indexPath) {
  table.deselectRow(indexPath, false);
  auto row = rowNode(indexPath);
  if (!row) return;
  if (isSelecting) {
    if (!isSelectable(row)) return;
    auto found = std::find(selectedItems_.begin(), selectedItems_.end(), indexPath);
    if (found == selectedItems_.end()) {
      selectedItems_.push_back(indexPath);
    } else {
      selectedItems_.erase(found);
    }
    if (auto cell = table.cellForRow(indexPath)) updateCheck(cell, indexPath);
    // Picking the last open row, or dropping one from a full section, changes what the header
    // button should offer, so the section is redrawn.
    if (isGroup) table.reloadSections({indexPath.section});
    // Playing a container plays its children: have them ready.
    if (isContainer(row) && row->children.empty()) {
      // The empty callback means this list does not react when the children arrive. endSelection
      // reads row->children later, so a container whose load has not finished by then adds
      // nothing.
      row->callback = [](const MediaNodePtr&, const MediaChangedPtr&) {};
      row->loadChildren(0);
    }
    updateSelectionTitle();
    return;
  }
  if (!isContainer(row)) {
    auto list = listNode(indexPath.section);
    previewItems = list ? list->children : std::vector<MediaNodePtr>{};
    openPreview(row);
    return;
  }
  auto storyboard = ui::Storyboard::named("Main");
  auto next =
      storyboard
          ? storyboard->instantiateViewController<SelectableViewController>(SelectableViewController::sceneIdentifier)
          : nullptr;
  if (!next) return;
  next->isTableView = true;
  next->followsServer = true;
  if (onDLNAServer(row)) next->shouldHideTopView = true;
  next->setTitle(row->item->title());
  auto navigation = navigationController();
  // When the navigation controller sits inside another one, the outer one does the pushing. Only
  // one level is climbed.
  if (navigation && navigation->navigationController()) navigation = navigation->navigationController();
  if (navigation) navigation->push(next, true);
  // The new list takes over the filter and source type but is never grouped, so the container's
  // children become its rows.
  next->setNode(row, filter, false, rootSourceType);
}

// --- Selection ---

void TableViewController::onSelect() {
  beginSelection(navigationItem());
}
void TableViewController::onPlay() {
  endSelection(false);
}
void TableViewController::onCancel() {
  endSelection(true);
}

// Ignores a second call, because saving the bar again would store the selection buttons as the
// ones to restore.
void TableViewController::beginSelection(const ui::NavigationItemPtr& item) {
  if (isSelecting) return;
  if (auto host = std::dynamic_pointer_cast<SelectableViewController>(containerViewController.lock())) {
    host->hideTabBar();
  }
  savedBar_.save(item);
  if (item) {
    std::weak_ptr<TableViewController> weak = self();
    item->setLeftBarButtonItem(
        ui::BarButtonItem::withTitle(localizedString("Cancel"), ui::BarButtonItemStyle::plain, [weak](const auto&) {
          if (auto list = weak.lock()) list->onCancel();
        }));
    auto play =
        ui::BarButtonItem::withTitle(localizedString("Play"), ui::BarButtonItemStyle::plain, [weak](const auto&) {
          if (auto list = weak.lock()) list->onPlay();
        });
    // Nothing is picked yet; updateSelectionTitle enables the button once something is.
    play->setEnabled(false);
    item->setRightBarButtonItem(play);
    item->setTitle(localizedString("select_items"));
  }
  isSelecting = true;
  selectedItems_.clear();
  if (tableView_) tableView_->reloadData();
}

// Writes the number of picks into the localized title. With 12 picks "[NUMBER]" becomes "12", and
// the search goes on 2 characters later, past the inserted text. The 8 in the replace call is the
// length of the marker.
void TableViewController::updateSelectionTitle() {
  auto item = savedBar_.item();
  if (!item) return;
  std::string title = localizedString("number_items_selected");
  const std::string count = std::to_string(selectedItems_.size());
  for (auto at = title.find("[NUMBER]"); at != std::string::npos; at = title.find("[NUMBER]", at + count.size())) {
    title.replace(at, 8, count);
  }
  item->setTitle(title);
  if (auto play = item->rightBarButtonItem()) play->setEnabled(!selectedItems_.empty());
}

void TableViewController::onSectionSelect(int section) {
  if (!node || section < 0 || section >= numberOfSections(*tableView_)) return;
  auto list = listNode(section);
  const int rows = list ? static_cast<int>(list->children.size()) : 0;
  // Decided once before the loop, as the loop changes the selection it is based on. With three of
  // five rows picked, the tap adds the missing two; the next tap removes all five.
  const bool select = !sectionFullySelected(section);
  for (int row = 0; row < rows; ++row) {
    const ui::IndexPath path{section, row};
    auto found = std::find(selectedItems_.begin(), selectedItems_.end(), path);
    if (select && found == selectedItems_.end()) selectedItems_.push_back(path);
    if (!select && found != selectedItems_.end()) selectedItems_.erase(found);
  }
  tableView_->reloadSections({section}, ui::TableViewRowAnimation::automatic);
  updateSelectionTitle();
}

// Starts from an empty selection either way, so false simply clears it. Rows that isSelectable
// rejects, such as server folders, are left out.
void TableViewController::selectAll(bool select) {
  selectedItems_.clear();
  if (select && node && tableView_) {
    const int sections = numberOfSections(*tableView_);
    for (int section = 0; section < sections; ++section) {
      const int rows = numberOfRows(*tableView_, section);
      for (int row = 0; row < rows; ++row) {
        if (isSelectable(rowNode({section, row}))) selectedItems_.push_back({section, row});
      }
    }
  }
  if (tableView_) tableView_->reloadData();
  updateSelectionTitle();
}

std::vector<ui::IndexPath> TableViewController::selectedItems() {
  return selectedItems_;
}

// Replaces the selection with the given paths in their order, dropping repeats and paths without a
// row. If row 9 is given twice in a list of five rows, nothing is added for it.
void TableViewController::setSelectedItems(const std::vector<ui::IndexPath>& items) {
  selectedItems_.clear();
  for (const auto& path : items) {
    if (rowNode(path) && std::find(selectedItems_.begin(), selectedItems_.end(), path) == selectedItems_.end()) {
      selectedItems_.push_back(path);
    }
  }
  if (tableView_) tableView_->reloadData();
  updateSelectionTitle();
}

// Ends picking and builds the preview list in the order the rows were picked. The nodes must be
// looked up before selectedItems_ is cleared. With cancel the checks are still hidden, but no
// items are collected.
void TableViewController::endSelection(bool cancel) {
  if (!isSelecting) return;
  if (tableView_) tableView_->reloadData();
  if (auto host = std::dynamic_pointer_cast<SelectableViewController>(containerViewController.lock())) {
    host->isSelecting = false;
    if (auto hostDelegate = host->delegate.lock()) hostDelegate->selectionDidChange();
  }
  if (auto own = delegate.lock()) own->selectionDidChange();
  savedBar_.restore();
  isSelecting = false;
  previewItems.clear();
  for (const auto& path : selectedItems_) {
    if (tableView_) {
      if (auto check = checkViewOf(tableView_->cellForRow(path))) check->setHidden(true);
    }
    if (cancel) continue;
    auto row = rowNode(path);  // a row gone since it was picked is skipped
    if (isMedia(row)) {
      previewItems.push_back(row);
    } else if (isContainer(row)) {
      // A picked container stands for its direct media children; containers inside it are not
      // opened. Picking one song and then an album of ten songs gives 11 items.
      for (const auto& child : row->children) {
        if (isMedia(child)) previewItems.push_back(child);
      }
    }
  }
  selectedItems_.clear();
  openPreview(nullptr);
}

void TableViewController::setShowWaiting(bool show) {
  isShowWaiting = show;
}

// The host is locked and cast to SelectableViewController at each use, so one that is gone or of
// another class is simply skipped.
void TableViewController::setContainerViewController(const ui::ViewControllerPtr& viewController) {
  containerViewController = viewController;
}

void TableViewController::setDisplayMode(DisplayMode) {}

// --- Preview ---

void TableViewController::openPreview(const MediaNodePtr& tapped) {
  // The tapped node is null when the list comes from a finished selection rather than from a tap
  // on a row.
  PreviewViewController::openFromList(*this, previewItems, tapped, true);
}
