// A repeat click lands only where the first one landed: the second click of a double-click (judged
// by the window system's stamps) reaches nothing when the view under it is not the one the first
// reached, still where it was (a screen, sheet, menu, column or control that the first click
// brought, revealed or moved there); on a control that stays, every click acts and a double tap
// keeps its meaning. Multi-taps are counted press to press, on one clock: the window system's
// stamps when the presses have them.

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/dispatch/MainQueue.h"
#include "platform/ui/AlertAction.h"
#include "platform/ui/AlertController.h"
#include "platform/ui/BarButtonItem.h"
#include "platform/ui/Button.h"
#include "platform/ui/EventClock.h"
#include "platform/ui/EventDispatcher.h"
#include "platform/ui/EventTime.h"
#include "platform/ui/NavigationBar.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/NavigationItem.h"
#include "platform/ui/PageViewController.h"
#include "platform/ui/PopoverMenu.h"
#include "platform/ui/Screen.h"
#include "platform/ui/ScrollView.h"
#include "platform/ui/Switch.h"
#include "platform/ui/TapGestureRecognizer.h"
#include "platform/ui/Toolbar.h"
#include "platform/ui/ViewController.h"
#include "platform/ui/Window.h"

namespace {

using graphics::Point;

constexpr graphics::Size kWindowSize{375, 667};
// Every screen's button sits here, so that a second click lands on the next screen's.
constexpr graphics::Rect kButtonFrame{{100, 300}, {175, 60}};
constexpr Point kOnTheButton{150, 320};
// Between the two clicks of a quick double-click.
constexpr double kQuickGap = 0.15;
// Where the window system's clock stands when the main queue's reads zero.
constexpr double kStampClock = 5000;

// A screen with one button, which counts its clicks and then does what the row asks.
class ButtonScreen : public ui::ViewController {
 public:
  std::function<void()> action;
  int clicks = 0;
  // Where the button sits; set before the view loads.
  graphics::Rect buttonFrame = kButtonFrame;

 protected:
  void viewDidLoad() override {
    auto button = ui::Button::make(ui::ButtonType::custom, buttonFrame);
    button->addTarget(this, ui::ControlEvent::touchUpInside, [this] {
      ++clicks;
      if (action) action();
    });
    view()->addSubview(button);
  }
};

// Records the tap counts of the presses it sees.
class TapCounts : public ui::View {
 public:
  using View::View;
  void touchesBegan(const ui::TouchSet& touches) override { counts.push_back(touches.front()->tapCount); }
  std::vector<int> counts;
};

class DoubleClickTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dispatch::main().useVirtualClock();
    ui::Screen::main().setSize(kWindowSize);
    window_ = ui::Window::make({{0, 0}, kWindowSize});
    navigation_ = ui::NavigationController::withRoot(home_);
    ui::setRootViewController(window_, navigation_);
    window_->makeKeyAndVisible();
    dispatcher_ = std::make_unique<ui::EventDispatcher>(window_);
    settle();
  }
  void TearDown() override {
    dispatcher_.reset();
    ui::setRootViewController(window_, nullptr);
    window_.reset();
    dispatch::main().runUntilIdle();
    ui::Screen::main().resetForTesting();
  }

  void settle() {
    dispatch::main().advance(1.0);
    window_->layoutIfNeeded();
  }
  // A click at `at`, pressed and let go at once, its press stamped as the window system stamps (on
  // a clock of its own) unless `stamped` is false; the main queue runs `gap` seconds after it.
  void click(Point at, double gap, bool stamped = true) {
    {
      const double now = dispatch::main().now();
      const ui::EventTime::Scope time(now, stamped ? std::optional<double>(now + kStampClock) : std::nullopt);
      dispatcher_->tap(at);
    }
    dispatch::main().advance(gap);
  }

  // The middle of a view, or of a rectangle, in the window.
  Point middleOf(const ui::ViewPtr& view) const {
    const graphics::Rect frame = view->convertRect(view->bounds(), window_.get());
    return middleOf(frame);
  }
  static Point middleOf(const graphics::Rect& frame) {
    return {frame.origin.x + frame.size.width / 2, frame.origin.y + frame.size.height / 2};
  }

  ui::WindowPtr window_;
  std::shared_ptr<ButtonScreen> home_ = std::make_shared<ButtonScreen>();
  std::shared_ptr<ButtonScreen> other_ = std::make_shared<ButtonScreen>();
  std::shared_ptr<ui::NavigationController> navigation_;
  std::unique_ptr<ui::EventDispatcher> dispatcher_;
  int barClicks_ = 0;
};

