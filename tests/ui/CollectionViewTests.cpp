/*
 * Runs a collection view with a flow layout against a source that acts as both data source and
 * delegate. The layout asks the source for counts and sizes and turns them into frames; the view
 * then requests cells for the items on screen, takes them from a reuse pool when it can, and
 * reports taps back to the source. The source counts the questions and logs the selections, so the
 * tests can check how often something was asked as well as the result. Tests set counts and layout
 * values first and then call attach(), which connects the source and lays out.
 */
#include "platform/ui/CollectionView.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/dispatch/MainQueue.h"
#include "platform/ui/EventDispatcher.h"

namespace {

using graphics::Point;
using graphics::Rect;
using graphics::Size;
using ui::CollectionView;
using ui::CollectionViewCell;
using ui::CollectionViewScrollPosition;
using ui::IndexPath;

// Two empty but distinct types, so that a dynamic cast can tell which registration a supplementary
// view came from.
class HeaderView : public ui::CollectionReusableView {};
class FooterView : public ui::CollectionReusableView {};

// Items per section from a list; cells are tagged with their item number; every call is logged.
class Source : public ui::CollectionViewDataSource, public ui::CollectionViewDelegate {
 public:
  std::vector<int> counts{7};
  // When this is empty or returns nullopt, the item size set on the layout applies; the section
  // sizes and the header and footer sizes below work the same way.
  std::function<std::optional<Size>(const IndexPath&)> itemSize;
  std::function<std::optional<Size>(int)> sectionItemSize;
  std::vector<IndexPath> itemSizesAsked;
  int sectionSizesAsked = 0;
  std::optional<Size> headerSize;
  std::optional<Size> footerSize;
  bool selectable = true;
  int cellRequests = 0;
  int supplementaryRequests = 0;
  std::vector<std::string> log;

  int numberOfSections(CollectionView&) override { return static_cast<int>(counts.size()); }
  int numberOfItems(CollectionView&, int section) override { return counts[section]; }
  ui::CollectionViewCellPtr cellForItem(CollectionView& view, const IndexPath& path) override {
    ++cellRequests;
    auto cell = view.dequeueReusableCell("cell", path);
    // A reused cell still carries its old tag, so the tag is written on every request. Item 5 of
    // section 2 gets 2005; numbers stay distinct while a section has at most 1000 items, and in
    // section 0 the tag is simply the item number.
    cell->setTag(path.section * 1000 + path.item());
    return cell;
  }
  ui::CollectionReusableViewPtr viewForSupplementaryElement(CollectionView& view, const std::string& kind,
                                                            const IndexPath& path) override {
    ++supplementaryRequests;
    return view.dequeueReusableSupplementaryView(kind, kind == CollectionView::elementKindSectionHeader ? "h" : "f",
                                                 path);
  }
  std::optional<Size> sizeForItem(CollectionView&, const IndexPath& path) override {
    itemSizesAsked.push_back(path);
    return itemSize ? itemSize(path) : std::nullopt;
  }
  std::optional<Size> sizeForItemsInSection(CollectionView&, int section) override {
    ++sectionSizesAsked;
    return sectionItemSize ? sectionItemSize(section) : std::nullopt;
  }
  std::optional<Size> referenceSizeForHeader(CollectionView&, int) override { return headerSize; }
  std::optional<Size> referenceSizeForFooter(CollectionView&, int) override { return footerSize; }
  bool shouldSelectItem(CollectionView&, const IndexPath&) override { return selectable; }
  void didSelectItem(CollectionView&, const IndexPath& path) override { log.push_back("select " + name(path)); }
  void didDeselectItem(CollectionView&, const IndexPath& path) override { log.push_back("deselect " + name(path)); }

  static std::string name(const IndexPath& path) {
    return std::to_string(path.section) + "." + std::to_string(path.item());
  }
};

// The members are public because the layout cases reach them through a CollectionViewTest
// reference inside a test class derived from this one, where C++ does not allow protected access.
class CollectionViewTest : public ::testing::Test {
 public:
  void SetUp() override {
    dispatch::main().useVirtualClock();
    window_ = ui::View::make({{0, 0}, {320, 480}});
    view_ = CollectionView::make({{0, 0}, {320, 480}});
    view_->registerCell("cell", [this] {
      ++cellsMade_;
      return std::make_shared<CollectionViewCell>();
    });
    view_->registerSupplementaryViewClass<HeaderView>(CollectionView::elementKindSectionHeader, "h");
    view_->registerSupplementaryViewClass<FooterView>(CollectionView::elementKindSectionFooter, "f");
    window_->addSubview(view_);
    source_ = std::make_shared<Source>();
  }
  void TearDown() override { dispatch::main().runUntilIdle(); }

