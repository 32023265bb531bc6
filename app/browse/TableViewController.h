#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/Views/ImageViewLoads.h"
#include "app/browse/MediaContainerProtocol.h"
#include "app/model/MediaNode.h"
#include "app/services/DisplayModeManager.h"
#include "platform/ui/BarButtonItem.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "platform/ui/TableView.h"
#include "platform/ui/TableViewCell.h"
#include "platform/ui/ViewController.h"

namespace media {
class PhotoLibrary;
}

// A row of a photo or video list ("VideoTableViewCell"): thumbnail, title, a "marked" badge and the
// check view of selection mode. It builds its own subviews; the list fills them per row.
class VideoTableViewCell : public ui::TableViewCell {
 public:
  explicit VideoTableViewCell(std::string reuseIdentifier = {});

  std::weak_ptr<ui::ImageView> videoIconImageView;
  std::weak_ptr<ui::Label> videoTitleLabel;
  std::weak_ptr<ui::ImageView> markedImageView;
  std::weak_ptr<ui::ImageView> checkImageView;

 protected:
  void layoutSubviews() override;
};

// The list form of a browse node: its children as rows, or, for a group node, one section per
// child with that child's children as rows. Pages of 50 load from the node's source; pulling
// refreshes, scrolling past the end loads the next page (offered only after a full page). In
// selection mode rows are picked by tapping, a whole section by its header button, everything by
// selectAll; "Play" hands the picked media (a container row: its loaded media children) to the
// preview. Outside selection mode a media row opens the preview with the list's media, a container
// row pushes a new container screen for it.
//
// Index paths that no longer name a row (the list changed during a selection) are skipped when
// selecting or playing. Made by the storyboard "Main" (scene "tableViewController"). Main thread
// only; the node's reports hold the list weakly.
class TableViewController : public ui::ViewController,
                            public MediaContainerProtocol,
                            public ui::TableViewDataSource,
                            public ui::TableViewDelegate {
 public:
  static constexpr const char* sceneIdentifier = "tableViewController";
  static constexpr const char* sectionHeaderIdentifier = "sectionView";
  static constexpr double rowHeight = 60;
  static constexpr double albumRowHeight = 100;
  static constexpr double sectionHeaderHeight = 30;

  static std::shared_ptr<TableViewController> make() { return std::make_shared<TableViewController>(); }
  TableViewController();
  ~TableViewController() override;

  MediaNodePtr node;
  bool isShowWaiting = false;
  bool isGroup = false;
  MediaFilter filter = MediaFilter::all;
  bool isSelecting = false;
  bool isFirstLoaded = true;
  bool isArtistsGroup = false;
  std::vector<MediaNodePtr> previewItems;
  std::weak_ptr<SelectStatusDelegate> delegate;
  MediaItemsRootSourceType rootSourceType = MediaItemsRootSourceType::mediaItemsRootSourceType_Others;
  std::weak_ptr<ui::ViewController> containerViewController;

  const ui::TableViewPtr& tableView() const { return tableView_; }
  // The navigation item selection mode took over, while it lasts.
  ui::NavigationItemPtr selectionNavigationItem() const { return savedBar_.item(); }

  // Reloads the list from its source after each change of `library` (files added, removed or
  // rewritten), as a pull would; replaces a library observed before. The view's loading starts
  // observing the shared library when none was set.
  void observePhotoLibrary(std::shared_ptr<media::PhotoLibrary> library);

  // The header's and the footer's callbacks.
  void refresh();
  void loadMore();

  // --- Actions ---
  void onSelect();
  void onPlay();
  void onCancel();
  void onSectionSelect(int section);

  // --- MediaContainerProtocol ---
  void setNode(const MediaNodePtr& node, MediaFilter filter, bool isGroup,
               MediaItemsRootSourceType rootSourceType) override;
  void beginSelection(const ui::NavigationItemPtr& navigationItem) override;
  void setShowWaiting(bool show) override;
  void setContainerViewController(const ui::ViewControllerPtr& viewController) override;
  // Every row of every section.
  void selectAll(bool select) override;
  void setDisplayMode(DisplayMode mode) override;
  std::vector<ui::IndexPath> selectedItems() override;
  void setSelectedItems(const std::vector<ui::IndexPath>& items) override;
  void endSelection(bool cancel) override;

  // --- Table ---
  int numberOfSections(ui::TableView& tableView) override;
  int numberOfRows(ui::TableView& tableView, int section) override;
  ui::TableViewCellPtr cellForRow(ui::TableView& tableView, const ui::IndexPath& indexPath) override;
  double heightForRow(ui::TableView& tableView, const ui::IndexPath& indexPath) override;
  double heightForHeader(ui::TableView& tableView, int section) override;
  ui::ViewPtr viewForHeader(ui::TableView& tableView, int section) override;
  void didSelectRow(ui::TableView& tableView, const ui::IndexPath& indexPath) override;

 protected:
  void loadView() override;
  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;
  void viewWillDisappear(bool animated) override;

 private:
  std::shared_ptr<TableViewController> self() {
    return std::static_pointer_cast<TableViewController>(shared_from_this());
  }
  MediaNodePtr listNode(int section) const;
  MediaNodePtr rowNode(const ui::IndexPath& indexPath) const;
  bool isSelectable(const MediaNodePtr& row) const;
  bool sectionFullySelected(int section) const;
  void listenForReport(const MediaNodePtr& target);
  void onNodeLoaded(const MediaNodePtr& reporting, const MediaChangedPtr& change);
  void resetNode();
  void updateCheck(const ui::TableViewCellPtr& cell, const ui::IndexPath& indexPath);
  void updateSelectionTitle();
  void openPreview(const MediaNodePtr& tapped);

  ui::TableViewPtr tableView_;
  std::vector<ui::IndexPath> selectedItems_;
  SelectionBarItems savedBar_;
  std::shared_ptr<media::PhotoLibrary> photoLibrary_;
  uint64_t photoObserver_ = 0;
  ImageViewLoads thumbnails_;
};
