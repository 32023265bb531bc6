/*
 * Plays simulated touches on a slider in a window and checks what it sends, the value it ends at
 * and where its thumb is drawn. The table tests that use touches build a new Scene for a case,
 * prepare its slider with the setters, play touches through the scene's dispatcher and compare the
 * scene's log with the expected one. Setters send no events, so a log begins with the press.
 * Several tests run the same touches on continuous and non-continuous sliders, which differ in
 * when valueChanged is sent, not in the final value. The main queue is shared by the tests and
 * runs on a virtual clock.
 */
#include "platform/ui/Slider.h"

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/dispatch/MainQueue.h"
#include "platform/graphics/Image.h"
#include "platform/ui/EventDispatcher.h"

namespace {

using graphics::Point;
using graphics::Rect;
using ui::ControlEvent;
using ui::Slider;

// A 200×31 slider at (20, 20) of a window, running from 0 to 100: its default 28-point thumb
// travels 172 points, so the thumb's centre (window x) is 34 at 0 and 206 at 100.
constexpr double kLeft = 34;
constexpr double kTravel = 172;
constexpr double kMiddleY = 35;

// Maps a value to the window x of the thumb's centre: 25 gives 34 + 172 * 25 / 100 = 77. It holds
// for a range of 0 to 100 and the default thumb; elsewhere it is merely a place to click.
double thumbX(double value) {
  return kLeft + kTravel * value / 100;
}

// A window with one slider and a log of what the slider sent. The handlers capture this, so a
// Scene must stay where it was built; the tests keep it as a local and pass it by reference.
struct Scene {
  Scene() {
    window->addSubview(slider);
    // The maximum starts at 1, so the range is widened before a test sets a value such as 40,
    // which would otherwise be clamped to 1.
    slider->setMaximumValue(100);
    for (auto [event, name] : {std::pair{ControlEvent::touchDown, "down"},
                               {ControlEvent::touchUpInside, "upInside"},
                               {ControlEvent::touchUpOutside, "upOutside"},
                               {ControlEvent::touchCancel, "cancel"}}) {
      slider->addTarget(this, event, [this, name = std::string(name)] { events.push_back(name); });
    }
    // Reads the value when the event arrives and rounds it, so tiny errors from turning a position
    // into a value stay out of the log: 74.9999999 is logged as "value 75".
    slider->addTarget(this, ControlEvent::valueChanged,
                      [this] { events.push_back("value " + std::to_string(std::lround(slider->value()))); });
  }

