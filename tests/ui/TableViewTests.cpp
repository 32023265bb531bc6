/*
 * Checks how a table places rows, headers and footers, recycles cells, handles touches and
 * selection, and measures rows that size themselves. A data source and a delegate with replaceable
 * parts feed one table that is 440 points high, which is ten standard rows of 44. Tests change the
 * source, call reloadData or an update method, and then lay out, because cells are made and placed
 * during layout. Counters for cells built, reuses, height questions and measurements show how much
 * work the table did as well as its result. A second fixture replaces the source and the text
 * measurer, so that line counts and row heights can be worked out by hand.
 */
#include "platform/ui/TableView.h"

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/dispatch/MainQueue.h"
#include "platform/graphics/TextMeasurer.h"
#include "platform/ui/Button.h"
#include "platform/ui/Constraints.h"
#include "platform/ui/EventDispatcher.h"
#include "platform/ui/IndexPath.h"
#include "platform/ui/Switch.h"
#include "platform/ui/TableViewCell.h"
#include "platform/ui/TableViewHeaderFooterView.h"
#include "platform/ui/View.h"

namespace {

using graphics::Point;
using graphics::Rect;
using ui::IndexPath;
using ui::TableView;
using ui::TableViewCell;
using ui::TableViewCellPtr;

// The text each cell shows, such as "0.5" for row 5 of section 0. The delegate's log uses the same
// form.
std::string rowName(const IndexPath& path) {
  return std::to_string(path.section) + "." + std::to_string(path.row);
}

class CountingCell : public TableViewCell {
 public:
  explicit CountingCell(int* reuses) : reuses_(reuses) {}
  // Counts, then calls the base class, whose own reset a cell still needs before it shows another
  // row.
  void prepareForReuse() override {
    ++*reuses_;
    TableViewCell::prepareForReuse();
  }

 private:
  // Points at a counter in the fixture, shared by its cells, so the count covers the whole table.
  int* reuses_;
};

struct Source : ui::TableViewDataSource {
  // One entry for each section, holding its number of rows. The default is a single section of 20
  // rows, 880 points at the standard height, so the table can scroll.
  std::vector<int> rows{20};
  std::map<int, std::string> headerTitles;
  std::map<int, std::string> footerTitles;
  // Chooses the kind of cell for a row. The names returned must be registered with the table,
  // since cellForRow uses the dequeued cell without a null check.
  std::function<std::string(const IndexPath&)> identifierFor = [](const IndexPath&) { return "cell"; };

  int numberOfSections(TableView&) override { return static_cast<int>(rows.size()); }
  int numberOfRows(TableView&, int section) override { return rows[section]; }
  TableViewCellPtr cellForRow(TableView& table, const IndexPath& path) override {
    auto cell = table.dequeueReusableCell(identifierFor(path), path);
    // The text is set on each request because a reused cell was last set up for some other row.
    cell->textLabel()->setText(rowName(path));
    return cell;
  }
  // A section missing from the map gives nullopt, meaning no title, which is different from an
  // empty one.
  std::optional<std::string> titleForHeader(TableView&, int section) override {
    auto it = headerTitles.find(section);
    return it == headerTitles.end() ? std::nullopt : std::optional<std::string>(it->second);
  }
  std::optional<std::string> titleForFooter(TableView&, int section) override {
    auto it = footerTitles.find(section);
    return it == footerTitles.end() ? std::nullopt : std::optional<std::string>(it->second);
  }
};

struct Delegate : ui::TableViewDelegate {
  std::vector<std::string> log;
  // Left empty, this and the other height settings answer with the automatic dimension, so a test
  // sets just the part it is about.
  std::function<double(const IndexPath&)> height;
  std::function<double(const IndexPath&)> estimate;
  std::map<int, double> headerHeights;
  std::function<std::optional<IndexPath>(const IndexPath&)> redirect;
  int heightCalls = 0;

  double heightForRow(TableView&, const IndexPath& path) override {
    // Counted even when the answer is the automatic dimension, because the question itself is the
    // cost being measured.
    ++heightCalls;
    return height ? height(path) : ui::tableViewAutomaticDimension;
  }
  double estimatedHeightForRow(TableView&, const IndexPath& path) override {
    return estimate ? estimate(path) : ui::tableViewAutomaticDimension;
  }
  double heightForHeader(TableView&, int section) override {
    auto it = headerHeights.find(section);
    return it == headerHeights.end() ? ui::tableViewAutomaticDimension : it->second;
  }
  // Logs the row that was tapped, before any redirect. The redirect may return nullopt to refuse
  // the selection or another path to move it, and without one the tapped row is accepted.
  std::optional<IndexPath> willSelectRow(TableView&, const IndexPath& path) override {
    log.push_back("willSelect " + rowName(path));
    return redirect ? redirect(path) : path;
  }
  void didSelectRow(TableView&, const IndexPath& path) override { log.push_back("didSelect " + rowName(path)); }
  void didDeselectRow(TableView&, const IndexPath& path) override { log.push_back("didDeselect " + rowName(path)); }
};

class TableViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dispatch::main().useVirtualClock();
    window_->addSubview(table_);
    table_->registerCell("cell", [this] {
      // Counts builder runs, which are new cells; reuses are counted by the cells themselves.
      ++created_["cell"];
      return std::make_shared<CountingCell>(&reuses_);
    });
    table_->registerCell("other", [this] {
      ++created_["other"];
      return std::make_shared<CountingCell>(&reuses_);
    });
    table_->setDataSource(source_);
    table_->setDelegate(delegate_);
  }
  void TearDown() override { dispatch::main().runUntilIdle(); }

  // Setting the offset does not have to place cells at once, so the layout is forced before a test
  // looks at them.
  void scrollTo(double y) {
    table_->setContentOffset({0, y});
    table_->layoutIfNeeded();
  }
  std::vector<std::string> visibleNames() const {
    std::vector<std::string> names;
    for (const auto& path : table_->indexPathsForVisibleRows()) names.push_back(rowName(path));
    return names;
  }
  // Where a content point of the table is in the window.
  Point onScreen(Point content) const { return {content.x, content.y - table_->contentOffset().y}; }

  // Taller than the table, and with the same origin, so window points and table points agree once
  // the scroll offset is taken off.
  std::shared_ptr<ui::View> window_ = ui::View::make({{0, 0}, {320, 480}});
  std::shared_ptr<TableView> table_ = TableView::make({{0, 0}, {320, 440}});
  std::shared_ptr<Source> source_ = std::make_shared<Source>();
  std::shared_ptr<Delegate> delegate_ = std::make_shared<Delegate>();
  std::map<std::string, int> created_;
  int reuses_ = 0;
  ui::EventDispatcher dispatcher_{window_};
};

