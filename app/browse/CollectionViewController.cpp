/*
 * Shows the children of a media node as a grid, either as one section or, when grouped, with one
 * section for each child. setNode, refreshNode and loadMore install a callback on the node and ask
 * it to load; each report comes back through nodeDidChange, which reloads the grid and ends the
 * spinners. Cell kind, pictures and tile size follow from the node's class, the item's type and
 * the root source. A tap opens a container in a new screen or a file in the preview. In selection
 * mode taps collect index paths instead, and endSelection turns them into the preview's list.
 */
#include "app/browse/CollectionViewController.h"

#include <algorithm>
#include <filesystem>

#include "app/Views/MediaAlbumCollectionViewCell.h"
#include "app/Views/MediaCollectionViewFooter.h"
#include "app/Views/MediaCollectionViewHeader.h"
#include "app/Views/MediaFacesCollectionViewCell.h"
#include "app/Views/MediaGridCellNibs.h"
#include "app/Views/MediaRatedCollectionViewCell.h"
#include "app/Views/MediaVideoCollectionViewCell.h"
#include "app/Views/NavigationController.h"
#include "app/Views/ViewHelpers.h"
#include "app/browse/MediaImageCollectionViewCell.h"
#include "app/browse/SelectableViewController.h"
#include "app/model/MediaItemHelpers.h"
#include "app/model/Util.h"
#include "app/playback/PreviewViewController.h"
#include "app/services/AdvancedLogger.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/graphics/NamedColor.h"
#include "platform/media/PhotoLibrary.h"
#include "platform/ui/NibRegistry.h"
#include "platform/ui/ProgressHUD.h"
#include "platform/ui/Screen.h"
#include "platform/ui/ScrollViewRefresh.h"
#include "platform/ui/SplitViewController.h"
#include "platform/ui/Storyboard.h"

namespace {

using Root = MediaItemsRootSourceType;
constexpr const char* kHeaderKind = ui::CollectionView::elementKindSectionHeader;
constexpr const char* kFooterKind = ui::CollectionView::elementKindSectionFooter;
constexpr const char* kSelectableScene = "selectableViewController";
constexpr const char* kApplicationName = "Kelo Hearthbox";
constexpr double kHeaderHeight = 30;

// Containers and plain items do not count as playable, nor does a node without an item;
// endSelection uses this to filter what was selected.
bool isPlayable(const MediaNodePtr& node) {
  if (!node || !node->item) return false;
  const auto type = node->item->type();
  return type == BAItemType::imageItem || type == BAItemType::videoItem || type == BAItemType::audioItem;
}

bool classIs(const MediaNodePtr& node, const char* word) {
  return node && node->itemClassMatches(word);
}

// Fills a placeholder in a localized text. Later occurrences stay as they are, and a text without
// the placeholder is left unchanged.
void replaceFirst(std::string& text, const std::string& what, const std::string& with) {
  if (auto at = text.find(what); at != std::string::npos) text.replace(at, what.size(), with);
}

// "clip.final.mp4" -> "clip.final"; a leading dot is a name, not an extension.
std::string withoutExtension(const std::string& title) {
  const auto dot = title.rfind('.');
  const auto slash = title.rfind('/');
  // The dot must come at least two places after the last slash. In "a.b/c" it lies before the
  // slash and in "a/.cfg" right after it (2 < 1 + 2), so both titles stay whole.
  if (dot == std::string::npos || dot == 0 || (slash != std::string::npos && dot < slash + 2)) return title;
  return title.substr(0, dot);
}

// The cells hold their subviews weakly, so this helper and the two below do nothing for a view
// that is gone.
template <typename V>
void setShown(const std::weak_ptr<V>& view, bool shown) {
  if (auto locked = view.lock()) locked->setHidden(!shown);
}

void setImage(const std::weak_ptr<ui::ImageView>& view, const char* name) {
  if (auto locked = view.lock()) locked->setImage(graphics::Image::named(name));
}

void setText(const std::weak_ptr<ui::Label>& label, const std::string& text) {
  if (auto locked = label.lock()) locked->setText(text);
}

}  // namespace

CollectionViewController::CollectionViewController() = default;

CollectionViewController::~CollectionViewController() {
  // The observer is taken off the same library it was added to in viewDidLoad; a grid whose view
  // never loaded has no observer to remove.
  if (photoObserver_ && photoLibrary) photoLibrary->removeChangeObserver(*photoObserver_);
}

// --- View life ---

void CollectionViewController::loadView() {
  collectionView_ = ui::CollectionView::make();
  setView(collectionView_);
}

