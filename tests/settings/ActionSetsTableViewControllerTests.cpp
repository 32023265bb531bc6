#include "app/settings/ActionSetsTableViewController.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/Views/HomeSceneManager.h"
#include "app/Views/NavigationController.h"
#include "app/browse/MainStoryboard.h"
#include "app/model/Util.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/graphics/Font.h"
#include "platform/graphics/NamedColor.h"
#include "platform/services/HomeManager.h"
#include "platform/ui/Label.h"
#include "platform/ui/ProgressHUD.h"
#include "platform/ui/Storyboard.h"
#include "platform/ui/Switch.h"
#include "platform/ui/TableViewCell.h"
#include "tests/devices/DeviceScreensFixture.h"
#include "tests/support/PeerLimits.h"

namespace {

using foundation::UserDefaults;
using Rows = std::vector<std::vector<std::string>>;

// The scene chooser as the help menu opens it: from the storyboard, presented in a navigation
// controller over a root screen.
class SceneChooserTest : public devicescreens::DeviceScreenTest {
 protected:
  void SetUp() override {
    DeviceScreenTest::SetUp();
    HomeSceneManager::shared().resetForTesting();
    registerMainStoryboard();
  }
  void TearDown() override {
    screen_.reset();
    HomeSceneManager::shared().resetForTesting();
    DeviceScreenTest::TearDown();
  }

  static HomeSceneManager& manager() { return HomeSceneManager::shared(); }
  // What a previous run stored, loaded as the app does at launch.
  static void stored(bool on, const std::string& scene) {
    UserDefaults::standard().set(HomeSceneManager::kSwitchHomeSceneKey, on);
    UserDefaults::standard().set(HomeSceneManager::kDefaultHomeSceneKey, scene);
    manager().load();
  }
  static void homeWith(std::vector<services::ActionSet> scenes) {
    manager().homeManager()->setHomes({services::Home{"Flat", true, std::move(scenes)}});
  }

  void open() {
    screen_ = ui::Storyboard::named("Main")->instantiateViewController<ActionSetsTableViewController>(
        ActionSetsTableViewController::sceneIdentifier);
    ASSERT_TRUE(screen_);
    root_->present(NavigationController::withRoot(screen_), false);
    settle();
    ASSERT_TRUE(screen_->tableView);
  }

  // Each shown row: its text, "+" with a check mark, "[on]"/"[off]" with the switch.
  Rows rows() {
    window_->layoutIfNeeded();
    auto& table = *screen_->tableView;
    Rows shown(static_cast<size_t>(table.numberOfSections()));
    for (int section = 0; section < table.numberOfSections(); ++section) {
      for (int row = 0; row < table.numberOfRows(section); ++row) {
        auto cell = table.cellForRow({section, row});
        if (!cell) {
          shown[section].push_back("?");
          continue;
        }
        std::string text = cell->textLabel()->text();
        if (cell->accessoryType() == ui::TableViewCellAccessoryType::checkmark) text += " +";
        if (auto sceneSwitch = std::dynamic_pointer_cast<ui::Switch>(cell->accessoryView())) {
          text += sceneSwitch->isOn() ? " [on]" : " [off]";
        }
        shown[section].push_back(text);
      }
    }
    return shown;
  }
  // A touch on a row, without letting the clock run.
  void touchRow(const ui::IndexPath& indexPath) {
    auto cell = screen_->tableView->cellForRow(indexPath);
    ASSERT_TRUE(cell);
    touches_->tap(cell->convertPoint({cell->bounds().size.width / 2, cell->bounds().size.height / 2}, nullptr));
    dispatch::main().runUntilIdle();
  }
  void touchSwitch() {
    auto cell = screen_->tableView->cellForRow({0, 0});
    ASSERT_TRUE(cell);
    auto sceneSwitch = cell->accessoryView();
    ASSERT_TRUE(sceneSwitch);
    touches_->tap(sceneSwitch->convertPoint(
        {sceneSwitch->bounds().size.width / 2, sceneSwitch->bounds().size.height / 2}, nullptr));
    dispatch::main().runUntilIdle();
  }
  static std::string storedScene() {
    return UserDefaults::standard().stringForKey(HomeSceneManager::kDefaultHomeSceneKey).value_or("<none>");
  }
  static bool storedSwitch() {
    return UserDefaults::standard().boolForKey(HomeSceneManager::kSwitchHomeSceneKey).value_or(false);
  }

