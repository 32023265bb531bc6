#include "platform/ui/Toast.h"

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/dispatch/MainQueue.h"
#include "platform/graphics/TextMeasurer.h"

namespace {

using graphics::Rect;
using ui::Toast;
using Position = Toast::Position;

// Text at 16 points takes 8 points a character and 20 a line.
class ToastTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dispatch::main().useVirtualClock();
    graphics::TextMeasurer::useFixedAdvance(0.5);
    screen->setSafeAreaInsets({20, 0, 34, 0});
  }
  void TearDown() override {
    dispatch::main().runUntilIdle();
    graphics::TextMeasurer::setCurrent(nullptr);
  }

  std::shared_ptr<ui::View> screen = ui::View::make({{0, 0}, {320, 480}});
};

TEST_F(ToastTest, FadesInStaysAndLeavesByItself) {
  int completions = 0;
  auto toast =
      Toast::show(screen, "Saved", std::nullopt, Position::bottom, Toast::defaultDuration, [&] { ++completions; });
  ASSERT_TRUE(toast);
  EXPECT_EQ(Toast::toastForView(screen), toast);
  dispatch::main().advance(Toast::fadeDuration / 2);
  EXPECT_GT(toast->presentation().alpha, 0);
  EXPECT_LT(toast->presentation().alpha, 1);
  dispatch::main().advance(Toast::fadeDuration / 2 + Toast::defaultDuration - 0.05);
  EXPECT_EQ(toast->presentation().alpha, 1) << "shown for its whole duration";
  dispatch::main().advance(0.1);
  EXPECT_LT(toast->presentation().alpha, 1) << "fading out";
  EXPECT_EQ(toast->superview(), screen);
  EXPECT_EQ(completions, 0);
  dispatch::main().advance(Toast::fadeDuration);
  EXPECT_EQ(toast->superview(), nullptr);
  EXPECT_EQ(Toast::toastForView(screen), nullptr);
  EXPECT_EQ(completions, 1);
}

TEST_F(ToastTest, ANewToastReplacesTheShownOne) {
  std::vector<std::string> gone;
  auto first = Toast::show(screen, "First", std::nullopt, Position::bottom, 5, [&] { gone.push_back("first"); });
  dispatch::main().advance(1);
  auto second = Toast::show(screen, "Second", std::nullopt, Position::bottom, 5, [&] { gone.push_back("second"); });
  EXPECT_EQ(first->superview(), nullptr);
  EXPECT_EQ(gone, (std::vector<std::string>{"first"}));
  EXPECT_EQ(screen->subviews(), (std::vector<ui::ViewPtr>{second}));
  dispatch::main().advance(5);
  EXPECT_EQ(second->superview(), screen) << "its own time counts from its own start";
  dispatch::main().advance(0.5);
  EXPECT_EQ(second->superview(), nullptr);
  EXPECT_EQ(gone, (std::vector<std::string>{"first", "second"}));

  auto third = Toast::show(screen, "Third");
  Toast::hideToasts(screen);
  dispatch::main().advance(Toast::fadeDuration);
  EXPECT_EQ(third->superview(), nullptr);
}

TEST_F(ToastTest, TheBoxFitsItsTextAtItsPosition) {
  struct Case {
    std::string name;
    Position position;
    std::optional<std::string> title;
    Rect frame;
  };
  const std::vector<Case> cases = {
      {"bottom, above the safe area", Position::bottom, std::nullopt, {{130, 396}, {60, 40}}},
      {"centre", Position::center, std::nullopt, {{130, 220}, {60, 40}}},
      {"top, below the safe area", Position::top, std::nullopt, {{130, 30}, {60, 40}}},
      {"with a title", Position::center, "Done", {{130, 207.5}, {60, 65}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto toast = Toast::show(screen, "Saved", c.title, c.position);
    EXPECT_EQ(toast->frame(), c.frame);
    EXPECT_EQ(toast->titleLabel()->isHidden(), !c.title);
    EXPECT_EQ(toast->messageLabel()->frame().origin.y, c.title ? 35 : 10);
  }

  // A long message wraps inside four fifths of the view.
  auto toast = Toast::show(screen, "The list could not be loaded, please try again later");
  EXPECT_LE(toast->frame().size.width, 256);
  EXPECT_EQ(toast->frame().size.height, 10 + 39 + 10) << "two lines of 19.2 points";
  EXPECT_FALSE(toast->isUserInteractionEnabled());
}

}  // namespace
