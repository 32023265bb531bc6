/*
 * Checks where a controller ends up when another one asks to show it: pushed onto a navigation
 * controller, placed as the secondary of a split, or presented. The request climbs from the asking
 * controller through its containers to the nearest one that handles the action, and with none the
 * asker presents. Small controller trees are built, installed as the root of a window of phone or
 * tablet size, and asked; after the transitions have settled, the tests look at the containers.
 */
#include "platform/ui/ViewController.h"

#include <any>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/dispatch/MainQueue.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/SplitViewController.h"
#include "platform/ui/Window.h"

namespace {

using graphics::Size;
using ui::NavigationController;
using ui::SplitViewController;
using ui::ViewController;
using ui::ViewControllerPtr;
using ShowAction = ui::ViewController::ShowAction;

// The size decides how a split behaves: at the tablet's it stands wide with both columns, at the
// phone's it is collapsed to one.
constexpr Size kPhone{375, 667};
constexpr Size kTablet{1024, 768};

// A container of its own that shows details itself, to see the sender handed on.
class DetailContainer : public ViewController {
 public:
  // Only records and does not call the base, so nothing is presented and the tests can see just
  // what was handed on. `this->` is needed because the parameter hides the member of the same
  // name.
  void showDetailViewController(const ViewControllerPtr& controller, const std::any& sender) override {
    shown = controller;
    this->sender = sender;
  }
  ViewControllerPtr shown;
  std::any sender;

 protected:
  // Claims details alone; a plain show passes this container by.
  bool handlesShowAction(ShowAction action) const override { return action == ShowAction::showDetail; }
};

// What a case builds: the window's root and the controller that asks.
struct Tree {
  ViewControllerPtr root;
  // May be left null by a case with a single controller; the test then uses the root as the asker.
  ViewControllerPtr asker;
  std::shared_ptr<NavigationController> navigation;  // the one that should push, if any
  std::shared_ptr<SplitViewController> split;
};

Tree navigationTree() {
  auto asker = ViewController::make();
  auto navigation = NavigationController::withRoot(asker);
  return {navigation, asker, navigation, nullptr};
}

// The asker at the root of the primary navigation controller, or as the plain secondary.
Tree splitTree(bool askerIsSecondary) {
  auto asker = ViewController::make();
  // The primary is a navigation controller either way; when the asker is the secondary, a filler
  // takes its place at the root.
  auto navigation = NavigationController::withRoot(askerIsSecondary ? ViewController::make() : asker);
  auto split = std::make_shared<SplitViewController>();
  split->setViewControllers({navigation, askerIsSecondary ? asker : ViewController::make()});
  return {split, asker, navigation, split};
}

enum class Where { pushed, secondary, presented };

class ShowViewControllerTest : public ::testing::Test {
 protected:
  void SetUp() override { dispatch::main().useVirtualClock(); }
  void TearDown() override {
    // The root goes first, so that whatever its removal queues is still run before the fixture is
    // destroyed.
    ui::setRootViewController(window_, nullptr);
    dispatch::main().runUntilIdle();
  }
  void install(const Tree& tree, Size size) {
    // Sized before the root is set, so the tree meets its final width from the start and a split
    // does not change between wide and collapsed on the way.
    ui::resizeWindow(window_, size);
    window_->makeKeyAndVisible();
    ui::setRootViewController(window_, tree.root);
    window_->layoutIfNeeded();
  }
  void settle() {
    // A second of virtual time lets transitions finish, then the queue is drained, and the layout
    // comes last to take in what they changed.
    dispatch::main().advance(1);
    dispatch::main().runUntilIdle();
    window_->layoutIfNeeded();
  }

