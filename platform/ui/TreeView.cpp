/*
 * Shows a tree in a table by keeping the visible items as a flat, depth-first list, rows_, in
 * which an item's index is its row in the table. The bridge answers the table from that list and
 * from the tree's own data source and delegate, and brings taps back to the tree. reloadData
 * rebuilds the list from the roots, while setExpanded splices the descendants of one item in or
 * out. In both, the list changes before the table is told, because the table's row count and cells
 * are answered from it.
 */
#include "platform/ui/TreeView.h"

#include <algorithm>

namespace ui {

namespace {

// Deeper than any tree the app shows; stops a data source that makes an item its own descendant.
constexpr int maximumLevel = 64;

TableViewRowAnimation rowAnimation(bool animated) {
  return animated ? TableViewRowAnimation::automatic : TableViewRowAnimation::none;
}

}  // namespace

// The table's data source and delegate: rows are the tree's visible items.
class TreeView::Bridge : public TableViewDataSource, public TableViewDelegate {
 public:
  explicit Bridge(TreeView& tree) : tree_(tree) {}

  int numberOfRows(TableView& tableView, int section) override {
    (void)tableView, (void)section;
    return tree_.numberOfRows();
  }

  TableViewCellPtr cellForRow(TableView& tableView, const IndexPath& indexPath) override {
    (void)tableView;
    const auto item = tree_.itemForRow(indexPath.row);
    auto source = tree_.dataSource();
    auto cell = source ? source->cellForItem(tree_, item) : nullptr;
    // The table gets an empty cell when the data source is gone or returns null.
    return cell ? cell : TableViewCell::make();
  }

  double heightForRow(TableView& tableView, const IndexPath& indexPath) override {
    (void)tableView;
    auto delegate = tree_.treeDelegate();
    return delegate ? delegate->heightForRow(tree_, tree_.itemForRow(indexPath.row)) : tableViewAutomaticDimension;
  }

  void willDisplayCell(TableView& tableView, const TableViewCellPtr& cell, const IndexPath& indexPath) override {
    (void)tableView;
    if (auto delegate = tree_.treeDelegate()) delegate->willDisplayCell(tree_, cell, tree_.itemForRow(indexPath.row));
  }

  void didSelectRow(TableView& tableView, const IndexPath& indexPath) override {
    (void)tableView;
    tree_.tapped(indexPath.row);
  }

