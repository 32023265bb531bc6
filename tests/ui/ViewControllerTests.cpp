/*
 * Records the life-cycle calls of view controllers in one shared log and compares their order
 * across loading, root changes, presenting, dismissing, containment, layout and rotation. Recorder
 * controllers append a line per callback and completions append theirs to the same log, so a
 * single list shows how they interleave. Transitions run on a virtual clock: a test looks once
 * right after a call and again after settle(), which separates what happens inside the call from
 * what waits for the transition. The last test leaves the log aside and checks how a nested screen
 * finds its containers.
 */
#include "platform/ui/ViewController.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/dispatch/MainQueue.h"
#include "platform/foundation/Log.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/SplitViewController.h"
#include "platform/ui/TabBarController.h"
#include "platform/ui/Window.h"

namespace {

using graphics::Rect;
using graphics::Size;
using testing::ElementsAre;
using ui::ModalPresentationStyle;
using ui::ViewController;

using Log = std::vector<std::string>;

// Writes every life-cycle event as "<name>.<event>" into a shared log.
class Recorder : public ViewController {
 public:
  // The title comes from name_ because the parameter has been moved from by then. The log is held
  // by reference and has to outlive the controller.
  Recorder(std::string name, Log& log) : name_(std::move(name)), log_(log) { setTitle(name_); }

  void willMove(ViewController* parent) override { note(parent ? "willMove" : "willMove(nil)"); }
  void didMove(ViewController* parent) override { note(parent ? "didMove" : "didMove(nil)"); }
  ui::InterfaceOrientationMask supportedInterfaceOrientations() const override { return orientations; }

  ui::InterfaceOrientationMask orientations = ui::InterfaceOrientationMask::all;
  // Has to be set before the view is first used, since loadView() runs once and picks it up there;
  // null gives the default view.
  ui::ViewPtr customView;

 protected:
  void loadView() override {
    if (customView) {
      setView(customView);
    } else {
      ViewController::loadView();
    }
    note("loadView");
  }
  void viewDidLoad() override { note("viewDidLoad"); }
  void viewWillAppear(bool) override { note("willAppear"); }
  void viewDidAppear(bool) override { note("didAppear"); }
  void viewWillDisappear(bool) override { note("willDisappear"); }
  void viewDidDisappear(bool) override { note("didDisappear"); }
  void viewWillLayoutSubviews() override { note("willLayout"); }
  void viewDidLayoutSubviews() override { note("didLayout"); }
  void viewWillTransition(Size size) override {
    note("willTransition " + std::to_string(int(size.width)) + "x" + std::to_string(int(size.height)));
  }
  void willRotate(ui::InterfaceOrientation, double) override { note("willRotate"); }
  // Noting the width of the view shows whether the view has its new size by the time the rotation
  // animates.
  void willAnimateRotation(ui::InterfaceOrientation, double) override {
    note("willAnimateRotation " + std::to_string(int(view()->bounds().size.width)));
  }
  void didRotate(ui::InterfaceOrientation) override { note("didRotate"); }

 private:
  void note(const std::string& event) { log_.push_back(name_ + "." + event); }

  std::string name_;
  Log& log_;
};

// A view that notes its own layout pass.
class NotingView : public ui::View {
 public:
  explicit NotingView(Log& log) : log_(log) {}
  void layoutSubviews() override {
    View::layoutSubviews();
    log_.push_back("view.layoutSubviews");
  }