void CollectionViewController::viewDidLoad() {
  ui::ViewController::viewDidLoad();
  registerMediaGridViews(*collectionView_);
  // The nib is registered once for all grids; a further grid finds it in the registry.
  if (!ui::NibRegistry::contains(MediaImageCollectionViewCell::reuseIdentifier)) registerMediaImageCellNib();
  collectionView_->registerCell(MediaImageCollectionViewCell::reuseIdentifier, [] {
    return std::dynamic_pointer_cast<ui::CollectionViewCell>(
        ui::NibRegistry::load(MediaImageCollectionViewCell::reuseIdentifier));
  });
  collectionView_->setDataSource(self());
  collectionView_->setDelegate(self());
  collectionView_->setAlwaysBounceVertical(true);

  collectionView_->setBackgroundColor(graphics::namedColor("Background"));
  // Only a grid that stands alone gets its own Select button. Inside a parent controller,
  // selection is started from outside through beginSelection.
  if (!parent()) {
    std::weak_ptr<CollectionViewController> weak = self();
    navigationItem()->setRightBarButtonItem(
        ui::BarButtonItem::withTitle(localizedString("Select"), ui::BarButtonItemStyle::plain, [weak](auto&) {
          if (auto grid = weak.lock()) grid->onSelect();
        }));
  }
  std::weak_ptr<CollectionViewController> weak = self();
  // Pulling down reloads the node from the start and the footer asks for more children; both
  // closures hold the grid weakly, since the grid owns the view that keeps them.
  addHeader(*collectionView_, [weak] {
    if (auto grid = weak.lock()) grid->refreshNode();
  });
  addFooter(*collectionView_, [weak] {
    if (auto grid = weak.lock()) grid->loadMore();
  });
  showHUD(*this);
  collectionView_->setScrollsToTop(true);
  const auto scale = ui::Screen::main().scale();
  const auto size = cellSize();
  // In pixels, not points: a tile of 100 by 100 points on a screen with scale 2 asks for
  // thumbnails of 200 by 200.
  thumbnailSize = graphics::Size{size.width * scale, size.height * scale};

  // A library assigned before the view loads is kept; the shared one is the fallback.
  if (!photoLibrary) photoLibrary = media::PhotoLibrary::shared();
  // The library reports on the main queue; the reload still goes through the queue, after the
  // report, as a change can come in the middle of a browse answer.
  photoObserver_ = photoLibrary->addChangeObserver([weak] {
    dispatch::main().async([weak] {
      if (auto grid = weak.lock()) grid->refreshNode();
    });
  });
}

void CollectionViewController::viewWillAppear(bool animated) {
  ui::ViewController::viewWillAppear(animated);
  collectionView_->reloadData();
  if (node) {
    // The callback goes in before the load starts, so that a report made during loadChildren
    // already reaches this grid.
    node->callback = changeCallback();
    node->loadChildren(0);
  }
}

void CollectionViewController::viewWillDisappear(bool animated) {
  ui::ViewController::viewWillDisappear(animated);
  if (node) node->reset(isGroup);
}

void CollectionViewController::viewWillLayoutSubviews() {
  ui::ViewController::viewWillLayoutSubviews();
  const auto frame = collectionView_->frame();
  // Only a change of width alters the tiles, so a layout pass that changes just the height skips
  // the reload. At width 0 the last thumbnail size is kept.
  if (frame.size.width != collectionViewPreFrame_.size.width) {
    collectionView_->reloadData();
    // Thumbnails are asked for at the tile's size, which is only known once the grid has a width.
    if (frame.size.width > 0) {
      const auto scale = ui::Screen::main().scale();
      collectionViewPreFrame_ = frame;
      const auto size = cellSize();
      thumbnailSize = graphics::Size{size.width * scale, size.height * scale};
    }
  }
  collectionViewPreFrame_ = frame;
}

void CollectionViewController::willAnimateRotation(ui::InterfaceOrientation orientation, double duration) {
  ui::ViewController::willAnimateRotation(orientation, duration);
  collectionView_->collectionViewLayout()->invalidateLayout();
}

// --- Node ---

MediaNode::Callback CollectionViewController::changeCallback() {
  // The grid holds the node and the node holds this callback, so a strong capture would keep both
  // alive for good.
  return [weak = std::weak_ptr(self())](const MediaNodePtr& reporting, const MediaChangedPtr& changed) {
    if (auto grid = weak.lock()) grid->nodeDidChange(reporting, changed);
  };
}

// In a flat grid every section number gives the node itself; in a grouped one the section's child,
// or null when the number is out of range.
MediaNodePtr CollectionViewController::sectionNode(int section) const {
  if (!node) return nullptr;
  if (!isGroup) return node;
  if (section < 0 || static_cast<size_t>(section) >= node->children.size()) return nullptr;
  return node->children[static_cast<size_t>(section)];
}

// Null for a path that no longer names a child. A non-null result also means that sectionNode
// gives a node for the same path, which cellForItem and configureCell rely on when they use the
// section unchecked.
MediaNodePtr CollectionViewController::itemNode(const ui::IndexPath& indexPath) const {
  auto section = sectionNode(indexPath.section);
  if (!section || indexPath.row < 0 || static_cast<size_t>(indexPath.row) >= section->children.size()) return nullptr;
  return section->children[static_cast<size_t>(indexPath.row)];
}