 private:
  TreeView& tree_;
};

TreeView::TreeView(const graphics::Rect& frame)
    : View(frame), tableView_(TableView::make({{0, 0}, frame.size})), bridge_(std::make_shared<Bridge>(*this)) {
  tableView_->setAutoresizingMask(AutoresizingMask::flexibleWidth | AutoresizingMask::flexibleHeight);
  tableView_->setDataSource(bridge_);
  tableView_->setDelegate(bridge_);
  addSubview(tableView_);
}

TreeView::~TreeView() {
  // The bridge refers to the tree by plain reference, so the table must let go of it in case the
  // table outlives the tree.
  tableView_->setDataSource(nullptr);
  tableView_->setDelegate(nullptr);
}

void TreeView::setDataSource(const std::shared_ptr<TreeViewDataSource>& dataSource) {
  dataSource_ = dataSource;
  reloadData();
}

void TreeView::reloadData() {
  // Entries are keyed by the item's address but hold the item weakly, so those of destroyed items
  // are dropped here. The others stay, and an item the data source hands out again comes back
  // expanded.
  std::erase_if(expanded_, [](const auto& entry) { return entry.second.expired(); });
  rows_.clear();
  // A null parent stands for the root, whose children are at level 0.
  appendRows(rows_, nullptr, 0);
  tableView_->reloadData();
}

void TreeView::reloadRows(const std::vector<TreeItem>& items) {
  std::vector<IndexPath> paths;
  // An empty list means the rows now on screen. Items without a row are skipped, and the children
  // are not asked for again.
  if (items.empty()) {
    paths = tableView_->indexPathsForVisibleRows();
  } else {
    for (const auto& item : items) {
      if (const auto row = rowForItem(item)) paths.push_back(IndexPath::forRow(*row, 0));
    }
  }
  if (!paths.empty()) tableView_->reloadRows(paths);
}

// Adds each child followed by its own visible descendants. With roots A and B, and A expanded over
// A1, the rows are A, A1, B at levels 0, 1, 0. The target list is a parameter so that setExpanded
// can collect one subtree apart from rows_.
void TreeView::appendRows(std::vector<Row>& rows, const TreeItem& parent, int level) {
  const auto source = dataSource();
  if (!source || level > maximumLevel) return;
  const int count = source->numberOfChildren(*this, parent);
  for (int index = 0; index < count; ++index) {
    auto item = source->child(*this, index, parent);
    rows.push_back({item, parent, level});
    if (isExpanded(item)) appendRows(rows, item, level + 1);
  }
}

void TreeView::expand(const TreeItem& item, bool animated) {
  setExpanded(item, true, animated);
}

void TreeView::collapse(const TreeItem& item, bool animated) {
  setExpanded(item, false, animated);
}

bool TreeView::isExpanded(const TreeItem& item) const {
  if (!item) return false;
  const auto found = expanded_.find(item.get());
  // The expiry check matters when a new item gets the address of a destroyed one: the old entry
  // must not make it look expanded.
  return found != expanded_.end() && !found->second.expired();
}

void TreeView::setExpanded(const TreeItem& item, bool expanded, bool animated) {
  if (!item || isExpanded(item) == expanded) return;
  const auto source = dataSource();
  // An item without children cannot be expanded, but one that has lost its children can still be
  // collapsed.
  if (expanded && (!source || source->numberOfChildren(*this, item) <= 0)) return;
  const auto delegate = treeDelegate();
  if (delegate) expanded ? delegate->willExpand(*this, item) : delegate->willCollapse(*this, item);

  if (expanded) {
    expanded_[item.get()] = item;
  } else {
    // Only this item's entry goes. Expanded descendants keep theirs and show open again when the
    // item is next expanded.
    expanded_.erase(item.get());
  }
  // An item under a collapsed ancestor has no row. Its state still changes, and appendRows picks
  // that up once the ancestor opens.
  if (const auto row = rowForItem(item)) {
    const int level = rows_[*row].level;
    std::vector<IndexPath> paths;
    if (expanded) {
      std::vector<Row> children;
      appendRows(children, item, level + 1);
      rows_.insert(rows_.begin() + *row + 1, children.begin(), children.end());
      // For an item at row 2 with three collapsed children, the new rows are 3, 4 and 5.
      for (int i = 0; i < static_cast<int>(children.size()); ++i) paths.push_back(IndexPath::forRow(*row + 1 + i, 0));
      if (!paths.empty()) tableView_->insertRows(paths, rowAnimation(animated));
    } else {
      // The descendants are the run of deeper rows that follows. With levels 0, 1, 2, 1, 0,
      // collapsing row 0 stops at row 4 and removes rows 1 to 3.
      int end = *row + 1;
      while (end < numberOfRows() && rows_[end].level > level) ++end;
      for (int i = *row + 1; i < end; ++i) paths.push_back(IndexPath::forRow(i, 0));
      rows_.erase(rows_.begin() + *row + 1, rows_.begin() + end);
      if (!paths.empty()) tableView_->deleteRows(paths, rowAnimation(animated));
    }
  }
  if (delegate) expanded ? delegate->didExpand(*this, item) : delegate->didCollapse(*this, item);
}

void TreeView::tapped(int row) {
  const auto item = itemForRow(row);
  if (!item) return;
  if (auto delegate = treeDelegate()) delegate->didSelectRow(*this, item);
  // The delegate may have reloaded the tree: find the item again.
  if (!rowForItem(item)) return;
  // Fetched again, since didSelectRow may have replaced or released the delegate.
  const auto delegate = treeDelegate();
  if (isExpanded(item)) {
    if (!delegate || delegate->shouldCollapse(*this, item)) collapse(item, true);
  } else {
    const auto source = dataSource();
    // A tap on an item without children only selects it; shouldExpand is not asked.
    if (!source || source->numberOfChildren(*this, item) <= 0) return;
    if (!delegate || delegate->shouldExpand(*this, item)) expand(item, true);
  }
}

TreeItem TreeView::itemForRow(int row) const {
  if (row < 0 || row >= numberOfRows()) return nullptr;
  return rows_[row].item;
}

std::optional<int> TreeView::rowForItem(const TreeItem& item) const {
  if (!item) return std::nullopt;
  // Searches from the top, so the cost grows with the visible rows, and an item listed twice
  // resolves to its first row.
  const auto found = std::find_if(rows_.begin(), rows_.end(), [&item](const Row& row) { return row.item == item; });
  if (found == rows_.end()) return std::nullopt;
  return static_cast<int>(found - rows_.begin());
}

TreeItem TreeView::parent(const TreeItem& item) const {
  const auto row = rowForItem(item);
  // Null for a root item and also for an item that has no row; levelForItem tells them apart with
  // 0 and -1.
  return row ? rows_[*row].parent : nullptr;
}

int TreeView::levelForItem(const TreeItem& item) const {
  const auto row = rowForItem(item);
  return row ? rows_[*row].level : -1;
}

int TreeView::levelForCell(const TableViewCell* cell) const {
  return levelForItem(itemForCell(cell));
}

TreeItem TreeView::itemForCell(const TableViewCell* cell) const {
  const auto path = tableView_->indexPathForCell(cell);
  return path ? itemForRow(path->row) : nullptr;
}

TableViewCellPtr TreeView::cellForItem(const TreeItem& item) const {
  const auto row = rowForItem(item);
  return row ? tableView_->cellForRow(IndexPath::forRow(*row, 0)) : nullptr;
}

std::vector<TableViewCellPtr> TreeView::visibleCells() const {
  return tableView_->visibleCells();
}

std::vector<TreeItem> TreeView::itemsForVisibleRows() const {
  std::vector<TreeItem> items;
  for (const auto& path : tableView_->indexPathsForVisibleRows()) {
    if (auto item = itemForRow(path.row)) items.push_back(std::move(item));
  }
  return items;
}

void TreeView::selectRow(const TreeItem& item, bool animated) {
  // An item hidden under a collapsed ancestor has no row, so the selection stays as it is.
  if (const auto row = rowForItem(item)) {
    tableView_->selectRow(IndexPath::forRow(*row, 0), animated, TableViewScrollPosition::none);
  }
}

void TreeView::deselectRow(const TreeItem& item, bool animated) {
  if (const auto row = rowForItem(item)) tableView_->deselectRow(IndexPath::forRow(*row, 0), animated);
}

TreeItem TreeView::itemForSelectedRow() const {
  const auto path = tableView_->indexPathForSelectedRow();
  return path ? itemForRow(path->row) : nullptr;
}

void TreeView::layoutSubviews() {
  View::layoutSubviews();
  tableView_->setFrame({{0, 0}, bounds().size});
}

}  // namespace ui