 private:
  Log& log_;
};

class ViewControllerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dispatch::main().useVirtualClock();
    foundation::setLogHandler(
        [this](foundation::LogLevel, std::string_view, std::string_view line) { warnings_.emplace_back(line); });
    window_->setSafeAreaInsets({20, 0, 0, 0});
    window_->makeKeyAndVisible();
  }
  // The handler writes into this fixture and has to be gone before it is; it goes last, so that
  // whatever the first two steps log still arrives.
  void TearDown() override {
    ui::setRootViewController(window_, nullptr);
    dispatch::main().runUntilIdle();
    foundation::setLogHandler(nullptr);
  }

  std::shared_ptr<Recorder> make(const std::string& name,
                                 ModalPresentationStyle style = ModalPresentationStyle::fullScreen) {
    auto controller = std::make_shared<Recorder>(name, log_);
    controller->setModalPresentationStyle(style);
    return controller;
  }
  // A root controller "A" in the window, its events forgotten.
  std::shared_ptr<Recorder> installRoot() {
    auto root = make("A");
    ui::setRootViewController(window_, root);
    // Drained before the log is cleared, so that late events of the installation do not turn up in
    // the test's own list.
    dispatch::main().runUntilIdle();
    log_.clear();
    return root;
  }
  // Runs the transition to its end on the virtual clock.
  void settle() {
    // The extra 0.05 carries the clock past the end of the transition; the drain then runs what
    // the end has posted.
    dispatch::main().advance(ViewController::transitionDuration + 0.05);
    dispatch::main().runUntilIdle();
  }
  // The event log without layout callbacks.
  Log events() const {
    Log kept;
    for (const auto& line : log_) {
      // The capital L matters: willLayout and didLayout are dropped, while NotingView's
      // "view.layoutSubviews" would be kept.
      if (line.find("Layout") == std::string::npos) kept.push_back(line);
    }
    return kept;
  }
  // Completions land in the same log as the events, so their place among them can be checked. The
  // callback captures the fixture and has to run or be dropped before it goes.
  std::function<void()> noteCompletion(const std::string& what) {
    return [this, what] { log_.push_back(what); };
  }

  // Declared ahead of window_, so it is destroyed after the window and any recorder the window
  // still holds.
  Log log_;
  std::vector<std::string> warnings_;
  ui::WindowPtr window_ = ui::Window::make({{0, 0}, {320, 568}});
};

// Asking isViewLoaded() or viewIfLoaded() loads nothing; the first view() does, and the later
// view() and loadViewIfNeeded() add no second pair of events.
TEST_F(ViewControllerTest, ViewLoadsOnFirstUseOnly) {
  auto a = make("A");
  EXPECT_FALSE(a->isViewLoaded());
  EXPECT_EQ(a->viewIfLoaded(), nullptr);
  const ui::ViewPtr view = a->view();
  ASSERT_NE(view, nullptr);
  a->view();
  a->loadViewIfNeeded();
  EXPECT_TRUE(a->isViewLoaded());
  EXPECT_THAT(log_, ElementsAre("A.loadView", "A.viewDidLoad"));
}

TEST_F(ViewControllerTest, RootControllerFillsTheWindowAndAppears) {
  auto a = make("A");
  ui::setRootViewController(window_, a);
  EXPECT_EQ(ui::rootViewController(window_), a);
  EXPECT_EQ(a->view()->superview(), window_);
  EXPECT_EQ(a->view()->frame(), window_->bounds());
  EXPECT_THAT(events(), ElementsAre("A.loadView", "A.viewDidLoad", "A.willAppear", "A.didAppear"));

  log_.clear();
  auto b = make("B");
  ui::setRootViewController(window_, b);
  EXPECT_EQ(a->view()->superview(), nullptr);
  // The old root is fully gone before the new one even loads its view, all inside the call, as the
  // queue is not run here.
  EXPECT_THAT(events(), ElementsAre("A.willDisappear", "A.didDisappear", "B.loadView", "B.viewDidLoad", "B.willAppear",
                                    "B.didAppear"));

  ui::resizeWindow(window_, {568, 320});
  EXPECT_EQ(b->view()->frame(), (Rect{{0, 0}, {568, 320}}));
}