// Needs a node; both callers check for one first. A grouped node counts as loaded once its own
// children and those of every section are there, and with no sections its own flag decides.
bool CollectionViewController::isFullyLoaded() const {
  if (!node->isLoaded) return false;
  if (!isGroup) return true;
  return std::all_of(node->children.begin(), node->children.end(),
                     [](const MediaNodePtr& child) { return child->isLoaded; });
}

void CollectionViewController::resetShownNode() {
  if (node) node->reset(isGroup);
}

void CollectionViewController::hideHUDs() {
  if (isViewLoaded()) ui::ProgressHUD::hideAllHUDsForView(view(), true);
}

void CollectionViewController::setNode(const MediaNodePtr& newNode, MediaFilter newFilter, bool newIsGroup,
                                       MediaItemsRootSourceType newRootSourceType) {
  // Selection ends while the old node is still in place, because the selected paths refer to its
  // children.
  if (isSelecting) endSelection(true);
  // The old node is reset only when the new one is a different item, and before isGroup changes,
  // since the reset has to use the grouping the old node was shown with.
  if (node && (!newNode || newNode->item->id() != node->item->id())) resetShownNode();
  node = newNode;
  filter = newFilter;
  isGroup = newIsGroup;
  rootSourceType = newRootSourceType;
  // collectionView_ is made in loadView, so the view must exist before the lines below use it.
  loadViewIfNeeded();
  collectionView_->reloadData();
  if (!node) {
    hideHUDs();
    return;
  }
  if (isFullyLoaded()) {
    collectionView_->setAlpha(1.0);
  } else {
    showHUD(*this);
    // An empty local grid starts invisible; nodeDidChange fades it in once there is something to
    // show.
    if (isLocalItem(*node->item) && node->children.empty()) collectionView_->setAlpha(0.0);
  }
  node->callback = changeCallback();
  node->loadChildren(0);
}

void CollectionViewController::refreshNode() {
  if (!node) {
    // With nothing to load no report will come, so the pull-down spinner is ended here; loadMore
    // does the same for the footer.
    if (collectionView_) headerEndRefreshing(*collectionView_);
    return;
  }
  node->reset(isGroup);
  // The loaded flags are cleared for the node and, when grouped, for its sections, so
  // isFullyLoaded gives false again until the new reports arrive.
  node->isLoaded = false;
  node->isLoading = false;
  if (isGroup) {
    for (auto& child : node->children) child->isLoaded = false;
  }
  node->callback = changeCallback();
  node->loadChildren(0);
}

void CollectionViewController::loadMore() {
  if (!node) {
    if (collectionView_) footerEndRefreshing(*collectionView_);
    return;
  }
  node->callback = changeCallback();
  // Passes the number of children already held, so loading goes on after them; the full loads pass
  // 0.
  node->loadChildren(static_cast<int>(node->children.size()));
}

void CollectionViewController::nodeDidChange(const MediaNodePtr& reporting, const MediaChangedPtr& changed) {
  if (!node || !reporting) return;
  // First stage of a grouped load: the node's own report only starts the loads of its sections.
  // Their reports carry other ids, so they skip this branch and reach the code below.
  if (reporting->item->id() == node->item->id() && node->isLoaded && isGroup && !node->children.empty()) {
    // The sections' own reports carry on from here.
    for (auto& child : node->children) {
      child->callback = changeCallback();
      child->loadChildren(0);
    }
    return;
  }
  const bool local = isLocalItem(*node->item);
  if (local) {
    // On the first load a local group waits until every section is there, so the grid appears once
    // and complete. After that the flag is off, and each report updates the grid as it comes.
    if (!isFullyLoaded() && isFirstLoaded) return;
  } else {
    collectionView_->setAlpha(1.0);
  }
  isFirstLoaded = false;
  hideHUDs();
  // These two classes reload even when no change is reported, because an empty but loaded node
  // shows a help text in its footer, and the footer's size depends on isLoaded.
  if ((classIs(node, "Face") || classIs(node, "Places")) && node->isLoaded) collectionView_->reloadData();
  if (node->isLoaded && changed) {
    collectionView_->reloadData();
    advancedLogger.info("the grid of {} shows {} items", contentWord(rootSourceType), node->shownCount(isGroup));
    // Alpha 0 is the state setNode leaves an empty local grid in; a grid that is already visible
    // is not animated again.
    if (collectionView_->alpha() == 0) {
      ui::View::animate(fadeInSeconds, [weak = std::weak_ptr(collectionView_)] {
        if (auto view = weak.lock()) view->setAlpha(1.0);
      });
    }
  }
  if (!node->children.empty()) {
    const auto& first = node->children.front();
    // The first child stands for all of them. The result sets the gaps between tiles and goes into
    // the cell size through metrics.
    hasSubContainer = first->item->type() == BAItemType::container && !local;
    if (rootSourceType == Root::mediaItemsRootSourceType_TV && first->item->type() == BAItemType::videoItem) {
      if (auto host = std::dynamic_pointer_cast<SelectableViewController>(containerViewController()))
        host->showSelectButton();
    }
  }
  headerEndRefreshing(*collectionView_);
  footerEndRefreshing(*collectionView_);
  const auto count = reporting->children.size();
  // A last page that came back full may have more behind it, so the footer stays for a count that
  // is an exact multiple of the page size; one child more or less means the end was reached. When
  // grouped, the count is that of the reporting section.
  setFooterHidden(*collectionView_, !(count > 0 && count % MediaNode::kPageSize == 0));
}

