/*
 * Builds a menu that slides down from under a navigation bar, and lifts it away again. `build`
 * nests a dimming layer and a table in a clipping wrapper; after that, showing and hiding only
 * move the table's top edge, fade the dimming layer and switch the wrapper's hidden flag. A tapped
 * row travels from the table's `didSelectRow` through its handler to the owner's handler, and then
 * the menu closes. `isShown` changes as soon as an animation is started, not when it ends, and the
 * completion of the lift reads it. Menu, table and rows share one config object, so a field edited
 * in place reaches the rows built afterwards.
 */
#include "app/Views/DropdownMenu.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "app/Views/ViewHelpers.h"
#include "platform/ui/Label.h"
#include "platform/ui/Screen.h"
#include "platform/ui/TapGestureRecognizer.h"
#include "platform/ui/ViewController.h"
#include "platform/ui/Window.h"

namespace {

// Used as "no colour set": a selected colour equal to this makes `willDisplayCell` leave that part
// of the row alone.
constexpr graphics::Color kClear{0, 0, 0, 0};
// Left-aligned titles start this far in.
constexpr double kLeftTextInset = 42;

// The drop and the lift follow a slightly bouncy spring.
ui::AnimationOptions springOptions() {
  ui::AnimationOptions options;
  options.spring = ui::SpringParameters{DropdownMenu::springDamping, DropdownMenu::springVelocity};
  return options;
}

}  // namespace

// --- DropdownMenuTableViewCell ---

DropdownMenuTableViewCell::DropdownMenuTableViewCell(ui::TableViewCellStyle style, std::string reuseIdentifier,
                                                     DropdownMenuConfigPtr config)
    : ui::TableViewCell(style, std::move(reuseIdentifier)), dropdownMenuConfig(std::move(config)) {
  // A null config is replaced by a default one, so the reference taken below is valid.
  if (!dropdownMenuConfig) dropdownMenuConfig = std::make_shared<DropdownMenuConfig>();
  const DropdownMenuConfig& look = *dropdownMenuConfig;
  const graphics::Rect content{{0, 0}, {ui::Screen::main().bounds().size.width, look.cellHeight}};
  cellContentFrame = content;
  contentView()->setBackgroundColor(look.cellBackgroundColor);
  setSelectionStyle(ui::TableViewCellSelectionStyle::none);
  const auto& label = textLabel();
  label->setTextColor(look.cellTextLabelColor);
  if (look.cellTextLabelFont) label->setFont(*look.cellTextLabelFont);
  label->setTextAlignment(look.cellTextLabelAlignment);
  // Only centred and left-aligned titles get a frame here; with another alignment the label keeps
  // the frame it had.
  if (look.cellTextLabelAlignment == ui::TextAlignment::center) {
    label->setFrame(content);
  } else if (look.cellTextLabelAlignment == ui::TextAlignment::left) {
    label->setFrame({{kLeftTextInset, 0}, {content.size.width - kLeftTextInset, content.size.height}});
  }
  setSeparatorInset(ui::EdgeInsets{0, 0, 0, 0});
}

// The base class's layout is not called, so the content view is sized here. The bounds are written
// only when they differ, which keeps a pass that finds them right from changing them again.
void DropdownMenuTableViewCell::layoutSubviews() {
  // The row spans the screen's width whatever the table's, so the title's frame set above holds;
  // the table's corners clip what lies outside it.
  if (cellContentFrame && bounds() != *cellContentFrame) setBounds(*cellContentFrame);
  contentView()->setFrame(bounds());
}

// --- DropdownMenuTableView ---

std::shared_ptr<DropdownMenuTableView> DropdownMenuTableView::make(const graphics::Rect& frame,
                                                                   std::vector<std::string> items,
                                                                   std::optional<int> selectedIndex,
                                                                   DropdownMenuConfigPtr config) {
  // The table becomes its own data source and delegate, which takes a shared pointer to it. None
  // exists while the constructor runs, so the links are made here.
  std::shared_ptr<DropdownMenuTableView> table(
      new DropdownMenuTableView(frame, std::move(items), selectedIndex, std::move(config)));
  table->setDataSource(table);
  table->setDelegate(table);
  return table;
}

DropdownMenuTableView::DropdownMenuTableView(const graphics::Rect& frame, std::vector<std::string> titles,
                                             std::optional<int> selected, DropdownMenuConfigPtr config)
    : ui::TableView(frame, ui::TableViewStyle::plain),
      selectedIndex(selected),
      items(std::move(titles)),
      dropdownMenuConfig(std::move(config)) {
  if (!dropdownMenuConfig) dropdownMenuConfig = std::make_shared<DropdownMenuConfig>();
  setSeparatorColor(dropdownMenuConfig->cellSeparatorColor);
  setTableHeaderView(ui::View::make());
  // A footer, however thin, keeps separators from being drawn below the last row.
  setTableFooterView(ui::View::make({{0, 0}, {std::trunc(frame.size.width), 1}}));
  // Must agree with `heightForRow`, which answers from the same config field.
  setRowHeight(dropdownMenuConfig->cellHeight);
  setBackgroundColor(dropdownMenuConfig->cellBackgroundColor);
  setAutoresizingMask(ui::AutoresizingMask::flexibleWidth);
}

