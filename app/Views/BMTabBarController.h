#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/Views/BMTableViewCell.h"
#include "platform/ui/LayoutConstraint.h"
#include "platform/ui/TableView.h"
#include "platform/ui/View.h"
#include "platform/ui/ViewController.h"

// What the tab selector tells the screen that embeds it. Called on the main thread, from taps.
class BMTabBarControllerDelegate {
 public:
  virtual ~BMTabBarControllerDelegate() = default;
  // The user tapped outside the list, or the selector was told to close.
  virtual void tabBarDidClose() = 0;
  // The user chose the row with that index (already the selector's currentSelectedIndex).
  virtual void tabBarDidSelect(int index) = 0;
};

// The drop-down tab selector of the library screens: a short list of tabs (media kinds) with a
// shadow, over a dimming back view, the chosen tab marked. It only lists, marks and reports;
// sliding it in and out, and hiding it, belong to the owner, which embeds it in a container view
// of its scene through the segue "bmtabbar_segue" and becomes its `delegate` in prepareForSegue.
// Main thread only.
class BMTabBarController : public ui::ViewController, public ui::TableViewDataSource, public ui::TableViewDelegate {
 public:
  static constexpr const char* sceneIdentifier = "bmTabBarController";
  static constexpr const char* segueIdentifier = "bmtabbar_segue";
  static constexpr const char* cellNibName = "BMTableViewCell";
  static constexpr const char* cellIdentifier = "item";
  // Every row is this high and the list does not scroll, so the owner keeps it short.
  static constexpr double rowHeight = 44;

  static std::shared_ptr<BMTabBarController> make() { return std::make_shared<BMTabBarController>(); }
  // Registers the selector's scene in the storyboard under sceneIdentifier, for the embed segues
  // of the screens that show it.
  static void registerScene(const std::string& storyboard);

  BMTabBarController();

  std::optional<std::vector<BMTableViewCell::BMTableViewCellItems>> items;
  std::weak_ptr<BMTabBarControllerDelegate> delegate;
  // The row shown as chosen; moves only with a row tap, or into a shorter list of items.
  int currentSelectedIndex = 0;

  // Connected by the scene; the views belong to the controller's view.
  std::weak_ptr<ui::View> backView;
  std::weak_ptr<ui::LayoutConstraint> tableViewHeightConstraint;
  std::weak_ptr<ui::TableView> tableView;

  // Stores the tabs, makes the list one row high per tab and reloads it.
  void setItems(std::vector<BMTableViewCell::BMTableViewCellItems> newItems);
  // The tabs; empty before setItems.
  std::vector<BMTableViewCell::BMTableViewCellItems> getItems() const;
  int itemCount() const;

  // Tells the delegate tabBarDidClose.
  void close();
  // The back view's tap: the same as close.
  void onTap();
  // Escape closes the open list as a tap beside it does (the owner hides the list's container
  // while it is closed, and Escape passes hidden views by).
  bool performEscape() override;

  // --- Table ---
  int numberOfRows(ui::TableView& tableView, int section) override;
  ui::TableViewCellPtr cellForRow(ui::TableView& tableView, const ui::IndexPath& indexPath) override;
  double heightForRow(ui::TableView& tableView, const ui::IndexPath& indexPath) override;
  void didSelectRow(ui::TableView& tableView, const ui::IndexPath& indexPath) override;

 protected:
  // The scene: the back view filling the controller's view and the list along its top.
  void loadView() override;
  void viewDidLoad() override;
};

using BMTabBarControllerPtr = std::shared_ptr<BMTabBarController>;