  std::shared_ptr<ui::View> window = ui::View::make({{0, 0}, {320, 480}});
  std::shared_ptr<Slider> slider = std::make_shared<Slider>(Rect{{20, 20}, {200, 31}});
  // Built from window, so it must stay declared after it: members are initialised in the order of
  // their declaration.
  ui::EventDispatcher dispatcher{window};
  std::vector<std::string> events;
};

class SliderTest : public ::testing::Test {
 protected:
  void SetUp() override { dispatch::main().useVirtualClock(); }
  // Runs what a test left on the shared main queue, so that it does not run in the middle of the
  // next test.
  void TearDown() override { dispatch::main().runUntilIdle(); }
};

// Plays one touch that starts on the thumb, up to its lift or cancel. A continuous slider sends a
// value for a move that changes it. A non-continuous one holds the change back and sends one value
// just before the touch ends, if the value then differs from the one at the press.
TEST_F(SliderTest, DragsSendTheirEventsInOrder) {
  struct Case {
    std::string name;
    bool continuous;
    double startValue;
    std::function<void(Scene&)> script;
    std::vector<std::string> events;
    double value;
  };
  const std::vector<Case> cases = {
      {"continuous drag, lifted on the slider",
       true,
       0,
       [](Scene& s) {
         const int id = s.dispatcher.touchDown({thumbX(0), kMiddleY});
         s.dispatcher.touchMove(id, {thumbX(50), kMiddleY});
         s.dispatcher.touchMove(id, {thumbX(75), kMiddleY + 5});
         s.dispatcher.touchUp(id, {thumbX(75), kMiddleY + 5});
       },
       {"down", "value 50", "value 75", "upInside"},
       75},
      {"past the end, lifted outside",
       true,
       0,
       [](Scene& s) {
         const int id = s.dispatcher.touchDown({thumbX(0), kMiddleY});
         s.dispatcher.touchMove(id, {300, kMiddleY});
         // At 300 the finger is already past the thumb's last place, 206, so the value is clamped
         // to 100. Going on to 310 changes nothing, and no second "value 100" is expected.
         s.dispatcher.touchMove(id, {310, 200});
         s.dispatcher.touchUp(id, {310, 200});
       },
       {"down", "value 100", "upOutside"},
       100},
      {"the last move comes with the lift",
       true,
       0,
       [](Scene& s) {
         const int id = s.dispatcher.touchDown({thumbX(0), kMiddleY});
         // No touchMove comes first, so the slider has to take the final position from the lift
         // itself; otherwise the value would stay at 0.
         s.dispatcher.touchUp(id, {thumbX(25), kMiddleY});
       },
       {"down", "value 25", "upInside"},
       25},
      {"not continuous: one change at the end",
       false,
       0,
       [](Scene& s) {
         const int id = s.dispatcher.touchDown({thumbX(0), kMiddleY});
         s.dispatcher.touchMove(id, {thumbX(50), kMiddleY});
         s.dispatcher.touchMove(id, {thumbX(60), kMiddleY});
         s.dispatcher.touchUp(id, {thumbX(60), kMiddleY});
       },
       {"down", "value 60", "upInside"},
       60},
      {"not continuous, back where it started",
       false,
       40,
       [](Scene& s) {
         const int id = s.dispatcher.touchDown({thumbX(40), kMiddleY});
         s.dispatcher.touchMove(id, {thumbX(80), kMiddleY});
         // The value passes 80 on the way, but the end is compared with the 40 of the press, so
         // there is no change to send.
         s.dispatcher.touchUp(id, {thumbX(40), kMiddleY});
       },
       {"down", "upInside"},
       40},
      {"cancelled while continuous",
       true,
       0,
       [](Scene& s) {
         const int id = s.dispatcher.touchDown({thumbX(0), kMiddleY});
         s.dispatcher.touchMove(id, {thumbX(30), kMiddleY});
         s.dispatcher.touchCancel(id);
       },
       {"down", "value 30", "cancel"},
       30},
      {"cancelled while not continuous",
       false,
       0,
       [](Scene& s) {
         const int id = s.dispatcher.touchDown({thumbX(0), kMiddleY});
         s.dispatcher.touchMove(id, {thumbX(30), kMiddleY});
         // A cancel does not bring the old value back: the slider keeps 30, and the change held
         // back so far is sent before the cancel event.
         s.dispatcher.touchCancel(id);
       },
       {"down", "value 30", "cancel"},
       30},
      {"the thumb's touch area is a finger wide",
       true,
       50,
       [](Scene& s) {
         // 20 points right of the thumb's centre: outside the 28-point thumb, inside 44 points.
         const int id = s.dispatcher.touchDown({thumbX(50) + 20, kMiddleY});
         s.dispatcher.touchUp(id, {thumbX(50) + 20, kMiddleY});
       },
       {"down", "upInside"},
       50},
      {"the thumb keeps its place under the finger",
       true,
       50,
       [](Scene& s) {
         const int id = s.dispatcher.touchDown({thumbX(50) + 10, kMiddleY});
         // The press is 10 points right of the centre and that distance is kept: a finger at 147.2
         // puts the centre at 137.2, which is 60. Centring the thumb under the finger would give
         // about 65.8.
         s.dispatcher.touchMove(id, {thumbX(60) + 10, kMiddleY});
         s.dispatcher.touchUp(id, {thumbX(60) + 10, kMiddleY});
       },
       {"down", "value 60", "upInside"},
       60},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scene scene;
    scene.slider->setContinuous(c.continuous);
    scene.slider->setValue(c.startValue);
    c.script(scene);
    EXPECT_EQ(scene.events, c.events);
    EXPECT_NEAR(scene.slider->value(), c.value, 1e-9);
    EXPECT_FALSE(scene.slider->isTracking());
  }
}

// A click on the track away from the thumb moves the thumb's centre there, after touchDown, and
// ends as a drag of the thumb to that point would.
TEST_F(SliderTest, AClickOnTheTrackMovesTheThumbThere) {
  struct Case {
    std::string name;
    double startValue;
    double x;  // window x of the click
    double value;
    ui::TouchSource source = ui::TouchSource::finger;
  };
  // Within the travel an x gives (x - 34) * 100 / 172; beyond it the value is clamped, so 21 gives
  // 0 and 219 gives 100. A finger takes the thumb up to 22 points from its centre, so 23 points
  // away is the track and gives 50 + 13.37 = 63.37. For a pointer the limit is 14, so 15 points
  // away is already the track and gives about 58.72.
  const std::vector<Case> cases = {
      {"a quarter", 0, thumbX(25), 25},
      {"three quarters", 0, thumbX(75), 75},
      {"the far end", 0, thumbX(100), 100},
      {"back to the start", 100, thumbX(0), 0},
      {"left of the thumb's travel: the minimum", 60, 21, 0},
      {"right of the thumb's travel: the maximum", 10, 219, 100},
      {"just outside the finger-wide thumb", 50, thumbX(50) + 23, 50 + 23 * 100 / kTravel},
      // A pointer takes the thumb only where it is drawn (14 points either side of its centre).
      {"a pointer just right of the drawn thumb", 50, thumbX(50) + 15, 50 + 15 * 100 / kTravel,
       ui::TouchSource::pointer},
      {"a pointer just left of the drawn thumb", 50, thumbX(50) - 20, 50 - 20 * 100 / kTravel,
       ui::TouchSource::pointer},
      {"a pointer far from the thumb", 0, thumbX(75), 75, ui::TouchSource::pointer},
  };
  for (bool continuous : {true, false}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name + (continuous ? ", continuous" : ", not continuous"));
      Scene scene;
      scene.slider->setContinuous(continuous);
      scene.slider->setValue(c.startValue);
      std::vector<double> valueAtDown;
      // A second touchDown handler notes the value at that moment. The check below fails if the
      // thumb jumped before the event, and also if the event came twice or not at all, since one
      // entry is expected.
      scene.slider->addTarget(nullptr, ControlEvent::touchDown, [&] { valueAtDown.push_back(scene.slider->value()); });
      const int id = [&] {
        // Lives until the lambda returns, so it covers the press, where the size of the thumb's
        // touch area matters, and is gone before the lift.
        const ui::TouchSourceScope source(c.source);
        return scene.dispatcher.touchDown({c.x, kMiddleY});
      }();
      EXPECT_EQ(valueAtDown, std::vector<double>{c.startValue}) << "touchDown comes before the move";
      // Checked before the lift for both kinds of slider: a non-continuous one changes its value
      // at the press too, and just its event waits.
      EXPECT_NEAR(scene.slider->value(), c.value, 1e-9) << "the thumb moves at the press";
      scene.dispatcher.touchUp(id, {c.x, kMiddleY});
      EXPECT_EQ(scene.events,
                (std::vector<std::string>{"down", "value " + std::to_string(std::lround(c.value)), "upInside"}));
      EXPECT_NEAR(scene.slider->value(), c.value, 1e-9);
      const Rect thumb = scene.slider->thumbView()->frame();
      // The frame is in the slider's coordinates, so the slider's left edge, 20, is added: at 25
      // the frame starts at 43, and 20 + 43 + 14 = 77, which is thumbX(25).
      EXPECT_NEAR(20 + thumb.origin.x + thumb.size.width / 2, thumbX(c.value), 1e-9);
      EXPECT_FALSE(scene.slider->isTracking());
    }
  }
}