  std::shared_ptr<ActionSetsTableViewController> screen_;
};

TEST_F(SceneChooserTest, SwitchedOffItShowsTheSwitchAndTheExplanationOnly) {
  open();
  EXPECT_EQ(screen_->title(), localizedString("home_scene"));
  EXPECT_EQ(rows(), (Rows{{localizedString("home_scene") + " [off]"}}));
  // Nothing asked for the homes while the switch is off.
  EXPECT_FALSE(manager().hasHomeManager());

  auto& table = *screen_->tableView;
  EXPECT_EQ(screen_->heightForFooter(table, 0), ActionSetsTableViewController::kSwitchOffFooterHeight);
  auto footer = screen_->viewForFooter(table, 0);
  ASSERT_EQ(footer->subviews().size(), 1u);
  auto label = std::dynamic_pointer_cast<ui::Label>(footer->subviews()[0]);
  ASSERT_TRUE(label);
  EXPECT_EQ(label->text(), ActionSetsTableViewController::runTheSceneText());
  EXPECT_EQ(label->text().find("[APPLICATION_NAME]"), std::string::npos);
  EXPECT_NE(label->text().find(localizedString("Kelo Beamora")), std::string::npos);
  EXPECT_EQ(label->frame(), (graphics::Rect{{15, 0}, {footer->bounds().size.width - 30, 60}}));
  EXPECT_EQ(label->numberOfLines(), 4);
  EXPECT_EQ(screen_->heightForHeader(table, 0), 0);
}

// Switching on asks for a new choice: the switch is stored at once, while the empty choice leaves
// the stored scene as it was.
TEST_F(SceneChooserTest, SwitchingOnStoresTheSwitchAndListsTheScenes) {
  stored(false, "Movie");
  homeWith({"Morning", "Movie", "Night"});
  open();
  touchSwitch();
  EXPECT_TRUE(manager().on);
  EXPECT_TRUE(storedSwitch());
  EXPECT_EQ(storedScene(), "Movie");
  EXPECT_EQ(screen_->selectedScene, "");
  EXPECT_EQ(manager().homeManager()->delegate(), screen_);

  // The home manager tells its new delegate about the homes it has; the table follows.
  advance(0.25);
  EXPECT_EQ(rows(), (Rows{{localizedString("home_scene") + " [on]"}, {"Morning", "Movie", "Night"}}));
  EXPECT_EQ(screen_->heightForFooter(*screen_->tableView, 0), 0);

  // And off again: the switch is stored, the scene still is.
  touchSwitch();
  advance(0.3);
  EXPECT_FALSE(storedSwitch());
  EXPECT_EQ(storedScene(), "Movie");
  EXPECT_EQ(rows(), (Rows{{localizedString("home_scene") + " [off]"}}));
}

TEST_F(SceneChooserTest, ATappedSceneRunsIsStoredAndMovesUpATenthOfASecondLater) {
  stored(true, "Morning");
  homeWith({"Morning", "Movie", "Night"});
  open();
  EXPECT_EQ(rows(), (Rows{{localizedString("home_scene") + " [on]", "Morning +"}, {"Movie", "Night"}}));

  touchRow({1, 1});
  EXPECT_EQ(screen_->selectedScene, "Night");
  EXPECT_EQ(storedScene(), "Night");
  EXPECT_EQ(manager().selectedScene, "Night");
  // The old table stays a moment, with the check mark on the tapped row.
  EXPECT_EQ(rows(), (Rows{{localizedString("home_scene") + " [on]", "Morning +"}, {"Movie", "Night +"}}));
  advance(0.1);
  EXPECT_EQ(rows(), (Rows{{localizedString("home_scene") + " [on]", "Night +"}, {"Morning", "Movie"}}));

  // The scene ran: its outcome shows over the chooser.
  dispatch::main().runUntil([&] { return ui::ProgressHUD::HUDForView(screen_->view()) != nullptr; },
                            peerlimits::seconds(peerlimits::kAnswer));
  auto hud = ui::ProgressHUD::HUDForView(screen_->view());
  ASSERT_TRUE(hud);
  EXPECT_NE(hud->detailsLabelText().find("Night"), std::string::npos);
}

// The help texts, the separators and the check mark's colour.
TEST_F(SceneChooserTest, HeadersAndSeparatorsFollowTheRows) {
  stored(true, "Movie");
  homeWith({"Morning", "Movie"});
  open();
  auto& table = *screen_->tableView;
  EXPECT_EQ(table.tintColor(), graphics::namedColor("NavigationBarTint"));
  EXPECT_EQ(screen_->heightForHeader(table, 1), ActionSetsTableViewController::kChooseHeaderHeight);
  auto header = screen_->viewForHeader(table, 1);
  ASSERT_EQ(header->subviews().size(), 1u);
  auto label = std::dynamic_pointer_cast<ui::Label>(header->subviews()[0]);
  ASSERT_TRUE(label);
  EXPECT_EQ(label->text(), localizedString("choose_scene"));
  EXPECT_EQ(label->font(), graphics::Font::named("HelveticaNeue-Light", 14));
  EXPECT_EQ(label->frame(), (graphics::Rect{{15, 10}, {screen_->view()->bounds().size.width - 30, 60}}));

  struct Case {
    ui::IndexPath row;
    double inset;
  };
  for (const Case& c : {Case{{0, 0}, 0}, Case{{0, 1}, 50}, Case{{1, 0}, 50}}) {
    SCOPED_TRACE(std::to_string(c.row.section) + "/" + std::to_string(c.row.row));
    auto cell = table.cellForRow(c.row);
    ASSERT_TRUE(cell && cell->separatorInset());
    EXPECT_EQ(cell->separatorInset()->left, c.inset);
  }
  EXPECT_EQ(table.cellForRow({1, 0})->selectionStyle(), ui::TableViewCellSelectionStyle::none);
}

// A scene deleted elsewhere leaves the choice at the next load; the empty choice that follows
// never replaces the stored name.
TEST_F(SceneChooserTest, ADeletedSceneLeavesTheChoiceAtTheNextLoad) {
  stored(true, "Movie");
  homeWith({"Morning", "Movie"});
  open();
  EXPECT_EQ(rows(), (Rows{{localizedString("home_scene") + " [on]", "Movie +"}, {"Morning"}}));

  homeWith({"Morning", "Night"});
  screen_->refresh();
  settle();
  EXPECT_EQ(rows(), (Rows{{localizedString("home_scene") + " [on]"}, {"Morning", "Night"}}));
  EXPECT_EQ(screen_->selectedScene, "");

  touchSwitch();
  advance(0.3);
  EXPECT_FALSE(storedSwitch());
  EXPECT_EQ(storedScene(), "Movie");

  // Without a primary home the last list stays and nothing is chosen.
  manager().homeManager()->setHomes({});
  manager().on = true;
  screen_->loadActionSets();
  ASSERT_TRUE(screen_->choosableActionSets);
  EXPECT_EQ(screen_->choosableActionSets->size(), 2u);
  EXPECT_FALSE(screen_->actionSets);
}

}  // namespace