TEST_F(TableViewTest, CellsAreReusedByIdentifier) {
  source_->rows = {200};
  // Odd and even rows use different kinds of cell, so a cell handed to a row of the wrong kind
  // would be noticed.
  source_->identifierFor = [](const IndexPath& p) { return p.row % 2 ? "other" : "cell"; };
  table_->reloadData();
  table_->layoutIfNeeded();
  EXPECT_EQ(visibleNames().size(), 10u);
  // Steps of 30 are shorter than a row, so no row is skipped on the way to the last offset, 200 *
  // 44 - 440 = 8360.
  for (double y = 0; y <= 200 * 44 - 440; y += 30) {
    scrollTo(y);
    for (const auto& cell : table_->visibleCells()) {
      const auto path = table_->indexPathForCell(cell.get());
      ASSERT_TRUE(path);
      EXPECT_EQ(cell->reuseIdentifier(), path->row % 2 ? "other" : "cell");
      // A reused cell shows its new row, not the one it showed before.
      EXPECT_EQ(cell->textLabel()->text(), rowName(*path));
      EXPECT_EQ(cell->frame(), table_->rectForRow(*path));
      EXPECT_EQ(cell->superview().get(), table_.get());
    }
  }
  // At most 11 rows are in view, which is 6 of one kind, so the limit of 7 leaves room for one
  // spare.
  EXPECT_LE(created_["cell"], 7);
  EXPECT_LE(created_["other"], 7);
  // All 200 rows are shown and at most 14 cells may be built, so at least 186 rows must have got a
  // used one.
  EXPECT_GT(reuses_, 150);
  EXPECT_EQ(table_->dequeueReusableCell("unknown"), nullptr);
}

TEST_F(TableViewTest, ScrollingTenThousandRowsBuildsOnlyTheVisibleCells) {
  source_->rows = {10000};
  table_->reloadData();
  table_->layoutIfNeeded();
  const std::size_t visibleRows = 440 / 44 + 1;  // a partly shown row at each edge
  std::size_t most = 0;
  // A step of 37 does not divide 44, so most stops show a part of a row at both edges: at 37, rows
  // 0 to 10 are in view, which makes 11.
  for (double y = 0; y <= 10000 * 44 - 440; y += 37) {
    scrollTo(y);
    most = std::max(most, table_->visibleCells().size());
    ASSERT_LE(table_->visibleCells().size(), visibleRows);
  }
  scrollTo(10000 * 44 - 440);
  EXPECT_EQ(table_->indexPathsForVisibleRows().back(), IndexPath(0, 9999));
  // Makes sure the limit was really reached, so that the check in the loop is not passed by a
  // table showing too few rows.
  EXPECT_EQ(most, visibleRows);
  EXPECT_LE(created_["cell"], static_cast<int>(visibleRows + 2));
  EXPECT_EQ(table_->contentSize().height, 10000 * 44);
}