// --- Counts and cells ---

int CollectionViewController::numberOfSections(ui::CollectionView&) {
  // Without a node there is still one section, and numberOfItems gives it 0 items.
  if (!node || !isGroup) return 1;
  return static_cast<int>(node->children.size());
}

int CollectionViewController::numberOfItems(ui::CollectionView&, int section) {
  if (!node) return 0;
  if (!isGroup) return static_cast<int>(node->children.size());
  auto group = sectionNode(section);
  return group ? static_cast<int>(group->children.size()) : 0;
}

ui::CollectionViewCellPtr CollectionViewController::cellForItem(ui::CollectionView& grid,
                                                                const ui::IndexPath& indexPath) {
  auto section = sectionNode(indexPath.section);
  auto item = itemNode(indexPath);
  std::string identifier = "album";
  if (!item) {
    // The children changed between the count and this call.
    dispatch::main().after(staleCellReloadSeconds, [weak = std::weak_ptr(collectionView_)] {
      if (auto view = weak.lock()) view->reloadData();
    });
  } else if (item->itemClassMatches("Face")) {
    // The checks go from special to general: an item of class "Face" wins over its section, a
    // "Rated" section wins over the item's type, and only then does the type decide.
    identifier = "Faces";
  } else if (section->itemClassMatches("Rated")) {
    identifier = "Rated";
  } else {
    switch (item->item->type()) {
      case BAItemType::videoItem:
      case BAItemType::audioItem:
        identifier = "video";
        break;
      case BAItemType::imageItem:
      case BAItemType::item:
        identifier = MediaImageCollectionViewCell::reuseIdentifier;
        break;
      case BAItemType::container:
        identifier = rootSourceType == Root::mediaItemsRootSourceType_Movie ||
                             rootSourceType == Root::mediaItemsRootSourceType_TV
                         ? "video"
                         : "album";
        break;
    }
  }
  return grid.dequeueReusableCell(identifier, indexPath);
}

void CollectionViewController::willDisplayCell(ui::CollectionView&, const ui::CollectionViewCellPtr& cell,
                                               const ui::IndexPath& indexPath) {
  configureCell(cell, indexPath);
}

void CollectionViewController::configureCell(const ui::CollectionViewCellPtr& cell, const ui::IndexPath& indexPath) {
  auto section = sectionNode(indexPath.section);
  auto item = itemNode(indexPath);
  // The path may have lost its item since the cell was made; the cell then stays as it is.
  if (!cell || !item) return;
  const bool marked = section->itemClassMatches("Marked");
  const bool movie = rootSourceType == Root::mediaItemsRootSourceType_Movie;
  const bool tv = rootSourceType == Root::mediaItemsRootSourceType_TV;
  const bool videoRoot = rootSourceType == Root::mediaItemsRootSourceType_Video_Hearthbox ||
                         rootSourceType == Root::mediaItemsRootSourceType_Video_Local;
  const auto type = item->item->type();
  const auto title = item->item->title();
  ui::ImageViewPtr image;

  if (auto faces = std::dynamic_pointer_cast<MediaFacesCollectionViewCell>(cell)) {
    // An item with fewer than two children gets the single-face background, the others the
    // background for several faces.
    setImage(faces->backgroudImage, item->children.size() < 2 ? "Thumb_Face" : "Thumb_Faces");
    setImage(faces->image, "Thumb_Face_Default");
    setText(faces->title, title);
    image = faces->image.lock();
  } else if (auto rated = std::dynamic_pointer_cast<MediaRatedCollectionViewCell>(cell)) {
    static constexpr const char* kStars[] = {"1-Star", "2-Star", "3-Star", "4-Star", "5-Star"};
    static constexpr const char* kBadges[] = {"Thumb_Rate1", "Thumb_Rate2", "Thumb_Rate3", "Thumb_Rate4",
                                              "Thumb_Rate5"};
    for (size_t i = 0; i < std::size(kStars); ++i) {
      // The title has to match exactly: "3-Star" is at index 2 and gives "Thumb_Rate3".
      if (title == kStars[i]) setImage(rated->ratedImage, kBadges[i]);
    }
    image = rated->image.lock();
  } else if (auto album = std::dynamic_pointer_cast<MediaAlbumCollectionViewCell>(cell)) {
    const char* stack = section->itemClassMatches("Places") ? "Thumb_Places"
                        : section->itemClassMatches("Albums") || section->itemClassMatches("Photos") ||
                                section->itemClassMatches("photo")
                            ? "Thumb_Album"
                            : "Thumb_Timeline";
    setImage(album->backgroundImage, stack);
    setImage(album->image, videoRoot ? "Thumb_Timeline_Video_Default"
                           : rootSourceType == Root::mediaItemsRootSourceType_Music_Hearthbox ? "Thumb_Music_Default"
                                                                                              : "Thumb_Album_Default");
    setText(album->title, title);
    image = album->image.lock();
  } else if (auto video = std::dynamic_pointer_cast<MediaVideoCollectionViewCell>(cell)) {
    setShown(video->markedImage, marked);
    setText(video->videoNameLabel, withoutExtension(title));
    bool details = false;
    const char* placeholder = "Thumb_Timeline_Video_Default";
    if (type == BAItemType::container) {
      placeholder = tv ? "Thumb_TVShow_Default" : "Thumb_Album_Default";
    } else if (tv) {
      placeholder = "Thumb_TVShow_Default_hor";
    } else if (movie) {
      placeholder = "Thumb_Movie_Default";
    } else if (type == BAItemType::audioItem) {
      placeholder = "Thumb_Music_Default";
    } else {
      // Only a video outside the TV and movie roots gets here among the typed media; it is the one
      // case that shows the indicator and the duration.
      details = true;
      placeholder = item->itemClassMatches("SlideShows") ? "Thumb_Album_Default" : "Thumb_Timeline_Video_Default";
    }
    setShown(video->videoIndicator, details);
    setShown(video->duration, details);
    showDuration(video->duration, item->item);
    setImage(video->image, placeholder);
    image = video->image.lock();
  } else if (auto photo = std::dynamic_pointer_cast<MediaImageCollectionViewCell>(cell)) {
    setShown(photo->markedImage, marked);
    setImage(photo->image, videoRoot ? "Thumb_Timeline_Video_Default" : "Thumb_Album_Default");
    image = photo->image.lock();
  }
  if (image) {
    const graphics::Size size = thumbnailSize.value_or(graphics::Size{});
    // The placeholder set above stays in the image view until a thumbnail arrives. Without a known
    // thumbnail size the request is made with a zero size.
    thumbnails_.show(image, [&](auto done) { return item->loadThumbnail(size, std::move(done)); });
  }
  // Marks are set on every display, as a reused cell may still carry those of its previous path.
  updateSelectionMarks(cell, indexPath);
}

