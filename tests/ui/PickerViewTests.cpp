/*
 * Tests a picker through its data source and delegate, with rows chosen in code, by drag, by tap
 * and by wheel. The results are checked in two ways: by the row the picker reports and by the
 * label that really lies in the selection band. Moves made in code must stay silent, while a
 * user's move is told to the delegate once, after the list has come to rest. Time runs on a
 * virtual clock, so each move is followed by a wait before the results are read.
 */
#include "platform/ui/PickerView.h"

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/dispatch/MainQueue.h"
#include "platform/ui/EventDispatcher.h"
#include "platform/ui/View.h"

namespace {

using graphics::Point;

// Rows titled "1 s" ... ; records what the picker says.
struct Source : ui::PickerViewDataSource, ui::PickerViewDelegate {
  // Tests change the two counts while running; the picker takes them up when it is told to reload.
  int rows = 60;
  int components = 1;
  std::vector<std::pair<int, int>> selected;  // row, component
  int numberOfComponents(ui::PickerView&) override { return components; }
  int numberOfRowsInComponent(ui::PickerView&, int) override { return rows; }
  std::optional<std::string> titleForRow(ui::PickerView&, int row, int) override {
    return std::to_string(row + 1) + " s";
  }
  // At 48 points a row, the 216 point high picker shows four and a half rows.
  double rowHeightForComponent(ui::PickerView&, int) override { return 48; }
  void didSelectRow(ui::PickerView&, int row, int component) override { selected.emplace_back(row, component); }
};

class PickerViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dispatch::main().useVirtualClock();
    window_->addSubview(picker_);
    picker_->setDataSource(source_);
    picker_->setDelegate(source_);
    window_->layoutIfNeeded();
  }
  void TearDown() override { dispatch::main().runUntilIdle(); }

  // Spreads the moves evenly over the given seconds. A rest of 0 lifts at once, so the list keeps
  // the drag's speed; a longer rest lets it die away first.
  void drag(Point from, Point to, int steps, double seconds, double rest) {
    const int id = dispatcher_.touchDown(from);
    Point at = from;
    for (int i = 1; i <= steps; ++i) {
      dispatch::main().advance(seconds / steps);
      at = {from.x + (to.x - from.x) * i / steps, from.y + (to.y - from.y) * i / steps};
      dispatcher_.touchMove(id, at);
    }
    if (rest > 0) dispatch::main().advance(rest);
    dispatcher_.touchUp(id, at);
  }
  void settle() { dispatch::main().advance(5); }

  // The row whose label sits in the middle of the band, by geometry.
  int rowInBand() {
    const auto band = picker_->selectionBand()->frame();
    const double middle = band.origin.y + band.size.height / 2;
    for (int row = 0; row < source_->rows; ++row) {
      auto label = picker_->labelForRow(row, 0);
      // Rows away from the visible part have no label.
      if (!label) continue;
      // The label sits inside scrolled content, so its bounds are converted to the picker's
      // coordinates before they are compared with the band.
      const auto frame = label->convertRect(label->bounds(), picker_.get());
      if (std::abs(frame.origin.y + frame.size.height / 2 - middle) < 0.5) return row;
    }
    return -1;
  }

  std::shared_ptr<ui::View> window_ = ui::View::make({{0, 0}, {320, 480}});
  std::shared_ptr<ui::PickerView> picker_ = ui::PickerView::make({{0, 100}, {320, 216}});
  std::shared_ptr<Source> source_ = std::make_shared<Source>();
  // Declared after window_, which its initializer uses.
  ui::EventDispatcher dispatcher_{window_};
};

TEST_F(PickerViewTest, SelectRowCentresItWithoutTellingTheDelegate) {
  EXPECT_EQ(picker_->selectedRowInComponent(0), 0);
  EXPECT_EQ(rowInBand(), 0);
  EXPECT_EQ(picker_->labelForRow(0, 0)->text(), "1 s");

  picker_->selectRow(2, 0, false);
  EXPECT_EQ(picker_->selectedRowInComponent(0), 2);
  EXPECT_EQ(rowInBand(), 2);
  picker_->selectRow(500, 0, true);
  settle();
  EXPECT_EQ(picker_->selectedRowInComponent(0), 59) << "clamped to the last row";
  EXPECT_EQ(rowInBand(), 59);
  EXPECT_TRUE(source_->selected.empty());
  // A component that does not exist has no selected row, shown as -1.
  EXPECT_EQ(picker_->selectedRowInComponent(3), -1);
}

