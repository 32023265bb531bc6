/*
 * Turns the data source's counts and the flow layout's frames into cells, headers and footers on
 * screen. Counts are cached first, the layout is prepared next, and updateVisibleItems then
 * compares the elements inside the bounds with the two visible maps, recycling what left before
 * fetching what came in. Reloads drop the counts and invalidate the layout, so the next pass
 * rebuilds in that order. Selection is a set of index paths kept apart from the cells, so it
 * outlives recycling. The touch handlers follow one touch at a time and change that same set,
 * asking and telling the delegate as they go.
 */
#include "platform/ui/CollectionView.h"

#include <algorithm>

#include "platform/ui/UiLog.h"

namespace ui {

namespace {

// The separator keeps pairs apart that would otherwise run together: "ab" with "c" gives "ab\nc",
// while "a" with "bc" gives "a\nbc". Registering, dequeuing and recycling must all build the key
// here, or a view would land in a pool that is not looked in.
std::string supplementaryKey(const std::string& kind, const std::string& identifier) {
  return kind + '\n' + identifier;
}

// A point as a rectangle small enough to meet only the elements that contain it.
graphics::Rect pointRect(graphics::Point point) {
  return {point, {1e-9, 1e-9}};
}

}  // namespace

// From here on layout_ is never null, since setCollectionViewLayout turns null away too; the other
// methods use it without a check.
CollectionView::CollectionView(const graphics::Rect& frame, CollectionViewFlowLayoutPtr layout)
    : ScrollView(frame), layout_(layout ? std::move(layout) : CollectionViewFlowLayout::make()) {
  layout_->attach(this);
  layout_->invalidateLayout();
}

CollectionView::~CollectionView() {
  // The layout is shared and can outlive this view, so its link back is cut here.
  layout_->attach(nullptr);
}

void CollectionView::setCollectionViewLayout(CollectionViewFlowLayoutPtr layout) {
  if (!layout || layout == layout_) return;
  // The old layout is detached while layout_ still points to it; afterwards its invalidations no
  // longer concern this view.
  layout_->attach(nullptr);
  layout_ = std::move(layout);
  layout_->attach(this);
  layout_->invalidateLayout();
}

void CollectionView::setDataSource(const std::shared_ptr<CollectionViewDataSource>& dataSource) {
  dataSource_ = dataSource;
  // Counts, cells and selected paths all belong to the previous source, so none of them is kept.
  reloadData();
}

void CollectionView::setDelegate(const std::shared_ptr<CollectionViewDelegate>& delegate) {
  collectionDelegate_ = delegate;
  ScrollView::setDelegate(delegate);
  layout_->invalidateLayout();
}

void CollectionView::setAllowsSelection(bool allows) {
  allowsSelection_ = allows;
  // An empty path takes selectItem through its deselecting loop even when multiple selection is
  // on.
  if (!allows) selectItem(std::nullopt, false, CollectionViewScrollPosition::none);
}

void CollectionView::setAllowsMultipleSelection(bool allows) {
  allowsMultipleSelection_ = allows;
}

// --- Reuse ---

void CollectionView::registerCell(const std::string& identifier, std::function<CollectionViewCellPtr()> factory) {
  // Registering an identifier again replaces the factory, but cells already pooled under it are
  // still handed out first.
  cellFactories_[identifier] = std::move(factory);
}

void CollectionView::registerSupplementaryView(const std::string& kind, const std::string& identifier,
                                               std::function<CollectionReusableViewPtr()> factory) {
  supplementaryFactories_[supplementaryKey(kind, identifier)] = std::move(factory);
}

CollectionViewCellPtr CollectionView::dequeueReusableCell(const std::string& identifier, const IndexPath& indexPath) {
  (void)indexPath;
  auto& pool = cellPool_[identifier];
  if (!pool.empty()) {
    auto cell = std::move(pool.back());
    // The cell leaves the pool before prepareForReuse runs, so a dequeue made from inside that
    // call cannot return the same cell.
    pool.pop_back();
    cell->prepareForReuse();
    return cell;
  }
  const auto factory = cellFactories_.find(identifier);
  // An empty std::function counts as unregistered, because calling it would throw.
  if (factory == cellFactories_.end() || !factory->second) {
    detail::logWarning("collection view: no cell registered as " + identifier);
    return nullptr;
  }
  auto cell = factory->second();
  // recycleCell picks the pool by this identifier; a cell without one is released after use
  // instead of being pooled.
  if (cell) cell->setReuseIdentifier(identifier);
  return cell;
}

CollectionReusableViewPtr CollectionView::dequeueReusableSupplementaryView(const std::string& kind,
                                                                           const std::string& identifier,
                                                                           const IndexPath& indexPath) {
  (void)indexPath;
  // Works as for cells, except that pool and factory are found by kind and identifier together.
  // The view itself stores just the identifier; recycleSupplementary adds the kind again from its
  // own key.
  const auto key = supplementaryKey(kind, identifier);
  auto& pool = supplementaryPool_[key];
  if (!pool.empty()) {
    auto view = std::move(pool.back());
    pool.pop_back();
    view->prepareForReuse();
    return view;
  }
  const auto factory = supplementaryFactories_.find(key);
  if (factory == supplementaryFactories_.end() || !factory->second) {
    detail::logWarning("collection view: no " + kind + " view registered as " + identifier);
    return nullptr;
  }
  auto view = factory->second();
  if (view) view->setReuseIdentifier(identifier);
  return view;
}

// --- Data ---

void CollectionView::reloadData() {
  recycleAll();
  // Nothing is asked yet: ensureCounts fetches the numbers when a layout pass or a query next
  // needs them.
  counts_.reset();
  for (const auto& path : indexPathsForSelectedItems()) setCellSelected(path, false);
  selected_.clear();
  layout_->invalidateLayout();
}

void CollectionView::reloadSections(const std::set<int>& sections) {
  // The paths are collected first because recycleCell erases from visibleCells_, which would
  // invalidate the iterator of a loop running over it.
  std::vector<IndexPath> cells;
  for (const auto& [path, cell] : visibleCells_) {
    if (sections.contains(path.section)) cells.push_back(path);
  }
  for (const auto& path : cells) recycleCell(path);
  std::vector<SupplementaryKey> views;
  for (const auto& [key, view] : visibleSupplementary_) {
    if (sections.contains(key.second.section)) views.push_back(key);
  }
  for (const auto& key : views) recycleSupplementary(key);
  counts_.reset();
  // Has to follow the reset, so that paths are checked against fresh counts: with item 4 selected
  // in a section that went from 5 items to 3, the path is dropped, while item 2 stays selected.
  dropInvalidSelection();
  layout_->invalidateLayout();
  layoutIfNeeded();
}

void CollectionView::reloadItems(const std::vector<IndexPath>& indexPaths) {
  // A path that is off screen or listed twice finds no cell and is passed over. The recycled cells
  // are in their pools before the layout pass below, so it can dequeue them again.
  for (const auto& path : indexPaths) recycleCell(path);
  counts_.reset();
  dropInvalidSelection();
  layout_->invalidateLayout();
  layoutIfNeeded();
}

int CollectionView::numberOfSections() {
  ensureCounts();
  return static_cast<int>(counts_->size());
}

int CollectionView::numberOfItems(int section) {
  ensureCounts();
  // A section outside the counts has no items, rather than reading past the vector.
  if (section < 0 || section >= static_cast<int>(counts_->size())) return 0;
  return (*counts_)[section];
}

void CollectionView::ensureCounts() {
  if (counts_) return;
  // Set before the source is asked, so a source that queries the counts from within its answer
  // sees those gathered so far instead of recursing. Without a source the list stays empty,
  // meaning no sections, until a reload resets it.
  counts_.emplace();
  const auto source = dataSource();
  if (!source) return;
  // A negative answer is taken as zero, here and for the items below.
  const int sections = std::max(0, source->numberOfSections(*this));
  for (int section = 0; section < sections; ++section) {
    counts_->push_back(std::max(0, source->numberOfItems(*this, section)));
  }
}

void CollectionView::ensureLayout() {
  ensureCounts();
  const auto size = bounds().size;
  const double breadth =
      layout_->scrollDirection() == CollectionViewScrollDirection::vertical ? size.width : size.height;
  // Only the side across the scrolling direction matters. In a vertical layout a width going from
  // 320 to 480 discards the prepared frames, while a change of height alone keeps them.
  if (layout_->isValid() && layout_->preparedBreadth() != breadth) layout_->invalidateLayout();
  layout_->prepare(*this);
}

// Asks for a pass instead of laying out at once, so several invalidations in a row can be met by a
// single pass.
void CollectionView::layoutInvalidated() {
  setNeedsLayout();
}

// --- Geometry ---

std::optional<CollectionViewLayoutAttributes> CollectionView::layoutAttributesForItem(const IndexPath& indexPath) {
  ensureLayout();
  return layout_->layoutAttributesForItem(indexPath);
}

std::optional<CollectionViewLayoutAttributes> CollectionView::layoutAttributesForSupplementaryElement(
    const std::string& kind, const IndexPath& indexPath) {
  ensureLayout();
  return layout_->layoutAttributesForSupplementaryView(kind, indexPath);
}

std::optional<IndexPath> CollectionView::indexPathForItem(graphics::Point point) {
  ensureLayout();
  for (const auto& attributes : layout_->layoutAttributesForElements(pointRect(point))) {
    // Headers and footers under the point are skipped; a point on one of them, or in a gap between
    // items, gives nothing.
    if (attributes.category == CollectionViewLayoutAttributes::Category::cell) return attributes.indexPath;
  }
  return std::nullopt;
}

std::optional<IndexPath> CollectionView::indexPathForCell(const CollectionViewCell* cell) const {
  for (const auto& [path, visible] : visibleCells_) {
    // Matched by address among the cells on screen, so a pooled cell has no path.
    if (visible.get() == cell) return path;
  }
  return std::nullopt;
}

void CollectionView::scrollToItem(const IndexPath& indexPath, CollectionViewScrollPosition position, bool animated) {
  // Goes through the layout rather than the cells, so an item that has never been on screen can be
  // scrolled to.
  const auto attributes = layoutAttributesForItem(indexPath);
  if (!attributes) return;
  const auto& frame = attributes->frame;
  const auto& inset = contentInset();
  const auto size = bounds().size;
  // Starts from the current offset, so an axis that the chosen position does not set stays where
  // it is.
  auto offset = contentOffset();
  // The part of the bounds that the insets leave for content.
  const double viewTop = inset.top, viewHeight = size.height - inset.top - inset.bottom;
  const double viewLeft = inset.left, viewWidth = size.width - inset.left - inset.right;
  const bool vertical = layout_->scrollDirection() == CollectionViewScrollDirection::vertical;
  switch (position) {
    case CollectionViewScrollPosition::top:
      // With a frame at y 500 and a top inset of 20 the offset becomes 480, which puts the item
      // just below the inset.
      offset.y = frame.origin.y - viewTop;
      break;
    case CollectionViewScrollPosition::centeredVertically:
      // For a frame at y 500 of height 100, bounds 600 high and a top inset of 20, viewHeight is
      // 580 and the offset 500 + 50 - 20 - 290 = 240. The middle of the uncovered part is then at
      // 240 + 20 + 290 = 550, the item's own middle.
      offset.y = frame.origin.y + frame.size.height / 2 - viewTop - viewHeight / 2;
      break;
    case CollectionViewScrollPosition::bottom:
      offset.y = frame.origin.y + frame.size.height - viewTop - viewHeight;
      break;
    case CollectionViewScrollPosition::left:
      offset.x = frame.origin.x - viewLeft;
      break;
    case CollectionViewScrollPosition::centeredHorizontally:
      offset.x = frame.origin.x + frame.size.width / 2 - viewLeft - viewWidth / 2;
      break;
    case CollectionViewScrollPosition::right:
      offset.x = frame.origin.x + frame.size.width - viewLeft - viewWidth;
      break;
    case CollectionViewScrollPosition::none: {
      // The least movement that shows the whole item along the scrolling axis.
      if (vertical) {
        if (frame.origin.y - viewTop < offset.y) {
          offset.y = frame.origin.y - viewTop;
        } else if (frame.origin.y + frame.size.height - viewTop - viewHeight > offset.y) {
          offset.y = frame.origin.y + frame.size.height - viewTop - viewHeight;
        }
      } else {
        if (frame.origin.x - viewLeft < offset.x) {
          offset.x = frame.origin.x - viewLeft;
        } else if (frame.origin.x + frame.size.width - viewLeft - viewWidth > offset.x) {
          offset.x = frame.origin.x + frame.size.width - viewLeft - viewWidth;
        }
      }
      break;
    }
  }
  // The query above may have prepared a new layout since the last pass, and the offset limits read
  // next depend on the content size.
  setContentSize(layout_->contentSize());
  const auto low = minimumContentOffset();
  const auto high = maximumContentOffset();
  // std::clamp requires an upper limit that is not below the lower one. Should high fall under
  // low, as with content smaller than the view, the offset is pinned to low.
  offset.x = std::clamp(offset.x, low.x, std::max(low.x, high.x));
  offset.y = std::clamp(offset.y, low.y, std::max(low.y, high.y));
  setContentOffset(offset, animated);
}

// --- On screen ---

CollectionViewCellPtr CollectionView::cellForItem(const IndexPath& indexPath) const {
  // Null means that the item has no cell on screen, not that the item does not exist.
  const auto found = visibleCells_.find(indexPath);
  return found == visibleCells_.end() ? nullptr : found->second;
}

std::vector<CollectionViewCellPtr> CollectionView::visibleCells() const {
  std::vector<CollectionViewCellPtr> cells;
  for (const auto& [path, cell] : visibleCells_) cells.push_back(cell);
  return cells;
}

std::vector<IndexPath> CollectionView::indexPathsForVisibleItems() const {
  std::vector<IndexPath> paths;
  for (const auto& [path, cell] : visibleCells_) paths.push_back(path);
  return paths;
}

CollectionReusableViewPtr CollectionView::supplementaryView(const std::string& kind, const IndexPath& indexPath) const {
  // The item part is replaced by 0, so the path of any item in the section finds the section's
  // view.
  const auto found = visibleSupplementary_.find({kind, IndexPath(indexPath.section, 0)});
  return found == visibleSupplementary_.end() ? nullptr : found->second;
}

void CollectionView::layoutSubviews() {
  ScrollView::layoutSubviews();
  ensureLayout();
  if (contentSize() != layout_->contentSize()) setContentSize(layout_->contentSize());
  // A wider window fits more items to a row and a reload may bring fewer: the content that
  // shrank under the offset shows from its end rather than leaving the screen empty.
  keepOffsetInsideContent();
  // Needed even when the offset did not move, since new counts or frames alone can change what is
  // in view.
  updateVisibleItems();
}

void CollectionView::contentOffsetDidChange() {
  // Without counts and a valid layout there are no frames to compare; the pass that follows an
  // invalidation catches up.
  if (counts_ && layout_->isValid()) updateVisibleItems();
}

void CollectionView::updateVisibleItems() {
  // The data source and delegate are called below and may move the offset. A nested run would
  // change the visible maps and pools in the middle of this one, so it returns at once.
  if (updating_) return;
  updating_ = true;
  // Both are held weakly by the view; these references keep them alive for the whole run.
  const auto source = dataSource();
  const auto delegate = collectionDelegate();
  const auto elements = layout_->layoutAttributesForElements(bounds());

  std::set<IndexPath> wantedCells;
  std::set<SupplementaryKey> wantedViews;
  for (const auto& attributes : elements) {
    if (attributes.category == CollectionViewLayoutAttributes::Category::cell) {
      wantedCells.insert(attributes.indexPath);
    } else {
      wantedViews.insert({attributes.elementKind, attributes.indexPath});
    }
  }
  // What left is recycled before anything is fetched, so its cells can serve the items coming in.
  // Scrolling a grid by one row of 3 can pool 3 cells and dequeue the same 3.
  std::vector<IndexPath> leaving;
  for (const auto& [path, cell] : visibleCells_) {
    if (!wantedCells.contains(path)) leaving.push_back(path);
  }
  for (const auto& path : leaving) recycleCell(path);
  std::vector<SupplementaryKey> leavingViews;
  for (const auto& [key, view] : visibleSupplementary_) {
    if (!wantedViews.contains(key)) leavingViews.push_back(key);
  }
  for (const auto& key : leavingViews) recycleSupplementary(key);

  for (const auto& attributes : elements) {
    if (attributes.category == CollectionViewLayoutAttributes::Category::cell) {
      const auto& path = attributes.indexPath;
      // An item that stays in view keeps its cell and just gets the new frame; the source is not
      // asked again.
      if (auto existing = cellForItem(path)) {
        existing->setFrame(attributes.frame);
        continue;
      }
      auto cell = source ? source->cellForItem(*this, path) : nullptr;
      if (!cell) {
        detail::logWarning("collection view: the data source gave no cell for an item");
        // Nothing is recorded for the item, so the next update asks for it again.
        continue;
      }
      cell->setFrame(attributes.frame);
      // Set in both directions, because a pooled cell may still carry the selected state of its
      // previous item.
      cell->setSelected(selected_.contains(path));
      // Recorded before the delegate is told, so cellForItem already finds the cell from within
      // willDisplayCell.
      visibleCells_[path] = cell;
      if (delegate) delegate->willDisplayCell(*this, cell, path);
      // Cells stay behind the headers and footers.
      insertSubview(cell, 0);
    } else {
      const SupplementaryKey key{attributes.elementKind, attributes.indexPath};
      const auto found = visibleSupplementary_.find(key);
      if (found != visibleSupplementary_.end()) {
        found->second->setFrame(attributes.frame);
        continue;
      }
      auto view =
          source ? source->viewForSupplementaryElement(*this, attributes.elementKind, attributes.indexPath) : nullptr;
      // No warning here: null is the data source's default answer for headers and footers.
      if (!view) continue;
      view->setFrame(attributes.frame);
      visibleSupplementary_[key] = view;
      if (delegate) delegate->willDisplaySupplementaryView(*this, view, attributes.elementKind, attributes.indexPath);
      addSubview(view);
    }
  }
  updating_ = false;
}

// The path is still used after the map entry is erased, so callers must pass a copy and not a
// reference to the key inside visibleCells_. The same holds for recycleSupplementary and its key.
void CollectionView::recycleCell(const IndexPath& indexPath) {
  const auto found = visibleCells_.find(indexPath);
  if (found == visibleCells_.end()) return;
  auto cell = found->second;
  visibleCells_.erase(found);
  // Cleared now so that the highlight does not reappear on whichever item gets this cell next.
  cell->setHighlighted(false);
  cell->removeFromSuperview();
  // The delegate hears of it before the cell is pooled, so a dequeue from within this call cannot
  // hand the cell out while it is still being reported.
  if (auto delegate = collectionDelegate()) delegate->didEndDisplayingCell(*this, cell, indexPath);
  // A cell that was not dequeued has no pool to go back to.
  if (!cell->reuseIdentifier().empty()) cellPool_[cell->reuseIdentifier()].push_back(std::move(cell));
}

void CollectionView::recycleSupplementary(const SupplementaryKey& key) {
  const auto found = visibleSupplementary_.find(key);
  if (found == visibleSupplementary_.end()) return;
  auto view = found->second;
  visibleSupplementary_.erase(found);
  view->removeFromSuperview();
  if (!view->reuseIdentifier().empty()) {
    supplementaryPool_[supplementaryKey(key.first, view->reuseIdentifier())].push_back(std::move(view));
  }
}

void CollectionView::recycleAll() {
  // A touch in progress ends here, as its remembered path may stand for another item after the
  // reload.
  clearTouch();
  for (const auto& path : indexPathsForVisibleItems()) recycleCell(path);
  std::vector<SupplementaryKey> keys;
  for (const auto& [key, view] : visibleSupplementary_) keys.push_back(key);
  for (const auto& key : keys) recycleSupplementary(key);
}

// --- Selection ---

void CollectionView::selectItem(const std::optional<IndexPath>& indexPath, bool animated,
                                CollectionViewScrollPosition position) {
  (void)animated;
  // In single selection, choosing item 5 while item 2 is selected removes 2 first. The chosen path
  // itself is skipped, so an already selected cell is not switched off and on again.
  if (!indexPath || !allowsMultipleSelection_) {
    for (const auto& path : indexPathsForSelectedItems()) {
      if (indexPath && path == *indexPath) continue;
      selected_.erase(path);
      setCellSelected(path, false);
    }
  }
  if (!indexPath || !validIndexPath(*indexPath)) return;
  selected_.insert(*indexPath);
  setCellSelected(*indexPath, true);
  // Here none means no scrolling at all, whereas scrollToItem takes none as the least movement
  // that shows the item.
  if (position != CollectionViewScrollPosition::none) scrollToItem(*indexPath, position, animated);
}

void CollectionView::deselectItem(const IndexPath& indexPath, bool animated) {
  (void)animated;
  if (selected_.erase(indexPath) > 0) setCellSelected(indexPath, false);
}

std::vector<IndexPath> CollectionView::indexPathsForSelectedItems() const {
  // Returns a copy, which lets callers erase from selected_ while they loop over the result.
  return {selected_.begin(), selected_.end()};
}

void CollectionView::setCellSelected(const IndexPath& indexPath, bool selected) {
  // An item out of view has no cell to change; updateVisibleItems applies the state when its cell
  // arrives.
  if (auto cell = cellForItem(indexPath)) cell->setSelected(selected);
}

void CollectionView::dropInvalidSelection() {
  for (const auto& path : indexPathsForSelectedItems()) {
    if (!validIndexPath(path)) selected_.erase(path);
  }
}

bool CollectionView::validIndexPath(const IndexPath& indexPath) {
  // Not const, because checking a path may first have to ask the data source for the counts.
  return indexPath.section >= 0 && indexPath.section < numberOfSections() && indexPath.item() >= 0 &&
         indexPath.item() < numberOfItems(indexPath.section);
}

// --- Touches ---

void CollectionView::touchesBegan(const TouchSet& touches) {
  // A second finger is ignored while one is followed, and a touch that stopped the scrolling does
  // not count as a tap.
  if (touch_ || touches.size() != 1 || !allowsSelection_ || touchStoppedScrolling()) return;
  const auto path = indexPathForItem(touches.front()->locationIn(this));
  if (!path) return;
  const auto cell = cellForItem(*path);
  const auto delegate = collectionDelegate();
  // When the delegate refuses the highlight the touch is not remembered, so lifting the finger
  // cannot select the item either.
  if (!cell || (delegate && !delegate->shouldHighlightItem(*this, *path))) return;
  touch_ = touches.front().get();
  touchedItem_ = path;
  cell->setHighlighted(true);
}

// The highlight stays while the finger moves; touchesEnded decides by where it lifts.
void CollectionView::touchesMoved(const TouchSet& touches) {
  (void)touches;
}

void CollectionView::touchesEnded(const TouchSet& touches) {
  if (!touch_ ||
      std::none_of(touches.begin(), touches.end(), [this](const TouchPtr& t) { return t.get() == touch_; })) {
    return;
  }
  // Copied because clearTouch resets touchedItem_, while the path is needed for the rest of the
  // method.
  const auto landed = touchedItem_;
  // touch_ is a plain pointer, usable here because the check above found it among the touches just
  // passed in.
  const auto lifted = indexPathForItem(touch_->locationIn(this));
  clearTouch();
  if (!landed || lifted != landed) return;

  const auto& path = *landed;
  const auto delegate = collectionDelegate();
  // Applies to multiple selection alone. In single selection a tap on the selected item runs on
  // and reports didSelectItem again.
  if (allowsMultipleSelection_ && selected_.contains(path)) {
    if (delegate && !delegate->shouldDeselectItem(*this, path)) return;
    deselectItem(path, true);
    if (delegate) delegate->didDeselectItem(*this, path);
    return;
  }
  // Asked before the others are deselected, so a refusal leaves the selection as it was.
  if (delegate && !delegate->shouldSelectItem(*this, path)) return;
  if (!allowsMultipleSelection_) {
    for (const auto& other : indexPathsForSelectedItems()) {
      if (other == path) continue;
      // Done here instead of through selectItem, which does not tell the delegate. The reports for
      // the items losing their selection come before the one for the new item.
      deselectItem(other, true);
      if (delegate) delegate->didDeselectItem(*this, other);
    }
  }
  selected_.insert(path);
  setCellSelected(path, true);
  if (delegate) delegate->didSelectItem(*this, path);
}

void CollectionView::touchesCancelled(const TouchSet& touches) {
  if (touch_ && std::any_of(touches.begin(), touches.end(), [this](const TouchPtr& t) { return t.get() == touch_; })) {
    clearTouch();
  }
}

void CollectionView::clearTouch() {
  if (touchedItem_) {
    // The cell may have scrolled out of view meanwhile; recycleCell has then already removed its
    // highlight.
    if (auto cell = cellForItem(*touchedItem_)) cell->setHighlighted(false);
  }
  touchedItem_.reset();
  touch_ = nullptr;
}

}  // namespace ui