// A press on the track moves the thumb under the finger, and the same touch must then go on as a
// drag. The cases start at 0, which makes thumbX(60) a place on the track.
TEST_F(SliderTest, APressOnTheTrackThenFollowsTheFinger) {
  struct Case {
    std::string name;
    bool continuous;
    std::function<void(Scene&)> script;
    std::vector<std::string> events;
    double value;
  };
  const std::vector<Case> cases = {
      {"continuous",
       true,
       [](Scene& s) {
         const int id = s.dispatcher.touchDown({thumbX(60), kMiddleY});
         s.dispatcher.touchMove(id, {thumbX(70), kMiddleY});
         s.dispatcher.touchUp(id, {thumbX(80), kMiddleY});
       },
       {"down", "value 60", "value 70", "value 80", "upInside"},
       80},
      {"not continuous",
       false,
       [](Scene& s) {
         const int id = s.dispatcher.touchDown({thumbX(60), kMiddleY});
         s.dispatcher.touchMove(id, {thumbX(70), kMiddleY});
         s.dispatcher.touchUp(id, {thumbX(80), kMiddleY});
       },
       {"down", "value 80", "upInside"},
       80},
      {"not continuous, dragged back to where the thumb was",
       false,
       [](Scene& s) {
         const int id = s.dispatcher.touchDown({thumbX(60), kMiddleY});
         // The press already moved the value to 60, but the end is compared with the value from
         // before the press. Both are 0, so no value is sent.
         s.dispatcher.touchUp(id, {thumbX(0), kMiddleY});
       },
       {"down", "upInside"},
       0},
      {"lifted outside",
       true,
       [](Scene& s) {
         const int id = s.dispatcher.touchDown({thumbX(60), kMiddleY});
         s.dispatcher.touchUp(id, {thumbX(40), 200});
       },
       {"down", "value 60", "value 40", "upOutside"},
       40},
      {"cancelled",
       true,
       [](Scene& s) {
         const int id = s.dispatcher.touchDown({thumbX(60), kMiddleY});
         s.dispatcher.touchCancel(id);
       },
       {"down", "value 60", "cancel"},
       60},
      {"cancelled, not continuous",
       false,
       [](Scene& s) {
         const int id = s.dispatcher.touchDown({thumbX(60), kMiddleY});
         s.dispatcher.touchCancel(id);
       },
       {"down", "value 60", "cancel"},
       60},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scene scene;
    scene.slider->setContinuous(c.continuous);
    c.script(scene);
    EXPECT_EQ(scene.events, c.events);
    EXPECT_NEAR(scene.slider->value(), c.value, 1e-9);
  }
}

