#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/dispatch/WorkItem.h"
#include "platform/graphics/Color.h"
#include "platform/ui/IndexPath.h"
#include "platform/ui/ScrollView.h"
#include "platform/ui/TableViewCell.h"
#include "platform/ui/TableViewHeaderFooterView.h"

namespace ui {

class TableView;

enum class TableViewStyle { plain, grouped };
enum class TableViewScrollPosition { none, top, middle, bottom };
enum class TableViewSeparatorStyle { none, singleLine };
// Accepted for the phone's signatures; changes appear at once.
enum class TableViewRowAnimation { none, fade, right, left, top, bottom, middle, automatic };

// Answers for "use the table's own value" from the delegate's height methods. As the table's
// rowHeight (or the delegate's answer when rowHeight is it too) it makes rows size themselves:
// the row's cell is measured with systemLayoutSizeFitting at the table's width.
inline constexpr double tableViewAutomaticDimension = -1;

// Where a table's rows come from. Held weakly; called on the main thread while the table builds
// its row model (on the layout pass after a reload) and when a row comes into view.
class TableViewDataSource {
 public:
  virtual ~TableViewDataSource() = default;
  virtual int numberOfSections(TableView& tableView) {
    (void)tableView;
    return 1;
  }
  virtual int numberOfRows(TableView& tableView, int section) = 0;
  // Usually a cell from dequeueReusableCell, filled for the row.
  virtual TableViewCellPtr cellForRow(TableView& tableView, const IndexPath& indexPath) = 0;
  // A title gives the section a standard header (or footer) of sectionHeaderHeight.
  virtual std::optional<std::string> titleForHeader(TableView& tableView, int section) {
    (void)tableView, (void)section;
    return std::nullopt;
  }
  virtual std::optional<std::string> titleForFooter(TableView& tableView, int section) {
    (void)tableView, (void)section;
    return std::nullopt;
  }
};

// What a table tells its owner, besides the scroll view's calls. Held weakly; every method has a
// default (the heights answer tableViewAutomaticDimension: the table's rowHeight, its
// estimatedRowHeight, and for headers and footers sectionHeaderHeight/sectionFooterHeight when
// the section has a title, else nothing). Called on the main thread.
class TableViewDelegate : public ScrollViewDelegate {
 public:
  virtual double heightForRow(TableView& tableView, const IndexPath& indexPath) {
    (void)tableView, (void)indexPath;
    return tableViewAutomaticDimension;
  }
  // With an estimate the table asks for a row's real height only when the row comes into view.
  virtual double estimatedHeightForRow(TableView& tableView, const IndexPath& indexPath) {
    (void)tableView, (void)indexPath;
    return tableViewAutomaticDimension;
  }
  virtual double heightForHeader(TableView& tableView, int section) {
    (void)tableView, (void)section;
    return tableViewAutomaticDimension;
  }
  virtual double heightForFooter(TableView& tableView, int section) {
    (void)tableView, (void)section;
    return tableViewAutomaticDimension;
  }
  // A view for a section header or footer (often from dequeueReusableHeaderFooterView); asked
  // when the section comes into view. The height comes from heightForHeader/Footer.
  virtual ViewPtr viewForHeader(TableView& tableView, int section) {
    (void)tableView, (void)section;
    return nullptr;
  }
  virtual ViewPtr viewForFooter(TableView& tableView, int section) {
    (void)tableView, (void)section;
    return nullptr;
  }
  virtual void willDisplayCell(TableView& tableView, const TableViewCellPtr& cell, const IndexPath& indexPath) {
    (void)tableView, (void)cell, (void)indexPath;
  }
  virtual void didEndDisplayingCell(TableView& tableView, const TableViewCellPtr& cell, const IndexPath& indexPath) {
    (void)tableView, (void)cell, (void)indexPath;
  }
  virtual bool shouldHighlightRow(TableView& tableView, const IndexPath& indexPath) {
    (void)tableView, (void)indexPath;
    return true;
  }
  // The row to select instead (usually the same), or none to select nothing.
  virtual std::optional<IndexPath> willSelectRow(TableView& tableView, const IndexPath& indexPath) {
    (void)tableView;
    return indexPath;
  }
  virtual void didSelectRow(TableView& tableView, const IndexPath& indexPath) { (void)tableView, (void)indexPath; }
  virtual void didDeselectRow(TableView& tableView, const IndexPath& indexPath) { (void)tableView, (void)indexPath; }
};

// A vertical list of rows in sections, built from a data source. Only the rows in view have
// cells: the table lays them out from the content offset on each layout pass, asks the data
// source for rows that come into view and puts the cells of rows that leave it into a reuse pool
// per identifier. Row positions are computed once per reload (from estimates when given; a row's
// real height is asked when it comes into view). A row that sizes itself is measured when it comes
// into view, with the cell the data source gives for it (which then shows the row); until then it
// counts at its estimate. Its measured height is kept until reloadData, a reload of its row or
// section, or an update that asks the heights again. Plain tables keep the header of the top section
// pinned to the top edge; grouped ones scroll it with its rows.
// A tap on a row highlights it (after highlightDelay, or at the lift for a quicker tap) and
// selects it when the finger lifts without the table scrolling; a drag cancels the highlight.
// Main thread only; data source and delegate are called synchronously from layout passes,
// touches and the calls below.
class TableView : public ScrollView {
 public:
  // Touches that start a scroll should not flash the row they landed on.
  static constexpr double highlightDelay = 0.1;
  // The background a new table has, by style.
  static constexpr graphics::Color plainBackgroundColor{1, 1, 1, 1};
  static constexpr graphics::Color groupedBackgroundColor{0xF2 / 255.0, 0xF2 / 255.0, 0xF7 / 255.0, 1};

