#pragma once

#include <memory>
#include <string>

namespace services {
class HomeManager;
}

// The smart-home scene chosen to run when the app starts: its name and the switch, both kept in
// the user defaults ("DefaultHomeScene", "SwitchHomeScene"), and the home manager that runs it.
//
// Main thread only.
class HomeSceneManager {
 public:
  static constexpr const char* kDefaultHomeSceneKey = "DefaultHomeScene";
  static constexpr const char* kSwitchHomeSceneKey = "SwitchHomeScene";

  // Made on first use: no scene, switch off, no home manager.
  static HomeSceneManager& shared();

  HomeSceneManager(const HomeSceneManager&) = delete;
  HomeSceneManager& operator=(const HomeSceneManager&) = delete;

  std::string defaultScene;
  bool on = false;

  // Reads both keys; a missing one (or one of the wrong type) leaves its field as it was.
  void load();
  // Made on first read and kept.
  const std::shared_ptr<services::HomeManager>& homeManager();
  // Runs the chosen scene in the primary home and logs the outcome. Acts once per run of the app;
  // with no scene chosen it does nothing.
  void executeDefaultScene();

  // --- Tests ---
  // Back to a fresh manager, as in a new run of the app.
  void resetForTesting();

 private:
  HomeSceneManager() = default;

  std::shared_ptr<services::HomeManager> homeManager_;
  bool executed_ = false;
};
