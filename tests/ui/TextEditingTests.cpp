/*
 * Drives text fields and a text view through the keyboard commands and their own editing calls,
 * then checks focus, text, posted notifications and the pasteboard. Each test runs on a fresh
 * fixture whose view tree mixes inputs that can be edited with ones that cannot. The first
 * responder, the general pasteboard, the notification center, the main queue and the text measurer
 * are shared by the whole process, so the fixture sets up what the tests need and clears up after
 * each one. An observer writes text-change notifications to a log that the tests compare with the
 * edits they made.
 */
#include "platform/ui/KeyboardCommands.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/dispatch/MainQueue.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/graphics/TextMeasurer.h"
#include "platform/ui/Pasteboard.h"
#include "platform/ui/TextField.h"
#include "platform/ui/TextView.h"

namespace {

using ui::TextField;
using ui::TextView;

// Joins the runs of all lines with nothing between them, so the result does not depend on where
// the layout wraps.
std::string shownText(const ui::TextLayout& layout) {
  std::string shown;
  for (const auto& line : layout.lines()) {
    for (const auto& run : line.runs) shown += run.text;
  }
  return shown;
}

// Refuses to end editing while `keep` is set.
struct KeepingDelegate : ui::TextFieldDelegate {
  bool textFieldShouldEndEditing(TextField&) override { return !keep; }
  // Read at each request to end editing, so a test can flip it after the delegate is installed.
  bool keep = false;
};

// A window with a form: two fields and a message view, a disabled field, a field inside a hidden
// view and a read-only text view, which Tab passes over.
class TextEditingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    graphics::TextMeasurer::useFixedAdvance();
    dispatch::main().useVirtualClock();
    ui::Pasteboard::setGeneral(nullptr);
    window_->addSubview(form_);
    // The order of these addSubview calls is the order Tab is expected to follow. After name_ come
    // three inputs to pass over, and the next stop, email_, lies outside form_, so the walk must
    // also climb out of the form.
    form_->addSubview(name_);
    form_->addSubview(disabled_);
    disabled_->setEnabled(false);
    form_->addSubview(hiddenGroup_);
    // Only the group is hidden, not the field in it, so skipping hidden_ depends on looking at its
    // ancestors.
    hiddenGroup_->setHidden(true);
    hiddenGroup_->addSubview(hidden_);
    form_->addSubview(readOnly_);
    readOnly_->setEditable(false);
    window_->addSubview(email_);
    window_->addSubview(message_);
    for (const char* name : {TextField::textDidChangeNotification, TextView::textDidChangeNotification}) {
      // Delivery on the posting thread lets tests read posted_ straight after an edit, without
      // running the main queue.
      tokens_.push_back(foundation::NotificationCenter::defaultCenter().addObserver(
          this, name, foundation::NotificationCenter::Delivery::postingThread,
          [this, name](const foundation::Notification& note) {
            // The sender is told apart by address. An edit in name_ logs the notification name
            // followed by " name"; a post from an unexpected view ends in " other" and fails an
            // exact comparison.
            posted_.push_back(std::string(name) + (note.object.get() == name_.get()      ? " name"
                                                   : note.object.get() == message_.get() ? " message"
                                                                                         : " other"));
          }));
    }
  }
  void TearDown() override {
    // The callbacks capture this, so they must be gone before the fixture is destroyed.
    foundation::NotificationCenter::defaultCenter().removeObserver(this);
    // The qualified call runs View's own version instead of an override. The Tab test ends with a
    // delegate that still refuses to end editing, and focus must not leak into the next test.
    if (auto responder = ui::View::firstResponder()) responder->View::resignFirstResponder();
    ui::Pasteboard::setGeneral(nullptr);
    // Drains queued work while the fixture's views still exist.
    dispatch::main().runUntilIdle();
    graphics::TextMeasurer::setCurrent(nullptr);
  }

  std::shared_ptr<ui::View> window_ = ui::View::make({{0, 0}, {320, 480}});
  std::shared_ptr<ui::View> form_ = ui::View::make({{0, 0}, {320, 300}});
  std::shared_ptr<TextField> name_ = TextField::make({{10, 10}, {200, 30}});
  std::shared_ptr<TextField> disabled_ = TextField::make({{10, 50}, {200, 30}});
  std::shared_ptr<ui::View> hiddenGroup_ = ui::View::make({{0, 90}, {320, 40}});
  std::shared_ptr<TextField> hidden_ = TextField::make({{10, 0}, {200, 30}});
  std::shared_ptr<TextView> readOnly_ = TextView::make({{10, 140}, {200, 60}});
  std::shared_ptr<TextField> email_ = TextField::make({{10, 310}, {200, 30}});
  std::shared_ptr<TextView> message_ = TextView::make({{10, 350}, {200, 100}});
  // Held for the fixture's lifetime; TearDown unregisters by observer, not by token.
  std::vector<foundation::NotificationCenter::ObserverToken> tokens_;
  std::vector<std::string> posted_;
};

