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

double thumbX(double value) {
  return kLeft + kTravel * value / 100;
}

struct Scene {
  Scene() {
    window->addSubview(slider);
    slider->setMaximumValue(100);
    for (auto [event, name] : {std::pair{ControlEvent::touchDown, "down"},
                               {ControlEvent::touchUpInside, "upInside"},
                               {ControlEvent::touchUpOutside, "upOutside"},
                               {ControlEvent::touchCancel, "cancel"}}) {
      slider->addTarget(this, event, [this, name = std::string(name)] { events.push_back(name); });
    }
    slider->addTarget(this, ControlEvent::valueChanged,
                      [this] { events.push_back("value " + std::to_string(std::lround(slider->value()))); });
  }

  std::shared_ptr<ui::View> window = ui::View::make({{0, 0}, {320, 480}});
  std::shared_ptr<Slider> slider = std::make_shared<Slider>(Rect{{20, 20}, {200, 31}});
  ui::EventDispatcher dispatcher{window};
  std::vector<std::string> events;
};

class SliderTest : public ::testing::Test {
 protected:
  void SetUp() override { dispatch::main().useVirtualClock(); }
  void TearDown() override { dispatch::main().runUntilIdle(); }
};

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
         s.dispatcher.touchCancel(id);
       },
       {"down", "value 30", "cancel"},
       30},
      {"a touch on the track away from the thumb is ignored",
       true,
       0,
       [](Scene& s) {
         const int id = s.dispatcher.touchDown({thumbX(60), kMiddleY});
         s.dispatcher.touchMove(id, {thumbX(80), kMiddleY});
         s.dispatcher.touchUp(id, {thumbX(80), kMiddleY});
       },
       {},
       0},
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
  EXPECT_EQ(slider->trackRect(slider->bounds()), (Rect{{0, 14.5}, {200, 2}}));
  EXPECT_EQ(slider->thumbView()->frame(), (Rect{{0, 1.5}, {28, 28}}));

  slider->setValue(1, true);
  EXPECT_EQ(slider->thumbView()->frame(), (Rect{{172, 1.5}, {28, 28}})) << "the model value moves at once";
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
  EXPECT_EQ(slider->thumbView()->frame(), (Rect{{0, 5.5}, {20, 20}}));
  ui::EventDispatcher dispatcher(window);
  const int id = dispatcher.touchDown({10, 15});
  EXPECT_EQ(slider->currentThumbImage()->size(), (graphics::Size{24, 24}));
  dispatcher.touchUp(id, {10, 15});
  EXPECT_EQ(slider->currentThumbImage()->size(), (graphics::Size{20, 20}));
}

}  // namespace