int DropdownMenuTableView::numberOfSections(ui::TableView&) {
  return 1;
}

int DropdownMenuTableView::numberOfRows(ui::TableView&, int) {
  return static_cast<int>(items.size());
}

double DropdownMenuTableView::heightForRow(ui::TableView&, const ui::IndexPath&) {
  return dropdownMenuConfig->cellHeight;
}

ui::TableViewCellPtr DropdownMenuTableView::cellForRow(ui::TableView&, const ui::IndexPath& indexPath) {
  // Rows are few and built afresh each time, so nothing is reused.
  auto cell = std::make_shared<DropdownMenuTableViewCell>(ui::TableViewCellStyle::defaultStyle,
                                                          kDropdownMenuTableViewCell, dropdownMenuConfig);
  // The cast turns a negative row into a huge number, so the one comparison below covers both
  // ends; a row outside the list gets a cell without a title.
  const auto row = static_cast<std::size_t>(indexPath.row);
  if (row < items.size()) cell->textLabel()->setText(items[row]);
  return cell;
}

// Colours the row both ways, selected or not, so a row that has lost the selection gets its plain
// colours back. An empty `selectedIndex` matches no row. With the default config the selected and
// plain backgrounds are equal, so the mark shows in the title's colour alone.
void DropdownMenuTableView::willDisplayCell(ui::TableView&, const ui::TableViewCellPtr& cell,
                                            const ui::IndexPath& indexPath) {
  const DropdownMenuConfig& look = *dropdownMenuConfig;
  if (!look.shouldKeepSelectedCellColor) return;
  const bool selected = selectedIndex && *selectedIndex == indexPath.row;
  if (look.cellSelectedColor != kClear) {
    cell->contentView()->setBackgroundColor(selected ? look.cellSelectedColor : look.cellBackgroundColor);
  }
  if (look.cellTextLabelSelectedColor != kClear) {
    cell->textLabel()->setTextColor(selected ? look.cellTextLabelSelectedColor : look.cellTextLabelColor);
  }
}

// The new index is stored before the handler runs, so a handler that reads it sees the tapped row.
// The reload comes last and lets `willDisplayCell` move the mark, also when the handler has
// changed the index again.
void DropdownMenuTableView::didSelectRow(ui::TableView&, const ui::IndexPath& indexPath) {
  selectedIndex = indexPath.row;
  if (selectRowAtIndexPathHandler) selectRowAtIndexPathHandler(indexPath.row);
  reloadData();
}

// --- DropdownMenu ---

std::shared_ptr<DropdownMenu> DropdownMenu::make(const std::shared_ptr<ui::NavigationController>& navigationController,
                                                 const ui::ViewPtr& containerView, int selectedIndex,
                                                 std::vector<std::string> items) {
  // `build` calls `sharedView()` to make its weak handles, so a shared pointer must own the menu
  // first.
  std::shared_ptr<DropdownMenu> menu(new DropdownMenu());
  menu->build(navigationController, containerView, selectedIndex, std::move(items));
  return menu;
}

void DropdownMenu::build(const std::shared_ptr<ui::NavigationController>& navigation, const ui::ViewPtr& containerView,
                         int selectedIndex, std::vector<std::string> titles) {
  // Returning here leaves `menuWrapper` and `tableView` null, which is what the other methods test
  // before they touch a view.
  const ui::WindowPtr window = ui::Window::keyWindow();
  if (!window) return;
  // A controller passed in wins over the one looked up. If neither is found the weak pointer stays
  // empty and `barBottom` answers 0.
  if (navigation) {
    navigationController = navigation;
  } else if (auto top = topMostViewController(ui::rootViewController(window))) {
    navigationController = top->navigationController();
  }
  // Has to come before the table is made, because `tableHeight()` counts these items.
  items = std::move(titles);
  const graphics::Rect whole = window->bounds();
  const double width = whole.size.width;

  // Clipping hides the table while it is parked above the wrapper's top edge; without it the
  // closed table would show over the bar as it moves.
  menuWrapper = ui::View::make(whole);
  menuWrapper->setClipsToBounds(true);

  backgroundView = ui::View::make(whole);
  backgroundView->setBackgroundColor(dropdownConfig->maskBuckgroundColor);
  // The callbacks below are stored in objects the menu itself owns. A shared pointer in them would
  // form a cycle and the menu would never be freed.
  std::weak_ptr<DropdownMenu> weak = std::static_pointer_cast<DropdownMenu>(sharedView());
  auto tap = std::make_shared<ui::TapGestureRecognizer>();
  tap->addTarget(this, [weak](ui::GestureRecognizer&) {
    if (auto menu = weak.lock()) menu->hideMenu();
  });
  backgroundView->addGestureRecognizer(tap);

  // The table fills the right half of the window: 400 points wide gives x = 200 and width 200, and
  // three items at the default row height give a height of 150. It keeps its own pointer to the
  // config, so putting another object in `dropdownConfig` later does not reach it.
  tableView = DropdownMenuTableView::make({{whole.origin.x + width / 2, 0}, {width / 2, tableHeight()}}, items,
                                          selectedIndex, dropdownConfig);
  tableView->setCornerRadius(5);
  tableView->setClipsToBounds(true);
  // The owner hears of the choice while the menu still counts as shown. `hideMenu` then starts the
  // lift, and `layoutSubviews` puts the wrapper under the bar again in case the handler changed
  // the screen.
  tableView->selectRowAtIndexPathHandler = [weak](int index) {
    auto menu = weak.lock();
    if (!menu) return;
    if (menu->didSelectItemAtIndexHandler) menu->didSelectItemAtIndexHandler(index);
    menu->hideMenu();
    menu->layoutSubviews();
  };

  // Escape closes the open menu as a tap on the dimmed screen does.
  menuWrapper->setEscapeAction([weak] {
    if (auto menu = weak.lock()) menu->hide();
  });
  menuWrapper->addSubview(backgroundView);
  menuWrapper->addSubview(tableView);
  if (containerView) containerView->addSubview(menuWrapper);
  menuWrapper->setHidden(true);
}

