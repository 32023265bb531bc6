/*
 * Builds the tab list and its back view in code, fills the rows from the stored tabs and turns
 * taps into delegate calls. loadView creates the views and sets the weak outlets that viewDidLoad
 * then works on. The table callbacks read the tab list and currentSelectedIndex, so a change to
 * either shows only once the table reloads.
 */
#include "app/Views/BMTabBarController.h"

#include <algorithm>
#include <utility>

#include "app/Views/AccentColor.h"
#include "app/Views/MediaListCellNibs.h"
#include "app/Views/ViewHelpers.h"
#include "platform/graphics/NamedColor.h"
#include "platform/ui/Constraints.h"
#include "platform/ui/NibRegistry.h"
#include "platform/ui/Storyboard.h"

namespace {

using ui::LayoutAttribute;

// The chosen tab's title.

}  // namespace

void BMTabBarController::registerScene(const std::string& storyboard) {
  ui::Storyboard::registerScene(storyboard, sceneIdentifier, [] { return make(); });
}

BMTabBarController::BMTabBarController() = default;

void BMTabBarController::loadView() {
  auto root = ui::View::make();
  root->setBackgroundColor(graphics::Color{0, 0, 0, 0});

  auto back = ui::View::make();
  back->setTranslatesAutoresizingMaskIntoConstraints(false);
  back->setBackgroundColor(graphics::Color{0, 0, 0, 0.4});
  // Added before the table, so the list lies above it and a tap on a row does not count as a tap
  // beside the list.
  root->addSubview(back);

  auto table = ui::TableView::make();
  table->setTranslatesAutoresizingMaskIntoConstraints(false);
  root->addSubview(table);
  // The table has no bottom pin, so this constant alone sets its height. It stays 0 until setItems
  // runs with the view loaded.
  auto height = ui::fix(table, LayoutAttribute::height, 0);
  ui::LayoutConstraint::activate({
      ui::pin(back, root, LayoutAttribute::top),
      ui::pin(back, root, LayoutAttribute::left),
      ui::pin(back, root, LayoutAttribute::right),
      ui::pin(back, root, LayoutAttribute::bottom),
      ui::pin(table, root, LayoutAttribute::top),
      ui::pin(table, root, LayoutAttribute::left),
      ui::pin(table, root, LayoutAttribute::right),
      height,
  });
  // Needs a controller already held by a shared_ptr, as make() gives.
  auto self = std::static_pointer_cast<BMTabBarController>(shared_from_this());
  table->setDataSource(self);
  table->setDelegate(self);

  backView = back;
  tableView = table;
  tableViewHeightConstraint = height;
  setView(root);
}

void BMTabBarController::viewDidLoad() {
  ui::ViewController::viewDidLoad();
  auto table = tableView.lock();
  // Registers the nibs only when this one is missing, so one registered earlier stays in use.
  if (!ui::NibRegistry::contains(cellNibName)) registerMediaListCellNibs();
  table->registerCell(cellIdentifier,
                      [] { return std::dynamic_pointer_cast<ui::TableViewCell>(ui::NibRegistry::load(cellNibName)); });
  table->setScrollEnabled(false);

  if (auto back = backView.lock()) {
    // Held weakly because the controller owns the back view: a strong capture would let the
    // controller keep itself alive.
    std::weak_ptr<BMTabBarController> weakSelf = std::static_pointer_cast<BMTabBarController>(shared_from_this());
    addTapAction(*back, 1, [weakSelf](ui::TapGestureRecognizer&) {
      if (auto self = weakSelf.lock()) self->onTap();
    });
  }

  table->setShadowColor(graphics::Color{0.5, 0.5, 0.5, 1});
  table->setShadowOffset({0, 0});
  table->setShadowOpacity(1.0);
  table->setShadowRadius(100);
  // The shadow falls outside the table's bounds, so clipping would cut it off.
  table->setClipsToBounds(false);
  table->setBackgroundColor(graphics::namedColor("Background"));
}

// The new list is stored first because itemCount reads it. With index 4 and three new tabs the
// choice becomes 2; with none it becomes 0. The delegate is not told of such a move.
void BMTabBarController::setItems(std::vector<BMTableViewCell::BMTableViewCellItems> newItems) {
  items = std::move(newItems);
  // A shorter list keeps a tab chosen: its last one.
  currentSelectedIndex = std::clamp(currentSelectedIndex, 0, std::max(itemCount() - 1, 0));
  // Three tabs make 132 points, so each row fits without scrolling.
  if (auto height = tableViewHeightConstraint.lock()) height->setConstant(rowHeight * itemCount());
  if (auto table = tableView.lock()) table->reloadData();
}

std::vector<BMTableViewCell::BMTableViewCellItems> BMTabBarController::getItems() const {
  return items.value_or(std::vector<BMTableViewCell::BMTableViewCellItems>{});
}

int BMTabBarController::itemCount() const {
  return items ? static_cast<int>(items->size()) : 0;
}

void BMTabBarController::close() {
  if (auto owner = delegate.lock()) owner->tabBarDidClose();
}

void BMTabBarController::onTap() {
  close();
}

// Without a delegate nobody could close the list, so the key press is reported as unhandled.
bool BMTabBarController::performEscape() {
  if (!delegate.lock()) return false;
  onTap();
  return true;
}

int BMTabBarController::numberOfRows(ui::TableView&, int) {
  return itemCount();
}

double BMTabBarController::heightForRow(ui::TableView&, const ui::IndexPath&) {
  return rowHeight;
}

ui::TableViewCellPtr BMTabBarController::cellForRow(ui::TableView& table, const ui::IndexPath& indexPath) {
  auto cell = std::dynamic_pointer_cast<BMTableViewCell>(table.dequeueReusableCell(cellIdentifier, indexPath));
  // The range check also guards the optional: itemCount is 0 while no list is set, so items is not
  // dereferenced then.
  if (!cell || indexPath.row < 0 || indexPath.row >= itemCount()) return ui::TableViewCell::make();
  const auto& item = (*items)[indexPath.row];
  const bool chosen = indexPath.row == currentSelectedIndex;
  if (auto image = cell->mediaImageView.lock()) image->setImage(chosen ? item.selectedImage : item.image);
  if (auto title = cell->mediaTitleLabel.lock()) {
    title->setTextColor(chosen ? kAccentColor : graphics::namedColor("Label").value_or(graphics::Color{0, 0, 0, 1}));
    // A tab without text writes an empty title, which clears what a reused cell showed before.
    title->setText(item.text.value_or(""));
  }
  if (auto check = cell->checkImageView.lock()) check->setHidden(!chosen);
  return cell;
}

// The index moves before the delegate is told, so the delegate already reads the new choice. The
// reload then redraws the old and new rows' marks.
void BMTabBarController::didSelectRow(ui::TableView& table, const ui::IndexPath& indexPath) {
  currentSelectedIndex = indexPath.row;
  if (auto owner = delegate.lock()) owner->tabBarDidSelect(indexPath.row);
  table.reloadData();
}
