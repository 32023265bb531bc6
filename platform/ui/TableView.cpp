/*
 * Lays out the rows, headers and footers of a scrolling table and keeps cells in place only for
 * the rows in view. Changes to data or heights just mark the model stale through invalidate;
 * ensureModel rebuilds it from the data source and delegate when it is next needed, and
 * layoutSubviews then measures, recycles and places the cells. One global index runs through the
 * rows of all sections and is shared by the parallel arrays of heights, tops, sections and
 * measuring states. Taps pass from touchesBegan through touchesEnded to selectFromTap, which
 * consults the delegate; selection made in code does not.
 */
#include "platform/ui/TableView.h"

#include <algorithm>

#include "platform/dispatch/MainQueue.h"
#include "platform/ui/Switch.h"

namespace ui {

namespace {

// The pool of the standard headers and footers that show a section title.
const std::string titleViewIdentifier = "ui.TableView.title";
constexpr double separatorThickness = 0.5;
constexpr double plainSectionHeaderHeight = 28;
constexpr double groupedSectionHeaderHeight = 18;
// Heights asked in one pass settle within a few rounds; more means they keep changing.
constexpr int maxMeasureRounds = 8;

}  // namespace

TableView::TableView(TableViewStyle style) : style_(style) {
  setUp();
}

TableView::TableView(const graphics::Rect& frame, TableViewStyle style) : ScrollView(frame), style_(style) {
  setUp();
}

TableView::~TableView() {
  if (highlightTimer_) highlightTimer_->cancel();
}

void TableView::setUp() {
  setAlwaysBounceVertical(true);
  const double sectionHeight = style_ == TableViewStyle::plain ? plainSectionHeaderHeight : groupedSectionHeaderHeight;
  // The fields are set directly, as nothing has been built yet that would need invalidating.
  sectionHeaderHeight_ = sectionHeight;
  sectionFooterHeight_ = sectionHeight;
  // Opaque like the phone's tables, so that a header pinned over the rows hides them: white for a
  // plain table, the light grey of grouped ones.
  setBackgroundColor(style_ == TableViewStyle::plain ? plainBackgroundColor : groupedBackgroundColor);
  separatorColor_ = {0xC8 / 255.0, 0xC7 / 255.0, 0xCC / 255.0, 1};
  separatorInset_ = {0, TableViewCell::textMargin, 0, 0};
  // makeSupplementary uses the view it dequeues for a title without a null check, so this factory
  // has to be in place before the first layout.
  registerHeaderFooter(titleViewIdentifier, [] { return TableViewHeaderFooterView::make(); });
}

void TableView::setDataSource(const std::shared_ptr<TableViewDataSource>& dataSource) {
  dataSource_ = dataSource;
  reloadData();
}

void TableView::setDelegate(const std::shared_ptr<TableViewDelegate>& delegate) {
  tableDelegate_ = delegate;
  // The base class needs the same object for the scrolling events. Heights are asked again because
  // they may come from the new delegate.
  ScrollView::setDelegate(delegate);
  invalidate(Invalidation::heights);
}

void TableView::setRowHeight(double height) {
  // A negative height makes rows size themselves, unless the delegate gives a row its own height.
  rowHeight_ = height;
  invalidate(Invalidation::heights);
}

void TableView::setEstimatedRowHeight(double height) {
  // A positive estimate puts off asking for a row's height until the row comes into view; with
  // zero or less, buildModel asks for it straight away.
  estimatedRowHeight_ = height;
  invalidate(Invalidation::heights);
}

void TableView::setSectionHeaderHeight(double height) {
  sectionHeaderHeight_ = height;
  invalidate(Invalidation::heights);
}

void TableView::setSectionFooterHeight(double height) {
  sectionFooterHeight_ = height;
  invalidate(Invalidation::heights);
}

void TableView::setTableHeaderView(const ViewPtr& view) {
  if (view == tableHeaderView_) return;
  if (tableHeaderView_) tableHeaderView_->removeFromSuperview();
  tableHeaderView_ = view;
  if (view) addSubview(view);
  // The heights of the rows still hold; only their positions shift, by the height of the view's
  // frame.
  positionsValid_ = false;
  setNeedsLayout();
}

void TableView::setTableFooterView(const ViewPtr& view) {
  if (view == tableFooterView_) return;
  if (tableFooterView_) tableFooterView_->removeFromSuperview();
  tableFooterView_ = view;
  if (view) addSubview(view);
  positionsValid_ = false;
  setNeedsLayout();
}

void TableView::setSeparatorStyle(TableViewSeparatorStyle style) {
  // Needs no new model: placeCell applies the separator's style, colour and inset again to each
  // visible cell on every layout.
  separatorStyle_ = style;
  setNeedsLayout();
}

void TableView::setSeparatorColor(graphics::Color color) {
  separatorColor_ = color;
  setNeedsLayout();
}

void TableView::setSeparatorInset(const EdgeInsets& inset) {
  separatorInset_ = inset;
  setNeedsLayout();
}

void TableView::setAllowsSelection(bool allows) {
  allowsSelection_ = allows;
  if (!allows) {
    // A copy, because setCellSelected erases from selected_ during the loop.
    const auto selected = selected_;
    for (const auto& path : selected) setCellSelected(path, false, false);
  }
}

void TableView::setAllowsMultipleSelection(bool allows) {
  allowsMultipleSelection_ = allows;
}

// --- Reuse ---

void TableView::registerCell(const std::string& identifier, std::function<TableViewCellPtr()> factory) {
  cellFactories_[identifier] = std::move(factory);
}

void TableView::registerHeaderFooter(const std::string& identifier,
                                     std::function<TableViewHeaderFooterViewPtr()> factory) {
  headerFactories_[identifier] = std::move(factory);
}

TableViewCellPtr TableView::dequeueReusableCell(const std::string& identifier) {
  // Pooled cells come first, the last one returned being the first reused, and are reset before
  // they are handed out. Without one the registered factory makes a cell; an identifier with
  // neither gives null.
  if (auto pool = cellPool_.find(identifier); pool != cellPool_.end() && !pool->second.empty()) {
    TableViewCellPtr cell = std::move(pool->second.back());
    pool->second.pop_back();
    cell->prepareForReuse();
    return cell;
  }
  auto factory = cellFactories_.find(identifier);
  if (factory == cellFactories_.end() || !factory->second) return nullptr;
  TableViewCellPtr cell = factory->second();
  // The identifier tells recycleCell which pool the cell goes back to; a cell without one is not
  // pooled.
  if (cell) cell->setReuseIdentifier(identifier);
  return cell;
}

TableViewCellPtr TableView::dequeueReusableCell(const std::string& identifier, const IndexPath& indexPath) {
  (void)indexPath;
  return dequeueReusableCell(identifier);
}

// Works like the cells' pool. The standard title views pass through here too, under their own
// identifier.
TableViewHeaderFooterViewPtr TableView::dequeueReusableHeaderFooterView(const std::string& identifier) {
  if (auto pool = headerPool_.find(identifier); pool != headerPool_.end() && !pool->second.empty()) {
    TableViewHeaderFooterViewPtr view = std::move(pool->second.back());
    pool->second.pop_back();
    view->prepareForReuse();
    return view;
  }
  auto factory = headerFactories_.find(identifier);
  if (factory == headerFactories_.end() || !factory->second) return nullptr;
  TableViewHeaderFooterViewPtr view = factory->second();
  if (view) view->setReuseIdentifier(identifier);
  return view;
}

// --- Data ---

void TableView::invalidate(Invalidation what) {
  // Any new invalidation voids the record of single reloaded rows. reloadRows and endUpdates,
  // which want to keep it, put it back after calling this.
  reloadedRows_.reset();
  if (updateDepth_ > 0) {
    // Inside a batch the request is only noted, the strongest one winning, and endUpdates passes
    // it on. This relies on the enum's values running from weakest to strongest.
    pendingUpdate_ = std::max(pendingUpdate_, what);
    return;
  }
  // A later, weaker request must not lower an earlier one: heights after all stays all.
  invalid_ = std::max(invalid_, what);
  positionsValid_ = false;
  setNeedsLayout();
}

void TableView::reloadData() {
  // Comes before the model is rebuilt, while the touched row's path still finds the highlighted
  // cell.
  clearTouch();
  selected_.clear();
  invalidate(Invalidation::all);
}

void TableView::reloadSections(const std::set<int>& sections, TableViewRowAnimation animation) {
  (void)animation;
  // Only the selection inside these sections is dropped, but the whole model is read again.
  std::erase_if(selected_, [&](const IndexPath& path) { return sections.count(path.section) > 0; });
  invalidate(Invalidation::all);
}

void TableView::reloadRows(const std::vector<IndexPath>& indexPaths, TableViewRowAnimation animation) {
  (void)animation;
  for (const auto& path : indexPaths) selected_.erase(path);
  // Measured heights of other rows stay, unless something else already asks for all of them.
  const bool pending = (updateDepth_ > 0 ? pendingUpdate_ : invalid_) != Invalidation::none;
  // The set is kept only if nothing but row reloads is pending. Reloading row 2 and then row 5
  // gathers both; reloading row 2 after reloadData leaves no set, and all heights are asked again.
  std::optional<std::set<IndexPath>> reloaded;
  if (!pending || reloadedRows_) {
    reloaded = reloadedRows_.value_or(std::set<IndexPath>{});
    reloaded->insert(indexPaths.begin(), indexPaths.end());
  }
  invalidate(Invalidation::all);
  // Has to follow invalidate, which clears the set.
  reloadedRows_ = std::move(reloaded);
}

void TableView::insertRows(const std::vector<IndexPath>& indexPaths, TableViewRowAnimation animation) {
  (void)animation;
  auto sorted = indexPaths;
  // Ascending order, because the paths name positions after the insertion. With row 2 selected and
  // rows 1 and 3 inserted, the first moves the selection to 3 and the second to 4.
  std::sort(sorted.begin(), sorted.end());
  for (const auto& inserted : sorted) {
    // The elements of a set cannot be changed in place, so the shifted paths go into a new one.
    std::set<IndexPath> moved;
    for (IndexPath path : selected_) {
      if (path.section == inserted.section && path.row >= inserted.row) ++path.row;
      moved.insert(path);
    }
    selected_ = std::move(moved);
  }
  invalidate(Invalidation::all);
}

void TableView::deleteRows(const std::vector<IndexPath>& indexPaths, TableViewRowAnimation animation) {
  (void)animation;
  auto sorted = indexPaths;
  // Descending order, because the paths name positions before the deletion. With row 3 selected
  // and rows 1 and 3 deleted, row 3 is dropped first; the other way round it would have moved to 2
  // and survived the second step.
  std::sort(sorted.rbegin(), sorted.rend());
  for (const auto& deleted : sorted) {
    std::set<IndexPath> moved;
    for (IndexPath path : selected_) {
      if (path == deleted) continue;
      if (path.section == deleted.section && path.row > deleted.row) --path.row;
      moved.insert(path);
    }
    selected_ = std::move(moved);
  }
  invalidate(Invalidation::all);
}

void TableView::insertSections(const std::set<int>& sections, TableViewRowAnimation animation) {
  (void)animation;
  // The set runs in ascending order, as the shift needs: a selection in section 1 moves to 2 and
  // then to 3 when sections 0 and 2 are inserted.
  for (int inserted : sections) {
    std::set<IndexPath> moved;
    for (IndexPath path : selected_) {
      if (path.section >= inserted) ++path.section;
      moved.insert(path);
    }
    selected_ = std::move(moved);
  }
  invalidate(Invalidation::all);
}

void TableView::deleteSections(const std::set<int>& sections, TableViewRowAnimation animation) {
  (void)animation;
  // Backwards, so that the remaining numbers still mean the old sections: with 1 and 2 deleted, a
  // selection in section 3 moves to 2 and then to 1.
  for (auto it = sections.rbegin(); it != sections.rend(); ++it) {
    std::set<IndexPath> moved;
    for (IndexPath path : selected_) {
      if (path.section == *it) continue;
      if (path.section > *it) --path.section;
      moved.insert(path);
    }
    selected_ = std::move(moved);
  }
  invalidate(Invalidation::all);
}

void TableView::beginUpdates() {
  // Batches nest; only the outermost endUpdates applies the changes.
  ++updateDepth_;
}

void TableView::endUpdates() {
  // An end without a begin is ignored, so the depth cannot go below zero.
  if (updateDepth_ == 0) return;
  if (--updateDepth_ > 0) return;
  // Even an empty batch asks for the heights again, which lets rows change size without a reload.
  const Invalidation what = std::max(pendingUpdate_, Invalidation::heights);
  // Row reloads alone keep the other measured heights; an empty pair asks them all again.
  auto reloaded = pendingUpdate_ == Invalidation::all ? std::move(reloadedRows_) : std::nullopt;
  pendingUpdate_ = Invalidation::none;
  // The depth is zero by now, so this reaches the model instead of being noted again.
  invalidate(what);
  reloadedRows_ = std::move(reloaded);
}

int TableView::numberOfSections() {
  // Brings a stale model up to date first. Changes made inside an open batch are not applied until
  // the batch ends.
  ensureModel();
  return static_cast<int>(sections_.size());
}

int TableView::numberOfRows(int section) {
  ensureModel();
  if (section < 0 || section >= static_cast<int>(sections_.size())) return 0;
  return sections_[section].rows;
}

// --- The row model ---

void TableView::ensureModel() {
  if (invalid_ != Invalidation::none) {
    const Invalidation what = invalid_;
    // Cleared before the build, so that an invalidation raised by a callback during the build
    // stays for the next pass.
    invalid_ = Invalidation::none;
    if (what == Invalidation::all) {
      // The cells go back while their old paths still apply, so the delegate hears of each one
      // under the path it was shown at. A change of heights alone leaves the cells where they are.
      recycleAllCells();
      for (auto& views : {&headerViews_, &footerViews_}) {
        while (!views->empty()) recycleSupplementary(*views, views->begin()->first);
      }
    }
    buildModel();
    reloadedRows_.reset();
    // Row and section counts may have shrunk, so selected paths that no longer exist are dropped.
    if (what == Invalidation::all) dropInvalidSelection();
  }
  if (!positionsValid_) computePositions();
}

double TableView::heightForRow(const IndexPath& indexPath) {
  auto delegate = tableDelegate_.lock();
  const double height = delegate ? delegate->heightForRow(*this, indexPath) : tableViewAutomaticDimension;
  // A negative answer falls back to the table's row height. If that is negative too, the caller
  // has to measure the row or estimate it.
  return height < 0 ? rowHeight_ : height;
}

double TableView::measureRow(int global) {
  const IndexPath path = pathOf(global);
  const double height = heightForRow(path);
  if (height >= 0) {
    // The two marks differ in a later row reload: heights taken from a cell can be kept, while
    // those given by the delegate or rowHeight_ are asked again.
    rowMeasured_[global] = asked;
    return height;
  }
  rowMeasured_[global] = measured;
  // A cell on screen is measured itself. Otherwise the data source makes one, which waits in
  // preparedCells_ so that layoutSubviews can place it without asking a second time.
  TableViewCellPtr cell = cellForRow(path);
  if (!cell) {
    auto& prepared = preparedCells_[path];
    if (!prepared) {
      auto source = dataSource_.lock();
      prepared = source ? source->cellForRow(*this, path) : nullptr;
      if (!prepared) prepared = TableViewCell::make();
    }
    cell = prepared;
  }
  // Remembered so that layoutSubviews notices when the table's width no longer matches the
  // measured heights.
  measuredWidth_ = bounds().size.width;
  const double fitted =
      cell->systemLayoutSizeFitting({measuredWidth_, 0}, priorityRequired, priorityFittingSizeLevel).height;
  // Nothing in the cell decides its height: the standard row, as for a plain cell.
  return fitted > 0 ? fitted : TableViewCell::standardHeight;
}

void TableView::recyclePreparedCells() {
  // These cells were only measured, not displayed, so unlike in recycleCell the delegate is not
  // told that they ended displaying.
  for (auto& [path, cell] : preparedCells_) {
    if (!cell->reuseIdentifier().empty()) cellPool_[cell->reuseIdentifier()].push_back(cell);
  }
  preparedCells_.clear();
}

void TableView::buildModel() {
  auto source = dataSource_.lock();
  auto delegate = tableDelegate_.lock();
  // After row reloads alone, the other rows keep the heights measured from their cells.
  std::vector<int> oldRows;
  std::vector<double> oldHeights;
  std::vector<char> oldMeasured;
  if (reloadedRows_) {
    // The row counts are copied before the sections are cleared; they decide below whether the old
    // heights still fit.
    for (const Section& section : sections_) oldRows.push_back(section.rows);
    oldHeights = std::move(rowHeights_);
    oldMeasured = std::move(rowMeasured_);
  }
  sections_.clear();
  rowHeights_.clear();
  rowSections_.clear();
  rowMeasured_.clear();
  // Without a data source the table is empty, and negative counts are treated as zero.
  const int sectionCount = source ? std::max(0, source->numberOfSections(*this)) : 0;
  sections_.resize(sectionCount);
  int total = 0;
  for (int s = 0; s < sectionCount; ++s) {
    Section& section = sections_[s];
    section.rows = std::max(0, source->numberOfRows(*this, s));
    // Sections of 3, 0 and 2 rows start at the global indexes 0, 3 and 3, with 5 rows in total.
    section.firstRow = total;
    total += section.rows;
    section.headerTitle = source->titleForHeader(*this, s);
    section.footerTitle = source->titleForFooter(*this, s);
    // A grouped table keeps its standard gap between sections with or without titles; a plain one
    // has headers and footers only where they have a title.
    const bool grouped = style_ == TableViewStyle::grouped;
    const double header = delegate ? delegate->heightForHeader(*this, s) : tableViewAutomaticDimension;
    // A height of zero or more from the delegate wins, so zero removes the header even when there
    // is a title.
    section.headerHeight = header >= 0 ? header : (section.headerTitle || grouped ? sectionHeaderHeight_ : 0);
    const double footer = delegate ? delegate->heightForFooter(*this, s) : tableViewAutomaticDimension;
    section.footerHeight = footer >= 0 ? footer : (section.footerTitle || grouped ? sectionFooterHeight_ : 0);
  }
  rowHeights_.resize(total);
  rowSections_.resize(total);
  rowMeasured_.resize(total);
  // Old heights are found by global index, so they can be kept only if every section has as many
  // rows as before.
  const bool keep = reloadedRows_ && oldMeasured.size() == std::size_t(total) &&
                    std::equal(oldRows.begin(), oldRows.end(), sections_.begin(), sections_.end(),
                               [](int rows, const Section& section) { return rows == section.rows; });
  for (int s = 0; s < sectionCount; ++s) {
    const Section& section = sections_[s];
    for (int row = 0; row < section.rows; ++row) {
      const int global = section.firstRow + row;
      const IndexPath path{s, row};
      rowSections_[global] = s;
      // Only heights measured from a cell are carried over, and not those of the reloaded rows
      // themselves.
      if (keep && oldMeasured[global] == measured && !reloadedRows_->count(path)) {
        rowHeights_[global] = oldHeights[global];
        rowMeasured_[global] = measured;
        continue;
      }
      double estimate = delegate ? delegate->estimatedHeightForRow(*this, path) : tableViewAutomaticDimension;
      if (estimate < 0) estimate = estimatedRowHeight_;
      // With a positive estimate the real height is not asked here but in measureRow, once the row
      // comes into view. That spares long tables a call for every row.
      const double height = estimate > 0 ? -1 : heightForRow(path);
      if (height >= 0) {
        rowHeights_[global] = height;
        rowMeasured_[global] = asked;
      } else {
        // A row that sizes itself without an estimate counts as a standard row until measured.
        rowHeights_[global] = estimate > 0 ? estimate : TableViewCell::standardHeight;
        rowMeasured_[global] = estimated;
      }
    }
  }
  // The row tops still belong to the old heights until computePositions runs.
  positionsValid_ = false;
}

void TableView::computePositions() {
  // Stacks everything from the top down. With a table header of 100, a section header of 28 and
  // two rows of 44, the rows start at 128 and 172; a footer of 28 then ends the section at 244.
  double y = tableHeaderView_ ? tableHeaderView_->frame().size.height : 0;
  rowTops_.resize(rowHeights_.size());
  for (auto& section : sections_) {
    section.top = y;
    y += section.headerHeight;
    for (int global = section.firstRow; global < section.firstRow + section.rows; ++global) {
      rowTops_[global] = y;
      y += rowHeights_[global];
    }
    y += section.footerHeight;
    section.bottom = y;
  }
  contentHeight_ = y + (tableFooterView_ ? tableFooterView_->frame().size.height : 0);
  positionsValid_ = true;
  // The scrolling range follows the new height, so the end of the content moves as estimates give
  // way to measured heights.
  setContentSize({bounds().size.width, contentHeight_});
}

int TableView::globalIndex(const IndexPath& indexPath) const {
  // Gives -1 for a path outside the model, which callers use as the test for whether a row exists.
  if (indexPath.section < 0 || indexPath.section >= static_cast<int>(sections_.size())) return -1;
  const Section& section = sections_[indexPath.section];
  if (indexPath.row < 0 || indexPath.row >= section.rows) return -1;
  return section.firstRow + indexPath.row;
}

IndexPath TableView::pathOf(int global) const {
  // Expects a valid global index; there is no range check.
  const int section = rowSections_[global];
  return {section, global - sections_[section].firstRow};
}

TableView::RowRange TableView::rowsIn(double top, double bottom) const {
  const int count = static_cast<int>(rowTops_.size());
  if (count == 0 || bottom <= top) return {};
  // Both searches rely on the tops being in ascending order. For rows of 44 at 0, 44 and 88 and
  // the range 44 to 100, this finds row 1 as the last one starting at or above 44, and the search
  // for the end finds row 2.
  int first = static_cast<int>(std::upper_bound(rowTops_.begin(), rowTops_.end(), top) - rowTops_.begin()) - 1;
  // A range that starts above the first row gives -1 here. The loop below then skips rows that end
  // before the range, as when it starts in a gap between sections.
  first = std::max(first, 0);
  while (first < count && rowTops_[first] + rowHeights_[first] <= top) ++first;
  const int last = static_cast<int>(std::lower_bound(rowTops_.begin(), rowTops_.end(), bottom) - rowTops_.begin()) - 1;
  return {first, last};
}

void TableView::dropInvalidSelection() {
  std::erase_if(selected_, [this](const IndexPath& path) { return globalIndex(path) < 0; });
}

// --- Layout ---

void TableView::recycleCell(const IndexPath& indexPath, const TableViewCellPtr& cell) {
  // The delegate hears of the cell only after it has left the table and, if it has an identifier,
  // gone back to its pool.
  cell->removeFromSuperview();
  if (!cell->reuseIdentifier().empty()) cellPool_[cell->reuseIdentifier()].push_back(cell);
  if (auto delegate = tableDelegate_.lock()) delegate->didEndDisplayingCell(*this, cell, indexPath);
}

void TableView::recycleAllCells() {
  // The cells are moved out first, so that the loop does not run over a map the delegate's
  // callback could reach.
  auto cells = std::move(visibleCells_);
  visibleCells_.clear();
  for (const auto& [path, cell] : cells) recycleCell(path, cell);
}

void TableView::recycleSupplementary(std::map<int, ViewPtr>& views, int section) {
  // A section without a view is accepted, so callers need not check first.
  auto it = views.find(section);
  if (it == views.end()) return;
  ViewPtr view = std::move(it->second);
  views.erase(it);
  view->removeFromSuperview();
  // Only header and footer views with an identifier are pooled; other views from the delegate are
  // simply let go.
  if (auto reusable = std::dynamic_pointer_cast<TableViewHeaderFooterView>(view);
      reusable && !reusable->reuseIdentifier().empty()) {
    headerPool_[reusable->reuseIdentifier()].push_back(reusable);
  }
}

void TableView::placeCell(const TableViewCellPtr& cell, int global) {
  const double width = bounds().size.width;
  const double height = rowHeights_[global];
  cell->setFrame({{0, rowTops_[global]}, {width, height}});
  const ViewPtr& separator = cell->separatorView();
  separator->setHidden(separatorStyle_ == TableViewSeparatorStyle::none);
  separator->setBackgroundColor(separatorColor_);
  // A cell's own inset takes precedence over the table's.
  const EdgeInsets& inset = cell->separatorInset().value_or(separatorInset_);
  // The line lies inside the cell at its lower edge: in a row 320 wide and 44 high with a left
  // inset of 16 it starts at (16, 43.5) and is 304 wide.
  separator->setFrame({{inset.left, height - separatorThickness},
                       {std::max(0.0, width - inset.left - inset.right), separatorThickness}});
}

void TableView::layoutSubviews() {
  ScrollView::layoutSubviews();
  // Holds the table through the pass, as the callbacks below could drop the last other reference
  // to it.
  ViewPtr keep = sharedView();
  // Measured heights hold for the width they were measured at.
  if (measuredWidth_ > 0 && bounds().size.width != measuredWidth_) {
    measuredWidth_ = 0;
    // Set directly instead of through invalidate, so that it takes effect in this pass even while
    // a batch is open.
    invalid_ = std::max(invalid_, Invalidation::heights);
    positionsValid_ = false;
  }
  // Has to be read before ensureModel, which clears it.
  const bool reloaded = invalid_ == Invalidation::all;
  ensureModel();
  setContentSize({bounds().size.width, contentHeight_});
  // After a reload or a resize the content may have shrunk under the offset: keep the offset
  // inside it.
  const bool resized = bounds().size != laidOutSize_;
  laidOutSize_ = bounds().size;
  if (reloaded || resized) keepOffsetInsideContent();
  // Read after the correction above, so that the visible range matches the final offset.
  const double top = contentOffset().y;
  const double bottom = top + bounds().size.height;

  // Rows that come into view with an estimated height are measured first; that moves the rows
  // below them, so the visible range is looked up again until it settles.
  for (int round = 0; round < maxMeasureRounds; ++round) {
    // Shrinking rows are what take several rounds. With a height of 480, an estimate of 100 and
    // real heights of 40, the rounds measure rows 0 to 4, 5 to 7, 8 and 9, then 10, then 11, and
    // the sixth changes nothing.
    const RowRange range = rowsIn(top, bottom);
    bool changed = false;
    for (int global = range.first; global <= range.last; ++global) {
      // Rows with a known height are skipped, so each round measures only newly uncovered ones.
      if (rowMeasured_[global] != estimated) continue;
      const double height = measureRow(global);
      if (height != rowHeights_[global]) {
        rowHeights_[global] = height;
        changed = true;
      }
    }
    if (!changed) break;
    computePositions();
  }

  const RowRange range = rowsIn(top, bottom);
  for (auto it = visibleCells_.begin(); it != visibleCells_.end();) {
    // A path that is no longer in the model gives -1 and falls outside the range, so its cell is
    // recycled as well.
    const int global = globalIndex(it->first);
    if (global >= range.first && global <= range.last) {
      ++it;
      continue;
    }
    // Path and cell are copied because erasing the entry destroys them, and recycleCell still
    // needs both.
    const IndexPath path = it->first;
    const TableViewCellPtr cell = it->second;
    it = visibleCells_.erase(it);
    recycleCell(path, cell);
  }
  auto source = dataSource_.lock();
  auto delegate = tableDelegate_.lock();
  for (int global = range.first; global <= range.last; ++global) {
    const IndexPath path = pathOf(global);
    if (auto it = visibleCells_.find(path); it != visibleCells_.end()) {
      // The cell stays, but it is placed again since rows above it may have changed height.
      placeCell(it->second, global);
      continue;
    }
    TableViewCellPtr cell;
    // A cell made for measuring this row is used now instead of asking the data source again.
    if (auto prepared = preparedCells_.find(path); prepared != preparedCells_.end()) {
      cell = std::move(prepared->second);
      preparedCells_.erase(prepared);
    } else {
      cell = source ? source->cellForRow(*this, path) : nullptr;
    }
    // Without a cell from the data source the row shows a blank one, so each visible row has a
    // cell.
    if (!cell) cell = TableViewCell::make();
    // Entered before the delegate is told, so that cellForRow already finds the cell from inside
    // willDisplayCell.
    visibleCells_[path] = cell;
    // Index 0 puts the cell behind the other subviews, among them the headers that may lie over
    // it.
    insertSubview(cell, 0);
    // A reused cell may carry another row's state; selected_ is what counts.
    cell->setSelected(selected_.count(path) > 0, false);
    placeCell(cell, global);
    if (delegate) {
      delegate->willDisplayCell(*this, cell, path);
      placeCell(cell, global);  // the delegate may have changed the cell's separator inset
    }
  }

  // Rows measured in this pass that the taller rows above pushed out of view.
  recyclePreparedCells();
  layoutSupplementary(top, bottom);
  const double width = bounds().size.width;
  if (tableHeaderView_) tableHeaderView_->setFrame({{0, 0}, {width, tableHeaderView_->frame().size.height}});
  if (tableFooterView_) {
    const double height = tableFooterView_->frame().size.height;
    // contentHeight_ includes the footer view, so this places it right below the last section.
    tableFooterView_->setFrame({{0, contentHeight_ - height}, {width, height}});
  }
}

ViewPtr TableView::makeSupplementary(int section, bool header) {
  auto delegate = tableDelegate_.lock();
  ViewPtr view;
  // The delegate's own view comes before a title. With neither, the result is null and the
  // section's header or footer space stays empty.
  if (delegate) view = header ? delegate->viewForHeader(*this, section) : delegate->viewForFooter(*this, section);
  const auto& title = header ? sections_[section].headerTitle : sections_[section].footerTitle;
  if (!view && title) {
    auto titled = dequeueReusableHeaderFooterView(titleViewIdentifier);
    titled->textLabel()->setText(*title);
    view = titled;
  }
  return view;
}

void TableView::layoutSupplementary(double top, double bottom) {
  const int count = static_cast<int>(sections_.size());
  // Finds the first section that ends below the top edge by binary search, which needs the bottoms
  // in ascending order.
  const int first = static_cast<int>(
      std::partition_point(sections_.begin(), sections_.end(), [top](const Section& s) { return s.bottom <= top; }) -
      sections_.begin());
  int last = first - 1;
  while (last + 1 < count && sections_[last + 1].top < bottom) ++last;
  auto visible = [&](int section) { return section >= first && section <= last; };

  for (auto* views : {&headerViews_, &footerViews_}) {
    const bool header = views == &headerViews_;
    // Collected first, because recycling erases from the map being looped over.
    std::vector<int> gone;
    for (const auto& [section, view] : *views) {
      if (!visible(section) || section >= count ||
          (header ? sections_[section].headerHeight : sections_[section].footerHeight) <= 0) {
        gone.push_back(section);
      }
    }
    for (int section : gone) recycleSupplementary(*views, section);
  }

  const double width = bounds().size.width;
  auto place = [&](std::map<int, ViewPtr>& views, int s, bool header, double y, double height) {
    auto it = views.find(s);
    // Takes the view away once it has no height or has left the visible range, and makes it only
    // when it comes in.
    if (height <= 0 || y + height <= top || y >= bottom) {
      recycleSupplementary(views, s);
      return;
    }
    if (it == views.end()) {
      ViewPtr view = makeSupplementary(s, header);
      if (!view) return;
      addSubview(view);
      it = views.emplace(s, view).first;
    }
    it->second->setFrame({{0, y}, {width, height}});
  };
  for (int s = first; s <= last; ++s) {
    const Section& section = sections_[s];
    double headerY = section.top;
    if (style_ == TableViewStyle::plain) {
      const double pinned = top + contentInset().top;
      // Keeps the header at the top edge while its section is there, but inside that section. For
      // a section from 100 to 500 with a header of 28 and no inset, the offsets 50, 300 and 490
      // give 100, 300 and 472, so the next section pushes the header out.
      headerY = std::max(section.top, std::min(pinned, section.bottom - section.headerHeight));
    }
    place(headerViews_, s, true, headerY, section.headerHeight);
    // Footers are not pinned; they scroll with the end of their section.
    place(footerViews_, s, false, section.bottom - section.footerHeight, section.footerHeight);
  }
  // A pinned header stays above the rows that slide under it.
  for (const auto& [section, view] : headerViews_) bringSubviewToFront(view.get());
}

// --- Geometry ---

graphics::Rect TableView::rectForRow(const IndexPath& indexPath) {
  // The result is in content coordinates and empty for an unknown row. A row not yet measured
  // counts with its estimate, so its rectangle may still change.
  ensureModel();
  const int global = globalIndex(indexPath);
  if (global < 0) return {};
  return {{0, rowTops_[global]}, {bounds().size.width, rowHeights_[global]}};
}

graphics::Rect TableView::rectForSection(int section) {
  ensureModel();
  if (section < 0 || section >= static_cast<int>(sections_.size())) return {};
  const Section& s = sections_[section];
  return {{0, s.top}, {bounds().size.width, s.bottom - s.top}};
}

graphics::Rect TableView::rectForHeader(int section) {
  ensureModel();
  if (section < 0 || section >= static_cast<int>(sections_.size())) return {};
  const Section& s = sections_[section];
  // This is the header's resting place at the top of its section, not where it is pinned while
  // scrolling.
  return {{0, s.top}, {bounds().size.width, s.headerHeight}};
}

graphics::Rect TableView::rectForFooter(int section) {
  ensureModel();
  if (section < 0 || section >= static_cast<int>(sections_.size())) return {};
  const Section& s = sections_[section];
  return {{0, s.bottom - s.footerHeight}, {bounds().size.width, s.footerHeight}};
}

std::optional<IndexPath> TableView::indexPathForRow(graphics::Point point) {
  ensureModel();
  // Picks the last row that starts at or above the point. With rows of 44 at 28 and 72, a y of 80
  // gives the second row, while 10 (above the rows) and 116 (just past them) give nothing.
  const int global =
      static_cast<int>(std::upper_bound(rowTops_.begin(), rowTops_.end(), point.y) - rowTops_.begin()) - 1;
  if (global < 0 || point.y >= rowTops_[global] + rowHeights_[global]) return std::nullopt;
  return pathOf(global);
}

std::optional<IndexPath> TableView::indexPathForCell(const TableViewCell* cell) const {
  // Knows only the cells in place, so a cell that has been recycled gives nothing.
  for (const auto& [path, visible] : visibleCells_) {
    if (visible.get() == cell) return path;
  }
  return std::nullopt;
}

void TableView::scrollToRow(const IndexPath& indexPath, TableViewScrollPosition position, bool animated) {
  // Comes before the check because it brings the model up to date, which globalIndex does not do
  // itself.
  const graphics::Rect row = rectForRow(indexPath);
  if (globalIndex(indexPath) < 0) return;
  const EdgeInsets& inset = contentInset();
  const double height = bounds().size.height;
  const double visibleHeight = height - inset.top - inset.bottom;
  const double current = contentOffset().y;
  const double rowTop = row.origin.y;
  const double rowBottom = rowTop + row.size.height;
  double y = current;
  switch (position) {
    case TableViewScrollPosition::top:
      y = rowTop - inset.top;
      break;
    case TableViewScrollPosition::middle:
      // Centres the row in the area between the insets. For a row of 44 at 1000, a height of 480
      // and a top inset of 64, that is 1000 + 22 - 208 - 64 = 750.
      y = rowTop + row.size.height / 2 - visibleHeight / 2 - inset.top;
      break;
    case TableViewScrollPosition::bottom:
      y = rowBottom - height + inset.bottom;
      break;
    case TableViewScrollPosition::none:
      // Scrolls only as far as needed to uncover the row; one that is fully visible leaves the
      // offset as it is.
      if (rowTop < current + inset.top) {
        y = rowTop - inset.top;
      } else if (rowBottom > current + height - inset.bottom) {
        y = rowBottom - height + inset.bottom;
      }
      break;
  }
  // Rows near either end cannot reach the wished position without leaving the scrolling range.
  y = std::clamp(y, minimumContentOffset().y, maximumContentOffset().y);
  setContentOffset({contentOffset().x, y}, animated);
}

// --- Cells on screen ---

TableViewCellPtr TableView::cellForRow(const IndexPath& indexPath) const {
  // Finds only cells in place: it neither asks the data source nor updates the model.
  auto it = visibleCells_.find(indexPath);
  return it == visibleCells_.end() ? nullptr : it->second;
}

std::vector<TableViewCellPtr> TableView::visibleCells() const {
  std::vector<TableViewCellPtr> cells;
  cells.reserve(visibleCells_.size());
  for (const auto& [path, cell] : visibleCells_) cells.push_back(cell);
  return cells;
}

std::vector<IndexPath> TableView::indexPathsForVisibleRows() const {
  std::vector<IndexPath> paths;
  paths.reserve(visibleCells_.size());
  for (const auto& [path, cell] : visibleCells_) paths.push_back(path);
  return paths;
}

ViewPtr TableView::headerView(int section) const {
  auto it = headerViews_.find(section);
  return it == headerViews_.end() ? nullptr : it->second;
}

ViewPtr TableView::footerView(int section) const {
  auto it = footerViews_.find(section);
  return it == footerViews_.end() ? nullptr : it->second;
}

// --- Selection ---

void TableView::setCellSelected(const IndexPath& indexPath, bool selected, bool animated) {
  // The set is updated even if the row is off screen; its cell takes the state from there when
  // layoutSubviews brings it in. No delegate call is made.
  if (selected) {
    selected_.insert(indexPath);
  } else {
    selected_.erase(indexPath);
  }
  if (auto cell = cellForRow(indexPath)) cell->setSelected(selected, animated);
}

void TableView::selectRow(const std::optional<IndexPath>& indexPath, bool animated, TableViewScrollPosition position) {
  // Without a path everything is deselected, in multiple selection too.
  if (!indexPath || !allowsMultipleSelection_) {
    const auto selected = selected_;
    for (const auto& path : selected) {
      // The target itself is left alone, so a row that is already selected is not switched off and
      // on again.
      if (path != indexPath) setCellSelected(path, false, animated);
    }
  }
  if (!indexPath || !allowsSelection_) return;
  setCellSelected(*indexPath, true, animated);
  if (position != TableViewScrollPosition::none) scrollToRow(*indexPath, position, animated);
}

void TableView::deselectRow(const IndexPath& indexPath, bool animated) {
  setCellSelected(indexPath, false, animated);
}

std::optional<IndexPath> TableView::indexPathForSelectedRow() const {
  if (selected_.empty()) return std::nullopt;
  // With several rows selected this is the first in the order of the paths, not the one selected
  // last.
  return *selected_.begin();
}

std::vector<IndexPath> TableView::indexPathsForSelectedRows() const {
  return {selected_.begin(), selected_.end()};
}

// --- Touches ---

void TableView::touchesBegan(const TouchSet& touches) {
  // One touch is followed at a time, and a touch that only stopped the scrolling does not count as
  // a tap.
  if (touchedRow_ || touches.empty() || !allowsSelection_ || touchStoppedScrolling()) return;
  const auto path = indexPathForRow(touches.front()->locationIn(this));
  if (!path || !cellForRow(*path)) return;
  // A refusal leaves touchedRow_ empty, so the row is neither highlighted nor selected when the
  // touch ends.
  if (auto delegate = tableDelegate_.lock(); delegate && !delegate->shouldHighlightRow(*this, *path)) return;
  touchedRow_ = path;
  // The timer must not keep the table alive, so it holds a weak pointer.
  std::weak_ptr<LayoutItem> weak = weak_from_this();
  // The highlight waits a moment, so that a touch cancelled before then does not flash the row.
  highlightTimer_ = dispatch::main().after(highlightDelay, [weak] {
    if (auto self = weak.lock()) static_cast<TableView*>(self.get())->highlightPending();
  });
}

void TableView::touchesMoved(const TouchSet& touches) {
  (void)touches;
}

void TableView::touchesEnded(const TouchSet& touches) {
  if (!touchedRow_ || touches.empty()) return;
  // Copied because touchedRow_ is emptied before the path is last used.
  const IndexPath path = *touchedRow_;
  // Lifted over another row (possible when scrolling is off): no tap.
  if (indexPathForRow(touches.front()->locationIn(this)) != path) {
    clearTouch();
    return;
  }
  // A row that holds only a label and a switch toggles the switch wherever it is clicked, as
  // desktop settings do; it is not selected.
  if (auto cell = cellForRow(path)) {
    if (auto toggle = cell->rowSwitch()) {
      clearTouch();
      toggle->tap();
      return;
    }
  }
  // A quick tap can end before the delay is over; the row is highlighted now, and selectFromTap
  // takes the highlight off again.
  highlightPending();
  if (highlightTimer_) highlightTimer_->cancel();
  highlightTimer_.reset();
  touchedRow_.reset();
  selectFromTap(path);
}

void TableView::touchesCancelled(const TouchSet& touches) {
  (void)touches;
  clearTouch();
}

void TableView::highlightPending() {
  highlightTimer_.reset();
  // The timer may fire after the touch has ended, and then there is nothing to highlight.
  if (!touchedRow_) return;
  if (auto cell = cellForRow(*touchedRow_)) cell->setHighlighted(true, false);
}

void TableView::clearTouch() {
  // Does nothing when no touch is being followed, so reloadData can call it at any time.
  if (highlightTimer_) highlightTimer_->cancel();
  highlightTimer_.reset();
  if (touchedRow_) {
    if (auto cell = cellForRow(*touchedRow_)) cell->setHighlighted(false, false);
  }
  touchedRow_.reset();
}

void TableView::selectFromTap(const IndexPath& indexPath) {
  // The delegate's callbacks may release the table, so it is held until the end.
  ViewPtr keep = sharedView();
  auto delegate = tableDelegate_.lock();
  if (auto cell = cellForRow(indexPath)) cell->setHighlighted(false, false);
  // With multiple selection a second tap on a selected row deselects it, and willSelectRow is not
  // asked.
  if (allowsMultipleSelection_ && selected_.count(indexPath)) {
    setCellSelected(indexPath, false, false);
    if (delegate) delegate->didDeselectRow(*this, indexPath);
    return;
  }
  // The delegate may send the selection to another row or refuse it with an empty result, in which
  // case the present selection stays.
  const std::optional<IndexPath> target = delegate ? delegate->willSelectRow(*this, indexPath) : indexPath;
  // The delegate may name a row that does not exist, so its answer is checked against the model.
  if (!target || globalIndex(*target) < 0) return;
  if (!allowsMultipleSelection_) {
    const auto selected = selected_;
    for (const auto& path : selected) {
      // Tapping the selected row again keeps it selected, and the delegate still hears
      // didSelectRow below.
      if (path == *target) continue;
      setCellSelected(path, false, false);
      if (delegate) delegate->didDeselectRow(*this, path);
    }
  }
  // Comes after the others are deselected, so the delegate hears didDeselectRow for the old rows
  // before didSelectRow for the new one.
  setCellSelected(*target, true, false);
  if (delegate) delegate->didSelectRow(*this, *target);
}

}  // namespace ui