TEST_F(PickerViewTest, UserMovesComeToRestOnAWholeRowAndAreToldOnce) {
  struct Case {
    std::string name;
    Point from, to;
    int steps;
    double seconds, rest;
    int minRow, maxRow;
  };
  // The pan begins 10 points into the move; a slow drag of 110 points moves 100 = 2.08 rows.
  const std::vector<Case> cases = {
      {"a slow drag up snaps to the nearest row", {160, 300}, {160, 190}, 20, 1.0, 0.2, 2, 2},
      {"a flick carries on and still snaps", {160, 300}, {160, 200}, 5, 0.05, 0, 3, 59},
      {"a drag far past the end rests on the last row", {160, 310}, {160, -3000}, 40, 1.0, 0.2, 59, 59},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Rows chosen in code are not told, but the previous case's entry is still there and has to be
    // cleared.
    picker_->selectRow(0, 0, false);
    source_->selected.clear();
    drag(c.from, c.to, c.steps, c.seconds, c.rest);
    settle();
    const int row = picker_->selectedRowInComponent(0);
    EXPECT_GE(row, c.minRow);
    EXPECT_LE(row, c.maxRow);
    EXPECT_EQ(rowInBand(), row);
    ASSERT_EQ(source_->selected.size(), 1u);
    EXPECT_EQ(source_->selected.front(), std::make_pair(row, 0));
  }
}

TEST_F(PickerViewTest, TapAndWheelTurnTheList) {
  picker_->selectRow(10, 0, false);
  // The band is at 84...132 of the picker; a tap 96 points lower is two rows on.
  dispatcher_.tap({160, 100 + 108 + 96});
  settle();
  EXPECT_EQ(picker_->selectedRowInComponent(0), 12);
  EXPECT_EQ(rowInBand(), 12);
  ASSERT_EQ(source_->selected.size(), 1u);

  // Three notches of 30 points, then the wheel stops: it rests on the nearest whole row.
  auto column = picker_->scrollViewForComponent(0);
  for (int i = 0; i < 3; ++i) {
    column->scrollWheel({160, 100}, {0, 30});
    // The pauses between notches are too short to count as the wheel having stopped, so the three
    // form one move.
    dispatch::main().advance(0.05);
  }
  EXPECT_EQ(source_->selected.size(), 1u) << "nothing told while the wheel turns";
  settle();
  EXPECT_EQ(picker_->selectedRowInComponent(0), 14) << "90 points = 1.9 rows";
  EXPECT_EQ(rowInBand(), 14);
  EXPECT_EQ(source_->selected.size(), 2u);
}

TEST_F(PickerViewTest, ManyRowsMakeLabelsOnlyForWhatShowsAndReloadKeepsTheSelection) {
  source_->rows = 100000;
  picker_->reloadAllComponents();
  window_->layoutIfNeeded();
  picker_->selectRow(5000, 0, false);
  auto column = picker_->scrollViewForComponent(0);
  // Four and a half rows show at once, so a few labels are enough even for 100000 rows; a label
  // for each would be far too many.
  EXPECT_LE(column->subviews().size(), 8u);
  EXPECT_EQ(rowInBand(), 5000);

  source_->rows = 30;
  picker_->reloadComponent(0);
  // Row 5000 no longer exists, so the selection moves to the last of the 30 rows.
  EXPECT_EQ(picker_->selectedRowInComponent(0), 29);

  source_->components = 2;
  picker_->reloadAllComponents();
  window_->layoutIfNeeded();
  EXPECT_EQ(picker_->numberOfComponents(), 2);
  // Two components share the 320 points equally, so the second begins at 160.
  EXPECT_EQ(picker_->scrollViewForComponent(1)->frame().origin.x, 160);
  source_->rows = 0;
  picker_->reloadAllComponents();
  // With no rows there is nothing to select, and the answer is -1 rather than row 0.
  EXPECT_EQ(picker_->selectedRowInComponent(0), -1);
}

}  // namespace
