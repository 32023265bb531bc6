/*
 * Drives the shared HomeSceneManager from stored settings through to a scene's command and the
 * message shown for it. Scenes here are real shell commands that append to a file, so the tests
 * count runs by reading it and wait in bounded real time for the outcome. The manager is one
 * object shared by the whole process, so the fixture resets it around each test and the
 * table-driven tests reset it again for each case. A launch is imitated by loading the settings,
 * then handing homes to the home manager, whose delegate starts the default scene.
 */
#include "app/Views/HomeSceneManager.h"

#include "platform/dispatch/MainQueue.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/services/HomeManager.h"
#include "platform/ui/ProgressHUD.h"
#include "platform/ui/ViewController.h"
#include "platform/ui/Window.h"
#include "tests/support/PeerLimits.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

constexpr const char* kScene = "Evening";

// Stands for the app delegate: runs the start-up scene whenever the homes update.
class LaunchDelegate : public services::HomeManagerDelegate {
 public:
  // A home manager may report more than once in a launch; the delegate passes on each report and
  // leaves it to the manager to run the scene a single time.
  void homeManagerDidUpdateHomes(services::HomeManager&) override { HomeSceneManager::shared().executeDefaultScene(); }
};

class HomeSceneManagerTest : public testsupport::AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    // Clears what an earlier test left in the shared manager, such as the mark that the default
    // scene was already tried.
    manager().resetForTesting();
    window_ = ui::Window::make({0, 0, 320, 480});
    controller_ = ui::ViewController::make();
    ui::setRootViewController(window_, controller_);
    window_->makeKeyAndVisible();
    // Remembered because one test points the main bundle at a temporary directory; TearDown puts
    // it back.
    bundleRoot_ = foundation::Bundle::main().root();
  }
  void TearDown() override {
    foundation::Bundle::setMainBundleRoot(bundleRoot_);
    manager().resetForTesting();
    ui::setRootViewController(window_, nullptr);
    window_.reset();
    AppTest::TearDown();
  }

  static HomeSceneManager& manager() { return HomeSceneManager::shared(); }
  static foundation::UserDefaults& defaults() { return foundation::UserDefaults::standard(); }
  const ui::ViewPtr& view() { return controller_->view(); }
  // A file that does not exist reads as an empty string, so "" means that no scene has run.
  std::string runs() const {
    return std::filesystem::exists(runsFile()) ? testsupport::readFile(runsFile()) : std::string();
  }
  std::filesystem::path runsFile() const { return root_.path() / "runs.txt"; }
  // A scene whose command leaves one line per run, or fails.
  services::ActionSet scene(const std::string& name, bool fails = false) const {
    // This program exits with status 1, which gives a failure with a predictable error text.
    if (fails) return {name, {"/bin/false"}};
    // The second "sh" becomes $0 and the file path becomes $1, so the path needs no quoting inside
    // the script. Appending makes a second run visible as "run\nrun\n".
    return {name, {"sh", "-c", "echo run >> \"$1\"", "sh", runsFile().string()}};
  }
  // Launch as the app does: load, and with the switch on let the homes load and report.
  void launch(std::vector<services::Home> homes) {
    // Loading comes first because it sets the switch tested on the next line. The delegate is set
    // before the homes, or their update would be reported to nobody.
    manager().load();
    if (!manager().on) return;
    manager().homeManager()->setDelegate(delegate_);
    manager().homeManager()->setHomes(std::move(homes));
    dispatch::main().runUntilIdle();
  }
  // Waits (bounded, real time) for a scene's outcome to show over the view.
  ui::ProgressHUDPtr waitForHUD() {
    // The command runs in a process of its own, so the queue is kept running until a HUD appears
    // or the limit passes. On a timeout the result is null, which callers must check.
    dispatch::main().runUntil([&] { return ui::ProgressHUD::HUDForView(view()) != nullptr; },
                              peerlimits::seconds(peerlimits::kAnswer));
    return ui::ProgressHUD::HUDForView(view());
  }

  ui::WindowPtr window_;
  ui::ViewControllerPtr controller_;
  std::shared_ptr<LaunchDelegate> delegate_ = std::make_shared<LaunchDelegate>();
  std::filesystem::path bundleRoot_;
};

TEST_F(HomeSceneManagerTest, FirstLaunchRunsNothingAndMakesNoHomeManager) {
  manager().load();
  EXPECT_EQ(manager().selectedScene, "");
  EXPECT_FALSE(manager().on);
  // With no scene chosen the attempt still counts as made: defaultExecuted becomes true although
  // nothing ran.
  manager().executeDefaultScene();
  dispatch::main().runUntilIdle();
  EXPECT_FALSE(manager().hasHomeManager());
  EXPECT_TRUE(manager().defaultExecuted);
  EXPECT_EQ(ui::ProgressHUD::HUDForView(view()), nullptr);
}

