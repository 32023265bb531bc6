/*
 * Checks the life and the layout of a toast: it fades in, stays, fades out, leaves its view and
 * then runs its completion once, also when it is dismissed early or replaced by another. Time
 * passes only as the tests advance the virtual clock of the main queue, so alpha can be read in
 * the middle of a fade. Text is measured with a fixed advance, which lets box sizes be given as
 * exact numbers. The fixture sets up both and lets go of them after each test.
 */
#include "platform/ui/Toast.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/dispatch/MainQueue.h"
#include "platform/graphics/TextMeasurer.h"

namespace {

using graphics::Rect;
using graphics::Size;
using ui::Toast;
using Position = Toast::Position;

// Text at 16 points takes 8 points a character and 19.2 a line (20 rounded up).
class ToastTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dispatch::main().useVirtualClock();
    graphics::TextMeasurer::useFixedAdvance(0.5);
    // Top 20 and bottom 34, with nothing at the sides. The position test below counts on these
    // numbers.
    screen->setSafeAreaInsets({20, 0, 34, 0});
  }
  void TearDown() override {
    dispatch::main().runUntilIdle();
    // The measurer is set through a static call and would outlast this fixture, so the fixed one
    // is dropped here.
    graphics::TextMeasurer::setCurrent(nullptr);
  }

  std::shared_ptr<ui::View> screen = ui::View::make({{0, 0}, {320, 480}});
};

TEST_F(ToastTest, FadesInAtTheCentreStaysASecondAndLeavesByItself) {
  int completions = 0;
  auto toast = Toast::make(screen->bounds());
  toast->setTitle(std::nullopt, "Saved");
  toast->presentToView(screen, [&] { ++completions; });
  EXPECT_EQ(Toast::toastForView(screen), toast);
  // "Saved" is 5 characters, 40 points wide and 20 high, and 10 points of padding on each side
  // make 60 by 40. The origin is (320 - 60) / 2 = 130 and (480 - 40) / 2 = 220: the middle of the
  // whole view, since the middle of the safe area would give 213.
  EXPECT_EQ(toast->frame(), (Rect{{130, 220}, {60, 40}}));
  EXPECT_EQ(toast->autoresizingMask(),
            ui::AutoresizingMask::flexibleLeftMargin | ui::AutoresizingMask::flexibleRightMargin |
                ui::AutoresizingMask::flexibleTopMargin | ui::AutoresizingMask::flexibleBottomMargin);
  dispatch::main().advance(Toast::fadeDuration / 2);
  EXPECT_GT(toast->presentation().alpha, 0.5) << "eases out: past half way at half time";
  EXPECT_LT(toast->presentation().alpha, 1);
  // The extra 0.01 steps just past the end of the fade-in. The next advance stops 0.01 before the
  // second is over, and the one after that lands 0.01 beyond half of the fade-out, so no check
  // falls exactly on a change of phase.
  dispatch::main().advance(Toast::fadeDuration / 2 + 0.01);
  dispatch::main().advance(1.0 - 0.02);
  EXPECT_EQ(toast->presentation().alpha, 1) << "shown for a whole second";
  dispatch::main().advance(0.02 + Toast::fadeDuration / 2);
  EXPECT_LT(toast->presentation().alpha, 1) << "fading out";
  EXPECT_GT(toast->presentation().alpha, 0.5) << "eases in: less than half way at half time";
  EXPECT_EQ(toast->superview(), screen);
  EXPECT_EQ(completions, 0);
  dispatch::main().advance(Toast::fadeDuration / 2);
  dispatch::main().runUntilIdle();
  EXPECT_EQ(toast->superview(), nullptr);
  EXPECT_EQ(Toast::toastForView(screen), nullptr);
  EXPECT_EQ(completions, 1);
}

