/*
 * Drives a control with simulated touches and checks which events it sends, in which order, and
 * how its highlighted and tracking states follow. Touches enter through the dispatcher in window
 * coordinates, reach the control inside a nested container, and come back as names that the
 * scene's actions append to a shared list. Each test builds its own scene, while the main queue
 * and its virtual clock are shared, so time has to be advanced explicitly to separate one tap from
 * the next.
 */
#include "platform/ui/Control.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/dispatch/MainQueue.h"
#include "platform/ui/EventDispatcher.h"
#include "platform/ui/PanGestureRecognizer.h"

namespace {

using graphics::Point;
using graphics::Rect;
using ui::Control;
using ui::ControlEvent;
using ui::ControlState;
using ui::EventDispatcher;
using ui::View;

// Both points are in window space. The container's origin (10, 10) plus the control's (20, 20)
// puts the control at 30 to 130 across and 30 to 90 down, so (50, 50) hits it. (250, 300) misses
// it but is still within the container.
constexpr Point inside{50, 50};
constexpr Point outside{250, 300};

// A window holding a container holding a 100×60 control at (20, 20) (container space), with
// every event recorded by name.
struct Scene {
  Scene() {
    window->addSubview(container);
    container->addSubview(control);
    for (auto [event, name] : {std::pair{ControlEvent::touchDown, "down"},
                               {ControlEvent::touchDownRepeat, "repeat"},
                               {ControlEvent::touchUpInside, "upInside"},
                               {ControlEvent::touchUpOutside, "upOutside"},
                               {ControlEvent::touchCancel, "cancel"},
                               {ControlEvent::valueChanged, "value"}}) {
      // The scene is the owner of these actions and each lambda keeps a raw pointer to it, so a
      // scene must not be copied or moved while its control can still send events. The name is
      // copied into a string that the lambda owns.
      control->addTarget(this, event, [this, name = std::string(name)] { events.push_back(name); });
    }
  }

