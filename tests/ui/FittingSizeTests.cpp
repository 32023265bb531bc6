#include "platform/ui/View.h"

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/dispatch/MainQueue.h"
#include "platform/graphics/TextMeasurer.h"
#include "platform/ui/Constraints.h"
#include "platform/ui/Label.h"
#include "platform/ui/LayoutConstraint.h"

namespace {

using graphics::Rect;
using graphics::Size;
using ui::LayoutAttribute;
using ui::LayoutRelation;
using ui::pin;

// With the fixed-advance measurer a character of a 10-point font is 5 wide and a line 12 high.
const graphics::Font kFont = graphics::Font::system(10);

class FittingSizeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    graphics::TextMeasurer::useFixedAdvance();
    dispatch::main().useVirtualClock();
  }
  void TearDown() override {
    dispatch::main().runUntilIdle();
    graphics::TextMeasurer::setCurrent(nullptr);
  }
};

std::shared_ptr<ui::Label> makeLabel(const std::string& text, int lines) {
  auto label = ui::Label::make();
  label->setFont(kFont);
  label->setText(text);
  label->setNumberOfLines(lines);
  label->setTranslatesAutoresizingMaskIntoConstraints(false);
  return label;
}

// A device row: a 30 × 40 icon at the left, a one-line name and under it a wrapping description,
// 10 points from every edge; the row is at least as tall as the icon needs.
struct DeviceCard {
  ui::ViewPtr holder = ui::View::make({{0, 0}, {500, 500}});
  ui::ViewPtr card = ui::View::make();
  ui::ViewPtr icon = ui::View::make();
  std::shared_ptr<ui::Label> name = makeLabel("Kitchen TV", 1);
  std::shared_ptr<ui::Label> description = makeLabel("one two three four five six", 0);
  ui::ViewPtr outside = ui::View::make({{0, 0}, {500, 7}});

  // `above`: the constraints are installed on the card's superview instead of the card.
  explicit DeviceCard(bool above) {
    holder->addSubview(card);
    holder->addSubview(outside);
    for (const auto& view : {icon, ui::ViewPtr(name), ui::ViewPtr(description)}) {
      view->setTranslatesAutoresizingMaskIntoConstraints(false);
      card->addSubview(view);
    }
    std::vector<ui::LayoutConstraintPtr> constraints{
        pin(icon, card, LayoutAttribute::left, 10),
        pin(icon, card, LayoutAttribute::top, 10),
        ui::fix(icon, LayoutAttribute::width, 30),
        ui::fix(icon, LayoutAttribute::height, 40),
        pin(card, LayoutAttribute::bottom, icon, LayoutAttribute::bottom, 10, LayoutRelation::greaterThanOrEqual),
        pin(name, LayoutAttribute::left, icon, LayoutAttribute::right, 10),
        pin(name, card, LayoutAttribute::right, -10),
        pin(name, card, LayoutAttribute::top, 10),
        pin(description, name, LayoutAttribute::left),
        pin(description, name, LayoutAttribute::right),
        pin(description, LayoutAttribute::top, name, LayoutAttribute::bottom, 4),
        pin(card, LayoutAttribute::bottom, description, LayoutAttribute::bottom, 10,
            LayoutRelation::greaterThanOrEqual),
    };
    (above ? holder : card)->addConstraints(constraints);
    // Names a view outside the card: no part of the card's own size.
    holder->addConstraint(pin(description, outside, LayoutAttribute::height));
  }
};

TEST_F(FittingSizeTest, HeightFollowsWrappedTextAndTheTallestColumn) {
  struct Case {
    std::string name;
    double width;
    double height;
  };
  // The text column is the width less 60: 68, 12 and 8 characters a line.
  const std::vector<Case> cases = {
      {"one line: the icon decides", 400, 60},
      {"three lines", 120, 10 + 12 + 4 + 36 + 10},
      {"four lines", 100, 10 + 12 + 4 + 48 + 10},
  };
  for (bool above : {false, true}) {
    DeviceCard row(above);
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name + (above ? ", constraints installed above" : ""));
      EXPECT_EQ(row.card->systemLayoutSizeFitting({c.width, 0}, ui::priorityRequired, ui::priorityFittingSizeLevel),
                (Size{c.width, c.height}));
    }
    // Measuring moves nothing.
    EXPECT_EQ(row.card->frame(), Rect{});
    EXPECT_EQ(row.description->frame(), Rect{});
    EXPECT_EQ(row.outside->frame(), (Rect{{0, 0}, {500, 7}}));
  }
}

TEST_F(FittingSizeTest, CompressedSizeHugsContentAndUndecidedSidesKeepTheTarget) {
  auto chip = ui::View::make();
  auto label = makeLabel("Kitchen TV", 1);
  chip->addSubview(label);
  ui::LayoutConstraint::activate(
      {pin(label, chip, LayoutAttribute::left, 6), pin(label, chip, LayoutAttribute::right, -6),
       pin(label, chip, LayoutAttribute::top, 6), pin(label, chip, LayoutAttribute::bottom, -6)});
  EXPECT_EQ(chip->systemLayoutSizeFitting(ui::View::layoutFittingCompressedSize), (Size{62, 24}));
  EXPECT_EQ(chip->systemLayoutSizeFitting({300, 300}), (Size{62, 24}));
  // A required width wins over the label's wish.
  EXPECT_EQ(chip->systemLayoutSizeFitting({40, 0}, ui::priorityRequired, ui::priorityFittingSizeLevel), (Size{40, 24}));

  // Nothing constrains a plain view: it is the target.
  auto plain = ui::View::make({{0, 0}, {80, 80}});
  EXPECT_EQ(plain->systemLayoutSizeFitting({30, 0}), (Size{30, 0}));
  // A text change is measured at the next call.
  label->setText("TV");
  EXPECT_EQ(chip->systemLayoutSizeFitting(ui::View::layoutFittingCompressedSize), (Size{22, 24}));
}

}  // namespace
