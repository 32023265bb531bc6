/*
 * Drives text fields and text views by direct calls and by taps through an event dispatcher, then
 * compares the recorded callbacks with an expected list of strings. In the field tests that use
 * `Form`, delegate calls and control events go into one log, so their order relative to each other
 * is checked too. The fixture swaps in fixed-width text measuring and a virtual clock, which makes
 * expected sizes plain arithmetic and lets time pass only through the main queue. The first
 * responder is reached through a static call and outlives a single test, so teardown gives it up.
 */
#include "platform/ui/TextField.h"

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/dispatch/MainQueue.h"
#include "platform/graphics/TextMeasurer.h"
#include "platform/ui/EventDispatcher.h"
#include "platform/ui/TextView.h"

namespace {

using graphics::Rect;
using ui::ControlEvent;
using ui::TextField;
using ui::TextFieldDelegate;
using ui::TextFieldViewMode;
using ui::TextRange;
using ui::TextView;
using Log = std::vector<std::string>;

// Writes every question and notice into the log, answering as its flags say.
struct RecordingDelegate : TextFieldDelegate {
  // Keeps a reference, so the log has to outlive the delegate.
  explicit RecordingDelegate(Log& log) : log(log) {}
  // The comma operator logs first and then yields the flag, read at the time of the call, so a
  // test can change the answer midway.
  bool textFieldShouldBeginEditing(TextField&) override { return log.push_back("shouldBegin"), allowBegin; }
  void textFieldDidBeginEditing(TextField&) override { log.push_back("didBegin"); }
  bool textFieldShouldEndEditing(TextField&) override { return log.push_back("shouldEnd"), allowEnd; }
  void textFieldDidEndEditing(TextField&) override { log.push_back("didEnd"); }
  bool textFieldShouldChangeCharacters(TextField&, TextRange range, const std::string& replacement) override {
    log.push_back("shouldChange " + std::to_string(range.location) + "+" + std::to_string(range.length) + " '" +
                  replacement + "'");
    // Refuses exactly the replacement "!", after logging the question; a veto therefore still
    // leaves an entry.
    return replacement != "!";
  }
  bool textFieldShouldClear(TextField&) override { return log.push_back("shouldClear"), allowClear; }
  bool textFieldShouldReturn(TextField&) override { return log.push_back("shouldReturn"), allowReturn; }

  Log& log;
  bool allowBegin = true;
  bool allowEnd = true;
  bool allowClear = true;
  bool allowReturn = true;
};

// A window with two fields, each with a recording delegate and its events in the same log.
struct Form {
  Form() {
    window->addSubview(name);
    window->addSubview(email);
    for (auto& [field, delegate, prefix] :
         {std::tuple{name, nameDelegate, "name "}, {email, emailDelegate, "email "}}) {
      field->setDelegate(delegate);
      for (auto [event, text] : {std::pair{ControlEvent::editingDidBegin, "editingDidBegin"},
                                 {ControlEvent::editingChanged, "editingChanged"},
                                 {ControlEvent::editingDidEnd, "editingDidEnd"},
                                 {ControlEvent::touchUpInside, "touchUpInside"}}) {
        // The line is built now and stored in the closure, since the loop's variables are gone
        // when the event fires. The closure also holds `this`, so a form must stay where it was
        // built.
        field->addTarget(this, event, [this, line = std::string(prefix) + text] { log.push_back(line); });
      }
    }
  }

  // Declared before the delegates that refer to it, so it is built before them and destroyed after
  // them.
  Log log;
  std::shared_ptr<ui::View> window = ui::View::make({{0, 0}, {320, 480}});
  std::shared_ptr<TextField> name = TextField::make({{10, 10}, {200, 30}});
  std::shared_ptr<TextField> email = TextField::make({{10, 50}, {200, 30}});
  std::shared_ptr<RecordingDelegate> nameDelegate = std::make_shared<RecordingDelegate>(log);
  std::shared_ptr<RecordingDelegate> emailDelegate = std::make_shared<RecordingDelegate>(log);
  // Needs `window`, which is why it is declared after it.
  ui::EventDispatcher dispatcher{window};
};

class TextFieldTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // With the default advance a character is half the font size wide: 5 points in a 10-point
    // font, whose lines are 12 high.
    graphics::TextMeasurer::useFixedAdvance();
    dispatch::main().useVirtualClock();
  }
  void TearDown() override {
    // Resigning comes before the queue is drained, so work it may post runs here and not in the
    // next test; the fixed measurer is dropped last, while nothing is left to measure with it.
    if (auto responder = ui::View::firstResponder()) responder->resignFirstResponder();
    dispatch::main().runUntilIdle();
    graphics::TextMeasurer::setCurrent(nullptr);
  }
};

