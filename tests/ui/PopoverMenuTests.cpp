/*
 * Checks a popover menu from opening to release: its layout, its answer to taps, the order of its
 * delegate calls, its fades and what keeps it alive. The fixture sets up window, content view,
 * touch dispatcher and menu afresh for each test; the rows' handlers append to `actions` and the
 * delegate to `calls`. Fades run on the main queue's virtual clock, so they move on when a test
 * advances it. A menu counts as closed as soon as closing begins, while its views stay until the
 * fade ends, and several checks fall into that gap.
 */
#include "platform/ui/PopoverMenu.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/dispatch/MainQueue.h"
#include "platform/graphics/TextMeasurer.h"
#include "platform/ui/EventDispatcher.h"
#include "platform/ui/Window.h"

namespace {

using graphics::Rect;
using ui::PopoverMenu;
using ui::PopoverMenuItem;

// Records the delegate calls as words, in order.
class RecordingDelegate : public ui::PopoverMenuDelegate {
 public:
  void willOpenMenu(PopoverMenu&) override { calls.push_back("willOpen"); }
  void didOpenMenu(PopoverMenu&) override { calls.push_back("didOpen"); }
  void willCloseMenu(PopoverMenu&) override { calls.push_back("willClose"); }
  void didCloseMenu(PopoverMenu&) override { calls.push_back("didClose"); }
  std::vector<std::string> calls;
};

// A menu of a heading and two actions, shown in a content view inside a window, touched through
// the event dispatcher; the main queue on the virtual clock.
class PopoverMenuTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dispatch::main().useVirtualClock();
    graphics::TextMeasurer::useFixedAdvance();
    window = ui::Window::make({{0, 0}, {375, 667}});
    content = ui::View::make({{0, 64}, {375, 603}});
    window->addSubview(content);
    window->makeKeyAndVisible();
    touches = std::make_unique<ui::EventDispatcher>(window);
    menu = PopoverMenu::make({
        {0, "Heading", graphics::Font::named("HelveticaNeue-Bold", 16), std::nullopt, {}},
        {1, "First", std::nullopt, graphics::Color{0, 0.8, 0.8, 1}, [this] { actions.push_back("first"); }},
        {2, "Second", std::nullopt, std::nullopt, [this] { actions.push_back("second"); }},
    });
    menu->delegate = delegate;
    menu->parentView = content;
  }
  // The queue is drained after the dispatcher, the menu and the window are dropped, so that a fade
  // left running by a test ends here and does not reach into the next test on the same main queue.
  void TearDown() override {
    touches.reset();
    menu.reset();
    window.reset();
    dispatch::main().runUntilIdle();
    graphics::TextMeasurer::setCurrent(nullptr);
  }

  // Goes 0.01 seconds past the fade, so the menu is fully open and did-open has been told on
  // return. The layout pass settles the row frames before a tap is aimed at them.
  void open() {
    menu->showFromRect(kRect, content);
    dispatch::main().advance(PopoverMenu::fadeDuration + 0.01);
    window->layoutIfNeeded();
  }
  // Also runs out the fade that the tap may start, so a menu closed by it has lost its views on
  // return.
  void tapAt(graphics::Point pointInWindow) {
    touches->tap(pointInWindow);
    dispatch::main().advance(PopoverMenu::fadeDuration + 0.01);
  }
  void tapItem(int tag) {
    auto row = menu->viewForItem(tag);
    // A failed assertion leaves just this helper; the calling test goes on to its own checks.
    ASSERT_TRUE(row);
    const auto b = row->bounds();
    // The middle of a 250 by 44 row is {125, 22}, converted to window points because the
    // dispatcher takes those.
    tapAt(row->convertPoint({b.size.width / 2, b.size.height / 2}, nullptr));
  }

  // In the content view's coordinates. That view starts 64 points down the window, so the box
  // covers y 164 to 336 there.
  static constexpr Rect kRect{{62.5, 100}, {250, 172}};
  ui::WindowPtr window;
  ui::ViewPtr content;
  std::unique_ptr<ui::EventDispatcher> touches;
  std::shared_ptr<RecordingDelegate> delegate = std::make_shared<RecordingDelegate>();
  std::shared_ptr<PopoverMenu> menu;
  std::vector<std::string> actions;
};

TEST_F(PopoverMenuTest, OpensInTheRectWithTheRowsStackedInTheMiddleAndTellsTheDelegate) {
  menu->showFromRect(kRect, content);
  EXPECT_TRUE(menu->isOpen());
  EXPECT_EQ(delegate->calls, (std::vector<std::string>{"willOpen"})) << "did-open waits for the fade";
  dispatch::main().advance(PopoverMenu::fadeDuration + 0.01);
  EXPECT_EQ(delegate->calls, (std::vector<std::string>{"willOpen", "didOpen"}));

  ASSERT_TRUE(menu->menuView());
  EXPECT_EQ(menu->menuView()->convertRect(menu->menuView()->bounds(), content.get()), kRect);
  EXPECT_TRUE(menu->menuView()->isDescendantOf(content.get()));
  // 3 rows of 44 in 172: 20 above and below.
  for (int tag : {0, 1, 2}) {
    SCOPED_TRACE(tag);
    auto row = menu->viewForItem(tag);
    ASSERT_TRUE(row);
    EXPECT_EQ(row->frame(), (Rect{{0, 20.0 + 44 * tag}, {250, 44}}));
    auto label = std::dynamic_pointer_cast<ui::Label>(row->subviews().front());
    ASSERT_TRUE(label);
    const graphics::Color expected = tag == 1 ? graphics::Color{0, 0.8, 0.8, 1} : menu->textColor;
    EXPECT_EQ(label->textColor(), expected) << "an item's own colour wins over the menu's";
  }
  EXPECT_EQ(std::dynamic_pointer_cast<ui::Label>(menu->viewForItem(0)->subviews().front())->font().size(), 16);
}

