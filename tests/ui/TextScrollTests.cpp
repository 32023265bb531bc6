#include "platform/ui/TextView.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/dispatch/MainQueue.h"
#include "platform/graphics/Font.h"
#include "platform/graphics/TextMeasurer.h"
#include "platform/ui/EventDispatcher.h"
#include "platform/ui/TextField.h"

// A text longer than its view: the cursor's line stays in sight as the user types and moves, the
// wheel scrolls it, and a drag held beyond the edge scrolls on while it is held.

namespace {

using graphics::Point;

// Characters 10 points wide and lines 24 high; the view shows four lines between its insets.
constexpr double kFontSize = 20;
constexpr double kLine = 24;
constexpr double kViewTop = 100;
constexpr double kViewHeight = 8 + 4 * kLine + 8;

// Counts what the wheel hands on to the views around the text.
class WheelCatcher : public ui::View {
 public:
  using ui::View::View;
  void scrollWheel(Point, Point delta) override { handedOn += delta.y; }
  double handedOn = 0;
};

class TextScrollTest : public ::testing::Test {
 protected:
  void SetUp() override {
    graphics::TextMeasurer::useFixedAdvance(0.5);
    dispatch::main().useVirtualClock();
    window_->addSubview(view_);
    window_->addSubview(field_);
    view_->setFont(graphics::Font::system(kFontSize));
    field_->setFont(graphics::Font::system(kFontSize));
  }
  void TearDown() override {
    if (auto responder = ui::View::firstResponder()) responder->View::resignFirstResponder();
    dispatch::main().runUntilIdle();
    graphics::TextMeasurer::setCurrent(nullptr);
  }

  // The cursor bar lies wholly inside the view.
  ::testing::AssertionResult cursorInSight() const {
    const auto drawn = view_->drawnText();
    if (!drawn.cursor) return ::testing::AssertionFailure() << "no cursor";
    const double top = drawn.cursor->origin.y;
    const double bottom = top + drawn.cursor->size.height;
    if (top >= 0 && bottom <= view_->bounds().size.height) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "the cursor spans " << top << " to " << bottom << " of "
                                         << view_->bounds().size.height;
  }

