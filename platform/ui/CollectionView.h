#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/ui/CollectionReusableView.h"
#include "platform/ui/CollectionViewCell.h"
#include "platform/ui/CollectionViewFlowLayout.h"
#include "platform/ui/IndexPath.h"
#include "platform/ui/ScrollView.h"

namespace ui {

class CollectionView;

// Where a collection view's items come from. Held weakly; called on the main thread in layout
// passes (counts after a reload, cells and supplementary views when they come into view).
class CollectionViewDataSource {
 public:
  virtual ~CollectionViewDataSource() = default;
  virtual int numberOfSections(CollectionView& collectionView) {
    (void)collectionView;
    return 1;
  }
  virtual int numberOfItems(CollectionView& collectionView, int section) = 0;
  // Normally a dequeued cell.
  virtual CollectionViewCellPtr cellForItem(CollectionView& collectionView, const IndexPath& indexPath) = 0;
  // A header or footer (by kind) of the section indexPath.section; asked only for those the
  // layout gives a size.
  virtual CollectionReusableViewPtr viewForSupplementaryElement(CollectionView& collectionView, const std::string& kind,
                                                                const IndexPath& indexPath) {
    (void)collectionView, (void)kind, (void)indexPath;
    return nullptr;
  }
};

// What a collection view tells and asks its owner, with the flow layout's questions: those that
// answer nothing leave the layout's own value. All calls on the main thread.
class CollectionViewDelegate : public ScrollViewDelegate {
 public:
  // --- Selection (from the user's taps only) ---
  virtual bool shouldHighlightItem(CollectionView& collectionView, const IndexPath& indexPath) {
    (void)collectionView, (void)indexPath;
    return true;
  }
  virtual bool shouldSelectItem(CollectionView& collectionView, const IndexPath& indexPath) {
    (void)collectionView, (void)indexPath;
    return true;
  }
  virtual bool shouldDeselectItem(CollectionView& collectionView, const IndexPath& indexPath) {
    (void)collectionView, (void)indexPath;
    return true;
  }
  virtual void didSelectItem(CollectionView& collectionView, const IndexPath& indexPath) {
    (void)collectionView, (void)indexPath;
  }
  virtual void didDeselectItem(CollectionView& collectionView, const IndexPath& indexPath) {
    (void)collectionView, (void)indexPath;
  }

  // --- Display ---
  // Before a cell (or supplementary view) comes on screen for an item, and after it left.
  virtual void willDisplayCell(CollectionView& collectionView, const CollectionViewCellPtr& cell,
                               const IndexPath& indexPath) {
    (void)collectionView, (void)cell, (void)indexPath;
  }
  virtual void didEndDisplayingCell(CollectionView& collectionView, const CollectionViewCellPtr& cell,
                                    const IndexPath& indexPath) {
    (void)collectionView, (void)cell, (void)indexPath;
  }
  virtual void willDisplaySupplementaryView(CollectionView& collectionView, const CollectionReusableViewPtr& view,
                                            const std::string& kind, const IndexPath& indexPath) {
    (void)collectionView, (void)view, (void)kind, (void)indexPath;
  }

