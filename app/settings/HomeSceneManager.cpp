/*
 * Holds the start-up scene and runs it by name through a home manager made on demand. `load` has
 * to come before `executeDefaultScene`, which reads the name `load` fills in.
 */
#include "app/settings/HomeSceneManager.h"

#include "app/model/AdvancedLogger.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/services/HomeManager.h"

HomeSceneManager& HomeSceneManager::shared() {
  static HomeSceneManager manager;
  return manager;
}

void HomeSceneManager::load() {
  auto& defaults = foundation::UserDefaults::standard();
  if (auto scene = defaults.stringForKey(kDefaultHomeSceneKey)) defaultScene = *scene;
  if (auto flag = defaults.boolForKey(kSwitchHomeSceneKey)) on = *flag;
}

const std::shared_ptr<services::HomeManager>& HomeSceneManager::homeManager() {
  if (!homeManager_) homeManager_ = services::HomeManager::make();
  return homeManager_;
}

void HomeSceneManager::executeDefaultScene() {
  if (executed_) return;
  // Set before the check for an empty name, so a call without a scene also uses up the single run.
  executed_ = true;
  if (defaultScene.empty()) return;
  // The callback keeps its own copy, so the log names the scene that was started even if
  // `defaultScene` changes meanwhile.
  const std::string scene = defaultScene;
  homeManager()->executeActionSet(scene, [scene](std::optional<std::string> error) {
    if (error) {
      advancedLogger.error("home scene {} failed: {}", scene, *error);
    } else {
      advancedLogger.info("home scene {} done", scene);
    }
  });
}

void HomeSceneManager::resetForTesting() {
  defaultScene.clear();
  on = false;
  homeManager_.reset();
  executed_ = false;
}