  explicit TableView(TableViewStyle style = TableViewStyle::plain);
  TableView(const graphics::Rect& frame, TableViewStyle style);
  ~TableView() override;
  static std::shared_ptr<TableView> make(const graphics::Rect& frame = {},
                                         TableViewStyle style = TableViewStyle::plain) {
    return std::make_shared<TableView>(frame, style);
  }

  TableViewStyle style() const { return style_; }

  std::shared_ptr<TableViewDataSource> dataSource() const { return dataSource_.lock(); }
  void setDataSource(const std::shared_ptr<TableViewDataSource>& dataSource);
  std::shared_ptr<TableViewDelegate> tableDelegate() const { return tableDelegate_.lock(); }
  // Also the scroll view's delegate.
  void setDelegate(const std::shared_ptr<TableViewDelegate>& delegate);

  // 44 unless set; tableViewAutomaticDimension makes the rows size themselves.
  double rowHeight() const { return rowHeight_; }
  void setRowHeight(double height);
  // 0 (no estimates) unless set. Rows that size themselves count at TableViewCell::standardHeight
  // until measured when no estimate is given.
  double estimatedRowHeight() const { return estimatedRowHeight_; }
  void setEstimatedRowHeight(double height);
  double sectionHeaderHeight() const { return sectionHeaderHeight_; }
  void setSectionHeaderHeight(double height);
  double sectionFooterHeight() const { return sectionFooterHeight_; }
  void setSectionFooterHeight(double height);

  // Above the first section and below the last, at their own heights and the table's width.
  const ViewPtr& tableHeaderView() const { return tableHeaderView_; }
  void setTableHeaderView(const ViewPtr& view);
  const ViewPtr& tableFooterView() const { return tableFooterView_; }
  void setTableFooterView(const ViewPtr& view);

  TableViewSeparatorStyle separatorStyle() const { return separatorStyle_; }
  void setSeparatorStyle(TableViewSeparatorStyle style);
  const graphics::Color& separatorColor() const { return separatorColor_; }
  void setSeparatorColor(graphics::Color color);
  // Only left and right count.
  const EdgeInsets& separatorInset() const { return separatorInset_; }
  void setSeparatorInset(const EdgeInsets& inset);