  // --- Flow layout ---
  virtual std::optional<graphics::Size> sizeForItem(CollectionView& collectionView, const IndexPath& indexPath) {
    (void)collectionView, (void)indexPath;
    return std::nullopt;
  }
  // The size of every item of the section, for a delegate whose sizes do not depend on the item:
  // asked once per section and layout pass, and `sizeForItem` is then not asked for its items (a
  // grid of thousands of photos). Absent: each item is asked.
  virtual std::optional<graphics::Size> sizeForItemsInSection(CollectionView& collectionView, int section) {
    (void)collectionView, (void)section;
    return std::nullopt;
  }
  virtual std::optional<EdgeInsets> insetForSection(CollectionView& collectionView, int section) {
    (void)collectionView, (void)section;
    return std::nullopt;
  }
  virtual std::optional<double> minimumLineSpacingForSection(CollectionView& collectionView, int section) {
    (void)collectionView, (void)section;
    return std::nullopt;
  }
  virtual std::optional<double> minimumInteritemSpacingForSection(CollectionView& collectionView, int section) {
    (void)collectionView, (void)section;
    return std::nullopt;
  }
  virtual std::optional<graphics::Size> referenceSizeForHeader(CollectionView& collectionView, int section) {
    (void)collectionView, (void)section;
    return std::nullopt;
  }
  virtual std::optional<graphics::Size> referenceSizeForFooter(CollectionView& collectionView, int section) {
    (void)collectionView, (void)section;
    return std::nullopt;
  }
};

enum class CollectionViewScrollPosition { none, top, centeredVertically, bottom, left, centeredHorizontally, right };

// A scrolling grid of items in sections, placed by a flow layout, with a header and a footer per
// section. Only the items in view have cells: each layout pass (and each change of the offset)
// takes the cells of items that left the view into a reuse pool per identifier and asks the data
// source for the items that came in. Counts are asked again on the layout pass after a reload.
// A tap on an item highlights it while the finger is down and selects it when the finger lifts
// on the same item without the content scrolling; with multiple selection a tap on a selected
// item deselects it.
// Main thread only; data source and delegate are called synchronously from layout passes,
// touches and the calls below.
class CollectionView : public ScrollView {
 public:
  static constexpr const char* elementKindSectionHeader = "UICollectionElementKindSectionHeader";
  static constexpr const char* elementKindSectionFooter = "UICollectionElementKindSectionFooter";

  // A new flow layout when none is given.
  explicit CollectionView(const graphics::Rect& frame = {}, CollectionViewFlowLayoutPtr layout = nullptr);
  ~CollectionView() override;
  static std::shared_ptr<CollectionView> make(const graphics::Rect& frame = {},
                                              CollectionViewFlowLayoutPtr layout = nullptr) {
    return std::make_shared<CollectionView>(frame, std::move(layout));
  }

  const CollectionViewFlowLayoutPtr& collectionViewLayout() const { return layout_; }
  void setCollectionViewLayout(CollectionViewFlowLayoutPtr layout);

  std::shared_ptr<CollectionViewDataSource> dataSource() const { return dataSource_.lock(); }
  void setDataSource(const std::shared_ptr<CollectionViewDataSource>& dataSource);
  std::shared_ptr<CollectionViewDelegate> collectionDelegate() const { return collectionDelegate_.lock(); }
  // Also the scroll view's delegate. Invalidates the layout (its answers may differ).
  void setDelegate(const std::shared_ptr<CollectionViewDelegate>& delegate);

  bool allowsSelection() const { return allowsSelection_; }
  // Turning it off deselects every item.
  void setAllowsSelection(bool allows);
  bool allowsMultipleSelection() const { return allowsMultipleSelection_; }
  void setAllowsMultipleSelection(bool allows);

  // --- Reuse ---
  // The factory makes a view whenever the pool for the identifier (and kind) is empty.
  void registerCell(const std::string& identifier, std::function<CollectionViewCellPtr()> factory);
  template <typename T>
  void registerCellClass(const std::string& identifier) {
    registerCell(identifier, [] { return std::make_shared<T>(); });
  }
  void registerSupplementaryView(const std::string& kind, const std::string& identifier,
                                 std::function<CollectionReusableViewPtr()> factory);
  template <typename T>
  void registerSupplementaryViewClass(const std::string& kind, const std::string& identifier) {
    registerSupplementaryView(kind, identifier, [] { return std::make_shared<T>(); });
  }
  // A pooled view (after its prepareForReuse) or a new one; null for an unregistered identifier
  // (logged).
  CollectionViewCellPtr dequeueReusableCell(const std::string& identifier, const IndexPath& indexPath);
  CollectionReusableViewPtr dequeueReusableSupplementaryView(const std::string& kind, const std::string& identifier,
                                                             const IndexPath& indexPath);