void CollectionViewController::showDuration(const std::weak_ptr<ui::Label>& label, const BAMediaItemPtr& item) {
  auto shown = label.lock();
  if (!shown) return;
  // The label stays empty until the clip's length is read; a reused cell shows only its newest
  // item's length.
  const uint64_t request = ++lastDurationRequest_;
  // Recorded before the load starts, so that an answer given at once already finds its entry.
  durationRequests_[shown.get()] = request;
  shown->setText("");
  item->loadDuration([weak = std::weak_ptr(self()), label, request](std::optional<std::string> text) {
    auto self = weak.lock();
    auto shown = label.lock();
    if (!self || !shown) return;
    auto current = self->durationRequests_.find(shown.get());
    // Only the newest request for a label may write to it. If a label asked with number 7 for one
    // clip and was reused with number 8 for another, answer 7 finds 8 recorded and is dropped.
    if (current == self->durationRequests_.end() || current->second != request) return;
    self->durationRequests_.erase(current);
    shown->setText(text.value_or(""));
  });
}

void CollectionViewController::updateSelectionMarks(const ui::CollectionViewCellPtr& cell,
                                                    const ui::IndexPath& indexPath) {
  // With selection mode off the marks are hidden whatever selection_ holds; endSelection uses this
  // to clear them. A null cell matches none of the casts below, so paths that are off screen need
  // no check by the caller.
  const bool shown = isSelecting && std::find(selection_.begin(), selection_.end(), indexPath) != selection_.end();
  if (auto album = std::dynamic_pointer_cast<MediaAlbumCollectionViewCell>(cell)) {
    setShown(album->selectedImage, shown);
  } else if (auto video = std::dynamic_pointer_cast<MediaVideoCollectionViewCell>(cell)) {
    setShown(video->selectedImage, shown);
    setShown(video->selectedView, shown);
  } else if (auto photo = std::dynamic_pointer_cast<MediaImageCollectionViewCell>(cell)) {
    setShown(photo->selectedImage, shown);
    setShown(photo->selectedView, shown);
  }
}

// --- Headers and footers ---

ui::CollectionReusableViewPtr CollectionViewController::viewForSupplementaryElement(ui::CollectionView& grid,
                                                                                    const std::string& kind,
                                                                                    const ui::IndexPath& indexPath) {
  if (kind == kFooterKind) {
    auto footer = grid.dequeueReusableSupplementaryView(kind, "itemFooter", indexPath);
    // The text is empty for all but the "Face" and "Places" nodes.
    if (auto typed = std::dynamic_pointer_cast<MediaCollectionViewFooter>(footer)) setText(typed->title, footerText());
    return footer;
  }
  return grid.dequeueReusableSupplementaryView(kind, "itemHeader", indexPath);
}

