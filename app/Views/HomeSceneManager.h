#pragma once

#include <memory>
#include <string>

#include "platform/ui/View.h"

namespace services {
class HomeManager;
struct ActionSet;
}  // namespace services

// The smart-home scene chosen to run when the app starts: its name and the switch, both kept in
// the user defaults ("DefaultHomeScene", "SwitchHomeScene"), and the home manager that runs it.
// The chooser screen edits the choice and runs scenes through `executeScene`.
//
// Main thread only; the outcome of a scene is shown from the main queue.
class HomeSceneManager {
 public:
  static constexpr const char* kDefaultHomeSceneKey = "DefaultHomeScene";
  static constexpr const char* kSwitchHomeSceneKey = "SwitchHomeScene";
  // How long the outcome stays on screen.
  static constexpr double kResultDisplaySeconds = 2.0;

  // Made on first use: no scene, switch off, no home manager.
  static HomeSceneManager& shared();

  HomeSceneManager(const HomeSceneManager&) = delete;
  HomeSceneManager& operator=(const HomeSceneManager&) = delete;

  // The start-up run has been attempted in this launch.
  bool defaultExecuted = false;
  // The chosen scene's name; empty: none.
  std::string selectedScene;
  // Run the chosen scene at start.
  bool on = false;

  // Made on first read and kept. Making it is what reads the user's homes, so it is made only
  // when the switch is on at launch or the chooser needs it.
  const std::shared_ptr<services::HomeManager>& homeManager();
  bool hasHomeManager() const { return homeManager_ != nullptr; }

  // Stores `scene` as the choice together with the switch. An empty name never replaces a stored
  // one: the switch is still written, the scene stays as it was.
  void save(const std::string& scene);
  // Reads both keys; a missing one (or one of the wrong type) leaves its field as it was.
  void load();
  // Runs the chosen scene of the primary home, once per launch (later calls do nothing, also when
  // this one found nothing to run), and shows the outcome over the top-most screen.
  void executeDefaultScene();
  // With the switch on and a primary home, runs the scene and shows the outcome over `view` for
  // two seconds ("scene_works", or "scene_fails" with the reason after a line break). No view:
  // the outcome is only logged.
  void executeScene(const services::ActionSet& actionSet, const ui::ViewPtr& view);

  // --- Tests ---
  // Back to a fresh manager, as in a new run of the app.
  void resetForTesting();

 private:
  HomeSceneManager() = default;

  std::shared_ptr<services::HomeManager> homeManager_;
};