TEST_F(PopoverMenuTest, TapsOnRowsAndOutside) {
  struct Case {
    const char* name;
    int tag;  // -1: outside the box, -2: the box's padding above the rows
    bool closes;
    std::vector<std::string> actions;
  };
  const Case cases[] = {
      {"an action runs and closes", 1, true, {"first"}},  {"the other action", 2, true, {"second"}},
      {"a heading keeps the menu open", 0, false, {}},    {"outside closes without action", -1, true, {}},
      {"the box's padding keeps it open", -2, false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    actions.clear();
    delegate->calls.clear();
    open();
    if (c.tag >= 0) {
      tapItem(c.tag);
    } else if (c.tag == -1) {
      // Beside the box, which starts at x 62.5, but still on the content view, which reaches down
      // to y 667.
      tapAt({20, 600});
    } else {
      // 5 points down lies in the 20 points of padding above the first row.
      tapAt(menu->menuView()->convertPoint({125, 5}, nullptr));
    }
    EXPECT_EQ(menu->isOpen(), !c.closes);
    EXPECT_EQ(actions, c.actions);
    if (c.closes) {
      EXPECT_EQ(delegate->calls, (std::vector<std::string>{"willOpen", "didOpen", "willClose", "didClose"}));
      EXPECT_EQ(menu->menuView(), nullptr);
      EXPECT_EQ(content->subviews().size(), 0u) << "the veil goes too";
    } else {
      // Showing an open menu is refused, so a menu that stayed open has to be closed here, or the
      // next case would not start with a fresh one.
      menu->close();
      dispatch::main().advance(PopoverMenu::fadeDuration + 0.01);
    }
  }
}

TEST_F(PopoverMenuTest, ClosingFadesOutAndReopeningDuringTheFadeStartsAFreshMenu) {
  open();
  menu->close();
  EXPECT_FALSE(menu->isOpen());
  EXPECT_EQ(delegate->calls.back(), "willClose");
  menu->close();
  // The three are willOpen, didOpen and willClose; didClose waits for the end of the fade.
  EXPECT_EQ(delegate->calls.size(), 3u) << "closing a closed menu tells nobody";
  ASSERT_TRUE(menu->menuView()) << "still fading";
  // A tap on the fading menu does not bring it back, and the helper's wait lets the fade finish
  // before the next opening.
  tapAt({20, 600});
  EXPECT_FALSE(menu->isOpen());

  open();
  menu->close();
  // No time passes after close(), so the new menu appears while the old one is still fading out.
  menu->showFromRect(kRect, content);
  dispatch::main().advance(PopoverMenu::fadeDuration + 0.01);
  EXPECT_TRUE(menu->isOpen()) << "the old fade's end does not close the new menu";
  EXPECT_EQ(content->subviews().size(), 1u) << "one veil";
  EXPECT_EQ(delegate->calls.back(), "didOpen");

  menu->showFromRect(kRect, content);
  EXPECT_EQ(content->subviews().size(), 1u) << "showing an open menu is refused";
}

TEST_F(PopoverMenuTest, AnOpenMenuOutlivesItsOwnersReference) {
  std::weak_ptr<PopoverMenu> weak = menu;
  open();
  // Drops the fixture's reference. The menu must then be kept alive by being open, and let go when
  // the tap outside has closed it.
  menu.reset();
  ASSERT_FALSE(weak.expired());
  tapAt({20, 600});
  EXPECT_TRUE(weak.expired()) << "released once closed";
  EXPECT_EQ(content->subviews().size(), 0u);
}

TEST_F(PopoverMenuTest, AMenuShownGoesWithTheViewItIsShownIn) {
  // Both stages are tried, because during the fade-in there is still an animation pending that
  // could hold on to the menu.
  for (const bool fadeDone : {false, true}) {
    SCOPED_TRACE(fadeDone ? "open" : "fading in");
    auto host = ui::View::make({{0, 64}, {375, 603}});
    window->addSubview(host);
    auto shown = PopoverMenu::make({{1, "Only", std::nullopt, std::nullopt, [] {}}});
    std::weak_ptr<PopoverMenu> weak = shown;
    shown->showFromRect(kRect, host);
    if (fadeDone) dispatch::main().advance(PopoverMenu::fadeDuration + 0.01);
    shown.reset();
    ASSERT_FALSE(weak.expired()) << "the open menu outlives its owner's reference";
    host->removeFromSuperview();
    // The window let go of the host in the line before, so this drops the last reference the test
    // knows of.
    host.reset();
    EXPECT_TRUE(weak.expired()) << "gone with the view it was shown in";
    // Runs past the time the fade would have ended, with the menu already gone.
    dispatch::main().advance(PopoverMenu::fadeDuration + 0.01);
  }
}

}  // namespace