TEST_F(TableViewTest, VariableHeightsPlaceRows) {
  source_->rows = {3, 4};
  // Rows are 30, 60 and 90 high in turn. Section 0 takes 30 + 60 + 90 = 180, and section 1 takes
  // 180 + 30 = 210, which makes 390 in all.
  delegate_->height = [](const IndexPath& p) { return 30.0 * (p.row % 3 + 1); };
  table_->reloadData();
  struct Case {
    IndexPath path;
    Rect rect;
  };
  // Row 3 of section 1 starts after the 180 of section 0 and the 180 of its own first three rows,
  // at 360. Paths past the last row or section give an empty rectangle.
  const std::vector<Case> cases = {
      {{0, 0}, {{0, 0}, {320, 30}}},
      {{0, 2}, {{0, 90}, {320, 90}}},
      {{1, 0}, {{0, 180}, {320, 30}}},
      {{1, 3}, {{0, 360}, {320, 30}}},
      {{1, 4}, {}},  // no such row
      {{2, 0}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(rowName(c.path));
    EXPECT_EQ(table_->rectForRow(c.path), c.rect);
  }
  EXPECT_EQ(table_->contentSize().height, 390);
  // Row 2 covers 90 up to 180. The point at exactly 180 already belongs to the next row, and 400
  // lies below the content.
  EXPECT_EQ(table_->indexPathForRow({10, 100}), IndexPath(0, 2));
  EXPECT_EQ(table_->indexPathForRow({10, 180}), IndexPath(1, 0));
  EXPECT_EQ(table_->indexPathForRow({10, 400}), std::nullopt);
  table_->layoutIfNeeded();
  EXPECT_EQ(table_->cellForRow({1, 1})->frame(), (Rect{{0, 210}, {320, 60}}));
}

TEST_F(TableViewTest, EstimatedHeightsAskOnlyVisibleRows) {
  source_->rows = {1000};
  delegate_->estimate = [](const IndexPath&) { return 50.0; };
  // Real heights of 20 and 100 differ from the estimate of 50, so a rectangle's height tells which
  // of the two the table used.
  delegate_->height = [](const IndexPath& p) { return p.row % 2 ? 100.0 : 20.0; };
  table_->reloadData();
  table_->layoutIfNeeded();
  // Two rows take 120, so the first eight rows take 480 and fill the 440 in view. The limit of 12
  // leaves some slack but is far from 1000.
  EXPECT_LE(delegate_->heightCalls, 12);
  // Rows in view have their real heights, rows beyond still the estimate.
  EXPECT_EQ(table_->rectForRow({0, 1}), (Rect{{0, 20}, {320, 100}}));
  const Rect beyond = table_->rectForRow({0, 500});
  EXPECT_EQ(beyond.size.height, 50);
  // Brings row 500 into view, where its estimate gives way to the real 20 of an even row.
  scrollTo(beyond.origin.y);
  EXPECT_EQ(table_->rectForRow({0, 500}).size.height, 20);
  // The total for both places together, so the rows jumped over were not asked about.
  EXPECT_LE(delegate_->heightCalls, 30);
  for (const auto& cell : table_->visibleCells()) {
    const auto path = table_->indexPathForCell(cell.get());
    EXPECT_EQ(cell->frame().size.height, path->row % 2 ? 100 : 20) << rowName(*path);
  }
}

TEST_F(TableViewTest, HeadersAndFootersSitAroundTheirSections) {
  source_->rows = {5, 5, 5};
  source_->headerTitles = {{0, "First"}, {2, "Third"}};
  source_->footerTitles = {{1, "Footer"}};
  delegate_->headerHeights = {{1, 40}};  // no title: the delegate's height and no view
  // The width of 1 is stretched to the table's 320, while the height of 100 is kept and pushes the
  // first section down.
  auto header = ui::View::make({{0, 0}, {1, 100}});
  table_->setTableHeaderView(header);
  table_->reloadData();
  table_->layoutIfNeeded();

  struct Case {
    int section;
    Rect header, footer, section_;
  };
  // Rows are 44 high: a section's rows take 220.
  const std::vector<Case> cases = {
      {0, {{0, 100}, {320, 28}}, {{0, 348}, {320, 0}}, {{0, 100}, {320, 248}}},
      {1, {{0, 348}, {320, 40}}, {{0, 608}, {320, 28}}, {{0, 348}, {320, 288}}},
      {2, {{0, 636}, {320, 28}}, {{0, 884}, {320, 0}}, {{0, 636}, {320, 248}}},
  };
  // Section 1 starts at 348, where section 0 ends. Its header takes 40 up to 388, its rows 220 up
  // to 608 and its footer 28 up to 636, which is where section 2 starts. A missing footer is an
  // empty strip at the section's end.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.section);
    EXPECT_EQ(table_->rectForHeader(c.section), c.header);
    EXPECT_EQ(table_->rectForFooter(c.section), c.footer);
    EXPECT_EQ(table_->rectForSection(c.section), c.section_);
  }
  EXPECT_EQ(table_->contentSize().height, 884);
  EXPECT_EQ(header->frame(), (Rect{{0, 0}, {320, 100}}));
  EXPECT_EQ(table_->rectForRow({0, 0}).origin.y, 128);

  auto titled = std::dynamic_pointer_cast<ui::TableViewHeaderFooterView>(table_->headerView(0));
  ASSERT_TRUE(titled);
  EXPECT_EQ(titled->textLabel()->text(), "First");
  EXPECT_EQ(titled->frame(), table_->rectForHeader(0));
  // The delegate gave this header a height, but height alone makes no view.
  EXPECT_EQ(table_->headerView(1), nullptr);
  EXPECT_EQ(table_->footerView(1), nullptr);  // below the visible part
  // Shows 300 to 740, which takes in the footer at 608.
  scrollTo(300);
  ASSERT_TRUE(table_->footerView(1));
  EXPECT_EQ(table_->footerView(1)->frame(), table_->rectForFooter(1));

  // Scrolled into the middle of section 2, a plain table pins its header to the top edge.
  scrollTo(700);
  ASSERT_TRUE(table_->headerView(2));
  EXPECT_EQ(table_->headerView(2)->frame().origin.y, 700);
  // Section 0 ended at 348, so its header is gone and not pinned along with the other.
  EXPECT_EQ(table_->headerView(0), nullptr);
  // At the end of the section, the header goes with its last row.
  table_->setContentSize({320, 2000});
  // The rows end at 884, which allows an offset of 444 at most, so the content is made taller to
  // reach 870. A header pinned there would end at 898, past its section, so it is held back to 884
  // - 28 = 856.
  table_->setContentOffset({0, 870});
  table_->layoutIfNeeded();
  EXPECT_EQ(table_->headerView(2)->frame().origin.y, 884 - 28);
}

TEST_F(TableViewTest, GroupedHeadersScrollWithTheirRows) {
  auto grouped = TableView::make({{0, 0}, {320, 440}}, ui::TableViewStyle::grouped);
  window_->addSubview(grouped);
  grouped->registerCell("cell", [] { return TableViewCell::make(); });
  source_->rows = {20, 20};
  source_->headerTitles = {{0, "A"}, {1, "B"}};
  grouped->setDataSource(source_);
  // Offset 300 is in the middle of the first section, where a plain table would keep the header at
  // the top edge. Here it has scrolled away and has no view.
  grouped->setContentOffset({0, 300});
  grouped->layoutIfNeeded();
  EXPECT_EQ(grouped->headerView(0), nullptr);
  grouped->setContentOffset({0, 10});
  grouped->layoutIfNeeded();
  ASSERT_TRUE(grouped->headerView(0));
  // At offset 10 the header is partly in view and keeps its own place at 0 instead of moving to
  // 10.
  EXPECT_EQ(grouped->headerView(0)->frame().origin.y, 0);
  EXPECT_EQ(grouped->headerView(0)->frame().size.height, grouped->sectionHeaderHeight());
}

