#pragma once

#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "platform/ui/TableView.h"
#include "platform/ui/TableViewCell.h"
#include "platform/ui/View.h"

namespace ui {

class TreeView;

// An item of a tree: the owner's own object; the tree compares items by identity and keeps them
// alive while they have rows. Null stands for the invisible root.
using TreeItem = std::shared_ptr<void>;

// Where a tree's items come from. Held weakly; called on the main thread when the tree builds
// its rows (reloadData, expand) and when a row comes into view.
class TreeViewDataSource {
 public:
  virtual ~TreeViewDataSource() = default;
  // `item` null: the top-level items.
  virtual int numberOfChildren(TreeView& treeView, const TreeItem& item) = 0;
  virtual TreeItem child(TreeView& treeView, int index, const TreeItem& item) = 0;
  virtual TableViewCellPtr cellForItem(TreeView& treeView, const TreeItem& item) = 0;
};

// What a tree tells and asks its owner. Held weakly; called on the main thread. The expansion
// calls come for every expansion or collapse, the should-calls only for those a tap asks for.
class TreeViewDelegate {
 public:
  virtual ~TreeViewDelegate() = default;
  // tableViewAutomaticDimension: the table's row height.
  virtual double heightForRow(TreeView& treeView, const TreeItem& item) {
    (void)treeView, (void)item;
    return tableViewAutomaticDimension;
  }
  virtual void willDisplayCell(TreeView& treeView, const TableViewCellPtr& cell, const TreeItem& item) {
    (void)treeView, (void)cell, (void)item;
  }
  // After a tap selected the row; the tree then expands or collapses it when it has children.
  virtual void didSelectRow(TreeView& treeView, const TreeItem& item) { (void)treeView, (void)item; }
  virtual bool shouldExpand(TreeView& treeView, const TreeItem& item) {
    (void)treeView, (void)item;
    return true;
  }
  virtual bool shouldCollapse(TreeView& treeView, const TreeItem& item) {
    (void)treeView, (void)item;
    return true;
  }
  virtual void willExpand(TreeView& treeView, const TreeItem& item) { (void)treeView, (void)item; }
  virtual void didExpand(TreeView& treeView, const TreeItem& item) { (void)treeView, (void)item; }
  virtual void willCollapse(TreeView& treeView, const TreeItem& item) { (void)treeView, (void)item; }
  virtual void didCollapse(TreeView& treeView, const TreeItem& item) { (void)treeView, (void)item; }
};

// A list of nested items that the user unfolds: the rows of a table are the items whose parents
// are all expanded, in depth-first order, each with its level (0 at the top). A tap on a row
// selects it and toggles its expansion when the item has children. The table fills the tree's
// bounds; configure it (separators, header and footer views, row heights) through tableView().
// Main thread only; data source and delegate are called synchronously from the calls here and
// from the table's layout passes and touches.
class TreeView : public View {
 public:
  explicit TreeView(const graphics::Rect& frame = {});
  ~TreeView() override;
  static std::shared_ptr<TreeView> make(const graphics::Rect& frame = {}) { return std::make_shared<TreeView>(frame); }

  std::shared_ptr<TreeViewDataSource> dataSource() const { return dataSource_.lock(); }
  void setDataSource(const std::shared_ptr<TreeViewDataSource>& dataSource);
  std::shared_ptr<TreeViewDelegate> treeDelegate() const { return delegate_.lock(); }
  void setDelegate(const std::shared_ptr<TreeViewDelegate>& delegate) { delegate_ = delegate; }

  const std::shared_ptr<TableView>& tableView() const { return tableView_; }

  // Asks the data source for the whole tree again. Items that are asked again keep their
  // expansion.
  void reloadData();
  // Asks the data source for new cells of these items' rows (of every visible row when empty).
  void reloadRows(const std::vector<TreeItem>& items = {});

  // Programmatic: the should-calls are not asked. Expanding an item whose row is hidden under a
  // collapsed parent marks it, and its children show when the parent opens. Nothing happens to
  // an item without children, or one already in the state asked for.
  void expand(const TreeItem& item, bool animated = false);
  void collapse(const TreeItem& item, bool animated = false);
  bool isExpanded(const TreeItem& item) const;

  // --- Rows (the items with a row now) ---
  int numberOfRows() const { return static_cast<int>(rows_.size()); }
  TreeItem itemForRow(int row) const;
  std::optional<int> rowForItem(const TreeItem& item) const;
  // Null for the top-level items and for items without a row.
  TreeItem parent(const TreeItem& item) const;
  // -1 for items without a row.
  int levelForItem(const TreeItem& item) const;
  int levelForCell(const TableViewCell* cell) const;
  TreeItem itemForCell(const TableViewCell* cell) const;
  // Null when the item's row is not on screen.
  TableViewCellPtr cellForItem(const TreeItem& item) const;
  std::vector<TableViewCellPtr> visibleCells() const;
  std::vector<TreeItem> itemsForVisibleRows() const;

  // --- Selection (these calls do not tell the delegate) ---
  void selectRow(const TreeItem& item, bool animated);
  void deselectRow(const TreeItem& item, bool animated);
  TreeItem itemForSelectedRow() const;

  void layoutSubviews() override;

 private:
  class Bridge;
  struct Row {
    TreeItem item;
    TreeItem parent;
    int level = 0;
  };

  // The rows below `parent` (at `level`) in depth-first order, with those of expanded children.
  void appendRows(std::vector<Row>& rows, const TreeItem& parent, int level);
  void tapped(int row);
  void setExpanded(const TreeItem& item, bool expanded, bool animated);

  std::shared_ptr<TableView> tableView_;
  std::shared_ptr<Bridge> bridge_;
  std::weak_ptr<TreeViewDataSource> dataSource_;
  std::weak_ptr<TreeViewDelegate> delegate_;
  std::vector<Row> rows_;
  // Expanded items by identity; the weak reference tells a dead item from a new one at the same
  // address.
  std::map<const void*, std::weak_ptr<void>> expanded_;
};

using TreeViewPtr = std::shared_ptr<TreeView>;

}  // namespace ui
