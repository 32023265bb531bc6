// Where controls take taps: over what they draw, a little beyond, at least a fingertip's square,
// a menu row's label over the whole row; never a click on a neighbour under the point.

#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/dispatch/MainQueue.h"
#include "platform/ui/BarButtonItem.h"
#include "platform/ui/Button.h"
#include "platform/ui/EventDispatcher.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "platform/ui/NavigationBar.h"
#include "platform/ui/NavigationItem.h"
#include "platform/ui/Switch.h"
#include "platform/ui/TapGestureRecognizer.h"
#include "platform/ui/Toolbar.h"
#include "platform/ui/View.h"

namespace {

using graphics::Point;
using graphics::Rect;
using ui::View;
using ui::ViewPtr;

// Builds one window holding the arrangements the tests tap on. Views are registered under names,
// so a test can ask which view takes a point, while counters and a list record what a tap really
// set off.
class TouchAreaTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dispatch::main().useVirtualClock();
    // A navigation bar with a back button and a "+" on the right.
    auto below = std::make_shared<ui::NavigationItem>(std::string("List"));
    auto top = std::make_shared<ui::NavigationItem>(std::string("Detail"));
    top->setRightBarButtonItem(
        ui::BarButtonItem::withSystemItem(ui::BarButtonSystemItem::add, [this](const auto&) { ++adds_; }));
    // The bar spans y 20 to 64, so its middle is at 42, where the tests tap.
    bar_->setFrame({{0, 20}, {375, ui::NavigationBar::height}});
    bar_->setItems({below, top});
    bar_->setBackAction([this] { ++backs_; });
    root_->addSubview(bar_);
    name(bar_, "bar");
    name(bar_->titleLabel(), "title");
    // Looked up after the items are set, because the button and the item views are registered by
    // address.
    name(bar_->backButton(), "back");
    name(bar_->rightItemViews().at(0), "plus");

    // A menu: a row whose label takes the tap (icon and label inside a plain strip), and a row
    // that takes it itself, one point below.
    auto signIn = View::make({{0, 100}, {200, 44}});
    auto icon = std::make_shared<ui::ImageView>();
    icon->setFrame({{12, 12}, {20, 20}});
    signIn->addSubview(icon);
    auto label = ui::Label::make({{40, 13}, {50, 18}});
    // The recognizer sits on the label, which covers y 113 to 131 of the window, while its row
    // runs from 100 to 144. Neither the row nor the icon handles taps.
    label->addGestureRecognizer(tap("sign in"));
    signIn->addSubview(label);
    auto settings = View::make({{0, 145}, {200, 44}});
    settings->addGestureRecognizer(tap("settings"));
    root_->addSubview(signIn);
    root_->addSubview(settings);
    name(signIn, "sign-in row");
    name(icon, "icon");
    name(label, "sign in");
    name(settings, "settings");

    // Two glyph buttons eight points apart, a disabled one beside an enabled one.
    addButton("left glyph", {{100, 300}, {20, 20}});
    // The drawn glyphs end at x 120 and begin at 128, so 124 is halfway. A square of 44 points
    // around each middle would overlap the other, and the tests settle who gets the points in
    // between.
    addButton("right glyph", {{128, 300}, {20, 20}});
    addButton("disabled", {{200, 300}, {20, 20}})->setEnabled(false);
    addButton("enabled", {{228, 300}, {20, 20}});

    // A row that takes taps holding a small button.
    auto row = View::make({{0, 400}, {375, 60}});
    row->addGestureRecognizer(tap("row"));
    auto inRow = ui::Button::make(ui::ButtonType::system);
    // In the window this is x 10 to 30 and y 420 to 440, inside a row that takes taps as well.
    inRow->setFrame({{10, 20}, {20, 20}});
    row->addSubview(inRow);
    root_->addSubview(row);
    name(row, "row");
    name(inRow, "button in row");

    // A switch alone: smaller than a fingertip's square in height.
    toggle_->setFrame({{300, 200}, ui::Switch::fixedSize});
    toggle_->addTarget(this, ui::ControlEvent::valueChanged, [this] { ++toggles_; });
    root_->addSubview(toggle_);
    name(toggle_, "switch");