  bool allowsSelection() const { return allowsSelection_; }
  void setAllowsSelection(bool allows);
  // A tap then toggles its row and leaves the others selected.
  bool allowsMultipleSelection() const { return allowsMultipleSelection_; }
  void setAllowsMultipleSelection(bool allows);

  // --- Reuse ---
  // The factory makes a cell whenever the pool for the identifier is empty (called on the main
  // thread from the dequeue); the table sets the identifier on what it makes.
  void registerCell(const std::string& identifier, std::function<TableViewCellPtr()> factory);
  void registerHeaderFooter(const std::string& identifier, std::function<TableViewHeaderFooterViewPtr()> factory);
  // A cell from the pool (after its prepareForReuse), else a new one from the registered
  // factory; null when the identifier is unknown.
  TableViewCellPtr dequeueReusableCell(const std::string& identifier);
  TableViewCellPtr dequeueReusableCell(const std::string& identifier, const IndexPath& indexPath);
  TableViewHeaderFooterViewPtr dequeueReusableHeaderFooterView(const std::string& identifier);

  // --- Data ---
  // Asks the data source again on the next layout pass; drops the selection. The offset stays,
  // clamped into the new content.
  void reloadData();
  // These keep the selection of the other rows (moved along with insertions and deletions) and
  // rebuild the rows on the next layout pass. A row reload keeps the measured heights of the
  // rows it does not name.
  void reloadSections(const std::set<int>& sections, TableViewRowAnimation animation = TableViewRowAnimation::none);
  void reloadRows(const std::vector<IndexPath>& indexPaths,
                  TableViewRowAnimation animation = TableViewRowAnimation::none);
  void insertRows(const std::vector<IndexPath>& indexPaths,
                  TableViewRowAnimation animation = TableViewRowAnimation::none);
  void deleteRows(const std::vector<IndexPath>& indexPaths,
                  TableViewRowAnimation animation = TableViewRowAnimation::none);
  void insertSections(const std::set<int>& sections, TableViewRowAnimation animation = TableViewRowAnimation::none);
  void deleteSections(const std::set<int>& sections, TableViewRowAnimation animation = TableViewRowAnimation::none);
  // Changes between these apply together at endUpdates; a pair with no changes inside asks the
  // row heights again and keeps the cells.
  void beginUpdates();
  void endUpdates();

  int numberOfSections();
  int numberOfRows(int section);

  // --- Geometry (content coordinates) ---
  graphics::Rect rectForRow(const IndexPath& indexPath);
  graphics::Rect rectForSection(int section);
  graphics::Rect rectForHeader(int section);
  graphics::Rect rectForFooter(int section);
  std::optional<IndexPath> indexPathForRow(graphics::Point point);
  std::optional<IndexPath> indexPathForCell(const TableViewCell* cell) const;
  void scrollToRow(const IndexPath& indexPath, TableViewScrollPosition position, bool animated);

  // --- Cells on screen (as of the last layout pass) ---
  TableViewCellPtr cellForRow(const IndexPath& indexPath) const;
  std::vector<TableViewCellPtr> visibleCells() const;
  std::vector<IndexPath> indexPathsForVisibleRows() const;
  ViewPtr headerView(int section) const;
  ViewPtr footerView(int section) const;

  // --- Selection (these calls do not tell the delegate) ---
  void selectRow(const std::optional<IndexPath>& indexPath, bool animated, TableViewScrollPosition position);
  void deselectRow(const IndexPath& indexPath, bool animated);
  std::optional<IndexPath> indexPathForSelectedRow() const;
  std::vector<IndexPath> indexPathsForSelectedRows() const;

  void layoutSubviews() override;
  // A row (item) takes the taps that land on it while selection is allowed.
  bool takesTaps() const override { return allowsSelection_; }
  void touchesBegan(const TouchSet& touches) override;
  void touchesMoved(const TouchSet& touches) override;
  void touchesEnded(const TouchSet& touches) override;
  void touchesCancelled(const TouchSet& touches) override;