TEST_F(TableViewTest, TapSelectsAfterHighlightingAndDragCancels) {
  table_->layoutIfNeeded();
  // Aims 20 points into a row of 44, well away from its neighbours.
  auto tapRow = [&](int row) { dispatcher_.tap(onScreen({100, row * 44.0 + 20})); };

  // The highlight waits a moment, so a touch that starts a scroll does not flash the row.
  const int id = dispatcher_.touchDown(onScreen({100, 2 * 44 + 20}));
  EXPECT_FALSE(table_->cellForRow({0, 2})->isHighlighted());
  // The highlight comes from a timer, so the virtual clock has to move before it can be seen.
  dispatch::main().advance(TableView::highlightDelay);
  EXPECT_TRUE(table_->cellForRow({0, 2})->isHighlighted());
  dispatcher_.touchUp(id, onScreen({100, 2 * 44 + 20}));
  EXPECT_FALSE(table_->cellForRow({0, 2})->isHighlighted());
  EXPECT_TRUE(table_->cellForRow({0, 2})->isSelected());

  tapRow(5);
  // The new row is asked about before the old one is deselected, so a refusal can still leave the
  // old selection in place. The old row's didDeselect then comes before the new row's didSelect.
  EXPECT_EQ(delegate_->log, (std::vector<std::string>{"willSelect 0.2", "didSelect 0.2", "willSelect 0.5",
                                                      "didDeselect 0.2", "didSelect 0.5"}));
  EXPECT_FALSE(table_->cellForRow({0, 2})->isSelected());
  EXPECT_TRUE(table_->cellForRow({0, 5})->isSelected());
  EXPECT_EQ(table_->indexPathForSelectedRow(), IndexPath(0, 5));

  // A drag cancels the highlight and selects nothing.
  delegate_->log.clear();
  const int drag = dispatcher_.touchDown(onScreen({100, 7 * 44 + 20}));
  // Long enough for the highlight to appear, so that there is one for the drag to cancel.
  dispatch::main().advance(0.2);
  EXPECT_TRUE(table_->cellForRow({0, 7})->isHighlighted());
  for (int i = 1; i <= 5; ++i) {
    dispatch::main().advance(0.02);
    // The finger is given in window points without onScreen, because the table's offset changes
    // during the drag and would shift the point.
    dispatcher_.touchMove(drag, {100, 7 * 44 + 20 - 20.0 * i});
  }
  EXPECT_FALSE(table_->cellForRow({0, 7})->isHighlighted());
  dispatcher_.touchUp(drag, {100, 7 * 44 + 20 - 100});
  // Lets the motion left after the lift run out, so that a late selection would also be caught.
  dispatch::main().advance(5);
  EXPECT_TRUE(delegate_->log.empty());
  EXPECT_EQ(table_->indexPathForSelectedRow(), IndexPath(0, 5));
}

TEST_F(TableViewTest, DelegateAndSettingsShapeSelection) {
  struct Case {
    std::string name;
    bool multiple;
    std::function<std::optional<IndexPath>(const IndexPath&)> redirect;
    std::vector<int> taps;
    std::vector<IndexPath> selected;
  };
  // With multiple selection, taps on 1, 3, 4 and 3 leave 1 and 4, as the second tap on 3 takes it
  // out again. With single selection, tapping 3 twice leaves it selected. The redirect turns a tap
  // on row 1 into a selection of row 2.
  const std::vector<Case> cases = {
      {"single keeps the last", false, nullptr, {1, 3, 3}, {{0, 3}}},
      {"multiple toggles", true, nullptr, {1, 3, 4, 3}, {{0, 1}, {0, 4}}},
      {"vetoed", false, [](const IndexPath&) { return std::nullopt; }, {1, 2}, {}},
      {"redirected", false, [](const IndexPath& p) { return IndexPath(0, p.row + 1); }, {1}, {{0, 2}}},
  };
  table_->layoutIfNeeded();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one table, so the selection of the case before is cleared first.
    table_->selectRow(std::nullopt, false, ui::TableViewScrollPosition::none);
    table_->setAllowsMultipleSelection(c.multiple);
    delegate_->redirect = c.redirect;
    for (int row : c.taps) dispatcher_.tap(onScreen({100, row * 44.0 + 20}));
    EXPECT_EQ(table_->indexPathsForSelectedRows(), c.selected);
    // The table's list and the look of its cells are separate state, and each visible cell must
    // agree with the list.
    for (const auto& cell : table_->visibleCells()) {
      const auto path = *table_->indexPathForCell(cell.get());
      EXPECT_EQ(cell->isSelected(), std::count(c.selected.begin(), c.selected.end(), path) > 0) << rowName(path);
    }
  }
  // The case before leaves row 2 selected, so the empty list below shows that the old selection
  // goes too. The delegate is not even asked about the tap.
  table_->setAllowsSelection(false);
  delegate_->log.clear();
  dispatcher_.tap(onScreen({100, 20}));
  EXPECT_TRUE(delegate_->log.empty());
  EXPECT_TRUE(table_->indexPathsForSelectedRows().empty());
}