  // --- Data ---
  // Asks the data source again on the next layout pass; drops the selection.
  void reloadData();
  // Ask the counts again and replace the cells of those sections (items) now; the selection of
  // items that still exist stays.
  void reloadSections(const std::set<int>& sections);
  void reloadItems(const std::vector<IndexPath>& indexPaths);
  int numberOfSections();
  int numberOfItems(int section);

  // --- Geometry (content coordinates) ---
  std::optional<CollectionViewLayoutAttributes> layoutAttributesForItem(const IndexPath& indexPath);
  std::optional<CollectionViewLayoutAttributes> layoutAttributesForSupplementaryElement(const std::string& kind,
                                                                                        const IndexPath& indexPath);
  std::optional<IndexPath> indexPathForItem(graphics::Point point);
  std::optional<IndexPath> indexPathForCell(const CollectionViewCell* cell) const;
  void scrollToItem(const IndexPath& indexPath, CollectionViewScrollPosition position, bool animated);

  // --- On screen (as of the last layout pass) ---
  CollectionViewCellPtr cellForItem(const IndexPath& indexPath) const;
  std::vector<CollectionViewCellPtr> visibleCells() const;
  // In index order.
  std::vector<IndexPath> indexPathsForVisibleItems() const;
  CollectionReusableViewPtr supplementaryView(const std::string& kind, const IndexPath& indexPath) const;

  // --- Selection (these calls do not tell the delegate) ---
  // Nothing deselects every item; without multiple selection the others are deselected.
  void selectItem(const std::optional<IndexPath>& indexPath, bool animated, CollectionViewScrollPosition position);
  void deselectItem(const IndexPath& indexPath, bool animated);
  // In index order.
  std::vector<IndexPath> indexPathsForSelectedItems() const;

  void layoutSubviews() override;
  // A row (item) takes the taps that land on it while selection is allowed.
  bool takesTaps() const override { return allowsSelection_; }
  void touchesBegan(const TouchSet& touches) override;
  void touchesMoved(const TouchSet& touches) override;
  void touchesEnded(const TouchSet& touches) override;
  void touchesCancelled(const TouchSet& touches) override;

 protected:
  void contentOffsetDidChange() override;

 private:
  friend class CollectionViewFlowLayout;
  using SupplementaryKey = std::pair<std::string, IndexPath>;  // kind, section's index path

  void ensureCounts();
  void ensureLayout();
  void updateVisibleItems();
  void recycleCell(const IndexPath& indexPath);
  void recycleSupplementary(const SupplementaryKey& key);
  void recycleAll();
  void setCellSelected(const IndexPath& indexPath, bool selected);
  void dropInvalidSelection();
  void clearTouch();
  bool validIndexPath(const IndexPath& indexPath);
  void layoutInvalidated();

  CollectionViewFlowLayoutPtr layout_;
  std::weak_ptr<CollectionViewDataSource> dataSource_;
  std::weak_ptr<CollectionViewDelegate> collectionDelegate_;
  bool allowsSelection_ = true;
  bool allowsMultipleSelection_ = false;

  std::map<std::string, std::function<CollectionViewCellPtr()>> cellFactories_;
  std::map<std::string, std::function<CollectionReusableViewPtr()>> supplementaryFactories_;  // kind + '\n' + id
  std::map<std::string, std::vector<CollectionViewCellPtr>> cellPool_;
  std::map<std::string, std::vector<CollectionReusableViewPtr>> supplementaryPool_;

  std::optional<std::vector<int>> counts_;  // items per section; none until asked
  std::map<IndexPath, CollectionViewCellPtr> visibleCells_;
  std::map<SupplementaryKey, CollectionReusableViewPtr> visibleSupplementary_;
  std::set<IndexPath> selected_;
  bool updating_ = false;

  std::optional<IndexPath> touchedItem_;
  const Touch* touch_ = nullptr;
};

using CollectionViewPtr = std::shared_ptr<CollectionView>;

}  // namespace ui