TEST_F(TextEditingTest, TabWalksTheEditableInputsInTreeOrderBothWaysAndWraps) {
  EXPECT_FALSE(ui::keyboard::focusNextTextInput(false)) << "no one edits: the key is not taken";
  ASSERT_TRUE(name_->becomeFirstResponder());
  struct Step {
    bool backward;
    std::shared_ptr<ui::View> editing;
  };
  // Each step starts where the one before ended. The third wraps forward from message_ to name_,
  // the fourth wraps back, and the last leaves name_ editing, which the delegate check below
  // needs.
  const std::vector<Step> steps = {
      {false, email_}, {false, message_}, {false, name_}, {true, message_}, {true, email_}, {true, name_},
  };
  for (size_t i = 0; i < steps.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_TRUE(ui::keyboard::focusNextTextInput(steps[i].backward));
    EXPECT_EQ(ui::View::firstResponder(), steps[i].editing);
  }
  // A field that will not let go keeps the keyboard.
  auto keeping = std::make_shared<KeepingDelegate>();
  keeping->keep = true;
  name_->setDelegate(keeping);
  // The key counts as taken even though focus stays put.
  EXPECT_TRUE(ui::keyboard::focusNextTextInput(false));
  EXPECT_TRUE(name_->isEditing());
}

TEST_F(TextEditingTest, EscapeAndEndEditingResignWithinTheirReachAndForceOverridesTheDelegate) {
  auto keeping = std::make_shared<KeepingDelegate>();
  name_->setDelegate(keeping);
  ASSERT_TRUE(name_->becomeFirstResponder());

  // The delegate still allows ending here, so name_ keeps editing only because it lies outside
  // email_.
  EXPECT_TRUE(email_->endEditing(false)) << "not in its subtree: nothing to end there";
  EXPECT_TRUE(name_->isEditing());

  keeping->keep = true;
  // Escape reports the key as taken despite the refusal, while endEditing(false) reports the same
  // refusal as false.
  EXPECT_TRUE(ui::keyboard::escape());
  EXPECT_TRUE(name_->isEditing());
  EXPECT_FALSE(window_->endEditing(false));
  EXPECT_TRUE(name_->isEditing());
  EXPECT_TRUE(window_->endEditing(true));
  EXPECT_FALSE(name_->isEditing());
  EXPECT_EQ(ui::View::firstResponder(), nullptr);

  keeping->keep = false;
  ASSERT_TRUE(message_->becomeFirstResponder());
  EXPECT_TRUE(ui::keyboard::escape());
  EXPECT_FALSE(message_->isEditing());
  EXPECT_FALSE(ui::keyboard::escape()) << "no one edits: the key is not taken";
}

TEST_F(TextEditingTest, UserChangesPostTextDidChangeAndCodeChangesDoNot) {
  name_->setText("set in code");
  message_->setText("set in code");
  ASSERT_TRUE(name_->becomeFirstResponder());
  name_->insertText("a");
  name_->deleteBackward();
  ASSERT_TRUE(message_->becomeFirstResponder());
  message_->insertText("b");
  message_->returnKey();
  // Exactly one entry per user edit, in order: insert and delete in the field, then insert and
  // return in the view. The two setText calls and the focus changes add none.
  EXPECT_EQ(posted_, (std::vector<std::string>{
                         "UITextFieldTextDidChangeNotification name",
                         "UITextFieldTextDidChangeNotification name",
                         "UITextViewTextDidChangeNotification message",
                         "UITextViewTextDidChangeNotification message",
                     }));
}