TEST_F(TableViewTest, ReloadKeepsTheOffsetInsideAndTheSelectionSane) {
  source_->rows = {100};
  table_->reloadData();
  scrollTo(100 * 44 - 440);
  table_->selectRow(IndexPath(0, 95), false, ui::TableViewScrollPosition::none);
  EXPECT_TRUE(table_->cellForRow({0, 95})->isSelected());

  struct Case {
    int rows;
    double offset;
  };
  // Going from 100 rows to 20, the offset of 3960 is pulled back to 880 - 440 = 440. Five rows
  // take 220, less than the table's height, so the offset becomes 0 and stays there when the rows
  // grow to 50.
  for (const auto& c : std::vector<Case>{{20, 20 * 44 - 440}, {5, 0}, {50, 0}}) {
    SCOPED_TRACE(c.rows);
    source_->rows = {c.rows};
    table_->reloadData();
    table_->layoutIfNeeded();
    EXPECT_EQ(table_->contentOffset().y, c.offset);
    // reloadData drops the selection, even where a row with the same index still exists.
    EXPECT_TRUE(table_->indexPathsForSelectedRows().empty());
    EXPECT_FALSE(table_->visibleCells().empty());
    for (const auto& cell : table_->visibleCells()) EXPECT_FALSE(cell->isSelected());
  }

  // Insertions and deletions move the selection with its rows.
  table_->setAllowsMultipleSelection(true);
  for (int row : {2, 5, 9}) table_->selectRow(IndexPath(0, row), false, ui::TableViewScrollPosition::none);
  // The source must have its new row count before the table is told of the change: 50 rows and one
  // inserted make 51.
  source_->rows = {51};
  table_->insertRows({{0, 3}});
  // The new row goes in at 3, so row 2 stays while 5 and 9 move to 6 and 10.
  EXPECT_EQ(table_->indexPathsForSelectedRows(), (std::vector<IndexPath>{{0, 2}, {0, 6}, {0, 10}}));
  source_->rows = {49};
  table_->beginUpdates();
  // Both indices refer to the rows as they were before the update. Row 2 moves to 1 for the loss
  // of row 0, row 10 moves to 8 for the loss of both, and the selected row 6 is gone.
  table_->deleteRows({{0, 6}, {0, 0}});
  table_->endUpdates();
  EXPECT_EQ(table_->indexPathsForSelectedRows(), (std::vector<IndexPath>{{0, 1}, {0, 8}}));
  table_->layoutIfNeeded();
  EXPECT_TRUE(table_->cellForRow({0, 8})->isSelected());
  // Another row has moved into place 6 and must not inherit the selection of the deleted one.
  EXPECT_FALSE(table_->cellForRow({0, 6})->isSelected());
}

// A window made taller while the table shows its last rows: the offset moves back to the end
// so the rows fill the table rather than leaving empty space under them.
TEST_F(TableViewTest, GrowingTallerAtTheEndKeepsTheRowsOnScreen) {
  source_->rows = {100};
  table_->reloadData();
  scrollTo(100 * 44 - 440);
  table_->setFrame({{0, 0}, {320, 880}});
  table_->layoutIfNeeded();
  // The old offset of 3960 would leave rows for just 440 of the 880 points. Moved back to 3520,
  // the table shows exactly the last 20 rows.
  EXPECT_EQ(table_->contentOffset().y, 100 * 44 - 880);
  EXPECT_EQ(visibleNames().size(), 20u);
  EXPECT_EQ(visibleNames().back(), "0.99");
}

