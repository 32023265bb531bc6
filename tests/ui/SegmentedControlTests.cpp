/*
 * Checks a segmented control's geometry, its selection indicator, the reporting of choices and,
 * for rows wider than the control, scrolling with its bar. Text measuring is replaced by a fixed
 * advance per character, so segment widths are plain arithmetic and frames can be compared
 * exactly. The base fixture holds a three-segment control that fits its width; the derived one
 * swaps in six longer titles and counts the valueChanged events. Taps and drags go through a
 * dispatcher in window coordinates, while the expected frames are in the control's own, which move
 * with the scroll offset.
 */
#include "platform/ui/SegmentedControl.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/dispatch/MainQueue.h"
#include "platform/graphics/TextMeasurer.h"
#include "platform/ui/EventDispatcher.h"

namespace {

using graphics::Rect;
using ui::ControlEvent;
using ui::SegmentedControl;
using Style = SegmentedControl::SelectionStyle;
using Location = SegmentedControl::SelectionIndicatorLocation;
using Width = SegmentedControl::SegmentWidthStyle;

// With half an em per character at 16 points every character is 8 points wide: with insets of
// 12 on each side "All" takes 48, "Movies" 72 and "TV" 40.
class SegmentedControlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dispatch::main().useVirtualClock();
    // The measurer is set through a static call and so outlives the fixture; TearDown replaces it
    // again to keep the fixed advance out of other tests.
    graphics::TextMeasurer::useFixedAdvance(0.5);
    control->setTitleTextAttributes({graphics::Font::system(16), graphics::Color{0, 0, 0, 1}});
    control->setSegmentEdgeInset({0, 12, 0, 12});
    window->addSubview(control);
  }
  void TearDown() override {
    dispatch::main().runUntilIdle();
    graphics::TextMeasurer::setCurrent(nullptr);
  }

  std::shared_ptr<ui::View> window = ui::View::make({{0, 0}, {320, 480}});
  // The lambda is called on the spot, so the control has its frame before SetUp adds it to the
  // window. It covers y 64 to 124, which makes 94 the middle of the row for the taps below.
  std::shared_ptr<SegmentedControl> control = [] {
    auto c = std::make_shared<SegmentedControl>(std::vector<std::string>{"All", "Movies", "TV"});
    c->setFrame({{0, 64}, {320, 60}});
    return c;
  }();
};

TEST_F(SegmentedControlTest, SegmentWidthsFollowTheirStyle) {
  control->setSegmentWidthStyle(Width::dynamic);
  EXPECT_EQ(control->segmentFrames(),
            (std::vector<Rect>{{{0, 0}, {48, 60}}, {{48, 0}, {72, 60}}, {{120, 0}, {40, 60}}}));
  // The three segments end at 48, 120 and 160: 130 falls into the last one, while 200 is still
  // inside the control but belongs to no segment.
  EXPECT_EQ(control->segmentIndexAt({130, 30}), 2);
  EXPECT_EQ(control->segmentIndexAt({200, 30}), SegmentedControl::noSegment) << "right of the last segment";

  control->setSegmentWidthStyle(Width::fixed);
  const double third = 320.0 / 3;
  EXPECT_EQ(control->segmentFrames(),
            (std::vector<Rect>{{{0, 0}, {third, 60}}, {{third, 0}, {third, 60}}, {{2 * third, 0}, {third, 60}}}));
  // A title wider than an even share widens every segment rather than being cut.
  control->setSectionTitles({"A", "An evening of television"});
  // The longer title has 24 characters, so it needs 24 * 8 + 24 = 216 points, more than the even
  // share of 160. The check is on the first segment, whose own title is a single letter, to show
  // that the width applies across the row.
  EXPECT_EQ(control->segmentFrames()[0].size.width, 24 * 8 + 24);
}

