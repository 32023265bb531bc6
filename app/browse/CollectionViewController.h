#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "app/Views/ImageViewLoads.h"
#include "app/browse/MediaContainerProtocol.h"
#include "app/browse/MediaGridLayout.h"
#include "app/model/MediaNode.h"
#include "platform/graphics/Geometry.h"
#include "platform/ui/BarButtonItem.h"
#include "platform/ui/Button.h"
#include "platform/ui/CollectionView.h"
#include "platform/ui/NavigationItem.h"
#include "platform/ui/ViewController.h"

class MediaCollectionViewHeader;
namespace media {
class PhotoLibrary;
}

// The media grid: the children of one browse node as thumbnail tiles, flat (one section of the
// node's children) or grouped (a section with a header per child, holding that child's children).
// It loads the node page by page (pull to refresh, load more at the bottom), follows the photo
// library while it shows the phone's own media, opens a folder in a new container screen in grid
// form and hands playable items to the preview screen. In selection mode a tap picks an item, a
// section header's button picks or drops its section and the navigation bar shows the count
// with Cancel and Play.
//
// Made by the storyboard "Main" (scene "collectionViewController") for the selectable container,
// which drives it through MediaContainerProtocol. Main thread only; node callbacks and photo
// library changes arrive on the main queue.
class CollectionViewController : public ui::ViewController,
                                 public ui::CollectionViewDataSource,
                                 public ui::CollectionViewDelegate,
                                 public MediaContainerProtocol {
 public:
  static constexpr const char* sceneIdentifier = "collectionViewController";
  // A cell asked for an item that has gone is answered empty and the grid reloads this much later.
  static constexpr double staleCellReloadSeconds = 0.2;
  // An empty phone-library grid fades in over this when its first page arrives.
  static constexpr double fadeInSeconds = 0.5;

  static std::shared_ptr<CollectionViewController> make() { return std::make_shared<CollectionViewController>(); }
  CollectionViewController();
  ~CollectionViewController() override;

  MediaNodePtr node;
  bool isShowWaiting = false;
  bool isGroup = false;
  // The node's first child is a folder and the node is not the phone's own library.
  bool hasSubContainer = false;
  MediaFilter filter = MediaFilter::all;
  bool isSelecting = false;
  std::vector<MediaNodePtr> previewItems;
  // The tile size in pixels that thumbnails are asked for; follows the grid's width.
  std::optional<graphics::Size> thumbnailSize;
  bool isFirstLoaded = true;
  std::weak_ptr<SelectStatusDelegate> delegate;
  MediaItemsRootSourceType rootSourceType = MediaItemsRootSourceType::mediaItemsRootSourceType_Others;
  bool shouldHideNavBar = false;
  // The library whose changes reload the grid: the shared one unless set before the view loads.
  std::shared_ptr<media::PhotoLibrary> photoLibrary;

  const ui::CollectionViewPtr& collectionView() const { return collectionView_; }

  // --- MediaContainerProtocol ---
  void setNode(const MediaNodePtr& node, MediaFilter filter, bool isGroup,
               MediaItemsRootSourceType rootSourceType) override;
  void beginSelection(const ui::NavigationItemPtr& navigationItem) override;
  void setShowWaiting(bool show) override { isShowWaiting = show; }
  void setContainerViewController(const ui::ViewControllerPtr& viewController) override {
    containerViewController_ = viewController;
  }
  // Grouped: every row of every section, section by section; flat: every child.
  void selectAll(bool select) override;
  void setDisplayMode(DisplayMode) override {}
  // In the order they were picked.
  std::vector<ui::IndexPath> selectedItems() override { return selection_; }
  void setSelectedItems(const std::vector<ui::IndexPath>& items) override;
  void endSelection(bool cancel) override;
  ui::ViewControllerPtr containerViewController() const { return containerViewController_.lock(); }

  // --- Actions ---
  void onSelect();
  // The header button of section `button.tag()`: picks the whole section, or drops it when it
  // was fully picked.
  void onSectionSelect(ui::Button& button);
  void onPlay() { endSelection(false); }
  void onCancel() { endSelection(true); }
  void onDone();

  // Browses the node again from its first page (pull to refresh, photo-library change).
  void refreshNode();
  // The next page after the loaded children.
  void loadMore();
  // The callback of the shown node and, grouped, of its children.
  void nodeDidChange(const MediaNodePtr& reporting, const MediaChangedPtr& changed);
  // Keeps the playable ones of `previewItems` and opens the preview at `tapped` (the first one
  // when none); nothing opens when none is playable.
  void openPreview(const MediaNodePtr& tapped);

  // The tile size at the grid's current width.
  graphics::Size cellSize();
  bool isSectionFullySelected(int section);

  // --- Collection view ---
  int numberOfSections(ui::CollectionView& collectionView) override;
  int numberOfItems(ui::CollectionView& collectionView, int section) override;
  ui::CollectionViewCellPtr cellForItem(ui::CollectionView& collectionView, const ui::IndexPath& indexPath) override;
  ui::CollectionReusableViewPtr viewForSupplementaryElement(ui::CollectionView& collectionView, const std::string& kind,
                                                            const ui::IndexPath& indexPath) override;
  void didSelectItem(ui::CollectionView& collectionView, const ui::IndexPath& indexPath) override;
  void willDisplayCell(ui::CollectionView& collectionView, const ui::CollectionViewCellPtr& cell,
                       const ui::IndexPath& indexPath) override;
  void willDisplaySupplementaryView(ui::CollectionView& collectionView, const ui::CollectionReusableViewPtr& view,
                                    const std::string& kind, const ui::IndexPath& indexPath) override;
  std::optional<graphics::Size> sizeForItem(ui::CollectionView& collectionView,
                                            const ui::IndexPath& indexPath) override;
  std::optional<graphics::Size> sizeForItemsInSection(ui::CollectionView& collectionView, int section) override;
  std::optional<ui::EdgeInsets> insetForSection(ui::CollectionView& collectionView, int section) override;
  std::optional<double> minimumLineSpacingForSection(ui::CollectionView& collectionView, int section) override;
  std::optional<double> minimumInteritemSpacingForSection(ui::CollectionView& collectionView, int section) override;
  std::optional<graphics::Size> referenceSizeForHeader(ui::CollectionView& collectionView, int section) override;
  std::optional<graphics::Size> referenceSizeForFooter(ui::CollectionView& collectionView, int section) override;

 protected:
  void loadView() override;
  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;
  void viewWillDisappear(bool animated) override;
  void viewWillLayoutSubviews() override;
  void willAnimateRotation(ui::InterfaceOrientation orientation, double duration) override;

 private:
  std::shared_ptr<CollectionViewController> self() {
    return std::static_pointer_cast<CollectionViewController>(shared_from_this());
  }
  MediaNode::Callback changeCallback();
  MediaNodePtr sectionNode(int section) const;
  MediaNodePtr itemNode(const ui::IndexPath& indexPath) const;
  bool isFullyLoaded() const;
  MediaGridMetrics metrics();
  void configureCell(const ui::CollectionViewCellPtr& cell, const ui::IndexPath& indexPath);
  void updateSelectionMarks(const ui::CollectionViewCellPtr& cell, const ui::IndexPath& indexPath);
  void toggleSelection(const ui::IndexPath& indexPath);
  // Fills the label with the item's duration text once the item has it. Main queue.
  void showDuration(const std::weak_ptr<ui::Label>& label, const BAMediaItemPtr& item);
  void updateSectionHeader(int section, std::shared_ptr<MediaCollectionViewHeader> header = nullptr);
  void updateSelectionTitle(size_t count);
  void updateAllSectionHeaders();
  void resetShownNode();
  void hideHUDs();
  std::string footerText() const;

  ui::CollectionViewPtr collectionView_;
  std::vector<ui::IndexPath> selection_;
  SelectionBarItems savedBar_;
  graphics::Rect collectionViewPreFrame_;
  std::weak_ptr<ui::ViewController> containerViewController_;
  std::optional<uint64_t> photoObserver_;
  // The duration still awaited by each cell's label (by the label's address), newest request only.
  std::unordered_map<const ui::Label*, uint64_t> durationRequests_;
  uint64_t lastDurationRequest_ = 0;
  ImageViewLoads thumbnails_;
};
