#include "platform/ui/TextEditing.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/dispatch/MainQueue.h"
#include "platform/graphics/Font.h"
#include "platform/graphics/TextMeasurer.h"
#include "platform/ui/EventDispatcher.h"
#include "platform/ui/KeyboardCommands.h"
#include "platform/ui/Pasteboard.h"
#include "platform/ui/TextField.h"
#include "platform/ui/TextView.h"

// Text fields and text views under a desktop's mouse and keyboard: a click places the cursor, a
// drag selects, a double click selects a word and a triple click the line or everything; the
// editing shortcuts act on the selection.

namespace {

using graphics::Point;
using ui::TextField;
using ui::TextRange;
using ui::TextView;

// Every character 10 points wide and lines 24 high: 20-point text under the fixed advance of half
// an em.
constexpr double kFontSize = 20;
constexpr double kAdvance = 10;
constexpr double kLine = 24;

// A form in a window: a borderless field at (10, 10), whose text starts at its left edge, and a
// text view at (10, 100), whose text starts after its insets (5 across, 8 down).
class TextSelectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    graphics::TextMeasurer::useFixedAdvance(0.5);
    dispatch::main().useVirtualClock();
    ui::Pasteboard::setGeneral(pasteboard_);
    window_->addSubview(field_);
    window_->addSubview(view_);
    field_->setFont(graphics::Font::system(kFontSize));
    view_->setFont(graphics::Font::system(kFontSize));
    field_->setText("hello world");
    view_->setText("one two\nthree four");
  }
  void TearDown() override {
    if (auto responder = ui::View::firstResponder()) responder->View::resignFirstResponder();
    ui::Pasteboard::setGeneral(nullptr);
    dispatch::main().runUntilIdle();
    graphics::TextMeasurer::setCurrent(nullptr);
  }

  // Where the cursor before character `column` of line `line` stands, in the window.
  static Point inField(double column) { return {10 + column * kAdvance, 25}; }
  static Point inView(double column, int line = 0) {
    return {10 + 5 + column * kAdvance, 100 + 8 + line * kLine + kLine / 2};
  }
  // Presses far apart in time: never a multi-click.
  void click(Point at) {
    dispatch::main().advance(1);
    dispatcher_.tap(at);
  }
  // `count` presses in quick succession at one place: a double or triple click.
  void clicks(Point at, int count) {
    dispatch::main().advance(1);
    for (int i = 0; i < count; ++i) dispatcher_.tap(at);
  }
  // A press at `from`, moves in steps to `to`, a release there.
  void drag(Point from, Point to) {
    dispatch::main().advance(1);
    const int id = dispatcher_.touchDown(from);
    constexpr int kSteps = 6;
    for (int i = 1; i <= kSteps; ++i) {
      dispatch::main().advance(0.02);
      dispatcher_.touchMove(id, {from.x + (to.x - from.x) * i / kSteps, from.y + (to.y - from.y) * i / kSteps});
    }
    dispatcher_.touchUp(id, to);
  }

  std::shared_ptr<ui::MemoryPasteboard> pasteboard_ = std::make_shared<ui::MemoryPasteboard>();
  std::shared_ptr<ui::View> window_ = ui::View::make({{0, 0}, {320, 480}});
  std::shared_ptr<TextField> field_ = TextField::make({{10, 10}, {200, 30}});
  std::shared_ptr<TextView> view_ = TextView::make({{10, 100}, {200, 100}});
  ui::EventDispatcher dispatcher_{window_};
};