  std::shared_ptr<WheelCatcher> window_ = std::make_shared<WheelCatcher>(graphics::Rect{{0, 0}, {320, 480}});
  std::shared_ptr<ui::TextView> view_ = ui::TextView::make({{10, kViewTop}, {200, kViewHeight}});
  std::shared_ptr<ui::TextField> field_ = ui::TextField::make({{10, 10}, {100, 30}});
  ui::EventDispatcher dispatcher_{window_};
};

TEST_F(TextScrollTest, TheCursorsLineStaysInSightAsTheUserTypesAndMoves) {
  ASSERT_TRUE(view_->becomeFirstResponder());
  for (int n = 1; n <= 20; ++n) {
    SCOPED_TRACE(n);
    if (n > 1) view_->returnKey();
    view_->insertText("line " + std::to_string(n));
    EXPECT_TRUE(cursorInSight());
  }
  // The last line shows at the bottom, its inset below it.
  EXPECT_DOUBLE_EQ(view_->contentOffset().y, view_->contentSize().height - kViewHeight);
  EXPECT_DOUBLE_EQ(view_->contentSize().height, 8 + 20 * kLine + 8);

  // Up arrows bring earlier lines into sight, the first with its inset above it.
  view_->moveLines(-10, false);
  EXPECT_TRUE(cursorInSight());
  view_->moveLines(-20, false);
  EXPECT_TRUE(cursorInSight());
  EXPECT_DOUBLE_EQ(view_->contentOffset().y, 0);
  view_->insertText("X");
  view_->moveLines(30, false);
  EXPECT_TRUE(cursorInSight());
  // Undone from down there, the edit at the top comes into sight where it was made.
  view_->undo();
  EXPECT_EQ(view_->text().substr(0, 7), "line 1\n");
  EXPECT_TRUE(cursorInSight());
  EXPECT_DOUBLE_EQ(view_->contentOffset().y, 0);
}

TEST_F(TextScrollTest, TheWheelScrollsTheTextAndHandsOnWhatItCannotTake) {
  view_->setText("one\ntwo\nthree\nfour\nfive\nsix\nseven\neight");
  const double bottom = view_->contentSize().height - kViewHeight;
  ASSERT_GT(bottom, 0);
  const Point over{50, kViewTop + 20};
  view_->scrollWheel(view_->convertPointFrom(over, nullptr), {0, 30});
  EXPECT_DOUBLE_EQ(view_->contentOffset().y, 30);
  EXPECT_DOUBLE_EQ(window_->handedOn, 0);
  view_->scrollWheel(view_->convertPointFrom(over, nullptr), {0, 1000});
  EXPECT_DOUBLE_EQ(view_->contentOffset().y, bottom);
  // At the bottom, the next turn goes to the views around.
  view_->scrollWheel(view_->convertPointFrom(over, nullptr), {0, 40});
  EXPECT_DOUBLE_EQ(window_->handedOn, 40);
  view_->scrollWheel(view_->convertPointFrom(over, nullptr), {0, -1000});
  EXPECT_DOUBLE_EQ(view_->contentOffset().y, 0);
  // A click after scrolling lands on the line under the pointer: the second line shows at the
  // top once scrolled by one line.
  view_->setContentOffset({0, kLine});
  dispatcher_.tap({15 + 2, kViewTop + 8 + kLine / 2});
  EXPECT_EQ(view_->cursor(), 4u);
}

TEST_F(TextScrollTest, ADragHeldBelowTheViewScrollsWhileHeld) {
  view_->setText("1\n2\n3\n4\n5\n6\n7\n8\n9\n10");
  ASSERT_TRUE(view_->becomeFirstResponder());
  view_->setSelectedRange({0, 0});
  ASSERT_DOUBLE_EQ(view_->contentOffset().y, 0);
  const int id = dispatcher_.touchDown({20, kViewTop + 8 + kLine / 2});
  // Out past the bottom edge, in small steps, then held still.
  for (double y = kViewTop + 40; y <= kViewTop + kViewHeight + 12; y += 8) dispatcher_.touchMove(id, {20, y});
  const double reached = view_->contentOffset().y;
  const std::size_t caret = view_->cursor();
  dispatch::main().advance(ui::TextEditor::autoscrollInterval * 3.5);
  EXPECT_GT(view_->contentOffset().y, reached);
  EXPECT_GT(view_->cursor(), caret);
  // Held long enough, the selection reaches the last line, which shows.
  dispatch::main().advance(2);
  EXPECT_EQ(view_->cursor(), view_->text().rfind('\n') + 1);
  EXPECT_DOUBLE_EQ(view_->contentOffset().y, view_->contentSize().height - kViewHeight);
  // Back inside, held still, and let go: nothing scrolls any more.
  dispatcher_.touchMove(id, {20, kViewTop + kViewHeight / 2});
  const auto selected = view_->selectedRange();
  const double offset = view_->contentOffset().y;
  dispatch::main().advance(1);
  EXPECT_EQ(view_->selectedRange(), selected);
  EXPECT_DOUBLE_EQ(view_->contentOffset().y, offset);
  dispatcher_.touchUp(id, {20, kViewTop + kViewHeight / 2});
  dispatch::main().advance(1);
  EXPECT_EQ(view_->selectedRange(), selected);
}

TEST_F(TextScrollTest, ADragHeldBesideAFieldSelectsOnWhileHeld) {
  field_->setText("abcdefghijklmnopqrstuvwxyz");
  ASSERT_TRUE(field_->becomeFirstResponder());
  field_->setSelectedRange({0, 0});
  const int id = dispatcher_.touchDown({12, 25});
  for (double x = 30; x <= 10 + 100 + 15; x += 5) dispatcher_.touchMove(id, {x, 25});
  const std::size_t caret = field_->cursor();
  ASSERT_LT(caret, 26u);
  dispatch::main().advance(ui::TextEditor::autoscrollInterval * 3.5);
  EXPECT_GT(field_->cursor(), caret);
  dispatch::main().advance(5);
  EXPECT_EQ(field_->selectedRange(), (ui::TextRange{0, 26}));
  dispatcher_.touchUp(id, {125, 25});
}

}  // namespace