TEST_F(TextFieldTest, TapBeginsEditingAndTheFirstResponderMovesBetweenFields) {
  Form f;
  f.dispatcher.tap({20, 20});
  EXPECT_TRUE(f.name->isEditing());
  EXPECT_TRUE(f.name->isFirstResponder());
  // The control's touch event comes before the delegate is asked, and the delegate hears of the
  // beginning before the targets do.
  EXPECT_EQ(f.log, (Log{"name touchUpInside", "shouldBegin", "didBegin", "name editingDidBegin"}));

  f.log.clear();
  // Lets time pass so that the next tap does not count as part of a double click.
  dispatch::main().advance(1);
  f.dispatcher.tap({20, 60});
  EXPECT_FALSE(f.name->isEditing());
  EXPECT_TRUE(f.email->isEditing());
  // The new field's delegate is asked before the old field is disturbed. Only after both agree
  // does the old one end and the new one begin. Delegate entries carry no field name: here the
  // first "shouldBegin" is from `email`, "shouldEnd" and "didEnd" from `name`.
  EXPECT_EQ(f.log, (Log{"email touchUpInside", "shouldBegin", "shouldEnd", "didEnd", "name editingDidEnd", "didBegin",
                        "email editingDidBegin"}));

  // The editing field may refuse to let go: the other one does not begin.
  f.log.clear();
  f.emailDelegate->allowEnd = false;
  EXPECT_FALSE(f.name->becomeFirstResponder());
  EXPECT_TRUE(f.email->isEditing());
  EXPECT_FALSE(f.name->isEditing());
  f.emailDelegate->allowEnd = true;

  // A field whose delegate refuses to begin stays out, and the other keeps editing.
  f.nameDelegate->allowBegin = false;
  // Here `email` would agree to end again, so the refusal can only come from `name` itself.
  EXPECT_FALSE(f.name->becomeFirstResponder());
  EXPECT_TRUE(f.email->isFirstResponder());

  // Disabling ends editing; a disabled field does not begin.
  f.email->setEnabled(false);
  EXPECT_FALSE(f.email->isEditing());
  EXPECT_EQ(ui::View::firstResponder(), nullptr);
  EXPECT_FALSE(f.email->becomeFirstResponder());
}

TEST_F(TextFieldTest, TypingAsksTheDelegateAndMovesTheCursorByCodePoints) {
  Form f;
  f.name->insertText("ignored");  // not editing
  EXPECT_EQ(f.name->text(), "");
  ASSERT_TRUE(f.name->becomeFirstResponder());
  f.log.clear();

  f.name->insertText("hé");
  f.name->insertText("!");  // vetoed
  // The line break is dropped before the delegate is asked, which is why the log shows 'llo'.
  f.name->insertText("\nllo");
  EXPECT_EQ(f.name->text(), "héllo");
  // Moves count characters while `cursor` reports bytes: "héllo" is 6 bytes long, and three
  // characters back from 6 is 3, just after the two-byte "é".
  f.name->moveCursor(-3);
  EXPECT_EQ(f.name->cursor(), 3u);
  f.name->deleteBackward();  // the whole "é"
  EXPECT_EQ(f.name->text(), "hllo");
  EXPECT_EQ(f.name->cursor(), 1u);
  // Only one character lies before the cursor, so the move stops at 0.
  f.name->moveCursor(-5);
  f.name->deleteBackward();  // nothing before the cursor: no question, no event
  // In "1+2 ''" the range covers both bytes of "é" and the empty replacement marks a deletion. The
  // vetoed "!" has a question but no change event after it.
  EXPECT_EQ(f.log,
            (Log{"shouldChange 0+0 'hé'", "name editingChanged", "shouldChange 3+0 '!'", "shouldChange 3+0 'llo'",
                 "name editingChanged", "shouldChange 1+2 ''", "name editingChanged"}));

  // Setting the text in code tells nobody and puts the cursor at the end.
  f.log.clear();
  f.name->setText("abc");
  EXPECT_EQ(f.name->cursor(), 3u);
  EXPECT_TRUE(f.log.empty());
}

TEST_F(TextFieldTest, ReturnKeyEndsEditingOnlyWhenSomeoneListens) {
  Form f;
  ASSERT_TRUE(f.name->becomeFirstResponder());
  f.log.clear();
  // With no target for `editingDidEndOnExit`, the delegate's consent alone does not end editing.
  f.name->returnKey();
  EXPECT_EQ(f.log, (Log{"shouldReturn"}));
  EXPECT_TRUE(f.name->isEditing());

  f.name->addTarget(&f, ControlEvent::editingDidEndOnExit, [&f] { f.log.push_back("onExit"); });
  // A refusal stops the key before the target is called, even though one is now listening.
  f.nameDelegate->allowReturn = false;
  f.log.clear();
  f.name->returnKey();
  EXPECT_EQ(f.log, (Log{"shouldReturn"}));

  f.nameDelegate->allowReturn = true;
  f.log.clear();
  f.name->returnKey();
  // The exit event fires while the field is still editing; ending then goes through the usual
  // questions, so the delegate could still refuse it.
  EXPECT_EQ(f.log, (Log{"shouldReturn", "onExit", "shouldEnd", "didEnd", "name editingDidEnd"}));
  EXPECT_FALSE(f.name->isFirstResponder());
}