std::string CollectionViewController::footerText() const {
  // Explains why such a view may be empty; referenceSizeForFooter gives the footer room only when
  // the loaded node has no children.
  if (classIs(node, "Face")) {
    auto text = localizedString(
        "in_order_to_see_the_faces_of_family_and_friends_on_this_device_please_turn_on_face_recognition_in_ap");
    replaceFirst(text, "[APPLICATION_NAME]", kApplicationName);
    return text + "\r\n" + localizedString("also_make_sure_to_have_persons_named_so_that_they_appear_in_this_view");
  }
  if (classIs(node, "Places")) {
    auto text = localizedString(
        "in_order_to_see_places_you_have_visited_on_this_device_use_the_geo_tagging_functions_in_application_");
    replaceFirst(text, "[APPLICATION_NAME]", kApplicationName);
    return text;
  }
  return "";
}

void CollectionViewController::willDisplaySupplementaryView(ui::CollectionView&,
                                                            const ui::CollectionReusableViewPtr& view,
                                                            const std::string& kind, const ui::IndexPath& indexPath) {
  if (kind != kHeaderKind) return;
  auto header = std::dynamic_pointer_cast<MediaCollectionViewHeader>(view);
  // Section headers belong to grouped grids; in a flat one the section stays null and the method
  // ends here.
  auto section = isGroup ? sectionNode(indexPath.section) : nullptr;
  if (!header || !section) return;
  setText(header->title, section->item->title());
  if (auto button = header->selectButton.lock()) {
    // The tag tells onSectionSelect which section was pressed, so it has to be set anew each time
    // a header is reused.
    button->setTag(indexPath.section);
    // A reused header still has the action from its last display; without the removal one press
    // would toggle the section several times. The button is captured weakly because it keeps the
    // closure itself.
    button->removeTarget(this, ui::ControlEvent::touchUpInside);
    button->addTarget(this, ui::ControlEvent::touchUpInside,
                      [weak = std::weak_ptr(self()), weakButton = std::weak_ptr(button)] {
                        auto grid = weak.lock();
                        auto pressed = weakButton.lock();
                        if (grid && pressed) grid->onSectionSelect(*pressed);
                      });
  }
  updateSectionHeader(indexPath.section, header);
}

// --- Sizes ---

MediaGridMetrics CollectionViewController::metrics() {
  MediaGridMetrics m;
  m.width = collectionView_ ? collectionView_->frame().size.width : 0;
  // The grid's own width stands in until the surrounding controller has a loaded view, whose width
  // then replaces it.
  m.rootViewWidth = m.width;
  if (auto host = containerViewController(); host && host->isViewLoaded())
    m.rootViewWidth = host->view()->frame().size.width;
  m.tablet = isPad();
  m.rootSourceType = rootSourceType;
  m.hasSubContainer = hasSubContainer;
  // The first class that matches wins; for a node of none of these classes, nodeClass keeps its
  // default.
  if (classIs(node, "Face")) {
    m.nodeClass = MediaGridNodeClass::face;
  } else if (classIs(node, "Rated")) {
    m.nodeClass = MediaGridNodeClass::rated;
  } else if (classIs(node, "Marked")) {
    m.nodeClass = MediaGridNodeClass::marked;
  } else if (classIs(node, "Places")) {
    m.nodeClass = MediaGridNodeClass::places;
  }
  return m;
}

graphics::Size CollectionViewController::cellSize() {
  return mediaGridCellSize(metrics());
}

std::optional<graphics::Size> CollectionViewController::sizeForItem(ui::CollectionView&, const ui::IndexPath&) {
  return cellSize();
}

// Every tile has the one cell size: worked out once per section, not once per photo.
std::optional<graphics::Size> CollectionViewController::sizeForItemsInSection(ui::CollectionView&, int) {
  return cellSize();
}

std::optional<ui::EdgeInsets> CollectionViewController::insetForSection(ui::CollectionView&, int) {
  return mediaGridSectionInset(metrics());
}

// The tile formulas leave gaps of 10 points between album tiles and 2 between the others.
std::optional<double> CollectionViewController::minimumLineSpacingForSection(ui::CollectionView&, int) {
  return hasSubContainer ? 10 : 2;
}

std::optional<double> CollectionViewController::minimumInteritemSpacingForSection(ui::CollectionView&, int) {
  return hasSubContainer ? 10 : 2;
}

std::optional<graphics::Size> CollectionViewController::referenceSizeForHeader(ui::CollectionView& grid, int) {
  // A flat grid gets headers of zero size, so none is shown.
  if (!isGroup) return graphics::Size{};
  return graphics::Size{grid.bounds().size.width, kHeaderHeight};
}

std::optional<graphics::Size> CollectionViewController::referenceSizeForFooter(ui::CollectionView& grid, int) {
  // Half the grid's height is kept for the help text, and only after loading: an empty node that
  // is still loading shows no text.
  if (node && (classIs(node, "Face") || classIs(node, "Places")) && node->children.empty() && node->isLoaded) {
    return graphics::Size{grid.bounds().size.width, grid.frame().size.height / 2};
  }
  return graphics::Size{};
}