  ui::WindowPtr window_ = ui::Window::make({{0, 0}, kTablet});
};

TEST_F(ShowViewControllerTest, EachActionReachesTheNearestContainerThatHandlesIt) {
  struct Case {
    const char* name;
    std::function<Tree()> build;
    Size size;
    ShowAction action;
    Where where;
  };
  const std::vector<Case> cases = {
      {"show in a navigation controller pushes", navigationTree, kPhone, ShowAction::show, Where::pushed},
      {"show with no container presents", [] { return Tree{ViewController::make(), nullptr, nullptr, nullptr}; }, kPhone, ShowAction::show,
       Where::presented},
      {"detail in a navigation controller presents", navigationTree, kPhone, ShowAction::showDetail, Where::presented},
      {"detail with no container presents", [] { return Tree{ViewController::make(), nullptr, nullptr, nullptr}; }, kPhone, ShowAction::showDetail,
       Where::presented},
      {"detail from the primary of a wide split replaces the secondary", [] { return splitTree(false); }, kTablet,
       ShowAction::showDetail, Where::secondary},
      {"detail from the secondary of a wide split replaces it", [] { return splitTree(true); }, kTablet,
       ShowAction::showDetail, Where::secondary},
      {"detail in a collapsed split pushes onto the primary", [] { return splitTree(false); }, kPhone,
       ShowAction::showDetail, Where::pushed},
      {"show from the primary of a split pushes there", [] { return splitTree(false); }, kTablet, ShowAction::show,
       Where::pushed},
      {"show from the secondary goes to the split, which pushes onto the primary", [] { return splitTree(true); },
       kTablet, ShowAction::show, Where::pushed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Tree tree = c.build();
    if (!tree.asker) tree.asker = tree.root;
    install(tree, c.size);
    auto shown = ViewController::make();
    if (c.action == ShowAction::show) {
      tree.asker->show(shown, std::string("cell"));
    } else {
      tree.asker->showDetailViewController(shown, std::string("cell"));
    }
    settle();
    switch (c.where) {
      case Where::pushed:
        // Asserted because the lines below dereference it: a case that expects a push has to name
        // its navigation controller.
        ASSERT_TRUE(tree.navigation);
        EXPECT_EQ(tree.navigation->topViewController(), shown);
        EXPECT_EQ(shown->navigationController(), tree.navigation);
        break;
      case Where::secondary:
        ASSERT_TRUE(tree.split);
        // The secondary is the last of the split's controllers, so a replacement shows up at the
        // back.
        EXPECT_EQ(tree.split->viewControllers().back(), shown);
        EXPECT_TRUE(shown->isShown());
        break;
      case Where::presented:
        EXPECT_EQ(tree.asker->presentedViewController(), shown);
        EXPECT_TRUE(shown->isShown());
        // The navigation controller must still hold just its root: a detail is presented over it
        // and not pushed as well.
        if (tree.navigation) {
          EXPECT_EQ(tree.navigation->viewControllers().size(), 1u);
        }
        break;
    }
    // A controller taken in by a container must not have been presented too.
    if (c.where != Where::presented) {
      EXPECT_EQ(shown->presentingViewController(), nullptr);
    }
    // The window is shared by all the cases, so the tree is taken down, and its removal settled,
    // before the next is installed.
    ui::setRootViewController(window_, nullptr);
    settle();
  }
}

TEST_F(ShowViewControllerTest, APresentedControllerDoesNotReachItsPresentersNavigation) {
  const Tree tree = navigationTree();
  install(tree, kPhone);
  auto presented = ViewController::make();
  tree.asker->present(presented, false);
  settle();
  auto shown = ViewController::make();
  // The climb follows containers and not presenters. `presented` has no container, so it presents
  // `shown` itself, although its presenter sits in a navigation controller that could push.
  presented->show(shown);
  settle();
  EXPECT_EQ(presented->presentedViewController(), shown);
  EXPECT_EQ(tree.navigation->viewControllers().size(), 1u);
  EXPECT_EQ(presented->targetViewController(ShowAction::show), nullptr);
}

TEST_F(ShowViewControllerTest, TargetsAndTheSenderGoToTheContainerThatHandlesTheAction) {
  Tree tree = splitTree(false);
  install(tree, kTablet);
  EXPECT_EQ(tree.asker->targetViewController(ShowAction::show), tree.navigation);
  EXPECT_EQ(tree.asker->targetViewController(ShowAction::showDetail), tree.split);
  // The search can end at the controller it starts from: the split handles show itself.
  EXPECT_EQ(tree.split->targetViewController(ShowAction::show), tree.split);

  // Not installed in the window: handing on the request needs only the link from child to
  // container.
  auto container = std::make_shared<DetailContainer>();
  auto asker = ViewController::make();
  container->addChild(asker);
  auto shown = ViewController::make();
  asker->showDetailViewController(shown, std::string("cell"));
  EXPECT_EQ(container->shown, shown);
  // The type is asserted first because any_cast throws when the held type differs.
  ASSERT_EQ(container->sender.type(), typeid(std::string));
  EXPECT_EQ(std::any_cast<std::string>(container->sender), "cell");
  // Null shows nothing.
  asker->showDetailViewController(nullptr);
  // The override stores whatever it is given, so the earlier controller still being there shows
  // that it was not called with null.
  EXPECT_EQ(container->shown, shown);
}

}  // namespace