TEST_F(ToastTest, AnEarlyDismissFadesFromWhereItIsAndCompletesOnce) {
  int completions = 0;
  auto toast = Toast::make(screen->bounds());
  toast->setTitle("Note", "Saved");
  toast->presentToView(screen, [&] { ++completions; });
  dispatch::main().advance(Toast::fadeDuration / 2);
  const double reached = toast->presentation().alpha;
  toast->dismiss();
  // Read with no time passed since the dismissal, so a fade-out that began from full alpha would
  // show here as a jump.
  EXPECT_NEAR(toast->presentation().alpha, reached, 1e-9) << "starts from the current state";
  toast->dismiss();  // again while fading out: nothing new
  dispatch::main().advance(Toast::fadeDuration);
  dispatch::main().runUntilIdle();
  EXPECT_EQ(toast->superview(), nullptr);
  EXPECT_EQ(completions, 1);
  // Long after the stay would have ended, nothing runs the completion again.
  dispatch::main().advance(5);
  EXPECT_EQ(completions, 1);

  // Dismissed while staying: the stay's timer does not come back.
  int second = 0;
  auto other = Toast::show(screen, "Again", std::nullopt, Position::center, 1.0, [&] { ++second; });
  // Half a second into a stay of one second, so the stay's end is still pending when the toast is
  // dismissed. The 5 seconds that follow cover both the fade-out and that end.
  dispatch::main().advance(Toast::fadeDuration + 0.5);
  other->dismiss();
  dispatch::main().advance(5);
  EXPECT_EQ(second, 1);
}

TEST_F(ToastTest, ANewToastReplacesTheShownOne) {
  std::vector<std::string> gone;
  auto first = Toast::show(screen, "First", std::nullopt, Position::bottom, 5, [&] { gone.push_back("first"); });
  dispatch::main().advance(1);
  auto second = Toast::show(screen, "Second", std::nullopt, Position::bottom, 5, [&] { gone.push_back("second"); });
  // The clock has not moved since the second was shown: the replaced toast leaves at once, without
  // a fade, and its completion has already run.
  EXPECT_EQ(first->superview(), nullptr);
  EXPECT_EQ(gone, (std::vector<std::string>{"first"}));
  EXPECT_EQ(screen->subviews(), (std::vector<ui::ViewPtr>{second}));
  // The stay starts after the fade-in, so at 5 seconds the second toast is still up, although the
  // first one's time has run out by then. It is gone at 6 seconds, which holds as long as both
  // fades together fit into one second.
  dispatch::main().advance(5);
  EXPECT_EQ(second->superview(), screen) << "its own time counts from its own start";
  dispatch::main().advance(1);
  EXPECT_EQ(second->superview(), nullptr);
  EXPECT_EQ(gone, (std::vector<std::string>{"first", "second"}));

  auto third = Toast::show(screen, "Third");
  Toast::hideToasts(screen);
  dispatch::main().advance(Toast::fadeDuration);
  EXPECT_EQ(third->superview(), nullptr);
}

