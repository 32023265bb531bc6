/*
 * Remembers which home scene to run at launch, runs it once and reports how it went. `load` fills
 * the fields from the user defaults and `save` writes them back; `executeDefaultScene` uses the
 * fields as they stand, so `load` has to come first. It looks the scene up by name and passes it
 * to `executeScene`, which starts it and hands the outcome to `showResult` for the log and a brief
 * message.
 */
#include "app/Views/HomeSceneManager.h"

#include "app/Views/ViewHelpers.h"
#include "app/model/Util.h"
#include "app/services/AdvancedLogger.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/services/HomeManager.h"
#include "platform/ui/ProgressHUD.h"
#include "platform/ui/ViewController.h"
#include "platform/ui/Window.h"

#include <algorithm>
#include <optional>

namespace {

constexpr const char* kScenePlaceholder = "[SCENE_NAME]";

// An empty `error` means success. The outcome is logged before the view is checked, so it is
// recorded even when the screen has gone.
void showResult(const std::string& sceneName, const std::optional<std::string>& error, const ui::ViewPtr& view) {
  if (error) {
    advancedLogger.info("home scene {} failed: {}", sceneName, *error);
  } else {
    advancedLogger.info("home scene {} done", sceneName);
  }
  if (!view) return;
  std::string text = localizedString(error ? "scene_fails" : "scene_works");
  // Only the first placeholder is replaced; a text without one is shown as it is.
  if (auto at = text.find(kScenePlaceholder); at != std::string::npos) {
    text.replace(at, std::char_traits<char>::length(kScenePlaceholder), sceneName);
  }
  if (error) text += "\r\n" + *error;
  // Clears messages still on this view, so that outcomes do not pile up.
  ui::ProgressHUD::hideAllHUDsForView(view, false);
  auto hud = ui::ProgressHUD::showHUDAddedTo(view, true);
  hud->setMode(ui::ProgressHUD::Mode::text);
  hud->setDetailsLabelText(std::move(text));
  dispatch::main().after(HomeSceneManager::kResultDisplaySeconds, [weakView = std::weak_ptr<ui::View>(view)] {
    if (auto shown = weakView.lock()) hideHUD(shown);
  });
}

}  // namespace

HomeSceneManager& HomeSceneManager::shared() {
  static HomeSceneManager manager;
  return manager;
}

const std::shared_ptr<services::HomeManager>& HomeSceneManager::homeManager() {
  if (!homeManager_) {
    homeManager_ = services::HomeManager::make();
  }
  return homeManager_;
}

// The switch is taken from `on`, not passed in, so callers set that field before saving.
void HomeSceneManager::save(const std::string& scene) {
  if (!scene.empty()) selectedScene = scene;
  auto& defaults = foundation::UserDefaults::standard();
  if (!selectedScene.empty()) defaults.set(kDefaultHomeSceneKey, selectedScene);
  defaults.set(kSwitchHomeSceneKey, on);
  defaults.synchronize();
}

void HomeSceneManager::load() {
  auto& defaults = foundation::UserDefaults::standard();
  if (auto scene = defaults.stringForKey(kDefaultHomeSceneKey)) selectedScene = *scene;
  if (auto flag = defaults.boolForKey(kSwitchHomeSceneKey)) on = *flag;
}

// The flag is set before the checks, so an attempt that finds no scene or no home still uses up
// this launch's run. Names must match exactly, and the first of several equal ones is taken.
void HomeSceneManager::executeDefaultScene() {
  if (defaultExecuted) return;
  defaultExecuted = true;
  if (selectedScene.empty()) return;
  const auto home = homeManager()->primaryHome();
  if (!home) return;
  const auto& sets = home->actionSets;
  const auto found = std::find_if(sets.begin(), sets.end(),
                                  [this](const services::ActionSet& set) { return set.name == selectedScene; });
  if (found == sets.end()) return;
  ui::ViewPtr view;
  if (auto root = ui::rootViewController(ui::Window::keyWindow())) {
    if (auto top = topMostViewController(root)) view = top->view();
  }
  executeScene(*found, view);
}

// The switch governs every run that comes through here, not just the one at launch. The completion
// copies the scene's name because `actionSet` is only a reference and may be gone when the scene
// ends.
void HomeSceneManager::executeScene(const services::ActionSet& actionSet, const ui::ViewPtr& view) {
  if (!on) return;
  if (!homeManager()->primaryHome()) return;
  // The view is held weakly: a screen that has gone by the time the scene finishes shows nothing.
  homeManager()->executeActionSet(actionSet, [name = actionSet.name, weakView = std::weak_ptr<ui::View>(view)](
                                                 std::optional<std::string> error) {
    showResult(name, error, weakView.lock());
  });
}

// The user defaults are not touched, so a later `load` brings stored values back.
void HomeSceneManager::resetForTesting() {
  defaultExecuted = false;
  selectedScene.clear();
  on = false;
  homeManager_.reset();
}
