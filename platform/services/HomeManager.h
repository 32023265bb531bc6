#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace services {

// A scene of a home. Executing it runs `command` when it has one: an argument list whose first
// entry is the program (looked up in PATH), started directly, never through a shell, with no
// input and its output discarded. It succeeds when the program exits with status 0 within the
// manager's command time limit. A scene without a command does nothing and succeeds.
struct ActionSet {
  ActionSet() = default;
  // A scene known by name only (tests, and homes given in code).
  ActionSet(std::string name, std::vector<std::string> command = {})
      : name(std::move(name)), command(std::move(command)) {}
  ActionSet(const char* name) : name(name) {}

  std::string name;
  std::vector<std::string> command;
};

// A home with its named scenes.
struct Home {
  std::string name;
  bool isPrimary = false;
  std::vector<ActionSet> actionSets;
};

class HomeManager;

// Told when the manager has loaded its homes. Called on the main queue.
class HomeManagerDelegate {
 public:
  virtual ~HomeManagerDelegate() = default;
  virtual void homeManagerDidUpdateHomes(HomeManager& manager) = 0;
};

// The smart-home manager: the user's homes and their scenes, read from "homes.json" in the app's
// config folder, where the user or a home-automation bridge puts them:
//
//   {"homes": [{"name": "Flat", "primary": true,
//               "actionSets": [{"name": "Evening", "command": ["lightctl", "scene", "evening"]},
//                              {"name": "Away"}]}]}
//
// "primary" and "command" may be left out. A missing or unreadable file gives no homes; an entry
// that does not have this shape is skipped. Both are logged under "home".
//
// As on the platform, the homes load after the manager is made, on the main queue: the delegate
// hears about them once, after the call that set it (a delegate set after the load hears about
// the homes already there).
//
// Thread contract: main queue only; completions and delegate calls run on the main queue, never
// inside the call that caused them. Commands run on a worker thread.
class HomeManager : public std::enable_shared_from_this<HomeManager> {
 public:
  using Completion = std::function<void(std::optional<std::string> error)>;
  static constexpr const char* kHomesFileName = "homes.json";
  static constexpr double kDefaultCommandTimeoutSeconds = 30;

  static std::shared_ptr<HomeManager> make();

  HomeManager(const HomeManager&) = delete;
  HomeManager& operator=(const HomeManager&) = delete;

  // Held weakly.
  void setDelegate(const std::weak_ptr<HomeManagerDelegate>& delegate);
  std::shared_ptr<HomeManagerDelegate> delegate() const { return delegate_.lock(); }

  const std::vector<Home>& homes() const { return homes_; }
  // Fixed homes instead of the file (tests): a file load still pending keeps these and only tells
  // the delegate. Tells nobody by itself.
  void setHomes(std::vector<Home> homes);
  // The first home marked primary, else none.
  std::optional<Home> primaryHome() const;

  // Runs the scene; the error says why it failed, in a sentence for the user.
  void executeActionSet(const ActionSet& actionSet, Completion completion);

  // A command still running after this long is killed and the scene fails.
  void setCommandTimeout(double seconds) { commandTimeout_ = seconds; }

 private:
  HomeManager() = default;

  void loadHomes();
  void notifyDelegate();

  std::weak_ptr<HomeManagerDelegate> delegate_;
  std::vector<Home> homes_;
  bool loaded_ = false;
  double commandTimeout_ = kDefaultCommandTimeoutSeconds;
};

}  // namespace services