TEST_F(TextSelectionTest, AClickPlacesTheCursorAtTheNearestCharacterBoundary) {
  struct Case {
    const char* name;
    Point at;
    bool inField;
    std::size_t cursor;
  };
  const std::vector<Case> cases = {
      {"field: before the first character", inField(0.2), true, 0},
      {"field: past the middle of the first", inField(0.6), true, 1},
      {"field: short of the middle of the fifth", inField(4.4), true, 4},
      {"field: inside the second word", inField(8.3), true, 8},
      {"field: right of the text", inField(15), true, 11},
      {"field: left of the text, on the field", {10.5, 25}, true, 0},
      {"view: first line", inView(2.7), false, 3},
      {"view: second line", inView(3.2, 1), false, 11},
      {"view: right of the first line", inView(12), false, 7},
      {"view: below the text", inView(1, 3), false, 9},
  };
  // Not editing (the click begins editing there), then editing.
  for (bool editing : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (editing ? ", editing" : ", not editing"));
      ui::View& input = c.inField ? static_cast<ui::View&>(*field_) : *view_;
      if (editing) {
        ASSERT_TRUE(input.becomeFirstResponder());
      } else {
        window_->endEditing(true);
      }
      click(c.at);
      EXPECT_TRUE(input.isFirstResponder());
      EXPECT_EQ(c.inField ? field_->cursor() : view_->cursor(), c.cursor);
      EXPECT_EQ(c.inField ? field_->selectedRange() : view_->selectedRange(), (TextRange{c.cursor, 0}));
    }
  }
  // Typing goes in where the click put the cursor.
  click(inField(5));
  field_->insertText(",");
  EXPECT_EQ(field_->text(), "hello, world");
  click(inView(3, 1));
  view_->insertText("e");
  EXPECT_EQ(view_->text(), "one two\nthreee four");
  click(inView(3));
  view_->insertText("!");
  EXPECT_EQ(view_->text(), "one! two\nthreee four");
}

TEST_F(TextSelectionTest, ADragSelectsFromWhereItPressedToWhereItIs) {
  struct Case {
    const char* name;
    bool inField;
    Point from;
    Point to;
    TextRange selected;
    std::size_t cursor;
  };
  const std::vector<Case> cases = {
      {"field: forwards", true, inField(1), inField(7.2), {1, 6}, 7},
      {"field: backwards", true, inField(9), inField(2.4), {2, 7}, 2},
      {"field: out past its end", true, inField(3), {300, 25}, {3, 8}, 11},
      {"view: across a line break", false, inView(4), inView(2, 1), {4, 6}, 10},
      {"view: backwards up a line", false, inView(3, 1), inView(1.2), {1, 10}, 1},
  };
  for (bool editing : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (editing ? ", editing" : ", not editing"));
      ui::View& input = c.inField ? static_cast<ui::View&>(*field_) : *view_;
      if (editing) {
        ASSERT_TRUE(input.becomeFirstResponder());
      } else {
        window_->endEditing(true);
      }
      drag(c.from, c.to);
      EXPECT_TRUE(input.isFirstResponder()) << "a drag that selected begins editing wherever it ends";
      EXPECT_EQ(c.inField ? field_->selectedRange() : view_->selectedRange(), c.selected);
      EXPECT_EQ(c.inField ? field_->cursor() : view_->cursor(), c.cursor);
    }
  }
  // Typing takes the place of what the drag selected.
  drag(inField(6), inField(11));
  field_->insertText("there");
  EXPECT_EQ(field_->text(), "hello there");
}