TEST_F(TextFieldTest, ClearButtonFollowsItsModeAndClears) {
  Form f;
  f.name->setClearButtonMode(TextFieldViewMode::whileEditing);
  f.name->setText("abc");
  // The text is not empty, but the field is not editing yet, and this mode needs both.
  EXPECT_TRUE(f.name->clearButton()->isHidden());
  ASSERT_TRUE(f.name->becomeFirstResponder());
  EXPECT_FALSE(f.name->clearButton()->isHidden());
  // Layout gives the button its place, which the taps below depend on.
  f.window->layoutIfNeeded();
  EXPECT_EQ(f.name->textRect().size.width, 200 - TextField::clearButtonSize - 4);

  f.log.clear();
  f.nameDelegate->allowClear = false;
  // The dispatcher takes window coordinates, so the point inside the button is converted first.
  f.dispatcher.tap(f.name->clearButton()->convertPoint({5, 5}, nullptr));
  EXPECT_EQ(f.name->text(), "abc");
  f.nameDelegate->allowClear = true;
  dispatch::main().advance(1);
  f.dispatcher.tap(f.name->clearButton()->convertPoint({5, 5}, nullptr));
  EXPECT_EQ(f.name->text(), "");
  // The refused tap leaves only its question. No touch event of the field appears, as the button
  // takes both taps.
  EXPECT_EQ(f.log, (Log{"shouldClear", "shouldClear", "name editingChanged"}));
  EXPECT_TRUE(f.name->clearButton()->isHidden());  // nothing left to clear

  f.name->resignFirstResponder();
  f.name->setClearButtonMode(TextFieldViewMode::unlessEditing);
  f.name->setText("x");
  EXPECT_FALSE(f.name->clearButton()->isHidden());

  // Clearing on begin empties the text without an event.
  f.name->setClearsOnBeginEditing(true);
  f.log.clear();
  ASSERT_TRUE(f.name->becomeFirstResponder());
  EXPECT_EQ(f.name->text(), "");
  // The delegate is not asked `shouldClear` for this either.
  EXPECT_EQ(f.log, (Log{"shouldBegin", "didBegin", "name editingDidBegin"}));
}

TEST_F(TextFieldTest, DrawsBulletsPlaceholderAndACursorInItsTextRect) {
  auto field = TextField::make({{0, 0}, {100, 30}});
  field->setFont(graphics::Font::system(10));
  field->setBorderStyle(ui::TextBorderStyle::roundedRect);
  field->setPlaceholder("Subject");
  // A snapshot of what would be drawn; it has to be taken again after each change to the field.
  auto drawn = field->drawnText();
  EXPECT_TRUE(drawn.isPlaceholder);
  EXPECT_EQ(drawn.layout.lines().at(0).runs.at(0).color, TextField::placeholderColor);
  // The 12-point line is centred in the height of 30: (30 - 12) / 2 = 9.
  EXPECT_EQ(drawn.origin, (graphics::Point{TextField::borderPadding, 9}));
  EXPECT_FALSE(drawn.cursor);
  // "Subject" is 7 characters of 5 points, 35 in all, with padding on both sides.
  EXPECT_EQ(field->intrinsicContentSize(), (graphics::Size{35 + 2 * TextField::borderPadding, 22}));

  field->setSecureTextEntry(true);
  field->setText("pé1");
  drawn = field->drawnText();
  EXPECT_FALSE(drawn.isPlaceholder);
  // One bullet stands for one character, not one byte: "pé1" has 4 bytes but draws three.
  EXPECT_EQ(drawn.layout.lines().at(0).runs.at(0).text, "•••");

  // While editing the bar stands after the character before the cursor.
  auto window = ui::View::make({{0, 0}, {100, 100}});
  window->addSubview(field);
  ASSERT_TRUE(field->becomeFirstResponder());
  field->moveCursor(-1);
  drawn = field->drawnText();
  ASSERT_TRUE(drawn.cursor);
  // One step back from the end leaves two bullets before the cursor, 2 × 5 = 10 points.
  EXPECT_EQ(drawn.cursor->origin.x, TextField::borderPadding + 10);
  EXPECT_EQ(drawn.cursor->size.height, 12);

  // A text longer than the box scrolls to keep the cursor in view.
  field->setSecureTextEntry(false);
  // 30 characters of 5 points make 150, more than the field's whole width of 100.
  field->setText(std::string(30, 'a'));
  drawn = field->drawnText();
  const Rect box = field->textRect();
  // The text starts left of its box because the cursor stands at the end of the new text.
  EXPECT_LT(drawn.origin.x, box.origin.x);
  EXPECT_LE(drawn.cursor->origin.x + drawn.cursor->size.width, box.origin.x + box.size.width);
  EXPECT_GE(drawn.cursor->origin.x, box.origin.x);
}