TEST_F(HomeSceneManagerTest, ChosenSceneRunsOnceAndShowsItsNameForTwoSeconds) {
  defaults().set(HomeSceneManager::kDefaultHomeSceneKey, kScene);
  defaults().set(HomeSceneManager::kSwitchHomeSceneKey, true);
  // Both homes hold the chosen scene, but only "Flat" is primary. A single "run" line shows that
  // the copy in "Cabin" was left alone.
  launch({{"Cabin", false, {scene(kScene)}}, {"Flat", true, {scene("Away"), scene(kScene)}}});

  auto hud = waitForHUD();
  ASSERT_NE(hud, nullptr);
  EXPECT_EQ(runs(), "run\n");
  EXPECT_EQ(hud->mode(), ui::ProgressHUD::Mode::text);
  EXPECT_EQ(hud->labelText(), "");
  EXPECT_EQ(hud->detailsLabelText(), "The scene \"Evening\" is running.");

  // The two steps add up to 2.0 seconds, so the HUD must still be up at 1.9 and finished at 2.0.
  dispatch::main().advance(1.9);
  EXPECT_FALSE(hud->hasFinished());
  dispatch::main().advance(0.1);
  EXPECT_TRUE(hud->hasFinished());

  // The homes update again later in the same launch.
  manager().homeManager()->setDelegate(delegate_);
  manager().executeDefaultScene();
  dispatch::main().runUntilIdle();
  // A second run would take a moment to show its HUD, so the test waits 0.3 seconds before it
  // concludes that none came.
  EXPECT_EQ(dispatch::main().runUntil([&] { return ui::ProgressHUD::HUDForView(view()) != nullptr; }, 0.3), false);
  EXPECT_EQ(runs(), "run\n") << "the scene ran twice";
}