    // A sheet in front of a button.
    addButton("under sheet", {{10, 530}, {20, 20}});
    // Added after the button, so it lies in front of it. It has no tap handling of its own and
    // must still keep the taps from going through.
    auto sheet = View::make({{0, 520}, {375, 147}});
    root_->addSubview(sheet);
    name(sheet, "sheet");
    // The bar's buttons get their frames in layout, and the tests read those frames to work out
    // their points.
    root_->layoutIfNeeded();
  }
  void TearDown() override { dispatch::main().runUntilIdle(); }

  // The key is a plain address and keeps nothing alive; the views are held by the tree under
  // root_.
  void name(const ViewPtr& view, std::string text) { names_[view.get()] = std::move(text); }
  // Gives "nothing" for no view and "unnamed" for one that was never registered. The root is left
  // unregistered, so "unnamed" is what the tests expect where a point falls on the bare window.
  std::string nameOf(const ViewPtr& view) const {
    if (!view) return "nothing";
    auto it = names_.find(view.get());
    return it == names_.end() ? "unnamed" : it->second;
  }
  std::shared_ptr<ui::Button> addButton(const std::string& text, const Rect& frame) {
    auto button = ui::Button::make(ui::ButtonType::system);
    button->setFrame(frame);
    root_->addSubview(button);
    name(button, text);
    return button;
  }
  // Notes the name when the gesture ends, so the earlier states of the same tap add no entries.
  std::shared_ptr<ui::TapGestureRecognizer> tap(std::string what) {
    auto recognizer = std::make_shared<ui::TapGestureRecognizer>();
    recognizer->addTarget(this, [this, what](ui::GestureRecognizer& r) {
      if (r.state() == ui::GestureState::ended) tapped_.push_back(what);
    });
    return recognizer;
  }
  // Converts to the coordinates of the window, the same ones the tapped points are given in.
  Rect inRoot(const ViewPtr& view) const { return view->convertRect(view->bounds(), nullptr); }

  ViewPtr root_ = View::make({{0, 0}, {375, 667}});
  std::shared_ptr<ui::NavigationBar> bar_ = ui::NavigationBar::make();
  std::map<const View*, std::string> names_;
  std::vector<std::string> tapped_;
  std::shared_ptr<ui::Switch> toggle_ = std::make_shared<ui::Switch>();
  int backs_ = 0;
  int adds_ = 0;
  int toggles_ = 0;
};

