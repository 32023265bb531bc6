/*
 * Checks a switch's fixed size, its reaction to touches and the position of its thumb. The fixture
 * puts one switch in a plain view that acts as the window, and an event dispatcher sends touches
 * through that view. Targets on the control turn each event into a word in a list, so tests can
 * compare whole sequences. Animations run on the virtual clock and end only when a test advances
 * it.
 */
#include "platform/ui/Switch.h"

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/dispatch/MainQueue.h"
#include "platform/ui/EventDispatcher.h"

namespace {

using graphics::Rect;
using ui::ControlEvent;
using ui::Switch;

class SwitchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dispatch::main().useVirtualClock();
    window->addSubview(control);
    for (auto [event, name] : {std::pair{ControlEvent::touchDown, "down"},
                               {ControlEvent::touchUpInside, "upInside"},
                               {ControlEvent::touchUpOutside, "upOutside"},
                               {ControlEvent::valueChanged, "value"}}) {
      // The value event records the state read at the moment it fires, so "on" or "off" proves
      // that the state had already changed when targets were told.
      control->addTarget(this, event, [this, name = std::string(name)] {
        events.push_back(name == "value" ? (control->isOn() ? "on" : "off") : name);
      });
    }
  }
  void TearDown() override { dispatch::main().runUntilIdle(); }

  // The dispatcher is built from this view, so the view must be declared before it.
  std::shared_ptr<ui::View> window = ui::View::make({{0, 0}, {320, 480}});
  // The size of 80 by 80 is deliberately not the switch's own, so that the size test can see it
  // replaced.
  std::shared_ptr<Switch> control = std::make_shared<Switch>(Rect{{100, 100}, {80, 80}});
  ui::EventDispatcher dispatcher{window};
  std::vector<std::string> events;
};

TEST_F(SwitchTest, HasThePhonesFixedSize) {
  EXPECT_EQ(control->frame(), (Rect{{100, 100}, {51, 31}}));
  EXPECT_EQ(control->intrinsicContentSize(), (graphics::Size{51, 31}));
  control->setFrame({{0, 0}, {100, 100}});
  control->layoutIfNeeded();
  EXPECT_EQ(control->bounds().size, (graphics::Size{51, 31}));
}

TEST_F(SwitchTest, TapsToggleAndReportTheNewState) {
  // The switch covers x 100 to 151 and y 100 to 131, so this point is inside it. The value event
  // comes before touchUpInside on each tap.
  dispatcher.tap({120, 115});
  dispatcher.tap({120, 115});
  dispatcher.tap({120, 115});
  EXPECT_EQ(events,
            (std::vector<std::string>{"down", "on", "upInside", "down", "off", "upInside", "down", "on", "upInside"}));
  EXPECT_TRUE(control->isOn());

  // Lifting the finger elsewhere leaves it as it was.
  events.clear();
  const int id = dispatcher.touchDown({120, 115});
  dispatcher.touchMove(id, {300, 400});
  dispatcher.touchUp(id, {300, 400});
  EXPECT_EQ(events, (std::vector<std::string>{"down", "upOutside"}));
  EXPECT_TRUE(control->isOn());
}

TEST_F(SwitchTest, SetOnMovesTheThumbWithoutEvents) {
  EXPECT_EQ(control->thumbView()->frame(), (Rect{{2, 2}, {27, 27}}));
  control->setOn(true, true);
  EXPECT_TRUE(control->isOn());
  // The thumb is 27 wide with a margin of 2, so when on it starts at 51 - 27 - 2 = 22. The frame
  // has its final value at once, while the animation is still running.
  EXPECT_EQ(control->thumbView()->frame(), (Rect{{22, 2}, {27, 27}}));
  EXPECT_TRUE(control->thumbView()->hasAnimations());
  dispatch::main().advance(Switch::toggleDuration);
  EXPECT_FALSE(control->thumbView()->hasAnimations());
  control->setOn(false);
  EXPECT_EQ(control->thumbView()->frame(), (Rect{{2, 2}, {27, 27}}));
  EXPECT_TRUE(events.empty());
}

}  // namespace