// The first click's button changes the screen; the second click of a quick double-click, on the
// same spot, reaches nothing when what lies there now is not that button where it was, unless it
// came too late or too far to be a double-click. A button that stays takes both.
TEST_F(DoubleClickTest, TheSecondClickDoesNothingOnAScreenTheFirstOpened) {
  struct Case {
    const char* name;
    // Before the screens load: where home's button sits.
    graphics::Rect homeButton;
    // Before the double-click: the screen shown first.
    std::function<void()> before;
    // Gives the button that the first click lands on its action.
    std::function<void()> firstClickDoes;
    double gap;
    // The first click (null: home's button's middle) and the second (null: where the first was).
    std::optional<Point> firstClick;
    std::optional<Point> secondClick;
    int homeClicks;
    int otherClicks;
    int barClicks = 0;
    bool stamped = true;
  };
  const auto none = [] {};
  const auto pushOther = [this] { home_->action = [this] { navigation_->push(other_, true); }; };
  const auto presentOther = [this] {
    other_->setModalPresentationStyle(ui::ModalPresentationStyle::fullScreen);
    navigation_->present(other_, false);
  };
  // A bar button on home's navigation bar that hides the bars, as a page's full screen does.
  const auto fullScreenButton = [this] {
    home_->navigationItem()->setRightBarButtonItem(
        ui::BarButtonItem::withTitle("Full", ui::BarButtonItemStyle::plain, [this](const ui::BarButtonItemPtr&) {
          ++barClicks_;
          home_->setNeedsStatusBarAppearanceUpdate();
          navigation_->setNavigationBarHidden(true, true);
        }));
  };
  const auto onTheBarButton = [this] { return middleOf(navigation_->navigationBar()->rightItemViews().front()); };
  // Under the bar's right end, where its button was.
  const graphics::Rect underTheBarButton{{kWindowSize.width - 120, 0}, {120, 44}};
  // At the window's foot, where a toolbar comes.
  const graphics::Rect atTheFoot{{100, kWindowSize.height - 40}, {175, 40}};
  const Point onTheFoot{150, kWindowSize.height - 20};
  const auto showToolbar = [this] { home_->action = [this] { navigation_->setToolbarHidden(false, true); }; };
  const std::vector<Case> cases = {
      {"a push", kButtonFrame, none, pushOther, kQuickGap, {}, {}, 1, 0},
      {"a pop",
       kButtonFrame,
       [this] { navigation_->push(other_, false); },
       [this] { other_->action = [this] { navigation_->pop(true); }; },
       kQuickGap,
       {},
       {},
       0,
       1},
      {"a presentation",
       kButtonFrame,
       none,
       [this] {
         other_->setModalPresentationStyle(ui::ModalPresentationStyle::fullScreen);
         home_->action = [this] { navigation_->present(other_, true); };
       },
       kQuickGap,
       {},
       {},
       1,
       0},
      {"a dismissal",
       kButtonFrame,
       presentOther,
       [this] { other_->action = [this] { other_->dismiss(true); }; },
       kQuickGap,
       {},
       {},
       0,
       1},
      {"the bars hidden: the button under them comes out under the pointer",
       underTheBarButton,
       fullScreenButton,
       none,
       kQuickGap,
       {},
       {},
       0,
       0,
       1},
      {"the toolbar shown over the button", atTheFoot, none, showToolbar, kQuickGap, onTheFoot, {}, 1, 0},
      {"the bars hidden away from the button: it stays and takes both",
       kButtonFrame,
       none,
       [this] { home_->action = [this] { navigation_->setNavigationBarHidden(true, true); }; },
       kQuickGap,
       {},
       {},
       2,
       0},
      {"the toolbar shown away from the button: it stays and takes both",
       kButtonFrame,
       none,
       showToolbar,
       kQuickGap,
       {},
       {},
       2,
       0},
      {"a status-bar request that changes nothing",
       kButtonFrame,
       none,
       [this] { home_->action = [this] { home_->setNeedsStatusBarAppearanceUpdate(); }; },
       kQuickGap,
       {},
       {},
       2,
       0},
      {"nothing changed: both clicks act", kButtonFrame, none, none, kQuickGap, {}, {}, 2, 0},
      {"a push, the second click after the double-click time",
       kButtonFrame,
       none,
       pushOther,
       ui::EventDispatcher::multiTapInterval + 0.1,
       {},
       {},
       1,
       1},
      {"a push, the second click too far from the first", kButtonFrame, none, pushOther, kQuickGap, kOnTheButton,
       Point{kOnTheButton.x + ui::EventDispatcher::multiTapDistance + 10, kOnTheButton.y}, 1, 1},
      // Their times are when the program handled them, which says nothing of the hand.
      {"a push, presses made in the process without stamps",
       kButtonFrame,
       none,
       pushOther,
       kQuickGap,
       {},
       {},
       1,
       1,
       0,
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    home_ = std::make_shared<ButtonScreen>();
    other_ = std::make_shared<ButtonScreen>();
    home_->buttonFrame = other_->buttonFrame = c.homeButton;
    barClicks_ = 0;
    navigation_ = ui::NavigationController::withRoot(home_);
    ui::setRootViewController(window_, navigation_);
    settle();
    c.before();
    settle();
    c.firstClickDoes();

    const Point first = c.firstClick ? *c.firstClick : c.barClicks ? onTheBarButton() : middleOf(c.homeButton);
    click(first, c.gap, c.stamped);
    click(c.secondClick.value_or(first), 0, c.stamped);
    settle();
    EXPECT_EQ(home_->clicks, c.homeClicks) << "clicks on the first screen's button";
    EXPECT_EQ(other_->clicks, c.otherClicks) << "clicks on the other screen's button";
    EXPECT_EQ(barClicks_, c.barClicks) << "clicks on the bar's button";
    navigation_->dismiss(false);
    settle();
    ui::setRootViewController(window_, nullptr);
    settle();
  }
}

// The controls a desktop hand double-clicks out of habit, each built as the app's screens build it:
// whatever the first click brought, revealed or moved under the pointer takes nothing from the
// second; a control that stays takes both clicks, and a view's own double tap sees both taps.
TEST_F(DoubleClickTest, ARepeatClickLandsOnlyWhereTheFirstLanded) {
  struct Case {
    const char* name;
    // Builds the scene on home's screen (loaded, in the navigation controller) and gives the point
    // that both clicks aim at, once the scene has settled.
    std::function<std::function<Point()>()> arrange;
    // Says what the scene shows after the double-click.
    std::function<std::string()> outcome;
    std::string expected;
    // Runs between the two clicks.
    std::function<void()> between = [] {};
    double gap = kQuickGap;
  };
  // Each row's own state; the rows' lambdas reach it through `scene`.
  struct Scene {
    std::map<std::string, int> counts;
    std::shared_ptr<ui::PopoverMenu> menu;
    ui::ViewPtr view;
    std::shared_ptr<ui::PageViewController> pages;
    std::vector<ui::ViewControllerPtr> pageList;
    std::shared_ptr<ui::Switch> toggle;
    std::shared_ptr<ButtonScreen> library;
  };
  auto scene = std::make_shared<Scene>();
  const auto counter = [scene](std::string name) { return [scene, name] { ++scene->counts[name]; }; };
  const auto count = [scene](const std::string& name) { return std::to_string(scene->counts[name]); };
  const auto barButton = [](std::string title, std::function<void()> action) {
    return ui::BarButtonItem::withTitle(std::move(title), ui::BarButtonItemStyle::plain,
                                        [action = std::move(action)](const ui::BarButtonItemPtr&) { action(); });
  };
  // Home's toolbar shown with `item` at its right end, the place of the play-to button.
  const auto toolbarWith = [this](const ui::BarButtonItemPtr& item) {
    home_->setToolbarItems({ui::BarButtonItem::flexibleSpace(), item});
    navigation_->setToolbarHidden(false, false);
  };
  // A drop-down shown from home's button, its box at `box`; each row counts its choice.
  const auto dropDown = [this, scene, counter](graphics::Rect box) {
    std::vector<ui::PopoverMenuItem> rows;
    for (const char* title : {"Photos", "Videos", "Music"}) {
      ui::PopoverMenuItem row;
      row.title = title;
      row.action = counter("chosen");
      rows.push_back(row);
    }
    scene->menu = ui::PopoverMenu::make(rows);
    home_->action = [this, scene, box] { scene->menu->showFromRect(box, home_->view()); };
    return [] { return kOnTheButton; };
  };
  const auto menuOutcome = [scene, count] {
    return std::string(scene->menu->isOpen() ? "open" : "closed") + ", chosen " + count("chosen");
  };
  // A photo with its own double tap (a zoom) and a single tap that waits for it to fail (the bars).
  const auto photo = [this, scene, counter] {
    scene->view = ui::View::make({{0, 0}, kWindowSize});
    auto doubleTap = std::make_shared<ui::TapGestureRecognizer>();
    doubleTap->setNumberOfTapsRequired(2);
    doubleTap->addTarget(scene.get(), [zoom = counter("zoom")](ui::GestureRecognizer&) { zoom(); });
    auto singleTap = std::make_shared<ui::TapGestureRecognizer>();
    singleTap->requireToFail(doubleTap);
    singleTap->addTarget(scene.get(), [single = counter("single")](ui::GestureRecognizer&) { single(); });
    scene->view->addGestureRecognizer(doubleTap);
    scene->view->addGestureRecognizer(singleTap);
    home_->view()->addSubview(scene->view);
    return [] { return kOnTheButton; };
  };
  const auto photoOutcome = [count] { return "zoomed " + count("zoom") + ", single taps " + count("single"); };

  const std::vector<Case> cases = {
      {"the play-to sheet: its Cancel comes under the play-to button",
       [this, scene, counter, toolbarWith, barButton] {
         toolbarWith(barButton("Play to", [this, counter] {
           auto sheet = ui::AlertController::make(std::nullopt, std::nullopt, ui::AlertControllerStyle::actionSheet);
           sheet->addAction(ui::AlertAction::make("This computer"));
           sheet->addAction(
               ui::AlertAction::make("Cancel", ui::AlertActionStyle::cancel,
                                     [cancelled = counter("cancelled")](const ui::AlertActionPtr&) { cancelled(); }));
           navigation_->present(sheet, true);
         }));
         return [this] { return middleOf(navigation_->toolbar()->itemViews().back()); };
       },
       [this, count] {
         return std::string(navigation_->presentedViewController() ? "sheet shown" : "no sheet") + ", cancelled " +
                count("cancelled");
       },
       "sheet shown, cancelled 0"},
      {"home's profile menu: its veil comes under the button",
       [dropDown] {
         return dropDown({{100, 400}, {175, 132}});
       },
       menuOutcome, "open, chosen 0"},
      {"the group chooser: its row comes under the button",
       [dropDown] {
         return dropDown({{100, 280}, {175, 132}});
       },
       menuOutcome, "open, chosen 0"},
      {"the tab drop-down: the row under the pointer is not chosen",
       [dropDown] {
         return dropDown({{kOnTheButton.x - 20, kOnTheButton.y - 22}, {175, 132}});
       },
       menuOutcome, "open, chosen 0"},
      {"select mode's Cancel: the Back button comes in its place",
       [this, scene, counter, barButton] {
         scene->library = std::make_shared<ButtonScreen>();
         navigation_->push(scene->library, false);
         scene->library->navigationItem()->setLeftBarButtonItem(barButton("Cancel", [scene, counter] {
           counter("cancelled")();
           scene->library->navigationItem()->setLeftBarButtonItem(nullptr);
         }));
         return [this] { return middleOf(navigation_->navigationBar()->leftItemViews().front()); };
       },
       [this, count] {
         return std::to_string(navigation_->viewControllers().size()) + " screens, cancelled " + count("cancelled");
       },
       "2 screens, cancelled 1"},
      {"the group strip at 320: the strip scrolls the next group under the pointer",
       [this, scene, counter] {
         auto strip = std::make_shared<ui::ScrollView>(graphics::Rect{{0, 300}, {320, 40}});
         strip->setContentSize({500, 40});
         double x = 0;
         for (const char* group : {"Songs", "Album", "Artist", "Genre", "Playlists"}) {
           auto button = ui::Button::make(ui::ButtonType::custom, {{x, 0}, {100, 40}});
           button->addTarget(scene.get(), ui::ControlEvent::touchUpInside,
                             [group, counter, weak = std::weak_ptr<ui::ScrollView>(strip), x] {
                               counter(group)();
                               // The chosen group comes to the strip's start.
                               if (auto shown = weak.lock()) shown->setContentOffset({x, 0}, true);
                             });
           strip->addSubview(button);
           x += 100;
         }
         home_->view()->addSubview(strip);
         return [] { return Point{150, 320}; };
       },
       [count] { return "Album " + count("Album") + ", Artist " + count("Artist"); }, "Album 1, Artist 0"},
      {"the tablet's Menu: the column slides in with its ≡ under the pointer",
       [this, scene, counter] {
         const graphics::Rect menuFrame{{8, 0}, {60, 44}};
         auto menu = ui::Button::make(ui::ButtonType::custom, menuFrame);
         menu->addTarget(scene.get(), ui::ControlEvent::touchUpInside, [this, scene, counter, menuFrame] {
           counter("menu")();
           auto column = ui::View::make({{-320, 0}, {320, kWindowSize.height}});
           auto lines = ui::Button::make(ui::ButtonType::custom, menuFrame);
           lines->addTarget(scene.get(), ui::ControlEvent::touchUpInside, counter("≡"));
           column->addSubview(lines);
           window_->addSubview(column);
           ui::View::animate(0.3, [column] { column->setFrame({{0, 0}, {320, kWindowSize.height}}); });
         });
         window_->addSubview(menu);
         scene->view = menu;
         return [menuFrame] { return middleOf(menuFrame); };
       },
       [count] { return "Menu " + count("menu") + ", ≡ " + count("≡"); }, "Menu 1, ≡ 0"},
      {"⏭ on a song page: the page turns under the toolbar, which stays, and both clicks skip",
       [this, scene, toolbarWith, barButton] {
         scene->pages = std::make_shared<ui::PageViewController>();
         for (int i = 0; i < 4; ++i) scene->pageList.push_back(std::make_shared<ButtonScreen>());
         scene->pages->setViewControllers({scene->pageList[0]}, ui::PageNavigationDirection::forward, false);
         home_->addChild(scene->pages);
         scene->pages->view()->setFrame(home_->view()->bounds());
         home_->view()->addSubview(scene->pages->view());
         scene->pages->didMove(home_.get());
         auto next = barButton("Next", {});
         std::weak_ptr<ui::BarButtonItem> weakNext = next;
         next->setAction([scene, weakNext](const ui::BarButtonItemPtr&) {
           // The page being brought in is the current one, as on the playback screen.
           const int to = ++scene->counts["page"];
           scene->pages->setViewControllers({scene->pageList.at(to)}, ui::PageNavigationDirection::forward, true);
           // As the playback screen does after every turn: the arrows' looks follow the page.
           if (auto item = weakNext.lock()) item->setTintColor(graphics::Color{0, 0.5, 1, 1});
         });
         toolbarWith(next);
         return [this] { return middleOf(navigation_->toolbar()->itemViews().back()); };
       },
       [scene] {
         const auto& shown = scene->pages->viewControllers().front();
         const auto page = std::find(scene->pageList.begin(), scene->pageList.end(), shown) - scene->pageList.begin();
         return "page " + std::to_string(page);
       },
       "page 2"},
      {"volume −: both clicks step",
       [this, counter] {
         home_->action = counter("step");
         return [] { return kOnTheButton; };
       },
       [count] { return "steps " + count("step"); }, "steps 2"},
      {"a switch: both clicks toggle it",
       [this, scene, counter] {
         scene->toggle = std::make_shared<ui::Switch>(graphics::Rect{{130, 305}, {51, 31}});
         scene->toggle->addTarget(scene.get(), ui::ControlEvent::valueChanged, counter("toggled"));
         home_->view()->addSubview(scene->toggle);
         return [] { return Point{155, 320}; };
       },
       [scene, count] { return std::string(scene->toggle->isOn() ? "on" : "off") + ", toggled " + count("toggled"); },
       "off, toggled 2"},
      {"a photo's double tap zooms", photo, photoOutcome, "zoomed 1, single taps 0"},
      {"a renderer report between two clicks keeps a photo's double-tap zoom", photo, photoOutcome,
       "zoomed 1, single taps 0",
       [this] {
         // A page told that the renderer stopped leaves full screen, which it was not in: it asks
         // the status bar again and shows its bars, already shown.
         home_->setNeedsStatusBarAppearanceUpdate();
         navigation_->setNavigationBarHidden(false, true);
         navigation_->setToolbarHidden(true, true);
         ui::View::animate(0.35, [this] { navigation_->navigationBar()->setAlpha(1); });
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    *scene = Scene{};
    home_ = std::make_shared<ButtonScreen>();
    navigation_ = ui::NavigationController::withRoot(home_);
    ui::setRootViewController(window_, navigation_);
    settle();
    const auto aim = c.arrange();
    settle();
    const Point at = aim();
    click(at, c.gap / 2);
    c.between();
    window_->layoutIfNeeded();
    dispatch::main().advance(c.gap / 2);
    click(at, 1);
    settle();
    EXPECT_EQ(c.outcome(), c.expected);
    navigation_->dismiss(false);
    settle();
    if (scene->view) scene->view->removeFromSuperview();
    const auto shown = window_->subviews();
    for (const auto& view : shown) {
      if (view != navigation_->view()) view->removeFromSuperview();
    }
    ui::setRootViewController(window_, nullptr);
    settle();
    // The row's views and actions hold the scene: it lets them go.
    *scene = Scene{};
  }
}

// A triple-click on a button that pushes: the new screen takes neither the second nor the third;
// a click after the run acts there.
TEST_F(DoubleClickTest, EveryFurtherClickOfTheRunMissesTheNewScreen) {
  home_->action = [this] { navigation_->push(other_, true); };
  click(kOnTheButton, kQuickGap);
  click(kOnTheButton, kQuickGap);
  click(kOnTheButton, 1);
  EXPECT_EQ(home_->clicks, 1);
  EXPECT_EQ(other_->clicks, 0);
  click(kOnTheButton, 1);
  EXPECT_EQ(other_->clicks, 1) << "a click of its own";
}

// A drop-down opened by the first click is new to the second: the row under it is not chosen. A
// click of its own chooses it.
TEST_F(DoubleClickTest, TheSecondClickChoosesNothingInAMenuTheFirstOpened) {
  int chosen = 0;
  ui::PopoverMenuItem row;
  row.title = "Row";
  row.action = [&chosen] { ++chosen; };
  auto menu = ui::PopoverMenu::make({row});
  home_->action = [this, menu] { menu->showFromRect(kButtonFrame, home_->view()); };
  click(kOnTheButton, kQuickGap);
  click(kOnTheButton, 1);
  EXPECT_TRUE(menu->isOpen()) << "the second click closed the menu";
  EXPECT_EQ(chosen, 0) << "the second click chose the row under it";
  click(kOnTheButton, 1);
  EXPECT_EQ(chosen, 1) << "a click of its own";
  EXPECT_EQ(home_->clicks, 1);
}

// A view's own double tap (a photo's zoom) keeps its meaning; its single tap, which waits for the
// double tap to fail, does not run. A single tap that changes the screen only after the double-tap
// time has passed leaves a later double-click alone.
TEST_F(DoubleClickTest, ADoubleTapOfItsOwnStillRecognizes) {
  auto view = ui::View::make({{0, 0}, kWindowSize});
  int doubles = 0;
  int singles = 0;
  auto doubleTap = std::make_shared<ui::TapGestureRecognizer>();
  doubleTap->setNumberOfTapsRequired(2);
  doubleTap->addTarget(this, [&](ui::GestureRecognizer&) { ++doubles; });
  auto singleTap = std::make_shared<ui::TapGestureRecognizer>();
  singleTap->requireToFail(doubleTap);
  singleTap->addTarget(this, [&](ui::GestureRecognizer&) {
    ++singles;
    // The photo page's single tap: its bars go.
    navigation_->setNavigationBarHidden(!navigation_->isNavigationBarHidden(), true);
  });
  view->addGestureRecognizer(doubleTap);
  view->addGestureRecognizer(singleTap);
  home_->view()->addSubview(view);

  click(kOnTheButton, kQuickGap);
  click(kOnTheButton, 1);
  EXPECT_EQ(doubles, 1);
  EXPECT_EQ(singles, 0);

  click(kOnTheButton, 1);
  EXPECT_EQ(singles, 1) << "a click alone is a single tap";
  click(kOnTheButton, kQuickGap);
  click(kOnTheButton, 1);
  EXPECT_EQ(doubles, 2) << "the bars that went a second before do not stop the next double tap";
}

// The presses of two clicks as the window hands them over: each press stamped (milliseconds on
// the window system's clock) and mapped by the window's event clock, its release mapped within
// its sequence. The second press counts as a repeat by the stamps, whenever the events arrived.
TEST_F(DoubleClickTest, MultiTapsCompareThePressesOnOneClock) {
  struct Event {
    bool press;
    std::uint64_t stamp;  // 0: made in the process
    double arrival;       // on the main queue, seconds after the row began
  };
  struct Case {
    const char* name;
    std::vector<Event> events;
    int tapCount;  // of the last press
  };
  const std::vector<Case> cases = {
      // The first click waited 1.3 s behind a busy queue; the second, made 1.2 s later, came in the
      // same lump: mapped apart, the second press lies before the first one's release.
      {"a click late in a lump, a second 1.2 s later by the stamps",
       {{true, 5000, 1.3}, {false, 5100, 1.3}, {true, 6200, 1.3}, {false, 6250, 1.3}},
       1},
      {"a double-click in a lump", {{true, 5000, 1.3}, {false, 5050, 1.3}, {true, 5200, 1.3}, {false, 5250, 1.3}}, 2},
      {"a double-click arriving in time",
       {{true, 5000, 0}, {false, 5050, 0.05}, {true, 5200, 0.2}, {false, 5250, 0.25}},
       2},
      {"two clicks 0.6 s apart arriving together",
       {{true, 5000, 0.6}, {false, 5050, 0.6}, {true, 5600, 0.6}, {false, 5650, 0.6}},
       1},
      {"a press stamped before the one before (the server's clock went back)",
       {{true, 5000, 0}, {false, 5050, 0.05}, {true, 4900, 0.2}, {false, 4950, 0.25}},
       1},
      {"presses without stamps, close in time", {{true, 0, 0}, {false, 0, 0.05}, {true, 0, 0.2}, {false, 0, 0.25}}, 2},
  };
  auto recorder = std::make_shared<TapCounts>(graphics::Rect{{0, 0}, kWindowSize});
  window_->addSubview(recorder);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    dispatch::main().advance(10);
    recorder->counts.clear();
    ui::EventDispatcher dispatcher(window_);
    ui::EventClock clock;
    const double start = dispatch::main().now();
    int id = 0;
    for (const Event& event : c.events) {
      dispatch::main().advance(std::max(0.0, start + event.arrival - dispatch::main().now()));
      if (event.press) {
        const ui::EventTime::Scope time(clock.map(event.stamp), ui::EventClock::seconds(event.stamp));
        id = dispatcher.touchDown(kOnTheButton);
      } else {
        const ui::EventTime::Scope time(clock.map(event.stamp, true));
        dispatcher.touchUp(id, kOnTheButton);
      }
    }
    ASSERT_EQ(recorder->counts.size(), 2u);
    EXPECT_EQ(recorder->counts.back(), c.tapCount);
  }
}

// The event times alone, when no press has a stamp: a press placed before the one before is no
// repeat, however close.
TEST_F(DoubleClickTest, APressBeforeTheOneBeforeIsNoRepeat) {
  auto recorder = std::make_shared<TapCounts>(graphics::Rect{{0, 0}, kWindowSize});
  window_->addSubview(recorder);
  const double now = dispatch::main().now();
  for (const double time : {now, now - 0.1, now - 0.05}) {
    const ui::EventTime::Scope scope(time);
    dispatcher_->tap(kOnTheButton);
  }
  EXPECT_EQ(recorder->counts, (std::vector<int>{1, 1, 2}));
}

}  // namespace