  // Kept apart from SetUp so that a test can choose counts and layout values before the first
  // layout reads them. The layout pass at the end makes frames and cells available to the caller.
  void attach() {
    view_->setDataSource(source_);
    view_->setDelegate(source_);
    view_->layoutIfNeeded();
  }
  ui::CollectionViewFlowLayout& layout() { return *view_->collectionViewLayout(); }
  // The frame comes from the layout, not from a cell, so it can be read for items that are
  // scrolled off screen. The item must exist, as the result is dereferenced directly.
  Rect frameOf(int section, int item) { return view_->layoutAttributesForItem(IndexPath(section, item))->frame; }

  std::shared_ptr<ui::View> window_;
  std::shared_ptr<CollectionView> view_;
  std::shared_ptr<Source> source_;
  // SetUp does not reset this, so it keeps counting when a test runs SetUp again.
  int cellsMade_ = 0;
};

TEST_F(CollectionViewTest, FlowLayoutPlacesItemsHeadersAndFooters) {
  struct Expected {
    IndexPath path;
    Rect frame;
  };
  struct Case {
    const char* name;
    std::function<void(CollectionViewTest&)> setUp;
    std::vector<Expected> items;
    Size contentSize;
  };
  const std::vector<Case> cases = {
      {"three fit a line exactly; the rest wraps",
       [](CollectionViewTest& t) {
         // Three items and two gaps of 10 make exactly 320. Seven items need three lines, 3 × 100
         // + 2 × 10 = 320 high.
         t.layout().setItemSize({100, 100});
       },
       {{{0, 2}, {{220, 0}, {100, 100}}}, {{0, 3}, {{0, 110}, {100, 100}}}, {{0, 6}, {{0, 220}, {100, 100}}}},
       {320, 320}},
      {"free room is shared out and the last line keeps the columns",
       [](CollectionViewTest& t) {
         // Three items leave 320 − 270 = 50 points, so the gaps grow to 25 and the columns start
         // at 0, 115 and 230. Item 4 ends the short last line and still sits at 115.
         t.source_->counts = {5};
         t.layout().setItemSize({90, 90});
       },
       {{{0, 1}, {{115, 0}, {90, 90}}}, {{0, 2}, {{230, 0}, {90, 90}}}, {{0, 4}, {{115, 100}, {90, 90}}}},
       {320, 190}},
      {"insets, spacings, headers and footers, an empty section",
       [](CollectionViewTest& t) {
         // Side insets leave 280 points, where three items of 80 get gaps of 20. The first line
         // starts at 40 + 10 = 50 and the second at 50 + 50 + 8 = 108, so the section ends at 158
         // + 30 + 25 = 213. The empty section still adds its header, insets and footer, 105 more,
         // for 318.
         t.source_->counts = {4, 0};
         t.layout().setItemSize({80, 50});
         t.layout().setMinimumInteritemSpacing(5);
         t.layout().setMinimumLineSpacing(8);
         t.layout().setSectionInset({10, 20, 30, 20});
         t.layout().setHeaderReferenceSize({0, 40});
         t.layout().setFooterReferenceSize({0, 25});
       },
       {{{0, 0}, {{20, 50}, {80, 50}}}, {{0, 2}, {{220, 50}, {80, 50}}}, {{0, 3}, {{20, 108}, {80, 50}}}},
       {320, 318}},
      {"the delegate's sizes; items centred across their line",
       [](CollectionViewTest& t) {
         t.source_->counts = {3};
         // The tallest item sets the line height of 80, so the 40-high item beside it is centred
         // at y 20. The next line starts at 80 + 10 = 90.
         t.source_->itemSize = [](const IndexPath& path) { return Size{150, path.item() == 1 ? 80.0 : 40.0}; };
       },
       {{{0, 0}, {{0, 20}, {150, 40}}}, {{0, 1}, {{170, 0}, {150, 80}}}, {{0, 2}, {{0, 90}, {150, 40}}}},
       {320, 130}},
      {"horizontal flow fills columns",
       [](CollectionViewTest& t) {
         // The roles of the axes swap: two items and a gap of 20 fill the height of 200, and
         // columns follow one another every 90 + 10 points.
         t.view_->setFrame({{0, 0}, {320, 200}});
         t.source_->counts = {5};
         t.layout().setScrollDirection(ui::CollectionViewScrollDirection::horizontal);
         t.layout().setItemSize({90, 90});
         t.layout().setMinimumInteritemSpacing(20);
       },
       {{{0, 1}, {{0, 110}, {90, 90}}}, {{0, 2}, {{100, 0}, {90, 90}}}, {{0, 4}, {{200, 0}, {90, 90}}}},
       {290, 200}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Building the fixture anew gives this case a fresh view, layout and source, so settings from
    // the case before cannot leak in.
    TearDown();
    SetUp();
    c.setUp(*this);
    attach();
    for (const auto& expected : c.items) {
      SCOPED_TRACE(Source::name(expected.path));
      EXPECT_EQ(frameOf(expected.path.section, expected.path.item()), expected.frame);
      if (auto cell = view_->cellForItem(expected.path)) {
        EXPECT_EQ(cell->frame(), expected.frame);
      }
    }
    EXPECT_EQ(view_->contentSize(), c.contentSize);
  }
}

// A grid of thousands of same-sized tiles answers once per section instead of once per tile.
TEST_F(CollectionViewTest, ASectionWithOneItemSizeIsAskedOncePerLayoutPass) {
  source_->counts = {4, 2};
  source_->sectionItemSize = [](int section) {
    return section == 0 ? std::optional<Size>(Size{100, 60}) : std::nullopt;
  };
  source_->itemSize = [](const IndexPath&) { return Size{150, 40}; };
  attach();
  EXPECT_EQ(frameOf(0, 2), (Rect{{220, 0}, {100, 60}}));
  EXPECT_EQ(frameOf(0, 3), (Rect{{0, 70}, {100, 60}}));
  // Section 0 has lines at 0 and 70 and ends at 130. Section 1 has one line, which is also its
  // last, and that keeps the minimum gap: 150 + 10 = 160, not 170 as if the free room were shared
  // out.
  EXPECT_EQ(frameOf(1, 1), (Rect{{160, 130}, {150, 40}}));
  EXPECT_EQ(view_->contentSize(), (Size{320, 170}));
  EXPECT_EQ(source_->sectionSizesAsked, 2);
  EXPECT_EQ(source_->itemSizesAsked, (std::vector<IndexPath>{{1, 0}, {1, 1}})) << "only the section without one size";

  source_->itemSizesAsked.clear();
  view_->layoutIfNeeded();
  EXPECT_EQ(source_->sectionSizesAsked, 2) << "a valid layout asks nothing again";
  // The section counter was not cleared, so one more pass over both sections brings it from 2 to
  // 4, while the cleared item list fills again with the two items of section 1.
  layout().invalidateLayout();
  view_->layoutIfNeeded();
  EXPECT_EQ(source_->sectionSizesAsked, 4);
  EXPECT_EQ(source_->itemSizesAsked.size(), 2u);
}

TEST_F(CollectionViewTest, HeadersAndFootersComeByKindAndOnlyWithASize) {
  source_->counts = {2, 2};
  layout().setItemSize({100, 100});
  attach();
  EXPECT_EQ(source_->supplementaryRequests, 0) << "no reference size, no supplementary view";

  source_->headerSize = Size{0, 30};
  source_->footerSize = Size{0, 20};
  // The new reference sizes are read when the layout is computed again, so the valid one has to be
  // discarded first.
  layout().invalidateLayout();
  view_->layoutIfNeeded();
  for (int section : {0, 1}) {
    SCOPED_TRACE(section);
    const IndexPath path(section, 0);
    auto header = view_->supplementaryView(CollectionView::elementKindSectionHeader, path);
    auto footer = view_->supplementaryView(CollectionView::elementKindSectionFooter, path);
    ASSERT_TRUE(header && footer);
    EXPECT_NE(std::dynamic_pointer_cast<HeaderView>(header), nullptr);
    EXPECT_NE(std::dynamic_pointer_cast<FooterView>(footer), nullptr);
    EXPECT_EQ(header->frame(),
              view_->layoutAttributesForSupplementaryElement(CollectionView::elementKindSectionHeader, path)->frame);
  }
  // Section 0 takes 30 for its header, 100 for one line and 20 for its footer, so the next header
  // starts at 150. It spans the full 320 although the reference width is 0.
  EXPECT_EQ(view_->supplementaryView(CollectionView::elementKindSectionHeader, {1, 0})->frame(),
            (Rect{{0, 150}, {320, 30}}));
  EXPECT_EQ(frameOf(1, 0), (Rect{{0, 180}, {100, 100}}));
}

TEST_F(CollectionViewTest, OnlyVisibleItemsHaveCellsAndScrollingReusesThem) {
  source_->counts = {300};
  layout().setItemSize({100, 100});
  attach();
  // 110 points per row in a 480-point view: at most 6 rows of 3 overlap it (the top edge in
  // row 0 below y 70, the bottom edge in row 5).
  constexpr int mostVisible = 18;
  // Steps of 37 against rows of 110 make the top edge fall at many different places within a row.
  // The 100 rows are 10990 high, so offsets up to 9000 stay clear of the end.
  for (double offset = 0; offset < 9000; offset += 37) {
    view_->setContentOffset({0, offset});
    const auto visible = view_->indexPathsForVisibleItems();
    ASSERT_FALSE(visible.empty());
    for (const auto& path : visible) {
      const auto frame = frameOf(0, path.item());
      ASSERT_TRUE(frame.origin.y < offset + 480 && frame.origin.y + 100 > offset) << "item " << path.item();
      ASSERT_EQ(view_->cellForItem(path)->tag(), path.item());
    }
    // The row under the top edge, or the next one when the edge is in the gap below it.
    int firstRow = static_cast<int>(offset / 110);
    // At offset 2960 the division gives row 26, which covers 2860 to 2960 and so no longer
    // overlaps the view; the first visible row is 27 and its first item 81.
    if (offset >= firstRow * 110 + 100) ++firstRow;
    ASSERT_EQ(visible.front().item(), firstRow * 3);
  }
  EXPECT_LE(cellsMade_, mostVisible) << "cells are taken from the pool, not made anew";
  // The scroll passes rows 0 to 86, that is 261 items, and a cell has to be requested for an item
  // when it comes into view.
  EXPECT_GT(source_->cellRequests, 250);
  // Cells waiting in the pool are not left behind as subviews.
  EXPECT_EQ(static_cast<int>(view_->subviews().size()), static_cast<int>(view_->visibleCells().size()));
}

// Scrolled to the end, the grid's content shrinks under the offset when the window widens (more
// items to a row), grows taller or a reload brings fewer items: the last items stay on screen.
TEST_F(CollectionViewTest, ContentThatShrinksUnderTheOffsetShowsItsEnd) {
  struct Case {
    const char* name;
    Size size;
    int items;
  };
  // The old end is at 10990 − 480 = 10510. At 660 points six items fit a row, so 50 rows are 5490
  // high and the offset must drop to 5010. The taller view ends at 10990 − 960 = 10030, and 30
  // items make 1090, ending at 610.
  const Case cases[] = {
      {"wider", {660, 480}, 300},
      {"taller", {320, 960}, 300},
      {"fewer items", {320, 480}, 30},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    view_->setFrame({{0, 0}, {320, 480}});
    source_->counts = {300};
    layout().setItemSize({100, 100});
    attach();
    // After the first case the source is already attached and the data has changed, so the
    // starting grid of 300 items is loaded explicitly.
    view_->reloadData();
    view_->layoutIfNeeded();
    view_->setContentOffset({0, view_->contentSize().height - 480});

    view_->setFrame({{0, 0}, c.size});
    source_->counts = {c.items};
    view_->reloadData();
    view_->layoutIfNeeded();
    EXPECT_EQ(view_->contentOffset().y, std::max(0.0, view_->contentSize().height - c.size.height));
    const auto visible = view_->indexPathsForVisibleItems();
    ASSERT_FALSE(visible.empty());
    EXPECT_EQ(visible.back().item(), c.items - 1);
  }
}

TEST_F(CollectionViewTest, ScrollToItemAndHitTesting) {
  source_->counts = {60};
  layout().setItemSize({100, 100});
  attach();
  struct Case {
    CollectionViewScrollPosition position;
    int item;
    double offsetY;
  };
  // Item 30 opens row 10 and covers 1100 to 1200, which gives 1100 for top, 1150 − 240 = 910 for
  // centred and 1200 − 480 = 720 for bottom. Item 59 starts at 2090, but the content ends at 2190,
  // so the offset stops at 1710. The last case has to scroll back from there to show item 0.
  for (const auto& c : {Case{CollectionViewScrollPosition::top, 30, 1100},
                        Case{CollectionViewScrollPosition::centeredVertically, 30, 1100 + 50 - 240},
                        Case{CollectionViewScrollPosition::bottom, 30, 1200 - 480},
                        Case{CollectionViewScrollPosition::top, 59, 2190 - 480},  // clamped at the end
                        Case{CollectionViewScrollPosition::none, 0, 0}}) {
    SCOPED_TRACE(c.item);
    view_->scrollToItem(IndexPath(0, c.item), c.position, false);
    EXPECT_EQ(view_->contentOffset().y, c.offsetY);
    EXPECT_NE(view_->cellForItem(IndexPath(0, c.item)), nullptr);
  }
  EXPECT_EQ(view_->indexPathForItem({150, 120}), IndexPath(0, 4));
  EXPECT_EQ(view_->indexPathForItem({105, 50}), std::nullopt) << "the gap between items";
  EXPECT_EQ(view_->indexPathForItem({50, 105}), std::nullopt) << "the gap between lines";
}

TEST_F(CollectionViewTest, TapsSelectAndDeselect) {
  layout().setItemSize({100, 100});
  attach();
  ui::EventDispatcher dispatcher(window_);
  const Point item0{50, 50}, item1{160, 50};

  dispatcher.tap(item0);
  dispatcher.tap(item1);
  EXPECT_EQ(source_->log, (std::vector<std::string>{"select 0.0", "deselect 0.0", "select 0.1"}));
  EXPECT_EQ(view_->indexPathsForSelectedItems(), std::vector<IndexPath>{IndexPath(0, 1)});
  EXPECT_FALSE(view_->cellForItem({0, 0})->isSelected());
  EXPECT_TRUE(view_->cellForItem({0, 1})->isSelected());

  source_->log.clear();
  // Item 1 is still selected from before. With multiple selection the first tap adds item 0
  // without deselecting it, and the second tap toggles item 1 off.
  view_->setAllowsMultipleSelection(true);
  dispatcher.tap(item0);
  dispatcher.tap(item1);
  EXPECT_EQ(source_->log, (std::vector<std::string>{"select 0.0", "deselect 0.1"}));

  source_->log.clear();
  source_->selectable = false;
  // This tap lands on item 3 and the touch after it on item 4. Item 4 highlights even though the
  // delegate refuses selection, and loses the highlight once the touch has moved 100 points up and
  // ended.
  dispatcher.tap({50, 160});
  const int drag = dispatcher.touchDown({160, 160});
  EXPECT_TRUE(view_->cellForItem({0, 4})->isHighlighted());
  dispatcher.touchMove(drag, {160, 100});
  dispatcher.touchMove(drag, {160, 60});
  dispatcher.touchUp(drag, {160, 60});
  EXPECT_FALSE(view_->cellForItem({0, 4})->isHighlighted());
  EXPECT_TRUE(source_->log.empty()) << "refused by the delegate, and a drag selects nothing";
  EXPECT_EQ(view_->indexPathsForSelectedItems(), std::vector<IndexPath>{IndexPath(0, 0)});
}

TEST_F(CollectionViewTest, SelectionFollowsReuseAndReloads) {
  source_->counts = {90};
  layout().setItemSize({100, 100});
  attach();
  view_->selectItem(IndexPath(0, 1), false, CollectionViewScrollPosition::none);
  // Item 1 is now far off screen and its cell may serve another item, so the selection has to be
  // kept by index path rather than in the cell.
  view_->setContentOffset({0, 2000});
  for (const auto& cell : view_->visibleCells()) EXPECT_FALSE(cell->isSelected()) << "a reused cell is not selected";
  view_->setContentOffset({0, 0});
  EXPECT_TRUE(view_->cellForItem({0, 1})->isSelected());
  EXPECT_TRUE(source_->log.empty()) << "selecting in code tells no delegate";

  const auto kept = view_->cellForItem({0, 0});
  const int requests = source_->cellRequests;
  // Reloading one item replaces its cell without touching the others or the selection: item 0
  // keeps the very same cell object.
  view_->reloadItems({IndexPath(0, 1)});
  EXPECT_EQ(source_->cellRequests, requests + 1) << "only the reloaded item is asked again";
  EXPECT_EQ(view_->cellForItem({0, 0}), kept);
  ASSERT_NE(view_->cellForItem({0, 1}), nullptr);
  EXPECT_TRUE(view_->cellForItem({0, 1})->isSelected());

  source_->counts = {2};
  view_->reloadData();
  // Item 1 still exists among the two left, so the empty selection shows that a full reload drops
  // it altogether, not just the paths that have gone.
  EXPECT_TRUE(view_->indexPathsForSelectedItems().empty());
  view_->layoutIfNeeded();
  EXPECT_EQ(view_->numberOfItems(0), 2);
  EXPECT_EQ(view_->visibleCells().size(), 2u);
}

}  // namespace