TEST_F(ToastTest, TheBoxFitsItsTitleAndMessage) {
  struct Case {
    std::string name;
    std::optional<std::string> title;
    std::optional<std::string> message;
    Size box;
    std::optional<Rect> titleFrame;
    std::optional<Rect> messageFrame;
  };
  // The box is the widest text plus 20, and 10 points lie above, between and below the texts: with
  // both, 10 + 20 + 10 + 20 + 10 = 70. The title frame is then 40 wide though "Done" needs 32,
  // because both labels take the wider width. Without text the padding alone leaves 20 by 20.
  const std::vector<Case> cases = {
      {"message", std::nullopt, "Saved", {60, 40}, std::nullopt, Rect{{10, 10}, {40, 20}}},
      {"title and message", "Done", "Saved", {60, 70}, Rect{{10, 10}, {40, 20}}, Rect{{10, 40}, {40, 20}}},
      {"title alone stays inside the box", "Done", std::nullopt, {52, 40}, Rect{{10, 10}, {32, 20}}, std::nullopt},
      {"nothing", std::nullopt, std::nullopt, {20, 20}, std::nullopt, std::nullopt},
      {"empty texts count as none", "", "", {20, 20}, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto toast = Toast::make(screen->bounds());
    toast->setTitle("Earlier", "Earlier text");  // set again: the earlier labels go
    toast->setTitle(c.title, c.message);
    EXPECT_EQ(toast->frame(), (Rect{{0, 0}, c.box}));
    EXPECT_EQ(toast->subviews().size(), (c.titleFrame ? 1u : 0u) + (c.messageFrame ? 1u : 0u));
    // Stops the test on a mismatch, since the frames below are read through these pointers.
    ASSERT_EQ(toast->titleLabel() != nullptr, c.titleFrame.has_value());
    ASSERT_EQ(toast->messageLabel() != nullptr, c.messageFrame.has_value());
    if (c.titleFrame) {
      EXPECT_EQ(toast->titleLabel()->frame(), *c.titleFrame);
    }
    if (c.messageFrame) {
      EXPECT_EQ(toast->messageLabel()->frame(), *c.messageFrame);
    }
    for (const auto& label : {toast->titleLabel(), toast->messageLabel()}) {
      if (!label) continue;
      EXPECT_EQ(label->font().weight(), graphics::FontWeight::bold);
      EXPECT_EQ(label->font().size(), Toast::fontSize);
      EXPECT_EQ(label->textAlignment(), ui::TextAlignment::center);
      EXPECT_EQ(label->numberOfLines(), 0);
    }
  }

  // A long message wraps within four fifths of the box it was made with.
  auto toast = Toast::make(screen->bounds());
  // 52 characters need 416 points, and four fifths of 320 is 256, or 32 characters a line. It
  // breaks after "loaded," (29 characters), leaving 22 for the second line. Two lines are 38.4
  // points, rounded up to 39.
  toast->setTitle(std::nullopt, "The list could not be loaded, please try again later");
  EXPECT_LE(toast->messageLabel()->frame().size.width, 256);
  EXPECT_EQ(toast->frame().size.width, toast->messageLabel()->frame().size.width + 20);
  EXPECT_EQ(toast->frame().size.height, 10 + 39 + 10) << "two lines of 19.2 points";
  EXPECT_FALSE(toast->isUserInteractionEnabled());
  EXPECT_EQ(toast->shadowOffset(), (Size{4, 4}));
  EXPECT_EQ(toast->shadowOpacity(), 0.8);
}

TEST_F(ToastTest, StringSizeKeepsToTheWholeLinesThatFit) {
  const auto font = graphics::Font::boldSystem(16);
  const std::string text = "one two three four five six";  // 27 characters, 216 points
  // A zero in the size means no limit in that direction, so the text stays on one line.
  EXPECT_EQ(Toast::stringSize(text, font, {0, 0}, ui::LineBreakMode::wordWrap), (Size{216, 20}));
  // 100 points hold 12 characters, which gives "one two", "three four" and "five six": 57.6
  // points, rounded up to 58. A height of 40 has room for two of these lines (38.4), and a height
  // of 5 still gets one.
  EXPECT_EQ(Toast::stringSize(text, font, {100, 0}, ui::LineBreakMode::wordWrap).height, 58) << "three lines";
  EXPECT_EQ(Toast::stringSize(text, font, {100, 40}, ui::LineBreakMode::wordWrap).height, 39) << "two fit";
  EXPECT_EQ(Toast::stringSize(text, font, {100, 5}, ui::LineBreakMode::wordWrap).height, 20) << "one at the least";
}

TEST_F(ToastTest, ShowPlacesTheBoxAtItsPosition) {
  struct Case {
    std::string name;
    Position position;
    Rect frame;
  };
  // Top is the inset of 20 plus a gap of 10. Bottom is 480 - 34 - 10 - 40 = 396. The centre
  // ignores the insets.
  const std::vector<Case> cases = {
      {"bottom, above the safe area", Position::bottom, {{130, 396}, {60, 40}}},
      {"centre", Position::center, {{130, 220}, {60, 40}}},
      {"top, below the safe area", Position::top, {{130, 30}, {60, 40}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto toast = Toast::show(screen, "Saved", std::nullopt, c.position);
    // Checked before any time passes, so the box has its final place from the start of the
    // fade-in.
    EXPECT_EQ(toast->frame(), c.frame);
    EXPECT_EQ(toast->position(), c.position);
  }
}

}  // namespace
