/*
 * Drives a TreeView over a small tree of named nodes and checks its rows, levels, delegate calls
 * and cells. One Source object answers as data source and delegate, and the tests change its nodes
 * or flags directly, then look at what the view made of it. Items are shared pointers to nodes,
 * with null standing for the root, so an item keeps its identity for as long as the same node
 * object is used. Layout runs on demand through rows() or on the main queue after a tap, and the
 * tests let it happen before they look cells up.
 */
#include "platform/ui/TreeView.h"

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/dispatch/MainQueue.h"
#include "platform/ui/EventDispatcher.h"

namespace {

using ui::TreeItem;
using ui::TreeView;

struct Node {
  std::string name;
  std::vector<std::shared_ptr<Node>> children;
};
using NodePtr = std::shared_ptr<Node>;

NodePtr node(std::string name, std::vector<NodePtr> children = {}) {
  return std::make_shared<Node>(Node{std::move(name), std::move(children)});
}

// The cast is unchecked, so an item passed here has to be a Node or null; null gives "root".
std::string nameOf(const TreeItem& item) {
  return item ? std::static_pointer_cast<Node>(item)->name : "root";
}

// A tree of named nodes; cells carry the node's name in their text; every call is logged.
class Source : public ui::TreeViewDataSource, public ui::TreeViewDelegate {
 public:
  NodePtr root = node("root");
  bool allowExpand = true;
  std::vector<std::string> log;
  int cellRequests = 0;

  int numberOfChildren(TreeView&, const TreeItem& item) override { return static_cast<int>(of(item)->children.size()); }
  // The index is not checked; it has to be below what numberOfChildren() answers for the same
  // item.
  TreeItem child(TreeView&, int index, const TreeItem& item) override { return of(item)->children[index]; }
  ui::TableViewCellPtr cellForItem(TreeView&, const TreeItem& item) override {
    ++cellRequests;
    auto cell = ui::TableViewCell::make();
    cell->textLabel()->setText(nameOf(item));
    return cell;
  }
  // One-letter names make rows of 80, longer ones rows of 60, so A is 80 high and a1 is 60; the
  // tap heights below are worked out from this.
  double heightForRow(TreeView&, const TreeItem& item) override { return nameOf(item).size() == 1 ? 80 : 60; }
  void didSelectRow(TreeView&, const TreeItem& item) override { log.push_back("select " + nameOf(item)); }
  bool shouldExpand(TreeView&, const TreeItem&) override { return allowExpand; }
  void willExpand(TreeView&, const TreeItem& item) override { log.push_back("willExpand " + nameOf(item)); }
  void didExpand(TreeView&, const TreeItem& item) override { log.push_back("didExpand " + nameOf(item)); }
  void willCollapse(TreeView&, const TreeItem& item) override { log.push_back("willCollapse " + nameOf(item)); }
  void didCollapse(TreeView&, const TreeItem& item) override { log.push_back("didCollapse " + nameOf(item)); }

 private:
  Node* of(const TreeItem& item) { return item ? static_cast<Node*>(item.get()) : root.get(); }
};

class TreeViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dispatch::main().useVirtualClock();
    window_ = ui::View::make({{0, 0}, {320, 480}});
    tree_ = TreeView::make({{0, 0}, {320, 480}});
    window_->addSubview(tree_);
    a_ = node("A", {node("a1"), node("a2", {node("a2x")})});
    c_ = node("C", {node("c1")});
    // B gets no member of its own and is reached as root->children[1]. Even with A and a2 expanded
    // the rows take 3 × 80 + 3 × 60 = 420 of the 480 available, so each has a cell for rows() to
    // check.
    source_->root->children = {a_, node("B"), c_};
    tree_->setDataSource(source_);
    tree_->setDelegate(source_);
    tree_->layoutIfNeeded();
  }
  void TearDown() override { dispatch::main().runUntilIdle(); }

  // A tap at the height `y`; the main loop runs its layout pass afterwards, as between a user's taps.
  void tapAt(ui::EventDispatcher& dispatcher, double y) {
    dispatcher.tap({100, y});
    dispatch::main().runUntilIdle();
  }

  // The visible rows as "name/level", top to bottom, after a layout pass.
  std::vector<std::string> rows() {
    tree_->layoutIfNeeded();
    std::vector<std::string> names;
    for (int row = 0; row < tree_->numberOfRows(); ++row) {
      const auto item = tree_->itemForRow(row);
      names.push_back(nameOf(item) + "/" + std::to_string(tree_->levelForItem(item)));
      auto cell = tree_->cellForItem(item);
      EXPECT_TRUE(cell && cell->textLabel()->text() == nameOf(item)) << "the row's cell shows " << nameOf(item);
    }
    return names;
  }
  TreeItem child(const NodePtr& parent, int index) { return parent->children[index]; }

  std::shared_ptr<ui::View> window_;
  std::shared_ptr<TreeView> tree_;
  std::shared_ptr<Source> source_ = std::make_shared<Source>();
  NodePtr a_;
  NodePtr c_;
};