TEST_F(TextEditingTest, CopyAndPasteGoThroughTheGeneralPasteboard) {
  auto pasteboard = std::make_shared<ui::MemoryPasteboard>();
  ui::Pasteboard::setGeneral(pasteboard);
  EXPECT_FALSE(ui::keyboard::copy()) << "no one edits: the key is not taken";

  name_->setText("Grüße");
  ASSERT_TRUE(name_->becomeFirstResponder());
  EXPECT_TRUE(ui::keyboard::copy());
  EXPECT_EQ(pasteboard->string(), std::nullopt) << "nothing selected, nothing copied";
  EXPECT_TRUE(ui::keyboard::selectAll());
  EXPECT_TRUE(ui::keyboard::copy());
  EXPECT_EQ(pasteboard->string(), "Grüße");
  // Drops the selection and leaves the cursor at the end, so the paste below appends to the name.
  name_->moveToLineEdge(true, false);

  // Pasted into a one-line field, line breaks go; into a text view, they stay.
  pasteboard->setString("line one\nline two");
  EXPECT_TRUE(ui::keyboard::paste());
  EXPECT_EQ(name_->text(), "Grüßeline oneline two");
  ASSERT_TRUE(message_->becomeFirstResponder());
  EXPECT_TRUE(ui::keyboard::paste());
  EXPECT_EQ(message_->text(), "line one\nline two");
  // One post for each paste; setText and copying add none.
  EXPECT_EQ(posted_.size(), 2u);

  // A password is never copied.
  name_->setSecureTextEntry(true);
  ASSERT_TRUE(name_->becomeFirstResponder());
  EXPECT_TRUE(ui::keyboard::selectAll());
  EXPECT_TRUE(ui::keyboard::copy());
  // Still the string set before the pastes, so the copy wrote nothing.
  EXPECT_EQ(pasteboard->string(), "line one\nline two");
}

TEST_F(TextEditingTest, MarkedTextShowsAtTheCursorUntilTheInputMethodCommitsIt) {
  // Closures let the same steps run on both classes, and they read the current state at each call.
  struct Case {
    std::string name;
    std::function<void()> begin;
    std::function<ui::TextInput&()> input;
    std::function<std::string()> text;
    std::function<std::string()> marked;
    std::function<std::string()> shown;
  };
  const std::vector<Case> cases = {
      {"field", [this] { ASSERT_TRUE(name_->becomeFirstResponder()); }, [this]() -> ui::TextInput& { return *name_; },
       [this] { return name_->text(); }, [this] { return name_->markedText(); },
       [this] { return shownText(name_->drawnText().layout); }},
      {"view", [this] { ASSERT_TRUE(message_->becomeFirstResponder()); },
       [this]() -> ui::TextInput& { return *message_; }, [this] { return message_->text(); },
       [this] { return message_->markedText(); }, [this] { return shownText(message_->drawnText().layout); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The field's posts would otherwise count towards the view's.
    posted_.clear();
    // A failed ASSERT in begin returns only from that lambda; the steps below still run.
    c.begin();
    ui::TextInput& input = c.input();
    input.insertText("ab");
    // Puts the cursor between "a" and "b", so marked text must show in the middle: "a" + "ni" +
    // "b".
    input.moveCursor(-1);
    input.setMarkedText("ni");
    EXPECT_EQ(c.text(), "ab");
    EXPECT_EQ(c.marked(), "ni");
    EXPECT_EQ(c.shown(), "anib");
    // New marked text replaces the old, so "ni" does not remain beside it.
    input.setMarkedText("你");
    EXPECT_EQ(c.shown(), "a你b");
    // The single post comes from inserting "ab".
    EXPECT_EQ(posted_.size(), 1u) << "composing changes no text";
    // Inserting while text is marked replaces the marked text and makes the result part of the
    // real text.
    input.insertText("你好");
    EXPECT_EQ(c.text(), "a你好b");
    EXPECT_EQ(c.marked(), "");
    EXPECT_EQ(c.shown(), "a你好b");
    // A composition given up leaves the text as it was; ending editing drops one in progress.
    input.setMarkedText("x");
    input.setMarkedText("");
    EXPECT_EQ(c.shown(), "a你好b");
    input.setMarkedText("y");
    // Also releases the keyboard before the next case begins.
    window_->endEditing(true);
    EXPECT_EQ(c.marked(), "");
    EXPECT_EQ(c.text(), "a你好b");
  }
}

}  // namespace