// --- Taps and the preview ---

void CollectionViewController::didSelectItem(ui::CollectionView& grid, const ui::IndexPath& indexPath) {
  // The grid's built-in selection is dropped at once, because this class keeps its own in
  // selection_.
  grid.deselectItem(indexPath, false);
  auto item = itemNode(indexPath);
  if (!node || !item) return;
  if (isSelecting) {
    toggleSelection(indexPath);
    return;
  }
  if (item->item->type() == BAItemType::container) {
    auto navigation = navigationController();
    // When the navigation controller sits inside another one, the outer one takes the new screen.
    // The step goes up one level only.
    if (navigation && navigation->navigationController()) navigation = navigation->navigationController();
    if (!navigation) return;
    auto storyboard = ui::Storyboard::named("Main");
    auto next =
        storyboard ? storyboard->instantiateViewController<SelectableViewController>(kSelectableScene) : nullptr;
    if (!next) return;
    // The mode flags are set before the push, and the node is given after it. The new screen shows
    // the container flat, hence false for grouping, and keeps this grid's filter and root source.
    next->isTableView = false;
    next->followsServer = true;
    navigation->push(next, true);
    next->setNode(item, filter, false, rootSourceType);
    return;
  }
  previewItems.clear();
  if (isGroup) {
    for (const auto& section : node->children) {
      // A grouped grid hands over the items of all its sections in one list, in grid order, so the
      // preview can move across section borders.
      previewItems.insert(previewItems.end(), section->children.begin(), section->children.end());
    }
  } else {
    previewItems = node->children;
  }
  openPreview(item);
}

void CollectionViewController::openPreview(const MediaNodePtr& tapped) {
  // didSelectItem passes the tapped item to start from; endSelection passes null with the list it
  // has collected.
  PreviewViewController::openFromList(*this, previewItems, tapped, false);
}

void CollectionViewController::onDone() {
  if (auto navigation = navigationController()) navigation->pop(true);
}

// --- Selection ---

void CollectionViewController::onSelect() {
  beginSelection(navigationItem());
}

void CollectionViewController::beginSelection(const ui::NavigationItemPtr& navigationItem) {
  // The bar item is saved before its buttons and title are replaced, so endSelection can put them
  // back; updateSelectionTitle also finds the item through savedBar_.
  savedBar_.save(navigationItem);
  if (navigationItem) {
    std::weak_ptr<CollectionViewController> weak = self();
    navigationItem->setLeftBarButtonItem(
        ui::BarButtonItem::withTitle(localizedString("Cancel"), ui::BarButtonItemStyle::plain, [weak](auto&) {
          if (auto grid = weak.lock()) grid->onCancel();
        }));
    auto play = ui::BarButtonItem::withTitle(localizedString("Play"), ui::BarButtonItemStyle::plain, [weak](auto&) {
      if (auto grid = weak.lock()) grid->onPlay();
    });
    // Nothing is selected yet; updateSelectionTitle turns the button on when the count rises above
    // 0.
    play->setEnabled(false);
    navigationItem->setRightBarButtonItem(play);
    navigationItem->setTitle(localizedString("select_items"));
  }
  isSelecting = true;
  selection_.clear();
  // Runs after the flag and the cleared list, because each header reads both to choose its
  // button's title and visibility.
  updateAllSectionHeaders();
}

void CollectionViewController::updateAllSectionHeaders() {
  if (!node) return;
  for (size_t i = 0; i < node->children.size(); ++i) updateSectionHeader(static_cast<int>(i));
}

void CollectionViewController::toggleSelection(const ui::IndexPath& indexPath) {
  auto cell = collectionView_ ? collectionView_->cellForItem(indexPath) : nullptr;
  if (!isSelecting) {
    // Outside selection mode only the marks are redrawn and selection_ stays untouched, which
    // endSelection depends on while it walks that list.
    updateSelectionMarks(cell, indexPath);
    return;
  }
  auto at = std::find(selection_.begin(), selection_.end(), indexPath);
  if (at == selection_.end()) {
    // New paths go to the end, so the list keeps the order of the taps, and the preview later gets
    // the items in that order.
    selection_.push_back(indexPath);
  } else {
    selection_.erase(at);
  }
  updateSelectionMarks(cell, indexPath);
  if (isGroup) updateSectionHeader(indexPath.section);
  updateSelectionTitle(selection_.size());
}

void CollectionViewController::onSectionSelect(ui::Button& button) {
  const int s = button.tag();
  auto section = isGroup ? sectionNode(s) : (s == 0 ? node : nullptr);
  // sectionNode has already refused a negative tag in a grouped grid, and a flat one accepts only
  // 0, so the cast to an unsigned type cannot wrap round.
  if (!node || !section || static_cast<size_t>(s) >= node->children.size()) return;
  // The title shown on the button decides the direction: "Select" adds the rest of the section,
  // the other title removes it. updateSectionHeader has to keep that title in step with
  // selection_.
  const bool select = button.title(ui::ControlState::normal) == localizedString("Select");
  for (size_t r = 0; r < section->children.size(); ++r) {
    const ui::IndexPath path{s, static_cast<int>(r)};
    auto at = std::find(selection_.begin(), selection_.end(), path);
    // Paths already chosen one by one are not added twice; a double entry would put the item into
    // the preview list twice.
    if (select && at == selection_.end()) selection_.push_back(path);
    if (!select && at != selection_.end()) selection_.erase(at);
  }
  collectionView_->reloadSections({s});
  updateSelectionTitle(selection_.size());
}