TEST_F(SegmentedControlTest, TheIndicatorFollowsStyleAndLocation) {
  control->setSegmentWidthStyle(Width::dynamic);
  control->setSelectionIndicatorHeight(2);
  control->setSelectedSegmentIndex(1);
  struct Case {
    std::string name;
    Style style;
    Location location;
    bool stripeShown;
    Rect stripe;
    bool boxShown;
  };
  // The selected "Movies" spans 48 to 120. A stripe 2 high lies at 60 - 2 = 58 along the bottom
  // and at 0 along the top. The text-width stripe leaves out the insets: it starts at 48 + 12 = 60
  // and is 6 * 8 = 48 wide.
  const std::vector<Case> cases = {
      {"full-width stripe under the segment", Style::fullWidthStripe, Location::down, true, {{48, 58}, {72, 2}}, false},
      {"full-width stripe over it", Style::fullWidthStripe, Location::up, true, {{48, 0}, {72, 2}}, false},
      {"text-width stripe", Style::textWidthStripe, Location::down, true, {{60, 58}, {48, 2}}, false},
      {"box with its stripe", Style::box, Location::down, true, {{48, 58}, {72, 2}}, true},
      {"no indicator location", Style::fullWidthStripe, Location::none, false, {}, false},
      {"the arrow is drawn, not a stripe", Style::arrow, Location::down, false, {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    control->setSelectionStyle(c.style);
    control->setSelectionIndicatorLocation(c.location);
    EXPECT_EQ(!control->stripeView()->isHidden(), c.stripeShown);
    // A hidden stripe's frame is not compared, so those cases leave the rect empty.
    if (c.stripeShown) {
      EXPECT_EQ(control->stripeView()->frame(), c.stripe);
    }
    EXPECT_EQ(!control->boxView()->isHidden(), c.boxShown);
    if (c.boxShown) {
      EXPECT_EQ(control->boxView()->frame(), (Rect{{48, 0}, {72, 60}}));
    }
  }
  // Relies on the last case having left the arrow style and the lower location set. The arrow is
  // centred on the segment: the middle is 48 + 36 = 84, and a width of 4 puts its left edge at 82.
  EXPECT_EQ(control->selectionIndicatorRect(1), (Rect{{82, 58}, {4, 2}})) << "the arrow: twice as wide as high";

  // An index beyond the last segment clears the selection instead of being cut to the nearest one,
  // and the stripe goes with it.
  control->setSelectedSegmentIndex(7);
  EXPECT_EQ(control->selectedSegmentIndex(), SegmentedControl::noSegment);
  EXPECT_TRUE(control->stripeView()->isHidden());
}

TEST_F(SegmentedControlTest, OnlyTheUsersChoiceIsReported) {
  control->setSegmentWidthStyle(Width::dynamic);
  control->setSelectionStyle(Style::fullWidthStripe);
  control->setSelectionIndicatorLocation(Location::down);
  std::vector<std::string> calls;
  // The block and the target write to one list, so the comparison also fixes their order: the
  // block first, then the event, by which time the selected index is already the new one.
  control->indexChangeBlock = [&](int index) { calls.push_back("block " + std::to_string(index)); };
  control->addTarget(this, ControlEvent::valueChanged,
                     [&] { calls.push_back("value " + std::to_string(control->selectedSegmentIndex())); });
  ui::EventDispatcher dispatcher(window);

  EXPECT_EQ(control->selectedSegmentIndex(), 0);
  // Without animation the stripe must be in place at once; leftover animations here would also
  // spoil the check after the tap.
  control->setSelectedSegmentIndex(2, false);
  EXPECT_TRUE(calls.empty()) << "setting the index is not a choice";
  EXPECT_FALSE(control->stripeView()->hasAnimations());

  dispatcher.tap({60, 94});  // "Movies"
  EXPECT_EQ(control->selectedSegmentIndex(), 1);
  EXPECT_TRUE(control->stripeView()->hasAnimations()) << "the stripe slides to the tapped segment";
  // Three touches that must report nothing: a tap on the segment already selected, one in the
  // empty part of the control, and one that starts on "All" but is lifted below the control.
  dispatcher.tap({60, 94});   // the selected one again
  dispatcher.tap({250, 94});  // past the last segment
  const int id = dispatcher.touchDown({10, 94});
  dispatcher.touchUp(id, {10, 300});  // lifted off the control
  EXPECT_EQ(calls, (std::vector<std::string>{"block 1", "value 1"}));
  EXPECT_EQ(control->selectedSegmentIndex(), 1);
  dispatch::main().advance(1);
  // Once the slide is over, the presented frame has to match the segment. No indicator height is
  // set in this test, and the stripe is 5 high: 60 - 5 = 55.
  EXPECT_EQ(control->stripeView()->presentation().frame, (Rect{{48, 55}, {72, 5}}));
}

}  // namespace

// Six titles of nine characters: 96 points each, 576 in all, so a 320-point control scrolls by up
// to 256.
class ScrollingSegmentedControlTest : public SegmentedControlTest {
 protected:
  void SetUp() override {
    // The base has to run first: it installs the fixed advance and the insets on which the 96
    // points a segment rest.
    SegmentedControlTest::SetUp();
    control->setSegmentWidthStyle(Width::dynamic);
    control->setSectionTitles({"Segment 1", "Segment 2", "Segment 3", "Segment 4", "Segment 5", "Segment 6"});
    control->addTarget(this, ControlEvent::valueChanged, [this] { ++valueChanges; });
  }
  int valueChanges = 0;
};

TEST_F(ScrollingSegmentedControlTest, SelectingCentresTheSegmentWithinTheEnds) {
  EXPECT_EQ(control->contentWidth(), 576);
  EXPECT_TRUE(control->isScrollable());
  EXPECT_EQ(control->maximumScrollOffset(), 256);
  struct Case {
    int index;
    double offset;
  };
  // The offset puts the segment's middle at 160, half the control, and is then held between 0 and
  // 256. Segment 2 has its middle at 240, giving 80; segment 3 at 336, giving 176. Segment 0 would
  // give -112 and stays at 0, and segment 5 would give 368 and stops at 256.
  for (const auto& c : std::vector<Case>{{2, 80}, {0, 0}, {3, 176}, {5, 256}}) {
    SCOPED_TRACE(c.index);
    control->setSelectedSegmentIndex(c.index);
    EXPECT_EQ(control->scrollOffset(), c.offset);
    // Scrolling moves the origin of the bounds, so subviews keep their places in the row while the
    // visible part shifts.
    EXPECT_EQ(control->bounds(), (Rect{{c.offset, 0}, {320, 60}}));
    // The indicator sits on the segment in the scrolled bounds.
    EXPECT_EQ(control->stripeView()->frame().origin.x, 96 * c.index + 12);
  }
  control->setScrollOffset(-40);
  EXPECT_EQ(control->scrollOffset(), 0);
  control->setScrollOffset(1000);
  EXPECT_EQ(control->scrollOffset(), 256);
  // Fewer titles than the width leave nothing to scroll.
  control->setSectionTitles({"All", "TV"});
  // "All" and "TV" need 48 + 40 = 88 points. The offset was 256 just before, so changing the
  // titles has to pull it back as well.
  EXPECT_FALSE(control->isScrollable());
  EXPECT_EQ(control->scrollOffset(), 0);
}

// A row that scrolls shows it: a bar along the edge away from the selection stripe, as long as the
// part in view is of the whole row, at the left edge at the start and at the right edge (or the end
// room's edge) at the end. A row that fits shows none.
TEST_F(ScrollingSegmentedControlTest, ABarShowsThatTheRowScrolls) {
  const auto bar = control->scrollIndicatorView();
  ASSERT_TRUE(bar);
  // In the control's visible space (its bounds scroll).
  const auto shown = [&] {
    // Subtracting the offset turns a place in the row into a place in the visible control, where
    // the bar should stay between 0 and the end of its track.
    auto frame = bar->frame();
    frame.origin.x -= control->scrollOffset();
    return frame;
  };
  using Location = ui::SegmentedControl::SelectionIndicatorLocation;
  struct Case {
    const char* name;
    double endRoom;
    // The control's 320 points less the room kept free at the end: 40 leaves 280.
    double trackEnd;
    Location stripe;
    // 57 places the bar along the bottom of the 60-point control; it moves to the top when the
    // stripe takes the bottom.
    double barTop;
  };
  for (const Case& c : {Case{"no end room", 0, 320, Location::up, 57},
                        Case{"an arrow's room at the end", 40, 280, Location::up, 57},
                        Case{"the stripe along the bottom", 0, 320, Location::down, 0},
                        Case{"no stripe", 0, 320, Location::none, 57}}) {
    SCOPED_TRACE(c.name);
    control->setSelectionIndicatorLocation(c.stripe);
    control->setTrailingContentInset(c.endRoom);
    // The case before ended at the maximum offset, so the row is taken back to its start before
    // the bar's place is checked.
    control->setScrollOffset(0);
    ASSERT_FALSE(bar->isHidden());
    EXPECT_EQ(shown().origin.x, 0);
    EXPECT_EQ(shown().origin.y, c.barTop) << "along the edge away from the stripe";
    // With no location there is no stripe to keep clear of. Otherwise the two must not overlap
    // vertically; the scroll offset plays no part, as it shifts x alone.
    if (c.stripe != Location::none) {
      const auto stripe = control->stripeView()->frame();
      EXPECT_TRUE(stripe.origin.y >= shown().origin.y + shown().size.height ||
                  stripe.origin.y + stripe.size.height <= shown().origin.y)
          << "the bar lies on the stripe's row";
    }
    EXPECT_GT(shown().size.width, 10);
    // Without end room 320 of 576 points are in view, so the bar is about 320 * 320 / 576 = 178
    // long, below the limit of 213.
    EXPECT_LT(shown().size.width, c.trackEnd / 1.5) << "under half the row shows; the bar is short";
    control->setScrollOffset(control->maximumScrollOffset() / 2);
    EXPECT_GT(shown().origin.x, 0);
    EXPECT_LT(shown().origin.x + shown().size.width, c.trackEnd);
    control->setScrollOffset(control->maximumScrollOffset());
    EXPECT_NEAR(shown().origin.x + shown().size.width, c.trackEnd, 1e-9);
  }
  // Longer titles leave less in view: a shorter bar.
  control->setSelectionIndicatorLocation(Location::up);
  dispatch::main().advance(SegmentedControl::scrollIndicatorLingerSeconds + SegmentedControl::scrollIndicatorFadeSeconds);
  control->setTrailingContentInset(0);
  control->setScrollOffset(0);
  const double before = shown().size.width;
  // A seventh segment makes the row 672 long, which shortens the bar from about 178 to about 152
  // points.
  control->setSectionTitles({"Segment 1", "Segment 2", "Segment 3", "Segment 4", "Segment 5", "Segment 6", "Segment 7"});
  EXPECT_LT(shown().size.width, before);
  control->setSectionTitles({"All", "TV"});
  EXPECT_TRUE(bar->isHidden()) << "a row that fits";
}

// The bar shows while the row moves and fades a moment after it stops; a row at rest shows none.
TEST_F(ScrollingSegmentedControlTest, TheBarShowsOnlyWhileTheRowMoves) {
  const auto bar = control->scrollIndicatorView();
  ASSERT_TRUE(bar);
  window->layoutIfNeeded();
  // Long enough for a bar shown by the setup's own changes to fade away, so the cases start from a
  // row at rest.
  dispatch::main().advance(5);
  // Two separate states: hidden tells that the row fits, while an alpha of 0 tells that a row that
  // can scroll is standing still.
  ASSERT_FALSE(bar->isHidden()) << "the row scrolls";
  EXPECT_EQ(bar->alpha(), 0) << "a row at rest";
  struct Case {
    const char* name;
    std::function<void()> move;
  };
  // Each move has to change the offset left by the one before: from 0 to 100, then to 256 for the
  // last segment, then back to 200.
  const std::vector<Case> cases{
      {"scrolled", [&] { control->setScrollOffset(100); }},
      {"a segment chosen", [&] { control->setSelectedSegmentIndex(5); }},
      {"scrolled with an animation", [&] { control->setScrollOffset(200, true); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.move();
    EXPECT_EQ(bar->alpha(), 1) << "the row moves";
    dispatch::main().advance(SegmentedControl::scrollIndicatorLingerSeconds / 2);
    EXPECT_EQ(bar->alpha(), 1) << "the row has only just stopped";
    // With the half already waited this makes one and a half lingers plus the fade, past the end
    // of both.
    dispatch::main().advance(SegmentedControl::scrollIndicatorLingerSeconds +
                             SegmentedControl::scrollIndicatorFadeSeconds);
    EXPECT_EQ(bar->alpha(), 0) << "the row stood still";
  }
}

TEST_F(ScrollingSegmentedControlTest, TapsSelectInTheScrolledRowAndDragsScrollIt) {
  ui::EventDispatcher dispatcher(window);
  control->setSelectedSegmentIndex(2);  // offset 80
  dispatcher.tap({300, 94});            // 380 in the row: the fourth segment
  EXPECT_EQ(control->selectedSegmentIndex(), 3);
  EXPECT_EQ(valueChanges, 1);
  EXPECT_EQ(control->scrollOffset(), 176);
  EXPECT_TRUE(control->hasAnimations()) << "the row slides to the selected segment";
  dispatch::main().advance(1);
  EXPECT_FALSE(control->hasAnimations());

  // `offset` is compared only where the selection stays at 3; a tap that picks the fifth segment
  // scrolls the row to it.
  struct Case {
    const char* name;
    bool draggable;
    double moveBy;
    double offset;
    int selected;
  };
  // From 176, a drag of -100 would reach 276 and stops at 256, and one of 60 goes back to 116. A
  // move of 5 is too short to drag and selects. With dragging turned off, a move of -20 selects
  // too: it lifts at 230 + 176 = 406, still inside the fifth segment, which spans 384 to 480.
  const std::vector<Case> cases = {
      {"a drag to the left scrolls right, to the end", true, -100, 256, 3},
      {"a drag to the right scrolls left", true, 60, 116, 3},
      {"a short move is still a tap", true, 5, 176, 4},
      {"no dragging when not draggable", false, -20, 176, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    control->setSelectedSegmentIndex(3);
    control->setScrollOffset(176);
    control->setUserDraggable(c.draggable);
    // Counted from here because earlier cases have added to the total; choosing segment 3 in code
    // adds nothing.
    const int before = valueChanges;
    const int id = dispatcher.touchDown({250, 94});  // 426 in the row: the fifth segment
    dispatcher.touchMove(id, {250 + c.moveBy / 2, 94});
    dispatcher.touchMove(id, {250 + c.moveBy, 94});
    dispatcher.touchUp(id, {250 + c.moveBy, 94});
    dispatch::main().advance(1);
    EXPECT_EQ(control->selectedSegmentIndex(), c.selected);
    EXPECT_EQ(valueChanges - before, c.selected == 3 ? 0 : 1);
    if (c.selected == 3) {
      EXPECT_EQ(control->scrollOffset(), c.offset);
    }
  }
  control->setUserDraggable(true);

  control->setScrollOffset(100);
  // The row takes either direction of the wheel: a vertical 30 moves it from 100 to 130, then a
  // horizontal -50 to 80.
  control->scrollWheel({}, {0, 30});
  EXPECT_EQ(control->scrollOffset(), 130);
  control->scrollWheel({}, {-50, 0});
  EXPECT_EQ(control->scrollOffset(), 80);
}