using Rows = std::vector<std::string>;

TEST_F(TreeViewTest, ExpandingAndCollapsingChangesTheRows) {
  EXPECT_EQ(rows(), (Rows{"A/0", "B/0", "C/0"}));

  tree_->expand(a_);
  EXPECT_EQ(rows(), (Rows{"A/0", "a1/1", "a2/1", "B/0", "C/0"}));
  tree_->expand(child(a_, 1));
  EXPECT_EQ(rows(), (Rows{"A/0", "a1/1", "a2/1", "a2x/2", "B/0", "C/0"}));
  EXPECT_EQ(tree_->parent(child(a_, 1)), TreeItem(a_));
  EXPECT_EQ(tree_->parent(a_), nullptr);

  tree_->collapse(a_);
  EXPECT_EQ(rows(), (Rows{"A/0", "B/0", "C/0"}));
  EXPECT_TRUE(tree_->isExpanded(child(a_, 1))) << "a hidden item keeps its expansion";
  // -1 marks an item that has no row, although its expansion is still remembered.
  EXPECT_EQ(tree_->levelForItem(child(a_, 1)), -1);
  tree_->expand(a_);
  EXPECT_EQ(rows(), (Rows{"A/0", "a1/1", "a2/1", "a2x/2", "B/0", "C/0"}));

  source_->log.clear();
  tree_->expand(source_->root->children[1]);  // no children
  tree_->expand(a_);                          // already expanded
  tree_->collapse(c_);                        // already collapsed
  EXPECT_TRUE(source_->log.empty());
  EXPECT_EQ(rows().size(), 6u);

  // Items asked again keep their expansion; gone ones drop out.
  source_->root->children.erase(source_->root->children.begin() + 1);
  // B has gone from index 1 and D is appended. The view hears nothing of such changes until
  // reloadData(); A and a2 are the same node objects as before and so stay open.
  source_->root->children.push_back(node("D"));
  tree_->reloadData();
  EXPECT_EQ(rows(), (Rows{"A/0", "a1/1", "a2/1", "a2x/2", "C/0", "D/0"}));
}

TEST_F(TreeViewTest, TapsSelectThenToggleExpansion) {
  ui::EventDispatcher dispatcher(window_);
  // Rows: A (80), B (80), C (80).
  tapAt(dispatcher, 40);
  EXPECT_EQ(source_->log, (Rows{"select A", "willExpand A", "didExpand A"}));
  EXPECT_EQ(rows(), (Rows{"A/0", "a1/1", "a2/1", "B/0", "C/0"}));

  source_->log.clear();
  // With A open, a1 covers 80 to 140 and a2 140 to 200, so 170 is the middle of a2; A itself has
  // not moved.
  tapAt(dispatcher, 80 + 60 + 30);  // a2
  tapAt(dispatcher, 40);            // A again
  EXPECT_EQ(source_->log,
            (Rows{"select a2", "willExpand a2", "didExpand a2", "select A", "willCollapse A", "didCollapse A"}));
  EXPECT_EQ(rows(), (Rows{"A/0", "B/0", "C/0"}));

  source_->log.clear();
  source_->allowExpand = false;
  // Collapsed again, B covers 80 to 160 and C 160 to 240. C has a child but shouldExpand()
  // refuses; the tap still selects, and the later tap leaves B as the selected row.
  tapAt(dispatcher, 80 + 80 + 40);  // C
  tapAt(dispatcher, 80 + 40);       // B, a leaf
  EXPECT_EQ(source_->log, (Rows{"select C", "select B"}));
  EXPECT_EQ(rows(), (Rows{"A/0", "B/0", "C/0"}));
  EXPECT_EQ(tree_->itemForSelectedRow(), source_->root->children[1]);
}

TEST_F(TreeViewTest, CellsMapBackToItems) {
  tree_->expand(c_);
  tree_->layoutIfNeeded();
  const auto cells = tree_->visibleCells();
  ASSERT_EQ(cells.size(), 4u);
  for (const auto& cell : cells) {
    const auto item = tree_->itemForCell(cell.get());
    SCOPED_TRACE(nameOf(item));
    EXPECT_EQ(cell->textLabel()->text(), nameOf(item));
    EXPECT_EQ(tree_->levelForCell(cell.get()), nameOf(item) == "c1" ? 1 : 0);
    EXPECT_EQ(cell->frame().size.height, nameOf(item).size() == 1 ? 80 : 60);
  }
  EXPECT_EQ(tree_->itemsForVisibleRows().size(), 4u);

  // Source makes a new cell for each request, and holding the old one here keeps its address from
  // being reused, so the pointers can be compared.
  const auto before = tree_->cellForItem(child(c_, 0));
  tree_->reloadRows({child(c_, 0)});
  tree_->layoutIfNeeded();
  EXPECT_NE(tree_->cellForItem(child(c_, 0)), before) << "the row's cell is asked again";
  EXPECT_EQ(tree_->levelForCell(tree_->cellForItem(child(c_, 0)).get()), 1);
}

}  // namespace