  std::shared_ptr<View> window = View::make({{0, 0}, {320, 480}});
  std::shared_ptr<View> container = View::make({{10, 10}, {300, 400}});
  std::shared_ptr<Control> control = std::make_shared<Control>(Rect{{20, 20}, {100, 60}});
  // Has to come after the window, which it is initialized from.
  EventDispatcher dispatcher{window};
  std::vector<std::string> events;
};

class ControlTest : public ::testing::Test {
 protected:
  // With the virtual clock, time between touches passes only as the tests advance it, so multi-tap
  // timing does not depend on how fast they run.
  void SetUp() override { dispatch::main().useVirtualClock(); }
  // The main queue outlives the fixture, so pending work is run here and not left for the next
  // test.
  void TearDown() override { dispatch::main().runUntilIdle(); }
};

TEST_F(ControlTest, TouchSequencesSendTheirEvents) {
  struct Case {
    std::string name;
    std::function<void(Scene&)> script;
    std::vector<std::string> events;
  };
  const std::vector<Case> cases = {
      {"tap inside", [](Scene& t) { t.dispatcher.tap(inside); }, {"down", "upInside"}},
      {"drag out and lift",
       [](Scene& t) {
         const int id = t.dispatcher.touchDown(inside);
         t.dispatcher.touchMove(id, outside);
         t.dispatcher.touchUp(id, outside);
       },
       {"down", "upOutside"}},
      {"drag out and back",
       [](Scene& t) {
         const int id = t.dispatcher.touchDown(inside);
         t.dispatcher.touchMove(id, outside);
         // (40, 40) is back within the control. Where the finger lifts decides between upInside
         // and upOutside, not whether it strayed on the way.
         t.dispatcher.touchMove(id, {40, 40});
         t.dispatcher.touchUp(id, {40, 40});
       },
       {"down", "upInside"}},
      {"system cancels the touch",
       [](Scene& t) { t.dispatcher.touchCancel(t.dispatcher.touchDown(inside)); },
       {"down", "cancel"}},
      {"hidden while down",
       [](Scene& t) {
         const int id = t.dispatcher.touchDown(inside);
         // Hiding ends the touch with a cancel, so the lift that follows must add neither upInside
         // nor upOutside.
         t.control->setHidden(true);
         t.dispatcher.touchUp(id, inside);
       },
       {"down", "cancel"}},
      {"container hidden while down",
       [](Scene& t) {
         const int id = t.dispatcher.touchDown(inside);
         // The control's own hidden flag is untouched here; a change to an ancestor has to end the
         // touch as well.
         t.container->setHidden(true);
         t.dispatcher.touchUp(id, inside);
       },
       {"down", "cancel"}},
      {"disabled while down",
       [](Scene& t) {
         const int id = t.dispatcher.touchDown(inside);
         t.control->setEnabled(false);
         t.dispatcher.touchUp(id, inside);
       },
       {"down", "cancel"}},
      {"interaction turned off above while down",
       [](Scene& t) {
         const int id = t.dispatcher.touchDown(inside);
         t.container->setUserInteractionEnabled(false);
         t.dispatcher.touchUp(id, inside);
       },
       {"down", "cancel"}},
      {"removed from the window while down",
       [](Scene& t) {
         const int id = t.dispatcher.touchDown(inside);
         t.container->removeFromSuperview();
         t.dispatcher.touchUp(id, inside);
       },
       {"down", "cancel"}},
      {"moved to another view of the same window stays tracked",
       [](Scene& t) {
         const int id = t.dispatcher.touchDown(inside);
         // The control's frame now counts from the window, so it spans 20 to 120 across and 20 to
         // 80 down, and (40, 40) is still inside. Its window stays the same, so no cancel is
         // expected, unlike when the container is removed.
         t.window->addSubview(t.control);
         t.dispatcher.touchUp(id, {40, 40});
       },
       {"down", "upInside"}},
      {"a plain subview hands its touches up to the control",
       [](Scene& t) {
         // In window space the subview covers 35 to 55 both ways, so the tap at (40, 40) lands on
         // it and not directly on the control.
         t.control->addSubview(View::make({{5, 5}, {20, 20}}));
         t.dispatcher.tap({40, 40});
       },
       {"down", "upInside"}},
      {"its own touch-up action hides and removes it",
       [](Scene& t) {
         t.control->addTarget(nullptr, ControlEvent::touchUpInside, [&t] {
           t.control->setHidden(true);
           t.control->removeFromSuperview();
           // Drops the scene's own reference while the control is still in the middle of sending
           // the event.
           t.control.reset();
         });
         t.dispatcher.tap(inside);
         // The checks after the script read the control's state through this pointer, which the
         // action has reset, so a new control takes its place.
         t.control = std::make_shared<Control>();
       },
       {"down", "upInside"}},
      {"touch beginning elsewhere does not count",
       [](Scene& t) {
         // The touch starts on the container, and sliding onto the control later does not hand it
         // over.
         const int id = t.dispatcher.touchDown(outside);
         t.dispatcher.touchMove(id, inside);
         t.dispatcher.touchUp(id, inside);
       },
       {}},
      {"disabled control ignores taps",
       [](Scene& t) {
         t.control->setEnabled(false);
         t.dispatcher.tap(inside);
       },
       {}},
      {"hidden control is not hit",
       [](Scene& t) {
         t.control->setHidden(true);
         t.dispatcher.tap(inside);
       },
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Scene t;
    c.script(t);
    EXPECT_EQ(t.events, c.events);
    EXPECT_FALSE(t.control->isHighlighted());
    EXPECT_FALSE(t.control->isTracking());
    // Holds only if the script lifts or cancels every touch it starts, so new cases must do the
    // same.
    EXPECT_EQ(t.dispatcher.activeTouchCount(), 0u);
    dispatch::main().advance(1);  // no multi-tap carries over to the next case
  }
}

TEST_F(ControlTest, MovesOfATrackedTouchSendDragEvents) {
  Scene s;
  // Drag events are recorded only in this test; the lists expected elsewhere leave them out
  // although their touches move too.
  for (auto [event, name] : {std::pair{ControlEvent::touchDragInside, "in"},
                             {ControlEvent::touchDragOutside, "out"},
                             {ControlEvent::touchDragEnter, "enter"},
                             {ControlEvent::touchDragExit, "exit"}}) {
    s.control->addTarget(&s, event, [&s, name = std::string(name)] { s.events.push_back(name); });
  }
  const int id = s.dispatcher.touchDown(inside);
  s.dispatcher.touchMove(id, {45, 45});
  s.dispatcher.touchMove(id, outside);
  s.dispatcher.touchMove(id, {260, 300});
  s.dispatcher.touchMove(id, inside);
  s.dispatcher.touchUp(id, inside);
  // Crossing the edge sends two events in one move: exit then out when leaving, enter then in when
  // returning. The move to (260, 300) stays outside and sends only out.
  EXPECT_EQ(s.events, (std::vector<std::string>{"down", "in", "exit", "out", "out", "enter", "in", "upInside"}));

  // An action that disables the control mid-drag ends the touch; nothing follows the cancel.
  s.events.clear();
  dispatch::main().advance(1);  // not a multi-tap
  // This runs during the exit event, so the cancel comes before the out that would otherwise
  // follow in the same move.
  s.control->addTarget(nullptr, ControlEvent::touchDragExit, [&s] { s.control->setEnabled(false); });
  const int second = s.dispatcher.touchDown(inside);
  s.dispatcher.touchMove(second, outside);
  s.dispatcher.touchMove(second, inside);
  s.dispatcher.touchUp(second, inside);
  EXPECT_EQ(s.events, (std::vector<std::string>{"down", "exit", "cancel"}));

  // Moves of a touch that began elsewhere send nothing.
  s.events.clear();
  s.control->setEnabled(true);
  const int third = s.dispatcher.touchDown(outside);
  s.dispatcher.touchMove(third, inside);
  s.dispatcher.touchUp(third, inside);
  EXPECT_TRUE(s.events.empty());
}

TEST_F(ControlTest, HighlightFollowsTheFingerAndCancelIsImmediate) {
  Scene s;
  const int id = s.dispatcher.touchDown(inside);
  EXPECT_TRUE(s.control->isHighlighted());
  EXPECT_EQ(s.control->state(), ControlState::highlighted);
  s.dispatcher.touchMove(id, outside);
  EXPECT_FALSE(s.control->isHighlighted());
  // Leaving the bounds drops only the highlight. The touch is still tracked, which lets the
  // highlight return when the finger does.
  EXPECT_TRUE(s.control->isTracking());
  s.dispatcher.touchMove(id, inside);
  EXPECT_TRUE(s.control->isHighlighted());

  s.control->setHidden(true);  // no further input needed to hear it
  EXPECT_EQ(s.events, (std::vector<std::string>{"down", "cancel"}));
  EXPECT_FALSE(s.control->isHighlighted());
  s.dispatcher.touchUp(id, inside);
  EXPECT_EQ(s.events.size(), 2u);

  s.control->setHidden(false);
  s.control->setSelected(true);
  s.control->setEnabled(false);
  // The state is a set of flags, so selected and disabled are reported together.
  EXPECT_EQ(s.control->state(), ControlState::selected | ControlState::disabled);
}

TEST_F(ControlTest, TargetsAreBoundPerEventAndOwner) {
  Scene s;
  // One action on several events, as a press-and-hold button binds its release.
  int releases = 0;
  // Serves both as a counter and, through its address, as the owner key of its action.
  int other = 0;
  const int owner2 = 0;
  s.control->addTarget(&owner2, ControlEvent::touchUpInside | ControlEvent::touchUpOutside | ControlEvent::touchCancel,
                       [&] { ++releases; });
  s.control->addTarget(&other, ControlEvent::touchUpInside, [&] { ++other; });
  s.dispatcher.tap(inside);
  s.dispatcher.touchCancel(s.dispatcher.touchDown(inside));
  // One release from the tap and one from the cancel; the tap also raised the other counter to 1.
  EXPECT_EQ(releases, 2);

  // Unbinds just the cancel event. The same action stays bound to both touch-up events, so the
  // next tap still counts.
  s.control->removeTarget(&owner2, ControlEvent::touchCancel);
  s.dispatcher.touchCancel(s.dispatcher.touchDown(inside));
  EXPECT_EQ(releases, 2);
  s.dispatcher.tap(inside);
  EXPECT_EQ(releases, 3);
  EXPECT_EQ(other, 2);

  // An action may unbind everything while the event is being sent: the current send completes.
  s.control->addTarget(&other, ControlEvent::touchUpInside,
                       [&] { s.control->removeTarget(nullptr, ControlEvent::touchUpInside); });
  // A null owner removes the actions of every owner for this event, the removing one included.
  // This tap still raises both counters, and the next one changes neither.
  s.dispatcher.tap(inside);
  EXPECT_EQ(releases, 4);
  EXPECT_EQ(other, 3);
  s.dispatcher.tap(inside);
  EXPECT_EQ(releases, 4);
  EXPECT_EQ(other, 3);
}

TEST_F(ControlTest, QuickSecondTouchAlsoSendsDownRepeat) {
  Scene s;
  s.dispatcher.tap(inside);
  dispatch::main().advance(0.2);
  // Soon after the first tap and close to it, so it counts as a second tap: down is sent as usual,
  // then repeat. After the longer pause the third tap starts afresh with a plain down.
  s.dispatcher.tap({60, 55});
  dispatch::main().advance(1.0);
  s.dispatcher.tap(inside);
  EXPECT_EQ(s.events, (std::vector<std::string>{"down", "upInside", "down", "repeat", "upInside", "down", "upInside"}));
}

TEST_F(ControlTest, RecognizedGestureTakesTheTouchAway) {
  Scene s;
  auto pan = std::make_shared<ui::PanGestureRecognizer>();
  // The pan sits on the window, an ancestor of the control, so it follows touches that begin on
  // the control.
  s.window->addGestureRecognizer(pan);
  const int id = s.dispatcher.touchDown(inside);
  s.dispatcher.touchMove(id, {55, 52});  // under the pan's threshold: still the control's
  EXPECT_TRUE(s.control->isHighlighted());
  s.dispatcher.touchMove(id, {90, 52});
  EXPECT_EQ(pan->state(), ui::GestureState::began);
  s.dispatcher.touchUp(id, {90, 52});
  // The lift at (90, 52) is within the control's bounds, yet no upInside follows, because the
  // control lost the touch when the pan began.
  EXPECT_EQ(s.events, (std::vector<std::string>{"down", "cancel"}));
  EXPECT_EQ(pan->state(), ui::GestureState::possible);  // reset once the fingers are gone
}

}  // namespace
