/*
 * Checks alerts and action sheets as a user meets them: presented over a root screen, laid out,
 * tapped through the event dispatcher and dismissed. Actions made by the fixture write their
 * titles into a list when their handlers run, and a log handler collects warnings, so the tests
 * can tell which choice was taken and which misuse was reported. Transitions run on the virtual
 * clock, so a test can also look at an alert halfway through its dismissal. The last test follows
 * the keyboard focus from a field to the alert and back.
 */
#include "platform/ui/AlertController.h"

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/dispatch/MainQueue.h"
#include "platform/foundation/DeviceInfo.h"
#include "platform/foundation/Log.h"
#include "platform/graphics/TextMeasurer.h"
#include "platform/ui/EventDispatcher.h"
#include "platform/ui/KeyboardCommands.h"
#include "platform/ui/TextField.h"
#include "platform/ui/Window.h"

namespace {

using graphics::Point;
using graphics::Rect;
using testing::ElementsAre;
using testing::HasSubstr;
using ui::AlertAction;
using ui::AlertActionPtr;
using ui::AlertActionStyle;
using ui::AlertController;
using ui::AlertControllerStyle;

// Converting to a null view gives window coordinates, which is what the event dispatcher's taps
// are given in.
Point centreInWindow(const ui::ViewPtr& view) {
  return view->convertPoint({view->bounds().size.width / 2, view->bounds().size.height / 2}, nullptr);
}

// Sets up a phone-sized window with safe area insets and a root screen to present over. The clock,
// the text measurer, the log handler and the idiom are global, so TearDown puts them back for the
// tests that follow.
class AlertControllerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dispatch::main().useVirtualClock();
    graphics::TextMeasurer::useFixedAdvance(0.5);
    // The handler captures the fixture, so TearDown must remove it before the fixture is gone. It
    // keeps lines of every level, so a test that counts warnings_ also fails on an unexpected line
    // of another level.
    foundation::setLogHandler(
        [this](foundation::LogLevel, std::string_view, std::string_view line) { warnings_.emplace_back(line); });
    window_->setSafeAreaInsets({20, 0, 34, 0});
    window_->makeKeyAndVisible();
    ui::setRootViewController(window_, root_);
  }
  void TearDown() override {
    // Takes the root and what it presents off the window first, then runs the work this leaves
    // while the log handler and the fixed text measurer are still in place.
    ui::setRootViewController(window_, nullptr);
    dispatch::main().runUntilIdle();
    foundation::setLogHandler(nullptr);
    graphics::TextMeasurer::setCurrent(nullptr);
    foundation::DeviceInfo::setIdiom(foundation::UserInterfaceIdiom::phone);
  }
  void settle() {
    // Until the clock moves, a transition stays unfinished. Tests that need an alert in
    // mid-dismissal tap without calling this.
    dispatch::main().advance(ui::ViewController::transitionDuration + 0.05);
    dispatch::main().runUntilIdle();
  }
  // An action that writes its title into `ran_` when its handler runs.
  AlertActionPtr action(const std::string& title, AlertActionStyle style = AlertActionStyle::defaultStyle) {
    return AlertAction::make(title, style, [this](const AlertActionPtr& tapped) { ran_.push_back(*tapped->title()); });
  }
  // Adds the actions in the order given and returns only after the transition, so button positions
  // read afterwards are the final ones.
  std::shared_ptr<AlertController> presented(AlertControllerStyle style, const std::vector<AlertActionPtr>& actions) {
    auto alert = AlertController::make("Title", "A message", style);
    for (const auto& each : actions) alert->addAction(each);
    root_->present(alert, true);
    settle();
    return alert;
  }
  // The titles of the alert's buttons by rows on screen, top to bottom, each left to right.
  static std::vector<std::vector<std::string>> buttonRows(AlertController& alert) {
    // The maps do the sorting: the outer one by y, top to bottom, the inner one by x, left to
    // right. Buttons count as one row only when their y is exactly equal. An action without a
    // button, such as cancel in a popover, is left out.
    std::map<double, std::map<double, std::string>> byPlace;
    for (const auto& each : alert.actions()) {
      if (auto button = alert.buttonFor(each)) {
        const Rect frame = button->convertRect(button->bounds(), nullptr);
        byPlace[frame.origin.y][frame.origin.x] = *each->title();
      }
    }
    std::vector<std::vector<std::string>> rows;
    for (const auto& [y, row] : byPlace) {
      rows.emplace_back();
      for (const auto& [x, title] : row) rows.back().push_back(title);
    }
    return rows;
  }

  std::vector<std::string> warnings_;
  std::vector<std::string> ran_;
  // window_ must stay ahead of dispatcher_, which is built from it.
  ui::WindowPtr window_ = ui::Window::make({{0, 0}, {320, 568}});
  ui::ViewControllerPtr root_ = std::make_shared<ui::ViewController>();
  ui::EventDispatcher dispatcher_{window_};
};

