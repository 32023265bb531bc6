#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace services {

// A home with its named scenes (action sets).
struct Home {
  std::string name;
  bool isPrimary = false;
  std::vector<std::string> actionSets;
};

class HomeManager;

// Told when the manager has loaded its homes. Called on the main queue.
class HomeManagerDelegate {
 public:
  virtual ~HomeManagerDelegate() = default;
  virtual void homeManagerDidUpdateHomes(HomeManager& manager) = 0;
};

// The smart-home manager: the user's homes and their scenes. This machine knows no home
// automation hub, so the list starts empty; homes can be given to it (a later configuration, or
// tests). As on the platform, the homes "load" after the delegate is set: the delegate hears about
// them once, on the main queue, after the call that set it.
//
// Thread contract: main queue only; completions and delegate calls run on the main queue, never
// inside the call that caused them.
class HomeManager : public std::enable_shared_from_this<HomeManager> {
 public:
  using Completion = std::function<void(std::optional<std::string> error)>;

  static std::shared_ptr<HomeManager> make() { return std::shared_ptr<HomeManager>(new HomeManager()); }

  HomeManager(const HomeManager&) = delete;
  HomeManager& operator=(const HomeManager&) = delete;

  // Held weakly.
  void setDelegate(const std::weak_ptr<HomeManagerDelegate>& delegate);
  std::shared_ptr<HomeManagerDelegate> delegate() const { return delegate_.lock(); }

  const std::vector<Home>& homes() const { return homes_; }
  void setHomes(std::vector<Home> homes) { homes_ = std::move(homes); }
  // The home marked primary, else none.
  std::optional<Home> primaryHome() const;

  // Runs the scene `name` of the primary home; the error says why it could not.
  void executeActionSet(const std::string& name, Completion completion);

 private:
  HomeManager() = default;

  std::weak_ptr<HomeManagerDelegate> delegate_;
  std::vector<Home> homes_;
};

}  // namespace services