// Clicks on sliders that are disabled or whose thumb has no room to move, and expects the value to
// stay exactly as it was. The events differ: a slider disabled beforehand or with an empty range
// sends nothing, while one whose thumb has no travel still sends the press and the lift.
TEST_F(SliderTest, AClickMovesNothingWhereTheThumbCannotGo) {
  struct Case {
    std::string name;
    std::function<void(Scene&)> setUp;
    std::vector<double> clicks;  // window x
    std::vector<std::string> eventsOfEachClick;
  };
  const std::vector<Case> cases = {
      {"disabled", [](Scene& s) { s.slider->setEnabled(false); }, {25, thumbX(50), thumbX(90)}, {}},
      {"disabled by its touchDown action",
       [](Scene& s) {
         // The slider keeps this handler, so capturing a shared pointer would make it own itself
         // and never be freed. The case has one click because the slider stays disabled: a second
         // click would send nothing, yet the expected events are repeated for each click.
         auto* slider = s.slider.get();
         s.slider->addTarget(nullptr, ControlEvent::touchDown, [slider] { slider->setEnabled(false); });
       },
       {thumbX(50)},
       {"down", "cancel"}},
      {"a thumb as wide as the track",
       [](Scene& s) {
         s.slider->setThumbImage(graphics::Image::solid({200, 28}, {1, 0, 0, 1}, true), ui::ControlState::normal);
       },
       {25, thumbX(50), thumbX(90)},
       {"down", "upInside"}},
      {"a track narrower than the thumb",
       [](Scene& s) {
         // The frame is 20 points wide and the thumb 28, so the travel would come out as -8 and
         // must not be used to turn a position into a value. The click at 12 is left of the frame
         // and still gets both events.
         s.slider->setFrame({{20, 20}, {20, 31}});
       },
       {12, 25, 39},
       {"down", "upInside"}},
      // Nothing to choose (an endless stream's length): not even the press is sent.
      {"an empty range", [](Scene& s) { s.slider->setMaximumValue(0); }, {25, thumbX(50), thumbX(90)}, {}},
      {"an empty range away from zero",
       [](Scene& s) { s.slider->setMinimumValue(100); },
       {25, thumbX(50), thumbX(100)},
       {}},
  };
  for (bool continuous : {true, false}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name + (continuous ? ", continuous" : ", not continuous"));
      Scene scene;
      scene.slider->setContinuous(continuous);
      c.setUp(scene);
      // Read after setUp, which can move the value: a minimum of 100 lifts it from 0 to 100.
      const double before = scene.slider->value();
      std::vector<std::string> expected;
      for (double x : c.clicks) {
        const int id = scene.dispatcher.touchDown({x, kMiddleY});
        scene.dispatcher.touchUp(id, {x, kMiddleY});
        expected.insert(expected.end(), c.eventsOfEachClick.begin(), c.eventsOfEachClick.end());
      }
      EXPECT_EQ(scene.events, expected);
      EXPECT_EQ(scene.slider->value(), before);
    }
  }
}