TEST_F(AlertControllerTest, TheHandlerRunsOnceTheAlertIsGone) {
  std::shared_ptr<AlertController> alert;
  std::vector<std::string> seen;
  // Captures by reference because the alert does not exist yet: it is made from this action a few
  // lines below and assigned to the variable before any tap.
  auto ok = AlertAction::make("OK", AlertActionStyle::defaultStyle, [&](const AlertActionPtr&) {
    seen.push_back(root_->presentedViewController() ? "still presented" : "gone");
    seen.push_back(alert->view()->superview() ? "still in the window" : "out of the window");
    // As the app's plain alert does: its handler dismisses the alert again, which must be harmless.
    alert->dismiss(false);
  });
  auto other = action("Other");
  alert = presented(AlertControllerStyle::alert, {ok, other});
  ASSERT_EQ(root_->presentedViewController(), alert);

  // No settle follows, so the clock stands still and the dismissal begun by this tap is not
  // finished when the next checks run.
  dispatcher_.tap(centreInWindow(alert->buttonFor(ok)));
  EXPECT_TRUE(seen.empty()) << "not while the alert is on screen";
  EXPECT_EQ(root_->presentedViewController(), alert);
  dispatcher_.tap(centreInWindow(alert->buttonFor(other)));  // during the dismissal: ignored
  settle();
  EXPECT_THAT(seen, ElementsAre("gone", "out of the window"));
  EXPECT_TRUE(ran_.empty());
  EXPECT_EQ(root_->presentedViewController(), nullptr);
}

// The first cancel action wins. A different second one is refused with a warning that names it,
// while adding the same action again is ignored without a warning, which is why only one line is
// expected.
TEST_F(AlertControllerTest, OnlyOneCancelActionIsTaken) {
  auto alert = AlertController::make("T", std::nullopt, AlertControllerStyle::alert);
  auto cancel = action("Cancel", AlertActionStyle::cancel);
  alert->addAction(cancel);
  alert->addAction(action("Also cancel", AlertActionStyle::cancel));
  alert->addAction(cancel);
  alert->addAction(action("Delete", AlertActionStyle::destructive));
  ASSERT_EQ(alert->actions().size(), 2u);
  EXPECT_EQ(alert->actions()[0], cancel);
  EXPECT_EQ(alert->actions()[1]->title(), "Delete");
  ASSERT_EQ(warnings_.size(), 1u);
  EXPECT_THAT(warnings_[0], HasSubstr("Also cancel"));
}

