#pragma once

#include <cstddef>
#include <limits>
#include <memory>
#include <vector>

#include "platform/ui/TabBar.h"
#include "platform/ui/ViewController.h"

namespace ui {

class TabBarController;

// Hears the user's taps on tabs (never selections made in code). Called on the main thread.
class TabBarControllerDelegate {
 public:
  virtual ~TabBarControllerDelegate() = default;
  // Before a tapped tab is selected; false leaves the selection where it is.
  virtual bool tabBarControllerShouldSelect(TabBarController& tabBarController, const ViewControllerPtr& controller) {
    (void)tabBarController, (void)controller;
    return true;
  }
  // After a tap, also when the tapped tab was already selected.
  virtual void tabBarControllerDidSelect(TabBarController& tabBarController, const ViewControllerPtr& controller) {
    (void)tabBarController, (void)controller;
  }
};

// Shows one of its child controllers at a time above a tab bar made from the children's tab bar
// items. The selected child's view fills the controller's view above the bar (all of it while the
// bar is hidden) and only that child hears the appearance events; switching tabs while on screen
// sends the old child willDisappear, the new one willAppear, then the old didDisappear and the new
// didAppear. Every tab is in the bar: there is no "More" list for long lists. Main thread only.
class TabBarController : public ViewController {
 public:
  // What selectedIndex reads without controllers.
  static constexpr int notFound = std::numeric_limits<int>::max();

  TabBarController();

  const std::vector<ViewControllerPtr>& viewControllers() const { return controllers_; }
  // Makes the list the children. The selected controller stays selected when it is still in the
  // list; otherwise the selected index is kept, clamped to the new list (0 for a first list).
  // `animated` is accepted for the platform's signature; the bar changes at once.
  void setViewControllers(std::vector<ViewControllerPtr> controllers, bool animated = false);

  int selectedIndex() const { return selected_; }
  // An index outside the list is ignored. Sets in code tell the delegate nothing.
  void setSelectedIndex(int index);
  ViewControllerPtr selectedViewController() const;
  // A controller that is not in the list is ignored.
  void setSelectedViewController(const ViewControllerPtr& controller);

  // Loads the view.
  const TabBarPtr& tabBar();
  bool isTabBarHidden() const { return tabBarHidden_; }
  void setTabBarHidden(bool hidden);
  // Rereads the children's tab bar items (after a child changed its item).
  void reloadTabBarItems();

  std::shared_ptr<TabBarControllerDelegate> delegate() const { return delegate_.lock(); }
  void setDelegate(const std::weak_ptr<TabBarControllerDelegate>& delegate) { delegate_ = delegate; }

 protected:
  void loadView() override;
  void layoutContainedViews() override;

 private:
  void userSelected(std::size_t index);
  // Puts the selected child's view in place of the old one's, with the appearance events when
  // this controller is on screen.
  void showSelected(ViewControllerPtr old);
  graphics::Rect contentFrame() const;

  std::vector<ViewControllerPtr> controllers_;
  int selected_ = notFound;
  ViewControllerPtr shown_;
  TabBarPtr tabBar_;
  bool tabBarHidden_ = false;
  std::weak_ptr<TabBarControllerDelegate> delegate_;
};

using TabBarControllerPtr = std::shared_ptr<TabBarController>;

}  // namespace ui