// The order of events of present and dismiss, as the phone sends them. Each row presents B from
// the root A and dismisses it again; the completion notes itself.
TEST_F(ViewControllerTest, PresentAndDismissSendEventsInThePlatformOrder) {
  struct Case {
    const char* name;
    ModalPresentationStyle style;
    bool animated;
    bool dismissFromPresented;
    Log presentBeforeClock;  // inside the present call
    Log presentAfter;        // once the transition ended
    Log dismissBeforeClock;
    Log dismissAfter;
  };
  // An animated change splits its events: the will calls come inside the call, the did calls and
  // the completion after the clock has run. Without animation all events come inside the call, and
  // the completion still waits for the queue. Of these styles only fullScreen takes A out of the
  // window, and only there does A get events.
  const std::vector<Case> cases = {
      {"full screen, animated",
       ModalPresentationStyle::fullScreen,
       true,
       false,
       {"B.loadView", "B.viewDidLoad", "A.willDisappear", "B.willAppear"},
       {"B.didAppear", "A.didDisappear", "presented"},
       {"B.willDisappear", "A.willAppear"},
       {"A.didAppear", "B.didDisappear", "dismissed"}},
      {"full screen without animation, dismissed by the presented one",
       ModalPresentationStyle::fullScreen,
       false,
       true,
       {"B.loadView", "B.viewDidLoad", "A.willDisappear", "B.willAppear", "B.didAppear", "A.didDisappear"},
       {"presented"},
       {"B.willDisappear", "A.willAppear", "A.didAppear", "B.didDisappear"},
       {"dismissed"}},
      {"over full screen: the presenter hears nothing",
       ModalPresentationStyle::overFullScreen,
       true,
       true,
       {"B.loadView", "B.viewDidLoad", "B.willAppear"},
       {"B.didAppear", "presented"},
       {"B.willDisappear"},
       {"B.didDisappear", "dismissed"}},
      {"page sheet: the presenter hears nothing",
       ModalPresentationStyle::pageSheet,
       false,
       false,
       {"B.loadView", "B.viewDidLoad", "B.willAppear", "B.didAppear"},
       {"presented"},
       {"B.willDisappear", "B.didDisappear"},
       {"dismissed"}},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    auto a = installRoot();
    auto b = make("B", row.style);

    a->present(b, row.animated, noteCompletion("presented"));
    EXPECT_EQ(events(), row.presentBeforeClock);
    EXPECT_EQ(a->presentedViewController(), b);
    EXPECT_EQ(b->presentingViewController(), a);
    EXPECT_EQ(b->isBeingPresented(), row.animated);
    log_.clear();
    settle();
    EXPECT_EQ(events(), row.presentAfter);
    EXPECT_FALSE(b->isBeingPresented());

    log_.clear();
    (row.dismissFromPresented ? b : a)->dismiss(row.animated, noteCompletion("dismissed"));
    EXPECT_EQ(events(), row.dismissBeforeClock);
    EXPECT_EQ(b->isBeingDismissed(), row.animated);
    log_.clear();
    settle();
    EXPECT_EQ(events(), row.dismissAfter);
    EXPECT_EQ(a->presentedViewController(), nullptr);
    EXPECT_EQ(b->presentingViewController(), nullptr);
    EXPECT_EQ(b->view()->superview(), nullptr);
    EXPECT_EQ(a->view()->superview(), window_);
    log_.clear();
  }
}

TEST_F(ViewControllerTest, FullScreenTakesThePresenterOutOfTheWindowAndOverStylesKeepIt) {
  auto a = installRoot();
  auto over = make("B", ModalPresentationStyle::overFullScreen);
  a->present(over, false);
  EXPECT_EQ(a->view()->superview(), window_);
  EXPECT_EQ(window_->subviews().back(), over->view());
  EXPECT_EQ(over->view()->frame(), window_->bounds());

  auto full = make("C", ModalPresentationStyle::fullScreen);
  over->present(full, true);
  EXPECT_EQ(a->view()->superview(), window_) << "removed only once the cover is in place";
  settle();
  // The full-screen cover takes out both views below it, A's as well as that of its direct
  // presenter.
  EXPECT_EQ(a->view()->superview(), nullptr);
  EXPECT_EQ(over->view()->superview(), nullptr);
  EXPECT_EQ(full->view()->superview(), window_);

  // The covered views come back at the window's new size.
  ui::resizeWindow(window_, {568, 320});
  full->dismiss(true);
  EXPECT_EQ(over->view()->superview(), window_) << "back before the cover slides away";
  EXPECT_EQ(a->view()->frame(), window_->bounds());
  EXPECT_EQ(over->view()->frame(), window_->bounds());
  settle();
  ASSERT_EQ(window_->subviews().size(), 2u);
  EXPECT_EQ(window_->subviews()[0], a->view());
  EXPECT_EQ(window_->subviews()[1], over->view());
}

TEST_F(ViewControllerTest, SheetsSitBelowTheTopSafeArea) {
  auto a = installRoot();
  auto sheet = make("B", ModalPresentationStyle::pageSheet);
  a->present(sheet, false);
  // The sheet starts 10 below the top inset of 20, at 30, and fills the rest: 568 - 30 = 538.
  EXPECT_EQ(sheet->view()->frame(), (Rect{{0, 30}, {320, 538}}));
  EXPECT_EQ(a->view()->superview(), window_);
}