 private:
  struct Section {
    int rows = 0;
    int firstRow = 0;  // index of its first row among all rows
    double top = 0;
    double headerHeight = 0;
    double footerHeight = 0;
    double bottom = 0;
    std::optional<std::string> headerTitle;
    std::optional<std::string> footerTitle;
  };
  struct RowRange {
    int first = 0;
    int last = -1;
  };
  enum class Invalidation { none, heights, all };
  // How a row's height is known: an estimate, the delegate's or rowHeight, or measured from its
  // cell.
  enum RowHeight : char { estimated, asked, measured };

  void setUp();
  void invalidate(Invalidation what);
  void ensureModel();
  void buildModel();
  void computePositions();
  // The delegate's height for the row, else rowHeight; negative when the row sizes itself.
  double heightForRow(const IndexPath& indexPath);
  // The row's real height: asked, or measured with its cell (kept in preparedCells_ to show it).
  double measureRow(int global);
  void recyclePreparedCells();
  int globalIndex(const IndexPath& indexPath) const;
  IndexPath pathOf(int global) const;
  RowRange rowsIn(double top, double bottom) const;
  void recycleAllCells();
  void recycleCell(const IndexPath& indexPath, const TableViewCellPtr& cell);
  void recycleSupplementary(std::map<int, ViewPtr>& views, int section);
  void placeCell(const TableViewCellPtr& cell, int global);
  void layoutSupplementary(double top, double bottom);
  ViewPtr makeSupplementary(int section, bool header);
  void clearTouch();
  void highlightPending();
  void selectFromTap(const IndexPath& indexPath);
  void setCellSelected(const IndexPath& indexPath, bool selected, bool animated);
  void dropInvalidSelection();

  TableViewStyle style_;
  std::weak_ptr<TableViewDataSource> dataSource_;
  std::weak_ptr<TableViewDelegate> tableDelegate_;
  double rowHeight_ = 44;
  double estimatedRowHeight_ = 0;
  double sectionHeaderHeight_;
  double sectionFooterHeight_;
  ViewPtr tableHeaderView_;
  ViewPtr tableFooterView_;
  TableViewSeparatorStyle separatorStyle_ = TableViewSeparatorStyle::singleLine;
  graphics::Color separatorColor_;
  EdgeInsets separatorInset_;
  bool allowsSelection_ = true;
  bool allowsMultipleSelection_ = false;

  std::unordered_map<std::string, std::function<TableViewCellPtr()>> cellFactories_;
  std::unordered_map<std::string, std::vector<TableViewCellPtr>> cellPool_;
  std::unordered_map<std::string, std::function<TableViewHeaderFooterViewPtr()>> headerFactories_;
  std::unordered_map<std::string, std::vector<TableViewHeaderFooterViewPtr>> headerPool_;

  // The row model: rebuilt after a reload, positions recomputed after height changes.
  Invalidation invalid_ = Invalidation::all;
  bool positionsValid_ = false;
  int updateDepth_ = 0;
  Invalidation pendingUpdate_ = Invalidation::none;
  std::vector<Section> sections_;
  std::vector<double> rowHeights_;
  std::vector<double> rowTops_;
  std::vector<int> rowSections_;
  std::vector<char> rowMeasured_;  // a RowHeight
  double contentHeight_ = 0;
  // After reloadRows alone: the rows whose measured heights go, when the row counts stay.
  std::optional<std::set<IndexPath>> reloadedRows_;
  // The width the measured rows were measured at (0: none measured); another width measures
  // them again.
  double measuredWidth_ = 0;
  graphics::Size laidOutSize_;  // the bounds' size at the last layout pass

  std::map<IndexPath, TableViewCellPtr> visibleCells_;
  // Cells asked for to measure their rows in this layout pass, not yet shown.
  std::map<IndexPath, TableViewCellPtr> preparedCells_;
  std::map<int, ViewPtr> headerViews_;
  std::map<int, ViewPtr> footerViews_;
  std::set<IndexPath> selected_;

  // The row under the finger of a possible tap.
  std::optional<IndexPath> touchedRow_;
  dispatch::WorkItemPtr highlightTimer_;
};

using TableViewPtr = std::shared_ptr<TableView>;

}  // namespace ui