// A click on the thumb, without a move, leaves the value as it was, whatever value the thumb's
// place on the screen would round to; so does a drag that comes back to where it took the thumb.
TEST_F(SliderTest, AClickOnTheThumbChangesNothing) {
  struct Case {
    std::string name;
    double value;
    double offset;                     // of the click from the thumb's centre
    std::vector<double> movesBetween;  // offsets from the click, before the release there
    ui::TouchSource source = ui::TouchSource::finger;
  };
  // Values such as 100 / 3 or 10.1 may not come back as the same double after a trip through the
  // thumb's position. The offsets stay on the thumb: -20 is within the 22 points a finger has, -13
  // within the 14 of a pointer.
  const std::vector<Case> cases = {
      {"at the start", 0, 0, {}},
      {"at the end", 100, 0, {}},
      {"a whole second along", 75, 0, {}},
      {"between the places of two pixels", 75.3, 0, {}},
      {"a value with many digits", 100.0 / 3, 0, {}},
      {"a tenth along, clicked off its centre", 10.1, 7.5, {}},
      {"in the finger-wide area beside the thumb", 57.7, -20, {}},
      {"dragged away and back", 44.4, 3, {40, -30}},
      {"a pointer on the drawn thumb's edge", 57.7, -13, {}, ui::TouchSource::pointer},
      {"a pointer on the thumb, dragged away and back", 44.4, 3, {40, -30}, ui::TouchSource::pointer},
  };
  for (bool continuous : {true, false}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name + (continuous ? ", continuous" : ", not continuous"));
      Scene scene;
      scene.slider->setContinuous(continuous);
      scene.slider->setValue(c.value);
      const Point at{thumbX(c.value) + c.offset, kMiddleY};
      const int id = [&] {
        const ui::TouchSourceScope source(c.source);
        return scene.dispatcher.touchDown(at);
      }();
      for (double move : c.movesBetween) scene.dispatcher.touchMove(id, {at.x + move, kMiddleY});
      scene.dispatcher.touchUp(id, at);
      // Compared exactly, without a tolerance: the slider must hold the very value it had, not one
      // worked out again from the thumb's place.
      EXPECT_EQ(scene.slider->value(), c.value);
      EXPECT_EQ(scene.events.front(), "down");
      EXPECT_EQ(scene.events.back(), "upInside");
      if (c.movesBetween.empty()) {
        EXPECT_EQ(scene.events, (std::vector<std::string>{"down", "upInside"})) << "no value sent";
      }
    }
  }
}

// A drag ends where it is let go, on the slider or off it: above or below it, past its ends or
// outside the window. The thumb stays where it was let go (within the track), and the control's
// touch-up is sent after the value.
TEST_F(SliderTest, ADragLetGoOffTheSliderKeepsTheValueWhereItWasLetGo) {
  struct Case {
    std::string name;
    Point release;
    double value;
    const char* up;
  };
  // The value depends on x alone. No release is at 50, the value at the press, because a
  // non-continuous slider would then send no value and the check of the last but one event would
  // fail.
  const std::vector<Case> cases = {
      {"on the slider", {thumbX(75), kMiddleY}, 75, "upInside"},
      {"40 points above the bar", {thumbX(75), kMiddleY - 40}, 75, "upOutside"},
      {"below the window", {thumbX(25), 560}, 25, "upOutside"},
      {"right of the window", {400, kMiddleY}, 100, "upOutside"},
      {"left of the window, above it", {-50, -50}, 0, "upOutside"},
  };
  for (bool continuous : {true, false}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name + (continuous ? ", continuous" : ", not continuous"));
      Scene scene;
      scene.slider->setContinuous(continuous);
      scene.slider->setValue(50);
      const int id = scene.dispatcher.touchDown({thumbX(50), kMiddleY});
      scene.dispatcher.touchMove(id, {thumbX(60), kMiddleY});
      // Reaches the release's x at half the height, so a continuous slider sends its last value
      // here and the lift adds none, while a non-continuous one sends it at the lift. Either way
      // the value comes right before the touch-up.
      scene.dispatcher.touchMove(id, {c.release.x, (kMiddleY + c.release.y) / 2});
      scene.dispatcher.touchUp(id, c.release);
      EXPECT_NEAR(scene.slider->value(), c.value, 1e-9);
      ASSERT_GE(scene.events.size(), 3u);
      EXPECT_EQ(scene.events.back(), c.up);
      EXPECT_EQ(scene.events[scene.events.size() - 2], "value " + std::to_string(std::lround(c.value)))
          << "the value comes before the touch-up";
      EXPECT_FALSE(scene.slider->isTracking());
    }
  }
}

