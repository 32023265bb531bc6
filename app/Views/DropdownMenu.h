#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/Views/AccentColor.h"
#include "platform/graphics/Color.h"
#include "platform/graphics/Font.h"
#include "platform/graphics/Geometry.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/TableView.h"
#include "platform/ui/TableViewCell.h"
#include "platform/ui/TextLayout.h"
#include "platform/ui/View.h"

// The look and timing of a drop-down menu, shared by the menu, its table and its rows.
class DropdownMenuConfig {
 public:
  double cellHeight = 50;
  graphics::Color cellBackgroundColor{1, 1, 1, 0.9};
  graphics::Color cellSelectedColor{1, 1, 1, 0.9};
  graphics::Color cellSeparatorColor{1.0 / 3, 1.0 / 3, 1.0 / 3, 1};
  graphics::Color cellTextLabelColor{1.0 / 3, 1.0 / 3, 1.0 / 3, 1};
  std::optional<graphics::Font> cellTextLabelFont = graphics::Font::named("HelveticaNeue-Light", 16);
  ui::TextAlignment cellTextLabelAlignment = ui::TextAlignment::center;
  graphics::Color cellTextLabelSelectedColor = kAccentColor;
  graphics::Color maskBuckgroundColor{0, 0, 0, 1};
  double maskBackgroundOpacity = 0.5;
  double animationDuration = 0.25;
  // For owners that show the chosen title elsewhere; the menu does not read it.
  bool shouldChangeTitleText = true;
  // Rows are coloured as selected or not each time they show.
  bool shouldKeepSelectedCellColor = true;
};

using DropdownMenuConfigPtr = std::shared_ptr<DropdownMenuConfig>;

// One row of the menu: its title over the whole screen width (the table clips it), centred or
// indented, in the config's colours. Main thread only.
class DropdownMenuTableViewCell : public ui::TableViewCell {
 public:
  DropdownMenuTableViewCell(ui::TableViewCellStyle style, std::string reuseIdentifier, DropdownMenuConfigPtr config);

  void layoutSubviews() override;

  std::optional<graphics::Rect> cellContentFrame;
  DropdownMenuConfigPtr dropdownMenuConfig;
};

// The menu's list: one section of titles, the row at `selectedIndex` marked in the config's
// colours. It is its own data source and delegate. Main thread only; the row handler is called
// synchronously from the tap.
class DropdownMenuTableView : public ui::TableView, public ui::TableViewDataSource, public ui::TableViewDelegate {
 public:
  static constexpr const char* kDropdownMenuTableViewCell = "DropdownMenuTableViewCell";

  static std::shared_ptr<DropdownMenuTableView> make(const graphics::Rect& frame, std::vector<std::string> items,
                                                     std::optional<int> selectedIndex, DropdownMenuConfigPtr config);

  // The table's own queries stay reachable beside the data-source answers of the same names.
  using ui::TableView::cellForRow;
  using ui::TableView::numberOfRows;
  using ui::TableView::numberOfSections;

  int numberOfSections(ui::TableView& tableView) override;
  int numberOfRows(ui::TableView& tableView, int section) override;
  ui::TableViewCellPtr cellForRow(ui::TableView& tableView, const ui::IndexPath& indexPath) override;
  double heightForRow(ui::TableView& tableView, const ui::IndexPath& indexPath) override;
  void willDisplayCell(ui::TableView& tableView, const ui::TableViewCellPtr& cell,
                       const ui::IndexPath& indexPath) override;
  void didSelectRow(ui::TableView& tableView, const ui::IndexPath& indexPath) override;

  std::function<void(int index)> selectRowAtIndexPathHandler;
  std::optional<int> selectedIndex;
  std::vector<std::string> items;
  DropdownMenuConfigPtr dropdownMenuConfig;

 private:
  DropdownMenuTableView(const graphics::Rect& frame, std::vector<std::string> items, std::optional<int> selectedIndex,
                        DropdownMenuConfigPtr config);
};

// A list of titles that drops down from under a navigation bar over a dimmed screen, marks the
// selected one and reports the one the user taps (then closes). The menu object is never shown
// itself: it owns a full-window wrapper, added hidden to the owner's container view, that holds
// the dimming layer (a tap on it closes the menu) and the table. At most six rows show; more
// scroll. Main thread only; the table's handler, the dimming tap and the animations' completions
// hold the menu weakly.
class DropdownMenu : public ui::View {
 public:
  static constexpr int maximumVisibleRows = 6;
  static constexpr double springDamping = 0.7;
  static constexpr double springVelocity = 0.5;

  // Builds the menu in `containerView` under the bar of `navigationController`, or of the
  // navigation controller of the top-most controller of the key window when none is given.
  // Without a key window the menu stays empty and showing it does nothing.
  static std::shared_ptr<DropdownMenu> make(const std::shared_ptr<ui::NavigationController>& navigationController,
                                            const ui::ViewPtr& containerView, int selectedIndex,
                                            std::vector<std::string> items);

  void showMenu();
  void hideMenu();
  void toggle();
  // Each acts only when the menu is in the other state.
  void show();
  void hide();
  void setSelectedIndex(int index);

  // Puts the wrapper under the navigation bar and reloads the table.
  void layoutSubviews() override;

  // Called with the tapped row's index, before the menu closes.
  std::function<void(int index)> didSelectItemAtIndexHandler;
  std::optional<bool> isShown = false;
  std::weak_ptr<ui::NavigationController> navigationController;
  ui::ViewPtr menuWrapper;
  ui::ViewPtr backgroundView;
  std::shared_ptr<DropdownMenuTableView> tableView;
  std::vector<std::string> items;
  DropdownMenuConfigPtr dropdownConfig = std::make_shared<DropdownMenuConfig>();

 private:
  DropdownMenu() = default;
  void build(const std::shared_ptr<ui::NavigationController>& navigationController, const ui::ViewPtr& containerView,
             int selectedIndex, std::vector<std::string> items);
  // The table's height: its rows, up to maximumVisibleRows of them.
  double tableHeight() const;
  // The bottom edge of the navigation bar in the wrapper's superview (0 without a bar).
  double barBottom() const;
  void placeWrapper();
  void placeTableTop(double y);
};