// With the default height of 50, four items give 200 and nine give 300, since the count stops at
// six. No items give 0.
double DropdownMenu::tableHeight() const {
  return dropdownConfig->cellHeight * static_cast<double>(std::min<std::size_t>(items.size(), maximumVisibleRows));
}

// The bar's rectangle is converted to the superview's coordinates because the wrapper's frame is
// expressed in them. A bar at y = 44 there with a height of 44 gives 88.
double DropdownMenu::barBottom() const {
  auto navigation = navigationController.lock();
  if (!navigation || !navigation->navigationBar() || !menuWrapper) return 0;
  const auto& bar = navigation->navigationBar();
  const ui::ViewPtr container = menuWrapper->superview();
  const graphics::Rect frame = bar->convertRect(bar->bounds(), container ? container.get() : nullptr);
  return frame.origin.y + frame.size.height;
}

// Only the top edge moves; the wrapper keeps the window's size. The bar is measured on each call,
// so a change in its place or height is picked up.
void DropdownMenu::placeWrapper() {
  graphics::Rect frame = menuWrapper->frame();
  frame.origin.y = barBottom();
  menuWrapper->setFrame(frame);
}

// `y` is relative to the wrapper: 0 is open, right under the bar, and `-tableHeight()` is closed,
// just outside the clipped area.
void DropdownMenu::placeTableTop(double y) {
  graphics::Rect frame = tableView->frame();
  frame.origin.y = y;
  tableView->setFrame(frame);
}

void DropdownMenu::layoutSubviews() {
  if (!menuWrapper) return;
  placeWrapper();
  tableView->reloadData();
}

// The starting state, with the table above the edge and the dimming clear, is set outside the
// animation, which then runs to the open state. `isShown` is set first so that the completion of a
// lift still under way leaves the wrapper visible. There is no check for an open menu: calling
// this again replays the drop.
void DropdownMenu::showMenu() {
  if (!menuWrapper) return;
  isShown = true;
  placeWrapper();
  menuWrapper->setHidden(false);
  backgroundView->setAlpha(0);
  placeTableTop(-tableHeight());
  tableView->reloadData();
  // Views added to the container since the last time would otherwise cover the menu.
  if (auto container = menuWrapper->superview()) container->bringSubviewToFront(menuWrapper.get());
  ui::View::animate(dropdownConfig->animationDuration, springOptions(), [this] {
    placeTableTop(0);
    backgroundView->setAlpha(dropdownConfig->maskBackgroundOpacity);
  });
}

// The wrapper must stay visible until the lift ends, so it is hidden only in the completion.
// `isShown` is already false by then, so a `toggle` during the lift opens the menu again.
void DropdownMenu::hideMenu() {
  if (!menuWrapper) return;
  isShown = false;
  backgroundView->setAlpha(dropdownConfig->maskBackgroundOpacity);
  std::weak_ptr<DropdownMenu> weak = std::static_pointer_cast<DropdownMenu>(sharedView());
  ui::View::animate(
      dropdownConfig->animationDuration, springOptions(),
      [this] {
        placeTableTop(-tableHeight());
        backgroundView->setAlpha(0);
      },
      [weak](bool) {
        // A menu shown again while it was closing stays up.
        auto menu = weak.lock();
        if (menu && menu->isShown != true) menu->menuWrapper->setHidden(true);
      });
}

// An empty `isShown` counts as closed here and opens the menu, whereas `show` and `hide` compare
// with a definite value and do nothing for it.
void DropdownMenu::toggle() {
  if (isShown == true) {
    hideMenu();
  } else {
    showMenu();
  }
}

void DropdownMenu::show() {
  if (isShown == false) showMenu();
}

void DropdownMenu::hide() {
  if (isShown == true) hideMenu();
}

// Moves the mark without calling the selection handlers. An index that belongs to no row leaves
// every row unmarked.
void DropdownMenu::setSelectedIndex(int index) {
  if (!tableView) return;
  tableView->selectedIndex = index;
  tableView->reloadData();
}