// Applies one setter to a new slider at 0.5 in its default range of 0 to 1. A limit that crosses
// the value moves it, and one that crosses the other limit drags that along too, so a minimum of 3
// leaves 3, 3 and 3.
TEST_F(SliderTest, ValuesStayInsideTheRange) {
  struct Case {
    std::string name;
    std::function<void(Slider&)> change;
    double minimum;
    double maximum;
    double value;
  };
  const std::vector<Case> cases = {
      {"below the minimum", [](Slider& s) { s.setValue(-3); }, 0, 1, 0},
      {"above the maximum", [](Slider& s) { s.setValue(7); }, 0, 1, 1},
      {"inside", [](Slider& s) { s.setValue(0.25); }, 0, 1, 0.25},
      {"not a number changes nothing", [](Slider& s) { s.setValue(std::numeric_limits<double>::quiet_NaN()); }, 0, 1,
       0.5},
      {"a minimum above the value raises it", [](Slider& s) { s.setMinimumValue(0.75); }, 0.75, 1, 0.75},
      {"a maximum below the value lowers it", [](Slider& s) { s.setMaximumValue(0.2); }, 0, 0.2, 0.2},
      {"a minimum above the maximum takes it along", [](Slider& s) { s.setMinimumValue(3); }, 3, 3, 3},
      {"a maximum below the minimum takes it along", [](Slider& s) { s.setMaximumValue(-2); }, -2, -2, -2},
      {"a wider range keeps the value", [](Slider& s) { s.setMaximumValue(215); }, 0, 215, 0.5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Slider slider({{0, 0}, {200, 31}});
    int sent = 0;
    slider.addTarget(this, ControlEvent::valueChanged, [&] { ++sent; });
    slider.setValue(0.5);
    c.change(slider);
    EXPECT_EQ(slider.minimumValue(), c.minimum);
    EXPECT_EQ(slider.maximumValue(), c.maximum);
    EXPECT_EQ(slider.value(), c.value);
    EXPECT_EQ(sent, 0) << "setters send no events";
  }
}

TEST_F(SliderTest, TheThumbFollowsTheValueAndAnimatesWhenAsked) {
  auto slider = std::make_shared<Slider>(Rect{{0, 0}, {200, 31}});
  auto window = ui::View::make({{0, 0}, {320, 480}});
  window->addSubview(slider);
  // Track and thumb are centred in the height of 31: (31 - 2) / 2 = 14.5 for the track and (31 -
  // 28) / 2 = 1.5 for the thumb.
  EXPECT_EQ(slider->trackRect(slider->bounds()), (Rect{{0, 14.5}, {200, 2}}));
  EXPECT_EQ(slider->thumbView()->frame(), (Rect{{0, 1.5}, {28, 28}}));

  slider->setValue(1, true);
  EXPECT_EQ(slider->thumbView()->frame(), (Rect{{172, 1.5}, {28, 28}})) << "the model value moves at once";
  // Halfway through, the shown centre must lie strictly between its start, 14, and its end, 172 +
  // 14 = 186, although the frame is already the final one.
  dispatch::main().advance(Slider::valueAnimationDuration / 2);
  const double shown = slider->thumbView()->presentation().center.x;
  EXPECT_GT(shown, 14);
  EXPECT_LT(shown, 186);
  dispatch::main().advance(Slider::valueAnimationDuration);
  EXPECT_FALSE(slider->thumbView()->hasAnimations());
  EXPECT_EQ(slider->thumbView()->presentation().center.x, 186);

  // A thumb image sets the thumb's size and its travel; the highlighted one shows while held.
  slider->setThumbImage(graphics::Image::solid({20, 20}, {1, 0, 0, 1}, true), ui::ControlState::normal);
  slider->setThumbImage(graphics::Image::solid({24, 24}, {0, 1, 0, 1}, true), ui::ControlState::highlighted);
  slider->setValue(0);
  // The normal image sets the size: (31 - 20) / 2 = 5.5 from the top. The larger highlighted image
  // has no say while the thumb is not held.
  EXPECT_EQ(slider->thumbView()->frame(), (Rect{{0, 5.5}, {20, 20}}));
  ui::EventDispatcher dispatcher(window);
  const int id = dispatcher.touchDown({10, 15});
  EXPECT_EQ(slider->currentThumbImage()->size(), (graphics::Size{24, 24}));
  dispatcher.touchUp(id, {10, 15});
  EXPECT_EQ(slider->currentThumbImage()->size(), (graphics::Size{20, 20}));
}

}  // namespace