void CollectionViewController::selectAll(bool select) {
  if (!node) return;
  // Starting from an empty list means no check for duplicates is needed. Containers are selected
  // too; endSelection leaves them out of the preview.
  selection_.clear();
  if (select) {
    if (isGroup) {
      for (size_t s = 0; s < node->children.size(); ++s) {
        for (size_t r = 0; r < node->children[s]->children.size(); ++r)
          selection_.push_back({static_cast<int>(s), static_cast<int>(r)});
      }
    } else {
      for (size_t r = 0; r < node->children.size(); ++r) selection_.push_back({0, static_cast<int>(r)});
    }
  }
  if (collectionView_) collectionView_->reloadData();
  updateSelectionTitle(selection_.size());
}

void CollectionViewController::setSelectedItems(const std::vector<ui::IndexPath>& items) {
  selection_.clear();
  for (const auto& path : items) {
    // Paths that name no child and repeated ones are dropped. With one section of two items,
    // {0,1}, {0,1}, {5,0} leaves just {0,1}.
    if (itemNode(path) && std::find(selection_.begin(), selection_.end(), path) == selection_.end())
      selection_.push_back(path);
  }
  if (collectionView_) collectionView_->reloadData();
  updateSelectionTitle(selection_.size());
}

void CollectionViewController::updateSelectionTitle(size_t count) {
  auto item = savedBar_.item();
  // Without a saved bar item, for instance outside selection mode, there is no title to change.
  if (!item) return;
  auto title = localizedString("number_items_selected");
  // With three paths selected, "[NUMBER]" becomes "3". The right bar button is the Play button put
  // there by beginSelection.
  replaceFirst(title, "[NUMBER]", std::to_string(count));
  item->setTitle(title);
  if (auto play = item->rightBarButtonItem()) play->setEnabled(count > 0);
}

void CollectionViewController::updateSectionHeader(int section, std::shared_ptr<MediaCollectionViewHeader> header) {
  // A header about to be displayed is passed in by the caller; otherwise the grid is asked for it,
  // and a section whose header is not available is skipped.
  if (!header && collectionView_) {
    header = std::dynamic_pointer_cast<MediaCollectionViewHeader>(
        collectionView_->supplementaryView(kHeaderKind, ui::IndexPath{section, 0}));
  }
  auto button = header ? header->selectButton.lock() : nullptr;
  if (!button) return;
  if (isSelecting) {
    button->setTitle(localizedString(isSectionFullySelected(section) ? "deselect_all" : "Select"),
                     ui::ControlState::normal);
    button->setHidden(false);
  } else {
    button->setHidden(true);
  }
}

bool CollectionViewController::isSectionFullySelected(int section) {
  if (!node || section < 0 || static_cast<size_t>(section) >= node->children.size()) return false;
  // In a flat grid section 0 stands for the node itself. One unselected child is enough for false,
  // while a group without children gives true, since the loop finds nothing missing.
  auto group = isGroup ? node->children[static_cast<size_t>(section)] : node;
  for (size_t r = 0; r < group->children.size(); ++r) {
    const ui::IndexPath path{section, static_cast<int>(r)};
    if (std::find(selection_.begin(), selection_.end(), path) == selection_.end()) return false;
  }
  return true;
}

void CollectionViewController::endSelection(bool cancel) {
  // A second call does nothing, so the listeners hear of the end once and the bar is not restored
  // twice.
  if (!isSelecting) return;
  if (auto host = std::dynamic_pointer_cast<SelectableViewController>(containerViewController())) {
    // The host's flag is cleared before its listener is called, so a listener that reads it sees
    // the mode as over.
    host->isSelecting = false;
    if (auto listener = host->delegate.lock()) listener->selectionDidChange();
  }
  if (auto listener = delegate.lock()) listener->selectionDidChange();
  savedBar_.restore();
  // Has to be off before the loop: toggleSelection then only hides the marks. With the flag still
  // on it would erase from selection_ while the loop walks it.
  isSelecting = false;
  previewItems.clear();
  for (const auto& path : selection_) {
    toggleSelection(path);
    // The children may have changed while the mode was on: paths that name nothing are skipped.
    if (auto item = itemNode(path); item && !cancel && isPlayable(item)) previewItems.push_back(item);
  }
  // Cleared after the loop but before the headers are updated. On cancel previewItems has stayed
  // empty, so the preview call below gets an empty list.
  selection_.clear();
  openPreview(nullptr);
  updateAllSectionHeaders();
}