TEST_F(TextSelectionTest, ADoubleClickSelectsAWordAndATripleClickTheLineOrEverything) {
  struct Case {
    const char* name;
    bool inField;
    Point at;
    int count;
    TextRange selected;
  };
  const std::vector<Case> cases = {
      {"field: a word", true, inField(7.5), 2, {6, 5}},
      {"field: the space between words", true, inField(5.2), 2, {5, 1}},
      {"field: right of the text, the last word", true, inField(14), 2, {6, 5}},
      {"field: triple, everything", true, inField(2), 3, {0, 11}},
      {"view: a word on the second line", false, inView(7.4, 1), 2, {14, 4}},
      {"view: at a line's end, the word before it", false, inView(9), 2, {4, 3}},
      {"view: triple, the line", false, inView(1, 1), 3, {8, 10}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    window_->endEditing(true);
    clicks(c.at, c.count);
    EXPECT_EQ(c.inField ? field_->selectedRange() : view_->selectedRange(), c.selected);
  }

  // A double click's drag selects whole words.
  window_->endEditing(true);
  dispatch::main().advance(1);
  dispatcher_.tap(inField(1));
  const int id = dispatcher_.touchDown(inField(1));
  dispatcher_.touchMove(id, inField(7));
  dispatcher_.touchUp(id, inField(7));
  EXPECT_EQ(field_->selectedRange(), (TextRange{0, 11}));

  // Typing replaces the word.
  clicks(inField(1.5), 2);
  field_->insertText("Hi");
  EXPECT_EQ(field_->text(), "Hi world");
  clicks(inView(5), 2);
  view_->insertText("2");
  EXPECT_EQ(view_->text(), "one 2\nthree four");
}

// The desktop's editing keys, one after another, on the field and on the view: each row is a key
// and what the text, the selection and the pasteboard are after it.
TEST_F(TextSelectionTest, TheEditingKeysSelectCopyCutPasteAndUndo) {
  struct Step {
    const char* key;
    std::function<void(ui::TextInput&)> press;
    std::string text;
    TextRange selected;
    std::size_t cursor;
    std::string pasteboard;
  };
  using Input = ui::TextInput;
  const auto typed = [](const char* text) { return [text](Input& input) { input.insertText(text); }; };
  const std::vector<Step> steps = {
      {"Home", [](Input& i) { i.moveToLineEdge(false, false); }, "hello world", {0, 0}, 0, "-"},
      {"Shift+Right twice",
       [](Input& i) { i.moveCursor(1, true), i.moveCursor(1, true); },
       "hello world",
       {0, 2},
       2,
       "-"},
      {"Shift+End", [](Input& i) { i.moveToLineEdge(true, true); }, "hello world", {0, 11}, 11, "-"},
      {"End", [](Input& i) { i.moveToLineEdge(true, false); }, "hello world", {11, 0}, 11, "-"},
      {"Shift+Left five times",
       [](Input& i) {
         for (int n = 0; n < 5; ++n) i.moveCursor(-1, true);
       },
       "hello world",
       {6, 5},
       6,
       "-"},
      {"Ctrl+C", [](Input&) { ui::keyboard::copy(); }, "hello world", {6, 5}, 6, "world"},
      {"Shift+Home", [](Input& i) { i.moveToLineEdge(false, true); }, "hello world", {0, 11}, 0, "world"},
      {"Left, the selection's start", [](Input& i) { i.moveCursor(-1); }, "hello world", {0, 0}, 0, "world"},
      {"Shift+Right five times",
       [](Input& i) {
         for (int n = 0; n < 5; ++n) i.moveCursor(1, true);
       },
       "hello world",
       {0, 5},
       5,
       "world"},
      {"Ctrl+X", [](Input&) { ui::keyboard::cut(); }, " world", {0, 0}, 0, "hello"},
      {"Ctrl+Z, the cut back and selected", [](Input&) { ui::keyboard::undo(); }, "hello world", {0, 5}, 5, "hello"},
      {"Right, the selection's end", [](Input& i) { i.moveCursor(1); }, "hello world", {5, 0}, 5, "hello"},
      {"Ctrl+V", [](Input&) { ui::keyboard::paste(); }, "hellohello world", {10, 0}, 10, "hello"},
      {"Ctrl+Z", [](Input&) { ui::keyboard::undo(); }, "hello world", {5, 0}, 5, "hello"},
      {"Ctrl+A", [](Input&) { ui::keyboard::selectAll(); }, "hello world", {0, 11}, 11, "hello"},
      {"typing replaces the selection", typed("b"), "b", {1, 0}, 1, "hello"},
      {"typing on", typed("ye"), "bye", {3, 0}, 3, "hello"},
      {"Ctrl+Z, the whole typing at once", [](Input&) { ui::keyboard::undo(); }, "hello world", {0, 11}, 11, "hello"},
      {"End, two backspaces",
       [](Input& i) { i.moveToLineEdge(true, false), i.deleteBackward(), i.deleteBackward(); },
       "hello wor",
       {9, 0},
       9,
       "hello"},
      {"Ctrl+Z, both at once", [](Input&) { ui::keyboard::undo(); }, "hello world", {11, 0}, 11, "hello"},
      {"Ctrl+Z, nothing left", [](Input&) { ui::keyboard::undo(); }, "hello world", {11, 0}, 11, "hello"},
      {"Ctrl+Shift+Z, the backspaces again", [](Input&) { ui::keyboard::redo(); }, "hello wor", {9, 0}, 9, "hello"},
      {"Ctrl+Y, nothing more to redo", [](Input&) { ui::keyboard::redo(); }, "hello wor", {9, 0}, 9, "hello"},
      {"Ctrl+Z once more", [](Input&) { ui::keyboard::undo(); }, "hello world", {11, 0}, 11, "hello"},
      {"Shift+Left, Backspace deletes the selection",
       [](Input& i) { i.moveCursor(-1, true), i.deleteBackward(); },
       "hello worl",
       {10, 0},
       10,
       "hello"},
  };
  for (bool inField : {true, false}) {
    SCOPED_TRACE(inField ? "field" : "view");
    pasteboard_->setString("-");
    ui::View& view = inField ? static_cast<ui::View&>(*field_) : *view_;
    Input& input = inField ? static_cast<Input&>(*field_) : *view_;
    field_->setText("hello world");
    view_->setText("hello world");
    ASSERT_TRUE(view.becomeFirstResponder());
    for (const Step& step : steps) {
      SCOPED_TRACE(step.key);
      step.press(input);
      EXPECT_EQ(inField ? field_->text() : view_->text(), step.text);
      EXPECT_EQ(inField ? field_->selectedRange() : view_->selectedRange(), step.selected);
      EXPECT_EQ(inField ? field_->cursor() : view_->cursor(), step.cursor);
      EXPECT_EQ(pasteboard_->string(), step.pasteboard);
    }
  }
}

TEST_F(TextSelectionTest, APasswordIsNeitherCopiedNorCut) {
  field_->setSecureTextEntry(true);
  pasteboard_->setString("before");
  ASSERT_TRUE(field_->becomeFirstResponder());
  ui::keyboard::selectAll();
  ui::keyboard::copy();
  ui::keyboard::cut();
  EXPECT_EQ(pasteboard_->string(), "before");
  EXPECT_EQ(field_->text(), "hello world");
  // A click among the bullets places the cursor by characters all the same.
  click(inField(3.2));
  EXPECT_EQ(field_->cursor(), 3u);
}

TEST_F(TextSelectionTest, TheSelectionIsDrawnInPlaceOfTheCursor) {
  ASSERT_TRUE(field_->becomeFirstResponder());
  field_->setSelectedRange({6, 5});
  auto drawn = field_->drawnText();
  EXPECT_FALSE(drawn.cursor);
  ASSERT_TRUE(drawn.selection);
  EXPECT_EQ(*drawn.selection, (graphics::Rect{{60, drawn.origin.y}, {50, kLine}}));
  field_->setSelectedRange({6, 0});
  drawn = field_->drawnText();
  EXPECT_FALSE(drawn.selection);
  EXPECT_TRUE(drawn.cursor);

  // Across a line break: to the first line's end and a little beyond for the break, then the
  // second line's start.
  ASSERT_TRUE(view_->becomeFirstResponder());
  view_->setSelectedRange({4, 6});
  const auto shown = view_->drawnText();
  EXPECT_FALSE(shown.cursor);
  EXPECT_EQ(shown.selection, (std::vector<graphics::Rect>{{{45, 8}, {34, kLine}}, {{5, 8 + kLine}, {20, kLine}}}));
  window_->endEditing(true);
  EXPECT_TRUE(view_->drawnText().selection.empty()) << "only while editing";
}

// Clears its text view's hint as editing begins, as the feedback composer does.
struct HintDelegate : ui::TextViewDelegate {
  void textViewDidBeginEditing(TextView& view) override {
    if (view.text() == kHint) view.setText("");
  }
  static constexpr const char* kHint = "Tell us what happened";
};

TEST_F(TextSelectionTest, AClickOnAHintTheDelegateTakesAwayTypesIntoTheEmptiedText) {
  auto delegate = std::make_shared<HintDelegate>();
  view_->setDelegate(delegate);
  view_->setText(HintDelegate::kHint);
  click(inView(15));
  ASSERT_TRUE(view_->isEditing());
  EXPECT_EQ(view_->cursor(), 0u);
  view_->insertText("It stopped");
  EXPECT_EQ(view_->text(), "It stopped");
}

// In a text of several lines the up and down arrows go to the line above or below, near the same
// place across; past the first or the last line, to the text's start or end. Shift selects.
TEST_F(TextSelectionTest, UpAndDownGoFromLineToLineInAView) {
  view_->setText("one two\nthree four\nsix");
  ASSERT_TRUE(view_->becomeFirstResponder());
  view_->setSelectedRange({2, 0});  // on the first line, after "on"
  struct Step {
    const char* key;
    int lines;
    bool selecting;
    TextRange selected;
  };
  const std::vector<Step> steps = {
      {"Down", 1, false, {10, 0}},  // "th|ree four"
      {"Down", 1, false, {21, 0}},  // "si|x"
      {"Down, past the last", 1, false, {22, 0}},
      {"Up", -1, false, {11, 0}},      // "thr|ee four": the end of "six" is 3 characters across
      {"Shift+Up", -1, true, {3, 8}},  // to "one|" from "thr|"
      {"Shift+Up, past the first", -1, true, {0, 11}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.key);
    view_->moveLines(step.lines, step.selecting);
    EXPECT_EQ(view_->selectedRange(), step.selected);
  }
}

}  // namespace
