/*
 * Checks that constraints activated on a tree of views produce the expected frames, and which
 * constraint gives way when they cannot all hold. A test builds views under a fresh root,
 * activates constraints through the small helpers, then runs a layout pass, either directly with
 * layoutIfNeeded or by draining the main queue when a change should have scheduled the pass
 * itself. Frames are compared in the coordinates of the view's own superview. The fixture also
 * collects log lines, because a broken or refused constraint is reported there, so an empty log is
 * part of the expected result.
 */
#include "platform/ui/LayoutConstraint.h"

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/dispatch/MainQueue.h"
#include "platform/foundation/Log.h"
#include "platform/ui/View.h"

namespace {

using graphics::Rect;
using graphics::Size;
using ui::LayoutConstraint;
using ui::LayoutConstraintPtr;
using ui::LayoutItemPtr;
using ui::View;
using ui::ViewPtr;
using A = ui::LayoutAttribute;
using R = ui::LayoutRelation;

// A stand-in for a label: a fixed intrinsic size.
class SizedView : public View {
 public:
  explicit SizedView(Size size) : size_(size) {}
  Size intrinsicContentSize() const override { return size_; }

 private:
  Size size_;
};

// Builds and activates a.attributeA relation multiplier * b.attributeB + constant. Many callers
// drop the returned pointer, so the tests rely on an active constraint staying alive without it.
LayoutConstraintPtr on(const LayoutItemPtr& a, A attributeA, R relation, const LayoutItemPtr& b, A attributeB,
                       double multiplier = 1, double constant = 0, float priority = ui::priorityRequired) {
  auto constraint = LayoutConstraint::make(a, attributeA, relation, b, attributeB, multiplier, constant);
  // The priority goes in before activation, so a weak wish does not first join the layout as a
  // required constraint.
  constraint->setPriority(priority);
  constraint->setActive(true);
  return constraint;
}

// Ties the same attribute of both items. Offsets run in the direction of the axes, so an inset
// from the right or bottom edge is negative: -16 on the trailing edge of a 390 wide root gives
// 374.
LayoutConstraintPtr pin(const LayoutItemPtr& a, A attribute, const LayoutItemPtr& b, double constant = 0) {
  return on(a, attribute, R::equal, b, attribute, 1, constant);
}

// Limits a size without a second item, so the constant is the width or height itself.
LayoutConstraintPtr fix(const LayoutItemPtr& a, A attribute, R relation, double constant,
                        float priority = ui::priorityRequired) {
  auto constraint = LayoutConstraint::make(a, attribute, relation, constant);
  constraint->setPriority(priority);
  constraint->setActive(true);
  return constraint;
}

// Compares with a tolerance because layout results come from floating-point arithmetic, where a
// factor such as 16/9 has no exact value.
void expectRect(const Rect& actual, const Rect& expected) {
  EXPECT_NEAR(actual.origin.x, expected.origin.x, 1e-6);
  EXPECT_NEAR(actual.origin.y, expected.origin.y, 1e-6);
  EXPECT_NEAR(actual.size.width, expected.size.width, 1e-6);
  EXPECT_NEAR(actual.size.height, expected.size.height, 1e-6);
}

// A subview that constraints place.
template <typename T = View, typename... Args>
std::shared_ptr<T> add(const ViewPtr& parent, Args&&... args) {
  auto view = std::make_shared<T>(std::forward<Args>(args)...);
  // Without this the view's own frame would take part in the layout and contradict the
  // constraints, as the framed view in the conflict test shows.
  view->setTranslatesAutoresizingMaskIntoConstraints(false);
  parent->addSubview(view);
  return view;
}

// A phone-sized screen with a status bar (47) and a home indicator (34).
class LayoutConstraintTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dispatch::main().useVirtualClock();
    // The handler captures the fixture and keeps the text of a line whatever its level. TearDown
    // has to remove it before the fixture goes away.
    foundation::setLogHandler(
        [this](foundation::LogLevel, std::string_view, std::string_view line) { log_.emplace_back(line); });
    makeScreen();
  }
  // Kept apart from SetUp so that the table test can start every case with an empty root.
  void makeScreen() {
    root_ = View::make({{0, 0}, {390, 844}});
    root_->setSafeAreaInsets({47, 0, 34, 0});
  }
  void TearDown() override {
    // Layout work still queued runs here while the handler and log_ exist.
    dispatch::main().runUntilIdle();
    foundation::setLogHandler(nullptr);
  }

  ViewPtr root_;
  std::vector<std::string> log_;
};

