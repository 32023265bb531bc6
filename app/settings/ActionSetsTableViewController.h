#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/services/HomeManager.h"
#include "platform/ui/IndexPath.h"
#include "platform/ui/Switch.h"
#include "platform/ui/TableView.h"
#include "platform/ui/ViewController.h"

// The start-up scene chooser: a switch that runs the chosen scene when the app starts, the chosen
// scene under it, and the other scenes of the primary home below to pick from. A tap on a scene
// chooses it and runs it at once (only while the switch is on). Every change is stored through
// HomeSceneManager at once; an empty choice never replaces the stored scene (HomeSceneManager::save).
//
// While shown with the switch on, the screen is the home manager's delegate: it lists the scenes
// again whenever the homes load. Pulling the table down lists them again too.
//
// Main thread only; the home manager calls back on the main queue.
class ActionSetsTableViewController : public ui::ViewController,
                                      public ui::TableViewDataSource,
                                      public ui::TableViewDelegate,
                                      public services::HomeManagerDelegate {
 public:
  // Scene of the storyboard "Main".
  static constexpr const char* sceneIdentifier = "actionSetsTableViewController";
  static constexpr const char* cellIdentifier = "ActionSetCell";
  static constexpr double kChooseHeaderHeight = 60;
  static constexpr double kSwitchOffFooterHeight = 100;
  static constexpr double kSeparatorLeftInset = 50;
  // The table reloads this long after a tap on a scene, and after the switch changed.
  static constexpr double kReloadAfterChoice = 0.1;
  static constexpr double kReloadAfterSwitch = 0.2;

  static std::shared_ptr<ActionSetsTableViewController> make();

  ActionSetsTableViewController() = default;
  ~ActionSetsTableViewController() override;

  // Every scene of the primary home; none without a primary home.
  std::optional<std::vector<services::ActionSet>> actionSets;
  // The scenes other than the chosen one, in the home's order.
  std::optional<std::vector<services::ActionSet>> choosableActionSets;
  // The chosen scene on this screen; empty: none.
  std::string selectedScene;
  // The row of section 1 that carries the check mark.
  std::optional<ui::IndexPath> selectedIndex;
  // Made when the view loads.
  ui::TableViewPtr tableView;

  // Reads the primary home's scenes; a chosen scene that is no longer among them is dropped.
  void loadActionSets();
  // The pull-to-refresh action.
  void refresh();
  // The switch's value-changed action.
  void sceneOnChanged(ui::Switch& sceneSwitch);
  void onDone();

  // The footer's explanation ("run_the_scene" with the app's name).
  static std::string runTheSceneText();

  // --- Table ---
  int numberOfSections(ui::TableView& tableView) override;
  int numberOfRows(ui::TableView& tableView, int section) override;
  ui::TableViewCellPtr cellForRow(ui::TableView& tableView, const ui::IndexPath& indexPath) override;
  void willDisplayCell(ui::TableView& tableView, const ui::TableViewCellPtr& cell,
                       const ui::IndexPath& indexPath) override;
  double heightForHeader(ui::TableView& tableView, int section) override;
  double heightForFooter(ui::TableView& tableView, int section) override;
  ui::ViewPtr viewForHeader(ui::TableView& tableView, int section) override;
  ui::ViewPtr viewForFooter(ui::TableView& tableView, int section) override;
  void didSelectRow(ui::TableView& tableView, const ui::IndexPath& indexPath) override;

  // --- HomeManagerDelegate ---
  void homeManagerDidUpdateHomes(services::HomeManager& manager) override;

 protected:
  void viewDidLoad() override;

 private:
  std::shared_ptr<ActionSetsTableViewController> self() {
    return std::static_pointer_cast<ActionSetsTableViewController>(shared_from_this());
  }
  void becomeHomeManagerDelegate();
  void reloadLater(double seconds);
};