TEST_F(TextFieldTest, LeftAndRightViewsShowInTheirModes) {
  auto field = TextField::make({{0, 0}, {200, 30}});
  auto left = ui::View::make({{0, 0}, {20, 10}});
  auto right = ui::View::make({{0, 0}, {30, 10}});
  field->setLeftView(left);
  field->setRightView(right);
  // Until a mode is set, neither view shows nor takes room from the text.
  EXPECT_TRUE(left->isHidden());
  EXPECT_EQ(field->textRect(), (Rect{{0, 0}, {200, 30}}));
  field->setLeftViewMode(TextFieldViewMode::always);
  field->setRightViewMode(TextFieldViewMode::unlessEditing);
  field->layoutIfNeeded();
  // Centred down the field, (30 - 10) / 2 = 10; the right view below ends at the field's edge, 200
  // - 30 = 170.
  EXPECT_EQ(left->frame(), (Rect{{0, 10}, {20, 10}}));
  EXPECT_EQ(right->frame(), (Rect{{170, 10}, {30, 10}}));
  // The text gets what both views leave: 200 - 20 - 30 = 150.
  EXPECT_EQ(field->textRect(), (Rect{{20, 0}, {150, 30}}));
}

// Records a text view's delegate calls.
struct TextViewRecorder : ui::TextViewDelegate {
  bool textViewShouldBeginEditing(TextView&) override { return log.push_back("shouldBegin"), true; }
  void textViewDidBeginEditing(TextView&) override { log.push_back("didBegin"); }
  bool textViewShouldChangeText(TextView&, TextRange range, const std::string& text) override {
    log.push_back("shouldChange " + std::to_string(range.location) + " '" + text + "'");
    return text != "!";
  }
  // Logs the view's whole text, which shows that the change is already in place when the delegate
  // hears of it.
  void textViewDidChange(TextView& view) override { log.push_back("didChange '" + view.text() + "'"); }
  void textViewDidEndEditing(TextView&) override { log.push_back("didEnd"); }
  Log log;
};

TEST_F(TextFieldTest, TextViewEditsLinesAndWrapsAtItsWidth) {
  auto window = ui::View::make({{0, 0}, {320, 480}});
  auto view = TextView::make({{0, 0}, {40, 100}});
  view->setFont(graphics::Font::system(10));
  window->addSubview(view);
  auto recorder = std::make_shared<TextViewRecorder>();
  view->setDelegate(recorder);
  ui::EventDispatcher dispatcher{window};

  view->setEditable(false);
  dispatcher.tap({30, 30});
  EXPECT_FALSE(view->isEditing());
  view->setEditable(true);
  dispatcher.tap({30, 30});
  ASSERT_TRUE(view->isEditing());

  view->insertText("ab");
  // Unlike in a field, Return inserts a line break here, and the delegate is asked about it as
  // about typed text.
  view->returnKey();
  view->insertText("!");
  view->insertText("one two");
  EXPECT_EQ(view->text(), "ab\none two");
  // Ends editing before the log is compared, so "didEnd" is in it, and before drawing, so no
  // cursor is expected below.
  view->resignFirstResponder();
  EXPECT_EQ(recorder->log, (Log{"shouldBegin", "didBegin", "shouldChange 0 'ab'", "didChange 'ab'",
                                "shouldChange 2 '\n'", "didChange 'ab\n'", "shouldChange 3 '!'",
                                "shouldChange 3 'one two'", "didChange 'ab\none two'", "didEnd"}));

  // 30 points of line inside the default insets: "one two" wraps; the text starts at the inset.
  auto drawn = view->drawnText();
  // "one two" needs 7 × 5 = 35 points and gets 30, so the lines are "ab", "one" and "two".
  ASSERT_EQ(drawn.layout.lines().size(), 3u);
  EXPECT_EQ(drawn.origin, (graphics::Point{5, 8}));
  // The widest line is "one" at 15 points, without the space at the wrap; three lines of 12 make
  // 36. The insets add 5 on each side and 8 above and below.
  EXPECT_EQ(view->sizeThatFits({40, 0}), (graphics::Size{15 + 10, 36 + 16}));
  // A width of 0 sets no limit: "one two" stays on one line, 35 wide, and two lines make 24.
  EXPECT_EQ(view->sizeThatFits({0, 0}), (graphics::Size{35 + 10, 24 + 16}));
  EXPECT_FALSE(drawn.cursor);
}

}  // namespace