TEST_F(LayoutConstraintTest, TypicalScreenLayouts) {
  struct Case {
    std::string name;
    std::function<ViewPtr(const ViewPtr&)> build;
    Rect expected;
  };
  const std::vector<Case> cases = {
      {"centred box with a fixed size",
       [](const ViewPtr& root) {
         auto v = add(root);
         // The centres coincide, so the origin is half of what is left over: (390 - 200) / 2 = 95
         // and (844 - 100) / 2 = 372.
         pin(v, A::centerX, root);
         pin(v, A::centerY, root);
         fix(v, A::width, R::equal, 200);
         fix(v, A::height, R::equal, 100);
         return v;
       },
       {{95, 372}, {200, 100}}},
      {"edges pinned with margins under the safe area",
       [](const ViewPtr& root) {
         auto v = add(root);
         pin(v, A::leading, root, 16);
         pin(v, A::trailing, root, -16);
         // The guide starts at the top inset, so the top is 47 + 8 = 55. The two side margins
         // leave 390 - 32 = 358 for the width.
         on(v, A::top, R::equal, root->safeAreaLayoutGuide(), A::top, 1, 8);
         fix(v, A::height, R::equal, 44);
         return v;
       },
       {{16, 55}, {358, 44}}},
      {"bar on the bottom layout guide",
       [](const ViewPtr& root) {
         auto v = add(root);
         pin(v, A::left, root);
         pin(v, A::right, root);
         // The bottom guide begins at 844 - 34 = 810. A 44 high bar that ends there starts at 766.
         on(v, A::bottom, R::equal, root->bottomLayoutGuide(), A::top);
         fix(v, A::height, R::equal, 44);
         return v;
       },
       {{0, 766}, {390, 44}}},
      {"line under the top layout guide, half as wide",
       [](const ViewPtr& root) {
         auto v = add(root);
         pin(v, A::leading, root);
         // The multiplier applies to the root's width: 390 * 0.5 = 195. The top comes from the
         // lower edge of the top guide, at 47.
         on(v, A::width, R::equal, root, A::width, 0.5);
         on(v, A::top, R::equal, root->topLayoutGuide(), A::bottom);
         fix(v, A::height, R::equal, 10);
         return v;
       },
       {{0, 47}, {195, 10}}},
      {"aspect ratio 16:9",
       [](const ViewPtr& root) {
         auto v = add(root);
         pin(v, A::centerX, root);
         pin(v, A::top, root);
         pin(v, A::width, root, -30);
         // Both sides name the same view, so its width drives its height: 390 - 30 = 360, and 360
         // * 9 / 16 = 202.5.
         on(v, A::width, R::equal, v, A::height, 16.0 / 9.0);
         return v;
       },
       {{15, 0}, {360, 202.5}}},
      {"inside the layout margins",
       [](const ViewPtr& root) {
         auto v = add(root);
         on(v, A::left, R::equal, root->layoutMarginsGuide(), A::left);
         // The expected bottom edge is 826 + 10 = 836, which is 8 above the root's 844. The margin
         // is therefore measured from the root's edge and not added to the 34 of the safe area.
         on(v, A::bottom, R::equal, root->layoutMarginsGuide(), A::bottom);
         fix(v, A::width, R::equal, 10);
         fix(v, A::height, R::equal, 10);
         return v;
       },
       {{8, 826}, {10, 10}}},
      {"bounds win over weaker wishes",
       [](const ViewPtr& root) {
         auto v = add(root);
         pin(v, A::left, root);
         pin(v, A::top, root);
         // A wish that cannot be met still pulls as close as the required limit lets it: 300 ends
         // at the cap of 200, and 10 ends at the floor of 60.
         fix(v, A::width, R::lessThanOrEqual, 200);
         fix(v, A::width, R::equal, 300, ui::priorityDefaultHigh);
         fix(v, A::height, R::greaterThanOrEqual, 60);
         fix(v, A::height, R::equal, 10, ui::priorityMedium);
         return v;
       },
       {{0, 0}, {200, 60}}},
      {"the higher priority wins, by one step too",
       [](const ViewPtr& root) {
         auto v = add(root);
         pin(v, A::left, root);
         pin(v, A::top, root);
         fix(v, A::width, R::equal, 300, ui::priorityDefaultLow);
         fix(v, A::width, R::equal, 100, ui::priorityDefaultHigh);
         // Neighbouring priorities must not blend or count as equal: 751 gives exactly 40, with no
         // compromise between 40 and 80.
         fix(v, A::height, R::equal, 80, 750);
         fix(v, A::height, R::equal, 40, 751);
         return v;
       },
       {{0, 0}, {100, 40}}},
      {"intrinsic size centred",
       [](const ViewPtr& root) {
         // No size constraint is added, so 120 by 20 comes from intrinsicContentSize. Centring
         // then gives (390 - 120) / 2 = 135 and (844 - 20) / 2 = 412.
         auto v = add<SizedView>(root, Size{120, 20});
         pin(v, A::centerX, root);
         pin(v, A::centerY, root);
         return v;
       },
       {{135, 412}, {120, 20}}},
      {"compression resistance gives way to a required limit",
       [](const ViewPtr& root) {
         auto v = add<SizedView>(root, Size{120, 20});
         pin(v, A::left, root);
         pin(v, A::top, root);
         // The content wants 120, but the required cap wins and the width is 100. The height has
         // no such cap and stays 20.
         fix(v, A::width, R::lessThanOrEqual, 100);
         return v;
       },
       {{0, 0}, {100, 20}}},
      {"weak hugging lets a medium wish stretch the view",
       [](const ViewPtr& root) {
         auto v = add<SizedView>(root, Size{120, 20});
         pin(v, A::left, root);
         pin(v, A::top, root);
         // The default hugging is weaker than this wish, so the width grows from 120 to 300.
         fix(v, A::width, R::equal, 300, ui::priorityMedium);
         return v;
       },
       {{0, 0}, {300, 20}}},
      {"strong hugging keeps the intrinsic size",
       [](const ViewPtr& root) {
         auto v = add<SizedView>(root, Size{120, 20});
         // Hugging is raised above priorityMedium on the horizontal axis, so the same wish for 300
         // now loses to the intrinsic 120.
         v->setContentHuggingPriority(ui::priorityDefaultHigh, ui::LayoutAxis::horizontal);
         pin(v, A::left, root);
         pin(v, A::top, root);
         fix(v, A::width, R::equal, 300, ui::priorityMedium);
         return v;
       },
       {{0, 0}, {120, 20}}},
      {"a custom guide as a spacer between two views",
       [](const ViewPtr& root) {
         auto a = add(root);
         auto b = add(root);
         auto spacer = std::make_shared<ui::LayoutGuide>();
         // The guide joins the root's tree before constraints name it. It gets no vertical
         // constraints, and the case expects no log line for that.
         root->addLayoutGuide(spacer);
         for (const auto& v : {a, b}) {
           pin(v, A::top, root);
           fix(v, A::width, R::equal, 50);
           fix(v, A::height, R::equal, 50);
         }
         pin(a, A::left, root, 10);
         on(spacer, A::left, R::equal, a, A::right);
         fix(spacer, A::width, R::equal, 20);
         // Positions chain through the guide: a ends at 10 + 50 = 60, the spacer at 80, and b
         // starts there.
         on(b, A::left, R::equal, spacer, A::right);
         return b;
       },
       {{80, 0}, {50, 50}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new root keeps the views and constraints of earlier cases out of this one.
    makeScreen();
    ViewPtr view = c.build(root_);
    root_->layoutIfNeeded();
    expectRect(view->frame(), c.expected);
    // The log is not cleared between cases, so a line from one case also fails those after it. The
    // streamed front() is evaluated only when the check fails, hence not on an empty log.
    EXPECT_TRUE(log_.empty()) << log_.front();
  }
}

TEST_F(LayoutConstraintTest, NestedViewsAndConstraintsAcrossTheTree) {
  // A status line under the top guide whose height comes from its label.
  auto status = add(root_);
  pin(status, A::left, root_);
  pin(status, A::right, root_);
  on(status, A::top, R::equal, root_->topLayoutGuide(), A::bottom);
  auto label = add<SizedView>(status, Size{100, 16});
  pin(label, A::centerX, status);
  // Redundant but consistent with the two edge pins: the centre is 12 either way. Agreeing
  // required constraints must not be reported as a conflict.
  pin(label, A::centerY, status);
  // Status has no height of its own. The pins above and below the label make it 4 + 16 + 4 = 24.
  pin(label, A::top, status, 4);
  pin(label, A::bottom, status, -4);
  // Both side limits have slack here, since the centred label starts at (390 - 100) / 2 = 145.
  // They must not pull it off centre.
  on(label, A::left, R::greaterThanOrEqual, status, A::left, 1, 4);
  on(label, A::right, R::lessThanOrEqual, status, A::right, 1, -4);

  // A frame-based bar with a frame-based button, and a pop-up in the screen above the button.
  auto bar = View::make({{0, 766}, {390, 44}});
  root_->addSubview(bar);
  auto button = View::make({{336, 0}, {54, 44}});
  bar->addSubview(button);
  auto popup = add(root_);
  // The two views have different superviews, so the button's edge has to be converted: its top is
  // 766 in the root, and the pop-up starts at 766 - 200 = 566. Its centre is 336 + 27 = 363, so
  // its left is 333.
  on(popup, A::bottom, R::equal, button, A::top);
  pin(popup, A::centerX, button);
  fix(popup, A::width, R::equal, 60);
  fix(popup, A::height, R::equal, 200);

  root_->layoutIfNeeded();
  expectRect(status->frame(), {{0, 47}, {390, 24}});
  expectRect(label->frame(), {{145, 4}, {100, 16}});
  expectRect(popup->frame(), {{333, 566}, {60, 200}});
  // Constraints only read frame-based views.
  expectRect(bar->frame(), {{0, 766}, {390, 44}});
  expectRect(button->frame(), {{336, 0}, {54, 44}});

  // Moving the frame-based bar moves the pop-up on the next pass.
  bar->setFrame({{0, 700}, {390, 44}});
  // No direct layout call here: setFrame itself must have scheduled the pass. The pop-up's top
  // becomes 700 - 200 = 500.
  dispatch::main().runUntilIdle();
  expectRect(popup->frame(), {{333, 500}, {60, 200}});
  EXPECT_TRUE(log_.empty());
}

TEST_F(LayoutConstraintTest, ChangingConstantsAndPrioritiesLaterRelayouts) {
  auto bar = add(root_);
  pin(bar, A::left, root_);
  pin(bar, A::right, root_);
  pin(bar, A::top, root_, 100);
  auto height = fix(bar, A::height, R::equal, 44);
  auto below = add(root_);
  on(below, A::top, R::equal, bar, A::bottom);
  pin(below, A::left, root_);
  fix(below, A::height, R::equal, 10);
  // Kept so its priority can be raised later. For now it loses to the width of 100.
  auto wide = fix(below, A::width, R::equal, 300, ui::priorityDefaultLow);
  fix(below, A::width, R::equal, 100, ui::priorityDefaultHigh);
  root_->layoutIfNeeded();
  expectRect(below->frame(), {{0, 144}, {100, 10}});

  // Changed constants are picked up by the pass the change schedules.
  height->setConstant(0);
  dispatch::main().runUntilIdle();
  expectRect(bar->frame(), {{0, 100}, {390, 0}});
  expectRect(below->frame(), {{0, 100}, {100, 10}});

  // 800 now outranks the wish for 100, so the width becomes 300 although the constraint was never
  // deactivated.
  wide->setPriority(800);
  root_->layoutIfNeeded();
  expectRect(below->frame(), {{0, 100}, {300, 10}});

  // The old height goes before the new one arrives, because required heights of 0 and 20 would
  // conflict. Below then starts at 100 + 20 = 120.
  height->setActive(false);
  EXPECT_FALSE(height->isActive());
  fix(bar, A::height, R::equal, 20);
  root_->layoutIfNeeded();
  expectRect(below->frame(), {{0, 120}, {300, 10}});

  // A layoutSubviews that changes a constant before the default layout gets it in the same pass.
  class Container : public View {
   public:
    void layoutSubviews() override {
      // The pointer is still null until the inner view's width exists. Half of the container's 200
      // gives 100.
      if (constraint) constraint->setConstant(bounds().size.width / 2);
      View::layoutSubviews();
    }
    LayoutConstraintPtr constraint;
  };
  auto container = add<Container>(root_);
  pin(container, A::left, root_);
  pin(container, A::top, root_);
  fix(container, A::width, R::equal, 200);
  fix(container, A::height, R::equal, 200);
  auto inner = add(container);
  pin(inner, A::left, container);
  pin(inner, A::top, container);
  fix(inner, A::height, R::equal, 5);
  // Starts at 0, so an inner width of 100 can only come from the change made in layoutSubviews.
  container->constraint = fix(inner, A::width, R::equal, 0);
  root_->layoutIfNeeded();
  expectRect(inner->frame(), {{0, 0}, {100, 5}});
  EXPECT_TRUE(log_.empty());
}

TEST_F(LayoutConstraintTest, ConflictingRequiredConstraintsBreakTheLaterOneWithALogLine) {
  auto view = add(root_);
  pin(view, A::left, root_);
  pin(view, A::top, root_);
  fix(view, A::height, R::equal, 10);
  auto first = fix(view, A::width, R::equal, 100);
  // Made by hand instead of with fix, so that the identifier is in place before activation and the
  // log line can name it.
  auto second = LayoutConstraint::make(view, A::width, R::equal, 200);
  second->identifier = "second width";
  second->setActive(true);
  root_->layoutIfNeeded();

  // Both widths are required, and the one activated first holds.
  expectRect(view->frame(), {{0, 0}, {100, 10}});
  EXPECT_TRUE(second->isBroken());
  EXPECT_FALSE(first->isBroken());
  ASSERT_EQ(log_.size(), 1u);
  EXPECT_NE(log_[0].find("breaking <second width:"), std::string::npos) << log_[0];

  // Staying broken is not logged again; once the conflict is gone it holds.
  root_->setNeedsLayout();
  root_->layoutIfNeeded();
  EXPECT_EQ(log_.size(), 1u);
  first->setActive(false);
  root_->layoutIfNeeded();
  expectRect(view->frame(), {{0, 0}, {200, 10}});
  EXPECT_FALSE(second->isBroken());

  // A frame set in code wins over a constraint that contradicts it.
  auto framed = View::make({{0, 0}, {50, 50}});
  // The view keeps translating its frame, which acts as a fixed 50 by 50. The width of 80 breaks
  // and adds one more log line.
  root_->addSubview(framed);
  auto stretch = fix(framed, A::width, R::equal, 80);
  root_->layoutIfNeeded();
  EXPECT_TRUE(stretch->isBroken());
  expectRect(framed->frame(), {{0, 0}, {50, 50}});
  EXPECT_EQ(log_.size(), 2u);
}

TEST_F(LayoutConstraintTest, RootResizeAndAutoresizingInsideConstrainedViews) {
  auto container = add(root_);
  pin(container, A::left, root_, 20);
  pin(container, A::top, root_);
  pin(container, A::width, root_, -40);
  fix(container, A::height, R::equal, 100);
  root_->layoutIfNeeded();
  // The child's margins below are worked out from this width, so going on with another value would
  // be pointless.
  ASSERT_EQ(container->frame().size.width, 350);

  auto child = View::make({{10, 10}, {330, 20}});
  // The child fills 10 to 340 of 350, which leaves 10 on either side. A flexible width keeps those
  // margins when the container grows.
  child->setAutoresizingMask(ui::AutoresizingMask::flexibleWidth);
  container->addSubview(child);
  auto marker = add(root_);
  // Reads the edge of a view that no constraint places. In the root it lies at 20 + 10 + 330 =
  // 360.
  on(marker, A::left, R::equal, child, A::right);
  pin(marker, A::top, root_);
  fix(marker, A::width, R::equal, 5);
  fix(marker, A::height, R::equal, 5);
  root_->layoutIfNeeded();
  expectRect(marker->frame(), {{360, 0}, {5, 5}});

  // The screen turns: the container follows the root, the frame-based child its mask, and the
  // marker the child's new right edge.
  root_->setFrame({{0, 0}, {844, 390}});
  root_->layoutIfNeeded();
  expectRect(container->frame(), {{20, 0}, {804, 100}});
  expectRect(child->frame(), {{10, 10}, {784, 20}});
  // The widths follow in turn: the container gets 844 - 40 = 804, the child 804 - 20 = 784, and
  // the marker starts at 20 + 10 + 784 = 814.
  expectRect(marker->frame(), {{814, 0}, {5, 5}});
  EXPECT_TRUE(log_.empty());
}

TEST_F(LayoutConstraintTest, RemovingAViewDropsTheConstraintsThatTieItToTheRest) {
  auto view = add(root_);
  auto toRoot = pin(view, A::left, root_, 5);
  auto top = pin(view, A::top, root_);
  auto width = fix(view, A::width, R::equal, 30);
  fix(view, A::height, R::equal, 10);
  auto inner = add(view);
  auto innerToRoot = pin(inner, A::left, root_);
  auto innerToView = pin(inner, A::top, view);
  // A constraint is listed on the nearest view that contains both of its items. The root therefore
  // holds the two pins of view and the one that ties inner to the root.
  EXPECT_EQ(root_->constraints().size(), 3u);
  EXPECT_EQ(view->constraints().size(), 3u);  // its size and its subview's top

  // Constraints that cross the cut are deactivated, including the one from the nested inner view.
  // Those that stay within the removed subtree remain active.
  view->removeFromSuperview();
  EXPECT_FALSE(toRoot->isActive());
  EXPECT_FALSE(top->isActive());
  EXPECT_FALSE(innerToRoot->isActive());
  EXPECT_TRUE(width->isActive());
  EXPECT_TRUE(innerToView->isActive());
  EXPECT_TRUE(root_->constraints().empty());

  // A constraint between views without a common ancestor cannot be activated.
  toRoot->setActive(true);
  // The refusal leaves the constraint inactive and adds one log line.
  EXPECT_FALSE(toRoot->isActive());
  EXPECT_EQ(log_.size(), 1u);

  root_->addSubview(view);
  // Adding the view back does not revive its old constraints, so they are activated again by hand.
  // The size constraints never stopped holding.
  toRoot->setActive(true);
  top->setActive(true);
  root_->layoutIfNeeded();
  expectRect(view->frame(), {{5, 0}, {30, 10}});
  EXPECT_EQ(log_.size(), 1u);
}

}  // namespace
