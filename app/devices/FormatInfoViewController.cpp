/*
 * Lists the profile names in formatInfo as plain text rows under a back button, with one row for
 * each string; the list is filled in by the pushing screen before the view loads and is not
 * changed here.
 */
#include "app/devices/FormatInfoViewController.h"

#include "app/Views/AccentColor.h"
#include "app/Views/CellStyle.h"
#include "app/Views/TextCell.h"
#include "app/Views/ViewHelpers.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/graphics/Font.h"
#include "platform/ui/BarButtonItem.h"
#include "platform/ui/NavigationBar.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/NavigationItem.h"

namespace {

constexpr ui::EdgeInsets kRowSeparator{0, 20, 0, 0};

}  // namespace

FormatInfoViewController::~FormatInfoViewController() {
  foundation::NotificationCenter::defaultCenter().removeObserver(this);
}

void FormatInfoViewController::viewDidLoad() {
  ui::ViewController::viewDidLoad();
  std::weak_ptr<FormatInfoViewController> weak = self();
  installSelfSizingTable(view(), tableView, 48);
  tableView->setDataSource(self());
  tableView->setDelegate(self());
  tableView->registerCell(TextCell::reuseIdentifier, [] { return std::make_shared<TextCell>(); });
  view()->setBackgroundColor(kGroupedBackgroundColor);
  // The bar keeps the accent after this screen is popped.
  if (auto navigation = navigationController()) navigation->navigationBar()->setBarTintColor(kAccentColor);
  // Held weakly, so that the button's action does not keep the screen alive after it is popped.
  navigationItem()->setLeftBarButtonItem(makeBackButton([weak] {
    if (auto screen = weak.lock()) screen->onDone();
  }));
}

void FormatInfoViewController::onDone() {
  foundation::NotificationCenter::defaultCenter().removeObserver(this);
  if (auto navigation = navigationController()) navigation->pop(true);
}

// A list that was not set counts as an empty one, so the table simply has no rows.
int FormatInfoViewController::numberOfRows(ui::TableView&, int) {
  return formatInfo ? static_cast<int>(formatInfo->size()) : 0;
}

ui::TableViewCellPtr FormatInfoViewController::cellForRow(ui::TableView& table, const ui::IndexPath& indexPath) {
  auto cell = std::static_pointer_cast<TextCell>(table.dequeueReusableCell(TextCell::reuseIdentifier, indexPath));
  // The row is checked again before indexing, because operator[] on a vector does no check of its
  // own.
  if (formatInfo && indexPath.row >= 0 && indexPath.row < static_cast<int>(formatInfo->size())) {
    // The flag is false here because these rows open nothing; the protocol screen passes true for
    // rows that lead on.
    cell->configure((*formatInfo)[static_cast<size_t>(indexPath.row)], false);
  }
  cell->setSeparatorInset(kRowSeparator);
  return cell;
}