TEST_F(HomeSceneManagerTest, NothingRunsWithoutAMatchingSceneOrSwitch) {
  struct Case {
    const char* name;
    bool on;
    std::vector<services::Home> homes;
  };
  // The first case fails on the switch alone, since its home is primary and holds the scene. The
  // others have the switch on and lack an exact name match in a primary home.
  const std::vector<Case> cases = {
      {"switch off", false, {{"Flat", true, {scene(kScene)}}}},
      {"scene gone", true, {{"Flat", true, {scene("Away")}}}},
      {"name differs in case", true, {{"Flat", true, {scene("evening")}}}},
      {"only in a home that is not primary", true, {{"Cabin", false, {scene(kScene)}}}},
      {"no homes", true, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Without this reset the mark left by the previous case would stop the scene by itself, and
    // the later cases would prove nothing.
    manager().resetForTesting();
    defaults().set(HomeSceneManager::kDefaultHomeSceneKey, kScene);
    defaults().set(HomeSceneManager::kSwitchHomeSceneKey, c.on);
    launch(c.homes);
    manager().executeDefaultScene();  // switch off: the chooser's home manager reports anyway
    dispatch::main().runUntilIdle();
    EXPECT_TRUE(manager().defaultExecuted);

    // Not retried in this launch, even once the scene exists.
    manager().on = true;
    // Where a home manager exists it now gets a primary home with the right scene, and the switch
    // is on, so only the earlier attempt can hold the scene back.
    if (manager().hasHomeManager()) manager().homeManager()->setHomes({{"Flat", true, {scene(kScene)}}});
    manager().executeDefaultScene();
    EXPECT_FALSE(dispatch::main().runUntil([&] { return ui::ProgressHUD::HUDForView(view()) != nullptr; }, 0.2));
    EXPECT_EQ(runs(), "");
  }
}

TEST_F(HomeSceneManagerTest, OutcomeTextsFillTheNameAndAppendTheError) {
  testsupport::TempDir bundle;
  testsupport::writeFile(bundle / "strings/Base.lproj/Localizable.json",
                         R"({"scene_works": "Scene started", "scene_fails": "[SCENE_NAME] / [SCENE_NAME] failed"})");
  // The messages now come from the strings written above. The failing one names the placeholder
  // twice, which shows that just the first is filled in.
  foundation::Bundle::setMainBundleRoot(bundle.path());
  struct Case {
    const char* name;
    bool fails;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"no placeholder", false, "Scene started"},
      {"first placeholder only, error after a line break", true,
       "Night / [SCENE_NAME] failed\r\nThe program \"/bin/false\" failed with exit status 1."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    manager().resetForTesting();
    manager().on = true;
    // The primary home lists no scenes: executeScene runs the scene it is given and does not look
    // it up in the home.
    manager().homeManager()->setHomes({{"Flat", true, {}}});
    ui::ProgressHUD::showHUDAddedTo(view(), false);  // an earlier HUD goes at once
    manager().executeScene(scene("Night", c.fails), view());
    // Waiting for any HUD would end at once on the one added above, so the condition also asks for
    // text mode, which the outcome uses.
    ASSERT_TRUE(dispatch::main().runUntil(
        [&] {
          auto hud = ui::ProgressHUD::HUDForView(view());
          return hud && hud->mode() == ui::ProgressHUD::Mode::text;
        },
        peerlimits::seconds(peerlimits::kAnswer)));
    EXPECT_EQ(ui::ProgressHUD::HUDForView(view())->detailsLabelText(), c.text);
    // Counts the HUDs directly among the subviews, since the lookup returns one HUD and would not
    // reveal an older one left beside it.
    size_t huds = 0;
    for (const auto& subview : view()->subviews())
      huds += std::dynamic_pointer_cast<ui::ProgressHUD>(subview) != nullptr;
    EXPECT_EQ(huds, 1u);
    // One second past the display time, so the HUD must be gone from the view and not merely
    // finished.
    dispatch::main().advance(HomeSceneManager::kResultDisplaySeconds + 1);
    EXPECT_EQ(ui::ProgressHUD::HUDForView(view()), nullptr);
  }
}

TEST_F(HomeSceneManagerTest, ExecuteSceneNeedsTheSwitchAndAPrimaryHome) {
  struct Case {
    const char* name;
    bool on;
    bool primary;
    bool runs;
  };
  const std::vector<Case> cases = {
      {"on, primary", true, true, true}, {"off", false, true, false}, {"no primary home", true, false, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    manager().resetForTesting();
    // The file outlives a case, so the "run" line from the first one would otherwise be read as a
    // run in the next.
    std::filesystem::remove(runsFile());
    manager().on = c.on;
    manager().homeManager()->setHomes({{"Flat", c.primary, {}}});
    manager().executeScene(scene(kScene), nullptr);  // no view: nothing shown, still run
    // A run that is expected is polled for, because the command finishes in its own time.
    // Otherwise draining the queue is enough before the file is read.
    if (c.runs) {
      EXPECT_TRUE(
          dispatch::main().runUntil([&] { return runs() == "run\n"; }, peerlimits::seconds(peerlimits::kAnswer)));
    } else {
      dispatch::main().runUntilIdle();
      EXPECT_EQ(runs(), "");
    }
    EXPECT_EQ(ui::ProgressHUD::HUDForView(view()), nullptr);
  }
}

TEST_F(HomeSceneManagerTest, SaveKeepsTheStoredSceneWhenGivenNone) {
  manager().on = true;
  manager().save(kScene);
  EXPECT_EQ(defaults().stringForKey(HomeSceneManager::kDefaultHomeSceneKey), kScene);
  EXPECT_EQ(defaults().boolForKey(HomeSceneManager::kSwitchHomeSceneKey), true);

  manager().on = false;
  // An empty name keeps the stored scene, but the switch is still written: after this call the
  // scene is "Evening" and the switch is off.
  manager().save("");
  EXPECT_EQ(manager().selectedScene, kScene);
  EXPECT_EQ(defaults().stringForKey(HomeSceneManager::kDefaultHomeSceneKey), kScene);
  EXPECT_EQ(defaults().boolForKey(HomeSceneManager::kSwitchHomeSceneKey), false);

  // Written to the file: a relaunch reads them back.
  foundation::UserDefaults::resetStandard();
  // The fields in memory are cleared too, so the values checked after load can only have come from
  // the stored settings.
  manager().resetForTesting();
  manager().load();
  EXPECT_EQ(manager().selectedScene, kScene);
  EXPECT_FALSE(manager().on);

  // Values of another kind leave the fields as they are.
  defaults().set(HomeSceneManager::kDefaultHomeSceneKey, 3);
  defaults().set(HomeSceneManager::kSwitchHomeSceneKey, "yes");
  // Set to true by hand, against the false loaded before, so a load that turned the wrong-typed
  // "yes" into false would be noticed.
  manager().on = true;
  manager().load();
  EXPECT_EQ(manager().selectedScene, kScene);
  EXPECT_TRUE(manager().on);
}

}  // namespace