TEST_F(AlertControllerTest, ButtonsAreLaidOutByStyle) {
  struct Case {
    const char* name;
    AlertControllerStyle style;
    std::vector<std::pair<std::string, AlertActionStyle>> actions;
    std::vector<std::vector<std::string>> rows;
  };
  const auto plain = AlertActionStyle::defaultStyle;
  const auto cancel = AlertActionStyle::cancel;
  const auto destructive = AlertActionStyle::destructive;
  // Each case lists its actions in an order that differs from the expected rows, with cancel added
  // last where it shows first and first where it shows last. Merely keeping the order of adding
  // would therefore fail.
  const std::vector<Case> cases = {
      {"two alert actions side by side, cancel at the left",
       AlertControllerStyle::alert,
       {{"OK", plain}, {"Cancel", cancel}},
       {{"Cancel", "OK"}}},
      {"more alert actions stacked, cancel last",
       AlertControllerStyle::alert,
       {{"Cancel", cancel}, {"A", plain}, {"B", destructive}},
       {{"A"}, {"B"}, {"Cancel"}}},
      {"a sheet stacks its actions above the cancel box",
       AlertControllerStyle::actionSheet,
       {{"Cancel", cancel}, {"Phone", plain}, {"TV", plain}},
       {{"Phone"}, {"TV"}, {"Cancel"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<AlertActionPtr> actions;
    for (const auto& [title, style] : c.actions) actions.push_back(action(title, style));
    auto alert = presented(c.style, actions);
    EXPECT_EQ(buttonRows(*alert), c.rows);
    const Rect box = alert->contentView()->frame();
    // The box geometry depends on the style alone, so it is checked here for all cases instead of
    // being listed in each.
    if (c.style == AlertControllerStyle::alert) {
      EXPECT_EQ(box.size.width, AlertController::alertWidth);
      EXPECT_DOUBLE_EQ(box.origin.x + box.size.width / 2, 160);
      // The insets of 20 at the top and 34 at the bottom leave 514 of the 568 points, so the
      // centre is at 20 + 257 = 277, not at the window's 284.
      EXPECT_DOUBLE_EQ(box.origin.y + box.size.height / 2, 20 + (568 - 20 - 34) / 2.0) << "centred in the safe area";
      EXPECT_EQ(alert->cancelView(), nullptr);
    } else {
      const auto cancelBox = alert->cancelView();
      ASSERT_NE(cancelBox, nullptr);
      // The cancel box stands 8 points above the bottom inset of 34 and 8 points in from each
      // side, which leaves 320 - 16 = 304 for its width.
      EXPECT_EQ(cancelBox->frame(), (Rect{{8, 568 - 34 - 8 - AlertController::sheetButtonHeight},
                                          {304, AlertController::sheetButtonHeight}}));
      EXPECT_DOUBLE_EQ(box.origin.y + box.size.height, cancelBox->frame().origin.y - AlertController::sheetMargin);
      EXPECT_EQ(box.size.width, 304);
    }
    // Only the second case has a destructive action; in the others this loop checks nothing.
    for (const auto& each : alert->actions()) {
      if (each->style() == destructive) {
        EXPECT_EQ(alert->buttonFor(each)->currentTitleColor(), AlertController::destructiveColor);
      }
    }
    // The root must be free again before the next case presents its own alert; without animation,
    // running the queue is enough.
    alert->dismiss(false);
    dispatch::main().runUntilIdle();
  }
}

TEST_F(AlertControllerTest, ATapOutsideASheetCancelsItButNotAnAlert) {
  for (auto style : {AlertControllerStyle::alert, AlertControllerStyle::actionSheet}) {
    SCOPED_TRACE(style == AlertControllerStyle::alert ? "alert" : "action sheet");
    ran_.clear();
    auto alert = presented(style, {action("OK"), action("Cancel", AlertActionStyle::cancel)});
    // This point is outside both: the alert is centred further down and the sheet sits at the
    // bottom.
    dispatcher_.tap({160, 40});
    settle();
    if (style == AlertControllerStyle::alert) {
      EXPECT_TRUE(ran_.empty());
      EXPECT_EQ(root_->presentedViewController(), alert);
      // The alert survived the tap, so it has to be taken down by hand before the sheet is
      // presented in the next round.
      alert->dismiss(false);
      dispatch::main().runUntilIdle();
    } else {
      EXPECT_THAT(ran_, ElementsAre("Cancel"));
      EXPECT_EQ(root_->presentedViewController(), nullptr);
    }
  }
}

TEST_F(AlertControllerTest, OnATabletASheetSitsAtItsAnchorWithoutCancelButton) {
  foundation::DeviceInfo::setIdiom(foundation::UserInterfaceIdiom::pad);
  ui::resizeWindow(window_, {1024, 768});
  // Without insets, the expected frame follows from the anchor alone.
  window_->setSafeAreaInsets({});
  auto anchor = ui::View::make({{600, 100}, {40, 30}});
  root_->view()->addSubview(anchor);

  auto cancel = action("Cancel", AlertActionStyle::cancel);
  auto alert = AlertController::make(std::nullopt, std::nullopt, AlertControllerStyle::actionSheet);
  alert->addAction(action("Phone"));
  alert->addAction(cancel);
  alert->popoverAnchor().sourceView = anchor;
  alert->popoverAnchor().sourceRect = anchor->bounds();
  root_->present(alert, true);
  settle();

  EXPECT_TRUE(alert->isShownAsPopover());
  // The anchor spans x 600 to 640 and y 100 to 130. The popover is centred on x = 620 and starts 8
  // points below the anchor, at 138. With no title, no message and no cancel button, it is exactly
  // one button high.
  EXPECT_EQ(alert->contentView()->frame(), (Rect{{620 - AlertController::popoverWidth / 2, 138},
                                                 {AlertController::popoverWidth, AlertController::sheetButtonHeight}}));
  EXPECT_EQ(alert->buttonFor(cancel), nullptr);
  EXPECT_EQ(alert->cancelView(), nullptr);
  // Far to the left of the popover and below it. The cancel action has no button here, yet its
  // handler must still run.
  dispatcher_.tap({100, 600});
  settle();
  EXPECT_THAT(ran_, ElementsAre("Cancel")) << "dismissing the popover counts as cancelling";
  EXPECT_EQ(root_->presentedViewController(), nullptr);
}

TEST_F(AlertControllerTest, TextFieldsSitAboveTheButtonsOfAnAlertOnly) {
  auto sheet = AlertController::make("T", std::nullopt, AlertControllerStyle::actionSheet);
  // A sheet refuses the field and logs a warning, even before it is presented.
  sheet->addTextField();
  EXPECT_TRUE(sheet->textFields().empty());
  EXPECT_EQ(warnings_.size(), 1u);

  auto alert = AlertController::make("Name", "Type a name", AlertControllerStyle::alert);
  alert->addTextField([](ui::TextField& field) { field.setPlaceholder("name"); });
  auto ok = action("OK");
  alert->addAction(ok);
  root_->present(alert, true);
  settle();
  ASSERT_EQ(alert->textFields().size(), 1u);
  const auto& field = alert->textFields()[0];
  EXPECT_EQ(field->placeholder(), "name");
  EXPECT_EQ(field->superview(), alert->contentView());
  // The frames are compared without conversion, which is valid only while the field, the label and
  // the button share a superview.
  EXPECT_GT(field->frame().origin.y, alert->messageLabel()->frame().origin.y);
  EXPECT_LT(field->frame().origin.y + field->frame().size.height, alert->buttonFor(ok)->frame().origin.y);
  // The alert's field takes the keyboard by itself once the alert is shown; the test never asks
  // for it.
  EXPECT_TRUE(field->isFirstResponder());
}

// As a desktop's dialog does, a question takes the keyboard from the field being edited, and its
// cancel gives it back with the cursor where it was; a choice that leads elsewhere does not.
TEST_F(AlertControllerTest, ACancelGivesTheKeyboardBackToTheFieldThatHadIt) {
  struct Case {
    const char* name;
    std::vector<std::string> titles;  // "cancel:" and "destructive:" prefixes set the style
    bool withTextField;
    // What the user does with the alert on screen.
    std::function<void(AlertController&)> answer;
    bool focusBack;
  };
  // Builds an answer that taps the button with the given title. The lambda keeps only the pointer,
  // which is fine for the string literals used below but not for a temporary string.
  const auto tap = [this](const char* title) {
    return [this, title](AlertController& alert) {
      for (const auto& each : alert.actions()) {
        if (each->title() == title) dispatcher_.tap(centreInWindow(alert.buttonFor(each)));
      }
    };
  };
  // The command must report that it was handled, so an Escape that reaches no alert fails here and
  // not only in the later checks.
  const auto escape = [](AlertController&) { EXPECT_TRUE(ui::keyboard::escape()); };
  const std::vector<Case> cases = {
      {"the cancel button", {"cancel:Keep editing", "destructive:Discard"}, false, tap("Keep editing"), true},
      {"Escape, as the cancel button", {"cancel:Keep editing", "destructive:Discard"}, false, escape, true},
      {"Escape choosing nothing", {"One", "Two"}, false, escape, true},
      {"the alert's own field edited before the cancel", {"cancel:Cancel", "OK"}, true, tap("Cancel"), true},
      {"the destructive button", {"cancel:Keep editing", "destructive:Discard"}, false, tap("Discard"), false},
      {"another choice", {"cancel:Cancel", "OK"}, false, tap("OK"), false},
  };
  // One field serves all cases, so each round has to leave it with the text "typed" and without
  // the focus.
  auto field = ui::TextField::make({{20, 100}, {200, 30}});
  root_->view()->addSubview(field);
  field->setText("typed");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ran_.clear();
    ASSERT_TRUE(field->becomeFirstResponder());
    // Set anew in each round, to a place other than the start of the text, so that a focus
    // returned with a reset selection is noticed.
    field->setSelectedRange({1, 2});
    auto alert = AlertController::make("Discard?", std::nullopt, AlertControllerStyle::alert);
    for (const std::string& title : c.titles) {
      // Splits the style from the title: "cancel:Keep editing" has its colon at 6, giving the
      // style "cancel" and the title "Keep editing". "OK" has no colon, so the whole string is the
      // title and the style is the default.
      const auto colon = title.find(':');
      const std::string style = colon == std::string::npos ? "" : title.substr(0, colon);
      alert->addAction(action(title.substr(colon == std::string::npos ? 0 : colon + 1),
                              style == "cancel"        ? AlertActionStyle::cancel
                              : style == "destructive" ? AlertActionStyle::destructive
                                                       : AlertActionStyle::defaultStyle));
    }
    if (c.withTextField) alert->addTextField();
    root_->present(alert, true);
    settle();
    EXPECT_FALSE(field->isEditing()) << "typing went on under the question";
    // Text sent straight to the field must be dropped as well, since it is no longer being edited.
    field->insertText("x");
    EXPECT_EQ(field->text(), "typed");

    c.answer(*alert);
    // As in the app, nothing holds the alert while it goes.
    alert.reset();
    settle();
    EXPECT_EQ(root_->presentedViewController(), nullptr);
    // The focus is read only after settling, when the alert is gone from the root.
    EXPECT_EQ(field->isFirstResponder(), c.focusBack);
    if (c.focusBack) {
      EXPECT_EQ(field->selectedRange(), (ui::TextRange{1, 2})) << "the selection is where the user left it";
    }
    // Drops the focus that a cancel gave back, so that the next round starts alike whatever this
    // one's outcome was.
    window_->endEditing(true);
  }

  // A field that went away or hides meanwhile is left alone.
  ASSERT_TRUE(field->becomeFirstResponder());
  auto alert = presented(AlertControllerStyle::alert, {action("Cancel", AlertActionStyle::cancel)});
  // Hidden while the alert holds the keyboard, so the field could take the focus when the alert
  // opened but must not get it back on cancel.
  field->setHidden(true);
  dispatcher_.tap(centreInWindow(alert->buttonFor(alert->actions().front())));
  settle();
  // Asks for the first responder of all views, so it also fails if the focus went to some view
  // other than the field.
  EXPECT_EQ(ui::View::firstResponder(), nullptr);
}

}  // namespace