TEST_F(ViewControllerTest, PresentedSheetsFollowTheWindowWhenItIsResized) {
  struct Case {
    const char* name;
    foundation::UserInterfaceIdiom idiom;
    ModalPresentationStyle style;
    Rect at568x320;
  };
  // At 320 high the page sheet keeps its 30 at the top and is 290 high. The form sheet is 540
  // wide, which leaves (568 - 540) / 2 = 14 on either side.
  const Case cases[] = {
      {"phone page sheet",
       foundation::UserInterfaceIdiom::phone,
       ModalPresentationStyle::pageSheet,
       {{0, 30}, {568, 290}}},
      {"tablet form sheet, centred again",
       foundation::UserInterfaceIdiom::pad,
       ModalPresentationStyle::formSheet,
       {{(568 - 540) / 2.0, 0}, {540, 320}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The idiom is global state and decides the sheet's frame, so it is set before anything is
    // presented and put back after the loop.
    foundation::DeviceInfo::setIdiom(c.idiom);
    // Undoes the resize of a previous round, which ended at 568 by 320.
    ui::resizeWindow(window_, {320, 568});
    auto a = installRoot();
    auto sheet = make("B", c.style);
    a->present(sheet, false);
    auto over = make("C", ModalPresentationStyle::pageSheet);
    sheet->present(over, false);
    ui::resizeWindow(window_, {568, 320});
    EXPECT_EQ(sheet->view()->frame(), c.at568x320);
    EXPECT_EQ(over->view()->frame().size.height, 290) << "the sheet above it too";
    a->dismiss(false);
    settle();
  }
  foundation::DeviceInfo::setIdiom(foundation::UserInterfaceIdiom::phone);
}

TEST_F(ViewControllerTest, PresentingTwiceFromOneContextIsRefused) {
  auto a = installRoot();
  auto b = make("B");
  auto c = make("C");
  a->present(b, false);
  // A refused call drops its completion; the queue is drained below so that a late one would be
  // noticed.
  bool ran = false;
  a->present(c, false, [&] { ran = true; });
  dispatch::main().runUntilIdle();
  EXPECT_FALSE(ran);
  EXPECT_EQ(a->presentedViewController(), b);
  EXPECT_EQ(c->presentingViewController(), nullptr);
  // The refusal comes before anything is touched: C has no presenter and its view is not even
  // loaded.
  EXPECT_FALSE(c->isViewLoaded());
  ASSERT_FALSE(warnings_.empty());
  EXPECT_NE(warnings_.back().find("already presenting"), std::string::npos) << warnings_.back();

  // Presenting the same controller again, or one whose presenter is not in a window, is refused too.
  warnings_.clear();
  auto other = make("D");
  b->present(b, false);
  other->present(c, false);
  EXPECT_EQ(warnings_.size(), 2u);
  EXPECT_EQ(b->presentedViewController(), nullptr);
}

TEST_F(ViewControllerTest, DismissingAPresenterTakesDownEverythingAboveIt) {
  auto a = installRoot();
  auto b = make("B");
  auto c = make("C");
  auto d = make("D", ModalPresentationStyle::overFullScreen);
  a->present(b, false);
  b->present(c, false);
  // D lies over C without hiding it, while B and C each hide what is below them. That is why C
  // gets disappearance events later although D was on top.
  c->present(d, false);
  dispatch::main().runUntilIdle();
  log_.clear();

  // Sent to B, which presents: C and D go, B stays.
  b->dismiss(true, noteCompletion("done"));
  // The controllers leave from the top down, and B, covered by C until now, starts to appear.
  EXPECT_THAT(events(), ElementsAre("D.willDisappear", "C.willDisappear", "B.willAppear"));
  settle();
  EXPECT_THAT(events(), ElementsAre("D.willDisappear", "C.willDisappear", "B.willAppear", "B.didAppear",
                                    "D.didDisappear", "C.didDisappear", "done"));
  EXPECT_EQ(a->presentedViewController(), b);
  EXPECT_EQ(b->presentedViewController(), nullptr);
  EXPECT_EQ(c->view()->superview(), nullptr);
  EXPECT_EQ(d->view()->superview(), nullptr);
  EXPECT_EQ(b->view()->superview(), window_);

  // Sent to B again, which now presents nothing: its presenter takes B down.
  b->dismiss(false);
  EXPECT_EQ(a->presentedViewController(), nullptr);
  EXPECT_EQ(a->view()->superview(), window_);

  // Sent to A with nothing to dismiss: only the completion runs, later.
  log_.clear();
  a->dismiss(true, noteCompletion("nothing"));
  EXPECT_TRUE(events().empty());
  dispatch::main().runUntilIdle();
  EXPECT_THAT(events(), ElementsAre("nothing"));
}

TEST_F(ViewControllerTest, ADismissalAskedForDuringThePresentationRunsAfterIt) {
  auto a = installRoot();
  auto b = make("B");
  a->present(b, true);
  b->dismiss(true, noteCompletion("dismissed"));
  EXPECT_EQ(a->presentedViewController(), b);
  // Two transitions follow each other: the first settle() ends the presentation, which starts the
  // waiting dismissal, and the second ends that.
  settle();
  settle();
  EXPECT_THAT(events(), ElementsAre("B.loadView", "B.viewDidLoad", "A.willDisappear", "B.willAppear", "B.didAppear",
                                    "A.didDisappear", "B.willDisappear", "A.willAppear", "A.didAppear",
                                    "B.didDisappear", "dismissed"));
  EXPECT_EQ(a->presentedViewController(), nullptr);
}

TEST_F(ViewControllerTest, ChildrenHearTheirParentsEventsAndPresentFromIt) {
  auto parent = make("P");
  auto shown = make("S");
  auto offscreen = make("O");
  parent->addChild(shown);
  parent->view()->addSubview(shown->view());
  // The caller reports didMove() itself after adding the view; the parent pointer tells the child
  // it has come in, where null would mean leaving.
  shown->didMove(parent.get());
  // O becomes a child without its view being added to the parent's, so it gets no appearance
  // events below.
  parent->addChild(offscreen);
  offscreen->didMove(parent.get());
  EXPECT_EQ(shown->parent(), parent);
  EXPECT_THAT(parent->children(), ElementsAre(shown, offscreen));

  log_.clear();
  ui::setRootViewController(window_, parent);
  EXPECT_THAT(events(), ElementsAre("P.willAppear", "S.willAppear", "P.didAppear", "S.didAppear"));

  // A child presents through the top of its tree and sees what its parent presents.
  auto modal = make("M");
  shown->present(modal, false);
  EXPECT_EQ(parent->presentedViewController(), modal);
  EXPECT_EQ(shown->presentedViewController(), modal);
  EXPECT_EQ(modal->presentingViewController(), parent);
  modal->dismiss(false);

  log_.clear();
  // willMove(nullptr) is the caller's duty on the way out, while didMove(nullptr) comes from
  // removeFromParent(); together they give the two lines below.
  shown->willMove(nullptr);
  shown->view()->removeFromSuperview();
  shown->removeFromParent();
  EXPECT_EQ(shown->parent(), nullptr);
  EXPECT_THAT(parent->children(), ElementsAre(offscreen));
  EXPECT_THAT(events(), ElementsAre("S.willMove(nil)", "S.didMove(nil)"));

  // Moving a child to another parent takes it from the first.
  auto other = make("Q");
  // No removeFromParent() is called here; addChild() detaches O from P itself.
  other->addChild(offscreen);
  EXPECT_TRUE(parent->children().empty());
  EXPECT_EQ(offscreen->parent(), other);
}

TEST_F(ViewControllerTest, AppearanceCallsAreBalanced) {
  auto a = make("A");
  // The second begin and the second end add no events: the log holds one willAppear and one
  // didAppear for these four calls.
  a->beginAppearanceTransition(true, false);
  a->beginAppearanceTransition(true, false);
  a->endAppearanceTransition();
  a->endAppearanceTransition();
  a->beginAppearanceTransition(false, false);
  // Coming back before the disappearance ended: the appearance starts again.
  a->beginAppearanceTransition(true, false);
  a->endAppearanceTransition();
  EXPECT_TRUE(a->isShown());
  // No didDisappear is logged, as the disappearance was turned round before its end.
  EXPECT_THAT(events(), ElementsAre("A.loadView", "A.viewDidLoad", "A.willAppear", "A.didAppear", "A.willDisappear",
                                    "A.willAppear", "A.didAppear"));
}

TEST_F(ViewControllerTest, LayoutCallbacksSurroundTheViewsOwnLayout) {
  auto a = make("A");
  auto view = std::make_shared<NotingView>(log_);
  a->customView = view;
  a->view()->setFrame({{0, 0}, {100, 100}});
  a->view()->layoutIfNeeded();
  // Compared with log_ itself, since events() would filter out the controller's layout lines.
  EXPECT_THAT(log_, ElementsAre("A.loadView", "A.viewDidLoad", "A.willLayout", "view.layoutSubviews", "A.didLayout"));

  log_.clear();
  a->view()->layoutIfNeeded();
  EXPECT_TRUE(log_.empty()) << "no pass without a need";
  a->view()->setNeedsLayout();
  // No layoutIfNeeded() follows, so the pass comes from the main queue.
  dispatch::main().runUntilIdle();
  EXPECT_THAT(log_, ElementsAre("A.willLayout", "view.layoutSubviews", "A.didLayout"));

  // An appearing view is laid out at its new size between viewWillAppear and viewDidAppear.
  log_.clear();
  ui::setRootViewController(window_, a);
  // The view goes from 100 by 100 to the window's 320 by 568, which is what makes a pass
  // necessary.
  EXPECT_THAT(log_, ElementsAre("A.willAppear", "A.willLayout", "view.layoutSubviews", "A.didLayout", "A.didAppear"));
}

TEST_F(ViewControllerTest, RotationAsksTheTopControllerAndTellsEveryone) {
  auto a = installRoot();
  auto b = make("B", ModalPresentationStyle::overFullScreen);
  a->present(b, false);
  log_.clear();

  // A still allows all orientations, so the refusal comes from B, the topmost controller; nothing
  // is told and the size stays.
  b->orientations = ui::InterfaceOrientationMask::portrait;
  EXPECT_FALSE(ui::rotateWindow(window_, ui::InterfaceOrientation::landscapeLeft));
  EXPECT_TRUE(log_.empty());
  EXPECT_EQ(window_->bounds().size, (Size{320, 568}));

  b->orientations = ui::InterfaceOrientationMask::all;
  EXPECT_TRUE(ui::rotateWindow(window_, ui::InterfaceOrientation::landscapeLeft));
  EXPECT_EQ(window_->bounds().size, (Size{568, 320}));
  EXPECT_EQ(b->view()->frame().size, (Size{568, 320}));
  EXPECT_EQ(b->interfaceOrientation(), ui::InterfaceOrientation::landscapeLeft);
  // Each phase reaches both controllers, the lower one first, before the next begins. The width
  // 568 in the animation lines shows that the views have their new size by then.
  EXPECT_THAT(events(),
              ElementsAre("A.willRotate", "B.willRotate", "A.willTransition 568x320", "B.willTransition 568x320",
                          "A.willAnimateRotation 568", "B.willAnimateRotation 568", "A.didRotate", "B.didRotate"));
  // Landscape to landscape keeps the size.
  EXPECT_TRUE(ui::rotateWindow(window_, ui::InterfaceOrientation::landscapeRight));
  EXPECT_EQ(window_->bounds().size, (Size{568, 320}));
}

}  // namespace

namespace {

TEST(ViewControllerContainers, AScreenFindsItsNearestContainersOfEachKind) {
  dispatch::main().useVirtualClock();
  auto screen = std::make_shared<ui::ViewController>();
  auto navigation = ui::NavigationController::withRoot(screen);
  auto tabs = std::make_shared<ui::TabBarController>();
  tabs->setViewControllers({navigation});
  auto split = std::make_shared<ui::SplitViewController>();
  // The chain is split, tabs, navigation, screen; the plain second controller just fills the other
  // side.
  split->setViewControllers({tabs, std::make_shared<ui::ViewController>()});
  navigation->view();  // the root joins when the stack is first used

  EXPECT_EQ(screen->navigationController(), navigation);
  EXPECT_EQ(screen->tabBarController(), tabs);
  EXPECT_EQ(screen->splitViewController(), split);
  // The search goes up through the parents and not down, so the split controller does not find the
  // tabs it contains.
  EXPECT_EQ(split->tabBarController(), nullptr);
  dispatch::main().runUntilIdle();
}

}  // namespace