TEST_F(TableViewTest, ScrollToRowPlacesTheRow) {
  source_->rows = {100};
  table_->reloadData();
  struct Case {
    std::string name;
    double startOffset;
    int row;
    ui::TableViewScrollPosition position;
    double offset;
  };
  using Position = ui::TableViewScrollPosition;
  // Row 20 covers 880 to 924. In the middle its centre, 902, is put 220 below the top edge, so the
  // offset is 682; at the bottom it is 924 - 440 = 484. With none the table moves by the least
  // needed, so from 800 it stays. Row 98 would need 4312, but the last offset is 3960, and row 1
  // would need a negative one, which becomes 0.
  const std::vector<Case> cases = {
      {"top", 0, 20, Position::top, 880},
      {"middle", 0, 20, Position::middle, 880 + 22 - 220},
      {"bottom", 0, 20, Position::bottom, 880 + 44 - 440},
      {"none, already visible", 800, 20, Position::none, 800},
      {"none, below", 0, 20, Position::none, 880 + 44 - 440},
      {"none, above", 2000, 20, Position::none, 880},
      {"top near the end is clamped", 0, 98, Position::top, 100 * 44 - 440},
      {"bottom near the start is clamped", 500, 1, Position::bottom, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    table_->setContentOffset({0, c.startOffset});
    // Without animation the offset is final when the call returns, so no clock or layout is needed
    // before the check.
    table_->scrollToRow({0, c.row}, c.position, false);
    EXPECT_EQ(table_->contentOffset().y, c.offset);
  }
  table_->setContentOffset({0, 0});
  table_->scrollToRow({0, 50}, Position::top, true);
  // The animated scroll gets a second of virtual time to arrive.
  dispatch::main().advance(1);
  table_->layoutIfNeeded();
  EXPECT_EQ(table_->contentOffset().y, 50 * 44);
  EXPECT_EQ(table_->indexPathsForVisibleRows().front(), IndexPath(0, 50));
}

TEST_F(TableViewTest, SeparatorsFollowTheTable) {
  table_->setSeparatorInset({0, 20, 0, 10});
  table_->setSeparatorColor({1, 0, 0, 1});
  table_->layoutIfNeeded();
  const auto cell = table_->cellForRow({0, 0});
  ASSERT_TRUE(cell);
  const auto& separator = cell->separatorView();
  EXPECT_FALSE(separator->isHidden());
  EXPECT_EQ(separator->frame().origin.x, 20);
  // The inset takes 20 on the left and 10 on the right from 320, which leaves 290. The line's
  // lower edge sits on the row's lower edge at 44.
  EXPECT_EQ(separator->frame().size.width, 290);
  EXPECT_NEAR(separator->frame().origin.y + separator->frame().size.height, 44, 1e-9);
  EXPECT_EQ(separator->backgroundColor(), (graphics::Color{1, 0, 0, 1}));
  // The change must reach cells already on screen, as this separator belongs to a cell obtained
  // before it.
  table_->setSeparatorStyle(ui::TableViewSeparatorStyle::none);
  table_->layoutIfNeeded();
  EXPECT_TRUE(separator->isHidden());
}

// A row holding a title and a switch is the switch's wherever it is clicked (as desktop settings
// are), and tells its owner as a tap on the switch does; any other row is selected.
TEST_F(TableViewTest, ARowOfATitleAndASwitchTogglesItsSwitchFromAnywhere) {
  std::vector<std::string> sent;
  // Builds a cell with a switch as its accessory. Listing two events lets a test check their order
  // as well as whether they were sent; touchDown is not listened for.
  const auto switchCell = [&sent](bool withButton, bool enabled) {
    auto cell = TableViewCell::make();
    auto toggle = std::make_shared<ui::Switch>();
    toggle->setEnabled(enabled);
    toggle->addTarget(&sent, ui::ControlEvent::valueChanged, [&sent] { sent.push_back("valueChanged"); });
    toggle->addTarget(&sent, ui::ControlEvent::touchUpInside, [&sent] { sent.push_back("touchUpInside"); });
    cell->setAccessoryView(toggle);
    if (withButton) {
      auto button = ui::Button::make(ui::ButtonType::system);
      // The button lies well away from the tapped point at 20, 22, so it is the button's presence
      // in the row that matters and not a hit on it.
      button->setFrame({{200, 7}, {30, 30}});
      cell->contentView()->addSubview(button);
    }
    return cell;
  };
  table_->registerCell("switch", [&] { return switchCell(false, true); });
  table_->registerCell("switch and button", [&] { return switchCell(true, true); });
  table_->registerCell("disabled switch", [&] { return switchCell(false, false); });
  source_->identifierFor = [](const IndexPath& path) {
    return path.row == 0 ? "switch" : path.row == 1 ? "switch and button" : path.row == 2 ? "disabled switch" : "cell";
  };
  table_->reloadData();
  table_->layoutIfNeeded();
  const auto switchOf = [&](int row) {
    return std::dynamic_pointer_cast<ui::Switch>(table_->cellForRow({0, row})->accessoryView());
  };
  struct Case {
    const char* name;
    int row;
    Point point;  // in the row
    bool toggles;
  };
  const std::vector<Case> cases = {
      {"on the title", 0, {20, 22}, true},
      {"at the row's top edge", 0, {150, 0.5}, true},
      {"at the row's bottom edge", 0, {150, 43.5}, true},
      {"a row with a button of its own", 1, {20, 22}, false},
      {"a disabled switch", 2, {20, 22}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sent.clear();
    delegate_->log.clear();
    table_->selectRow(std::nullopt, false, ui::TableViewScrollPosition::none);
    const bool before = switchOf(c.row)->isOn();
    dispatcher_.tap(onScreen({c.point.x, c.row * 44.0 + c.point.y}));
    dispatch::main().advance(1);
    // The inequality flips the expected state when the case toggles and leaves it when it does
    // not, whichever way the switch stood before.
    EXPECT_EQ(switchOf(c.row)->isOn(), before != c.toggles);
    if (c.toggles) {
      EXPECT_EQ(sent, (std::vector<std::string>{"valueChanged", "touchUpInside"})) << "as a tap on the switch";
      EXPECT_TRUE(delegate_->log.empty()) << "the row is not selected";
      EXPECT_FALSE(table_->cellForRow({0, c.row})->isHighlighted());
    } else {
      EXPECT_TRUE(sent.empty());
      // A row that does not pass the tap to its switch behaves like an ordinary one and becomes
      // selected, even when its switch is disabled.
      EXPECT_EQ(table_->indexPathForSelectedRow(), IndexPath(0, c.row));
    }
  }
}

// A row that sizes itself: a wrapping label 16 from the content view's sides and 8 from its top
// and bottom. Words of "abcd" in a 10-point font (5 points a character): 11 to a line in a
// 320-point table, 5 in a 160-point one; a line is 12 high.
class WrappingCell : public TableViewCell {
 public:
  explicit WrappingCell(int* fittings) : fittings_(fittings) {
    label->setFont(graphics::Font::system(10));
    label->setNumberOfLines(0);
    // Without this, constraints derived from the label's own frame would compete with the pins
    // below.
    label->setTranslatesAutoresizingMaskIntoConstraints(false);
    contentView()->addSubview(label);
    const auto& content = contentView();
    // Right and bottom are negative because they are measured inward from the content view's far
    // edges. Pinning top and bottom as well ties the cell's height to that of the text.
    ui::LayoutConstraint::activate({ui::pin(label, content, ui::LayoutAttribute::left, 16),
                                    ui::pin(label, content, ui::LayoutAttribute::right, -16),
                                    ui::pin(label, content, ui::LayoutAttribute::top, 8),
                                    ui::pin(label, content, ui::LayoutAttribute::bottom, -8)});
  }
  // Each call is one measurement of a row. Counting here, and leaving the result to the base
  // class, shows when the table measures and when it relies on a height it kept.
  graphics::Size systemLayoutSizeFitting(graphics::Size target, ui::LayoutPriority horizontal,
                                         ui::LayoutPriority vertical) override {
    ++*fittings_;
    return TableViewCell::systemLayoutSizeFitting(target, horizontal, vertical);
  }

  std::shared_ptr<ui::Label> label = ui::Label::make();

 private:
  int* fittings_;
};

struct WrappingRows : ui::TableViewDataSource {
  // Written with parentheses because braces would make a vector with the single element 100.
  std::vector<int> words = std::vector<int>(100);
  int cellRequests = 0;

  WrappingRows() {
    // Gives 11, 22 and 33 words in turn, which are 1, 2 and 3 full lines at the table's width of
    // 320.
    for (std::size_t row = 0; row < words.size(); ++row) words[row] = 11 * int(row % 3 + 1);
  }
  int numberOfRows(TableView&, int) override { return static_cast<int>(words.size()); }
  TableViewCellPtr cellForRow(TableView& table, const IndexPath& path) override {
    ++cellRequests;
    // The cast is unchecked, so "wrapping" must be registered with a builder that makes
    // WrappingCells.
    auto cell = std::static_pointer_cast<WrappingCell>(table.dequeueReusableCell("wrapping", path));
    std::string text;
    // Eleven words with their spaces are 54 characters, or 270 points, and fit the label's 288. A
    // twelfth would make it 295 and start a new line.
    for (int i = 0; i < words[std::size_t(path.row)]; ++i) text += i ? " abcd" : "abcd";
    cell->label->setText(text);
    return cell;
  }
};

class SelfSizingTableTest : public TableViewTest {
 protected:
  void SetUp() override {
    TableViewTest::SetUp();
    // Gives every character a fixed width, so the line counts do not depend on the fonts of the
    // machine.
    graphics::TextMeasurer::useFixedAdvance();
    table_->registerCell("wrapping", [this] { return std::make_shared<WrappingCell>(&fittings_); });
    // The delegate set by the base fixture is taken away, so that row heights come from the
    // table's own settings below.
    table_->setDelegate(nullptr);
    table_->setDataSource(rows_);
    table_->setRowHeight(ui::tableViewAutomaticDimension);
    table_->setEstimatedRowHeight(50);
  }
  void TearDown() override {
    // The base class runs the pending work first, while the fixed text measurer is still in place.
    // The measurer is set by a static call and would otherwise carry over into other tests.
    TableViewTest::TearDown();
    graphics::TextMeasurer::setCurrent(nullptr);
  }
  // Rows of 1, 2 and 3 lines in turn at the full width.
  static double heightAtFullWidth(int row) { return 16 + 12 * (row % 3 + 1); }
  // A cell measured at one height but placed at another would show here as a frame that differs
  // from its row.
  void expectCellsFillTheirRows() {
    for (const auto& cell : table_->visibleCells()) {
      const auto path = table_->indexPathForCell(cell.get());
      ASSERT_TRUE(path);
      EXPECT_EQ(cell->frame(), table_->rectForRow(*path)) << rowName(*path);
    }
  }

  std::shared_ptr<WrappingRows> rows_ = std::make_shared<WrappingRows>();
  int fittings_ = 0;
};

TEST_F(SelfSizingTableTest, RowsTakeTheHeightTheirCellsNeedWhenTheyComeIntoView) {
  table_->layoutIfNeeded();
  const auto visible = table_->indexPathsForVisibleRows();
  ASSERT_FALSE(visible.empty());
  // At the estimate of 50, nine rows would seem to fill 440, but they measure just 360. The table
  // has to go on until the real heights suffice: with 28, 40 and 52 in turn, twelve rows make 480.
  double measured = 0;
  for (const auto& path : visible) {
    SCOPED_TRACE(rowName(path));
    EXPECT_EQ(table_->rectForRow(path).size.height, heightAtFullWidth(path.row));
    measured += heightAtFullWidth(path.row);
  }
  // Measured rows fill the screen; each was asked for once and its cell shows it.
  EXPECT_GE(measured, 440);
  // The rows in view run from row 0 without a gap, so the counts below cover exactly these rows.
  EXPECT_EQ(visible.back().row + 1, static_cast<int>(visible.size()));
  EXPECT_EQ(rows_->cellRequests, static_cast<int>(visible.size()));
  EXPECT_EQ(fittings_, static_cast<int>(visible.size()));
  expectCellsFillTheirRows();
  // The others count at the estimate.
  EXPECT_EQ(table_->rectForRow({0, 99}).size.height, 50);
  // With twelve rows measured this is 480 + 88 * 50 = 4880.
  EXPECT_EQ(table_->contentSize().height, measured + 50 * (100 - double(visible.size())));
  // The wrapped label takes its lines in the shown cell.
  dispatch::main().runUntilIdle();
  table_->layoutIfNeeded();
  auto third = std::static_pointer_cast<WrappingCell>(table_->cellForRow({0, 2}));
  // The margins of 16 leave 288 of the 320 points, and three lines of 12 make 36.
  EXPECT_EQ(third->label->frame(), (Rect{{16, 8}, {288, 36}}));

  // Heights are kept: scrolling away and back measures only rows not seen before.
  scrollTo(1000);
  const int afterScroll = fittings_;
  EXPECT_GT(afterScroll, static_cast<int>(visible.size()));
  scrollTo(0);
  // Coming back to the top adds no measurement, although the cells may have been handed to other
  // rows in between.
  EXPECT_EQ(fittings_, afterScroll);
  EXPECT_EQ(table_->indexPathsForVisibleRows(), visible);
  expectCellsFillTheirRows();
}

TEST_F(SelfSizingTableTest, ReloadsAndWidthChangesMeasureAgain) {
  table_->layoutIfNeeded();
  const auto visible = table_->indexPathsForVisibleRows();
  int fittings = fittings_;

  // A reloaded row alone is measured again.
  rows_->words[1] = 11 * 5;
  table_->reloadRows({IndexPath(0, 1)});
  table_->layoutIfNeeded();
  EXPECT_EQ(fittings_, fittings + 1);
  // Five lines need 76 instead of 40, so row 2 now starts at 28 + 76 = 104 while its own height
  // stays at 52.
  EXPECT_EQ(table_->rectForRow({0, 1}), (Rect{{0, 28}, {320, 16 + 12 * 5}}));
  EXPECT_EQ(table_->rectForRow({0, 2}), (Rect{{0, 28 + 76}, {320, 52}}));
  expectCellsFillTheirRows();

  // reloadData forgets every height.
  fittings = fittings_;
  rows_->words[1] = 11;
  table_->reloadData();
  table_->layoutIfNeeded();
  EXPECT_EQ(table_->rectForRow({0, 1}).size.height, 28);
  // Forgetting the heights does not mean measuring 100 rows again: just those in view are
  // measured.
  EXPECT_EQ(fittings_ - fittings, static_cast<int>(table_->indexPathsForVisibleRows().size()));

  // So does a new width: 5 words to a line.
  fittings = fittings_;
  table_->setFrame({{0, 0}, {160, 440}});
  table_->layoutIfNeeded();
  EXPECT_GT(fittings_, fittings);
  struct Case {
    int row;
    double height;
  };
  // The label is 128 wide now. Row 0 and row 1, which was cut to 11 words above, need 3 lines; the
  // 33 words of row 2 need 7, which makes 100.
  for (const auto& c : std::vector<Case>{{0, 16 + 12 * 3}, {1, 16 + 12 * 3}, {2, 16 + 12 * 7}}) {
    SCOPED_TRACE(c.row);
    EXPECT_EQ(table_->rectForRow({0, c.row}).size.height, c.height);
  }
  expectCellsFillTheirRows();

  // Rows of a fixed height again: no cell is measured.
  fittings = fittings_;
  table_->setRowHeight(30);
  table_->layoutIfNeeded();
  EXPECT_EQ(fittings_, fittings);
  // Two rows of 30 put row 2 at 60, and the width is still the 160 set before.
  EXPECT_EQ(table_->rectForRow({0, 2}), (Rect{{0, 60}, {160, 30}}));
}

TEST_F(SelfSizingTableTest, CellsWithoutConstraintsFallBackToTheirBuiltInTextOrTheStandardRow) {
  // Row 0: nothing in the cell; row 1: one line of text (less than a standard row needs); row 2:
  // a detail of 55 words under it, 11 to a line in the 288 points the margins leave.
  struct Plain : Source {
    TableViewCellPtr cellForRow(TableView& table, const IndexPath& path) override {
      auto cell = table.dequeueReusableCell(path.row == 0 ? "empty" : "subtitle", path);
      // Returns before touching the labels, since a cell of the default style has no detail label
      // to set.
      if (path.row == 0) return cell;
      cell->textLabel()->setFont(graphics::Font::system(10));
      cell->textLabel()->setText("Kitchen TV");
      cell->detailTextLabel()->setFont(graphics::Font::system(10));
      cell->detailTextLabel()->setNumberOfLines(0);
      std::string detail;
      // Row 1 gets an empty detail, which leaves it with its one line of title.
      for (int i = 0; i < (path.row == 1 ? 0 : 55); ++i) detail += i ? " abcd" : "abcd";
      cell->detailTextLabel()->setText(detail);
      return cell;
    }
  };
  table_->registerCell("empty", [] { return TableViewCell::make(); });
  table_->registerCell("subtitle", [] { return TableViewCell::make(ui::TableViewCellStyle::subtitle); });
  auto source = std::make_shared<Plain>();
  source->rows = {3};
  // Setting a new source is enough for the table to ask it again at the next layout, with no call
  // to reloadData.
  table_->setDataSource(source);
  table_->layoutIfNeeded();
  EXPECT_EQ(table_->rectForRow({0, 0}).size.height, TableViewCell::standardHeight);
  EXPECT_EQ(table_->rectForRow({0, 1}).size.height, TableViewCell::standardHeight);
  // One line of title, five lines of detail and the margin above and below.
  EXPECT_EQ(table_->rectForRow({0, 2}).size.height, 12 + 5 * 12 + 2 * TableViewCell::textVerticalMargin);
}

TEST(TableViewCellTest, StylesLayOutTheirLabels) {
  struct Case {
    ui::TableViewCellStyle style;
    bool hasDetail;
  };
  for (const auto& c : std::vector<Case>{{ui::TableViewCellStyle::defaultStyle, false},
                                         {ui::TableViewCellStyle::subtitle, true},
                                         {ui::TableViewCellStyle::value1, true}}) {
    SCOPED_TRACE(static_cast<int>(c.style));
    auto cell = TableViewCell::make(c.style, "id");
    cell->setFrame({{0, 0}, {320, 60}});
    cell->textLabel()->setText("Title");
    if (c.hasDetail) cell->detailTextLabel()->setText("Detail");
    // The detail label is null for the default style, so code that fills it must know the style it
    // asked for.
    EXPECT_EQ(cell->detailTextLabel() != nullptr, c.hasDetail);
    cell->setAccessoryType(ui::TableViewCellAccessoryType::disclosureIndicator);
    cell->layoutIfNeeded();
    // The accessory's room is taken from the content view, so the labels inside it cannot run
    // under the indicator.
    EXPECT_EQ(cell->contentView()->frame().size.width, 320 - TableViewCell::accessoryWidth);
    const Rect text = cell->textLabel()->frame();
    EXPECT_EQ(text.origin.x, TableViewCell::textMargin);
    EXPECT_GT(text.size.width, 0);
    if (c.hasDetail) {
      const Rect detail = cell->detailTextLabel()->frame();
      // A subtitle goes below the title. The value style puts the detail beside the title and ends
      // it at the right margin, whatever its text width.
      if (c.style == ui::TableViewCellStyle::subtitle) {
        EXPECT_GE(detail.origin.y, text.origin.y + text.size.height);
      } else {
        EXPECT_GE(detail.origin.x, text.origin.x + text.size.width);
        EXPECT_NEAR(detail.origin.x + detail.size.width,
                    cell->contentView()->frame().size.width - TableViewCell::textMargin, 1e-9);
      }
    }
    cell->setSelected(true, false);
    EXPECT_FALSE(cell->selectedBackgroundView()->isHidden());
    EXPECT_TRUE(cell->textLabel()->isHighlighted());
    // Clears the selection and its background, so a recycled cell does not bring the look of its
    // old row to a new one.
    cell->prepareForReuse();
    EXPECT_FALSE(cell->isSelected());
    EXPECT_TRUE(cell->selectedBackgroundView()->isHidden());
  }
}

}  // namespace