TEST_F(TouchAreaTest, APointGoesToTheControlWhoseAreaHoldsIt) {
  const Rect back = inRoot(bar_->backButton());
  const Rect plus = inRoot(bar_->rightItemViews().at(0));
  const double backMiddle = back.origin.x + back.size.width / 2;
  const double barMiddle = 20 + ui::NavigationBar::height / 2;
  const double plusMiddle = plus.origin.x + plus.size.width / 2;
  // Without this the points at the bar's top and bottom edges could lie on the drawn button and
  // would prove nothing about its larger area.
  ASSERT_LT(back.size.height, ui::NavigationBar::height) << "the back button is drawn lower than the bar";
  struct Case {
    const char* name;
    Point point;
    const char* expected;
  };
  // A small control reaches 22 points from its middle: the left glyph's middle is at y 310, so 288
  // is still its own and 287 is not. Where areas overlap, the nearer drawn control wins: x 123 is
  // 3 points from the left glyph and 5 from the right. What is drawn under the point goes first:
  // 219 lies on the disabled button although the enabled one's area starts at 216. The button in
  // the row would reach x 42, yet 35 goes to the row.
  const std::vector<Case> cases = {
      {"bar button, top edge of the bar", {backMiddle, 20.5}, "back"},
      {"bar button, bottom edge of the bar", {backMiddle, 63.5}, "back"},
      {"bar button, just beyond its right end", {back.origin.x + back.size.width + 3, barMiddle}, "back"},
      {"bar button, past its margin", {back.origin.x + back.size.width + 6, barMiddle}, "bar"},
      {"below the bar", {backMiddle, 65}, "unnamed"},
      {"bar button at the window's left edge", {0.5, barMiddle}, "back"},
      {"glyph at the window's right edge", {374.5, barMiddle}, "plus"},
      {"glyph, 4 points from the window's right edge", {371, barMiddle}, "plus"},
      {"glyph, 21 points left of its middle", {plusMiddle - 21, barMiddle}, "plus"},
      {"glyph, top edge of the bar", {plusMiddle, 20.5}, "plus"},
      {"glyph, 23 points left of its middle", {plusMiddle - std::max(23.0, plus.size.width / 2 + 6), barMiddle}, "bar"},
      {"menu row's label, top of the row", {60, 100.5}, "sign in"},
      {"menu row's label, bottom of the row", {60, 143.5}, "sign in"},
      {"menu row's label, on the icon", {20, 122}, "sign in"},
      {"menu row's label, far right in the row", {195, 122}, "sign in"},
      {"menu row taking taps itself, top", {60, 145.5}, "settings"},
      {"menu row taking taps itself, bottom", {195, 188.5}, "settings"},
      {"between two glyphs, nearer the left", {123, 310}, "left glyph"},
      {"between two glyphs, nearer the right", {126, 310}, "right glyph"},
      {"on a glyph whose neighbour's area reaches it", {119, 310}, "left glyph"},
      {"glyph, 12 points above", {110, 288}, "left glyph"},
      {"glyph, 23 points above its middle", {110, 287}, "unnamed"},
      {"a disabled control under the point keeps it", {219, 310}, "disabled"},
      {"the row under the point, beside its button", {35, 430}, "row"},
      {"the button in the row", {20, 430}, "button in row"},
      {"switch, 21 points above its middle", {325, 194.5}, "switch"},
      {"switch, 21 points below its middle", {325, 236.5}, "switch"},
      {"switch, 23 points above its middle", {325, 192.5}, "unnamed"},
      {"switch, 3 points left of it", {297.5, 215}, "switch"},
      {"a sheet hides the button behind it", {20, 540}, "sheet"},
      {"a sheet hides the area of the button behind it", {35, 552}, "sheet"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Asks for the target without sending a tap, so no action runs and the cases don't affect each
    // other.
    EXPECT_EQ(nameOf(root_->touchTarget(c.point)), c.expected);
  }
}

TEST_F(TouchAreaTest, TapsAtTheEdgesAct) {
  ui::EventDispatcher dispatcher(root_);
  // Read once before the first tap. The back action here merely counts, so the bar keeps its items
  // and the positions hold for all the taps below.
  const Rect back = inRoot(bar_->backButton());
  const Rect plus = inRoot(bar_->rightItemViews().at(0));
  for (double y : {21.0, 24.0, 58.0, 63.0}) dispatcher.tap({back.origin.x + back.size.width / 2, y});
  EXPECT_EQ(backs_, 4);
  // 15 points left of the drawn glyph is well beyond the few points of margin at an edge, so this
  // tap relies on the minimum area around the glyph.
  dispatcher.tap({plus.origin.x - 15, 42});
  EXPECT_EQ(adds_, 1);
  // Up to the window's edges.
  dispatcher.tap({0.5, 42});
  EXPECT_EQ(backs_, 5);
  // One tap is already counted, so these three make four.
  for (double x : {371.0, 373.0, 374.5}) dispatcher.tap({x, 42});
  EXPECT_EQ(adds_, 4);
  dispatch::main().advance(1);
  // Two taps above and below the switch, a second apart. The second turns it back, which is a
  // change of value too, so both are counted.
  for (double y : {195.0, 236.0}) {
    dispatcher.tap({325, y});
    dispatch::main().advance(1);
  }
  EXPECT_EQ(toggles_, 2);
  dispatch::main().advance(1);
  // Both heights are inside the row but outside its label, which covers 113 to 131. At y 146 the
  // next row begins to answer, two points below the end of this one.
  for (double y : {101.0, 143.0}) {
    dispatcher.tap({70, y});
    dispatch::main().advance(1);
  }
  dispatcher.tap({195, 146});
  dispatch::main().advance(1);
  EXPECT_EQ(tapped_, (std::vector<std::string>{"sign in", "sign in", "settings"}));
}

// A toolbar along the window's bottom edge: its outermost buttons, when they sit at the standard
// gap from the bar's ends, take clicks up to those ends; a button set in from the end does not.
TEST(ToolbarTouchArea, TheOutermostButtonsReachTheBarsEnds) {
  // This test has no fixture, so it sets the virtual clock itself and runs the queue dry in each
  // case.
  dispatch::main().useVirtualClock();
  struct Case {
    const char* name;
    double inset;  // the fixed space before the first button and after the last
    double x;
    const char* expected;
  };
  const std::vector<Case> cases{
      {"left end, no inset", 0, 0.5, "first"},         {"right end, no inset", 0, 374.5, "last"},
      {"the middle of the bar", 0, 187, "nothing"},    {"left end, inset 100", 100, 0.5, "nothing"},
      {"right end, inset 100", 100, 374.5, "nothing"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> tapped;
    // The list is captured by reference and belongs to one case, as do the bar and its buttons, so
    // no tap carries over. The name is a pointer to a literal and can be copied freely.
    const auto button = [&](const char* name) {
      return ui::BarButtonItem::withTitle("Go", ui::BarButtonItemStyle::plain,
                                          [&tapped, name](const auto&) { tapped.push_back(name); });
    };
    auto root = View::make({{0, 0}, {375, 667}});
    auto bar = ui::Toolbar::make();
    bar->setFrame({{0, 623}, {375, 44}});
    // The flexible space takes up what is left over and pushes the last button to the right end,
    // less the inset. With an inset of 0 the fixed spaces add nothing and the buttons sit at the
    // standard gap.
    bar->setItems({ui::BarButtonItem::fixedSpace(c.inset), button("first"), ui::BarButtonItem::flexibleSpace(),
                   button("last"), ui::BarButtonItem::fixedSpace(c.inset)});
    root->addSubview(bar);
    root->layoutIfNeeded();
    ui::EventDispatcher dispatcher(root);
    // y 660 is inside the bar, which runs from 623 to 667, so x alone decides the outcome.
    dispatcher.tap({c.x, 660});
    dispatch::main().runUntilIdle();
    EXPECT_EQ(tapped.empty() ? std::string("nothing") : tapped.front(), c.expected);
  }
}

}  // namespace
