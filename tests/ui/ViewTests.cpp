/*
 * Exercises the view toolkit through its public calls: geometry, the view tree, autoresizing,
 * layout passes, repaint flags, border and shadow values, coordinate conversion, hit testing and
 * safe areas. Many tests are tables of named cases run through one loop, where SCOPED_TRACE puts
 * the case name into a failure message. The fixture works on the process-wide main queue, switched
 * to a virtual clock, and on a log handler that collects the toolkit's warnings. Layout is either
 * forced with layoutIfNeeded or left to that queue, which the fixture drains before it takes the
 * handler away.
 */
#include "platform/ui/View.h"

#include <cmath>
#include <functional>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/dispatch/MainQueue.h"
#include "platform/foundation/Log.h"
#include "platform/ui/ImageView.h"

namespace {

using graphics::Point;
using graphics::Rect;
using graphics::Size;
using ui::AffineTransform;
using ui::AutoresizingMask;
using ui::View;
using ui::ViewPtr;

constexpr double pi = std::numbers::pi;

// Compares with a tolerance because turned views carry rounding errors: cos(pi / 2) comes out near
// 6e-17 instead of 0, so an exact comparison would fail.
void expectRect(const Rect& actual, const Rect& expected) {
  EXPECT_NEAR(actual.origin.x, expected.origin.x, 1e-9);
  EXPECT_NEAR(actual.origin.y, expected.origin.y, 1e-9);
  EXPECT_NEAR(actual.size.width, expected.size.width, 1e-9);
  EXPECT_NEAR(actual.size.height, expected.size.height, 1e-9);
}

void expectPoint(Point actual, Point expected) {
  EXPECT_NEAR(actual.x, expected.x, 1e-9);
  EXPECT_NEAR(actual.y, expected.y, 1e-9);
}

class ViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The queue is shared by the whole process, so the clock is switched before a test creates
    // views that may schedule passes.
    dispatch::main().useVirtualClock();
    // Only what the platform log receives as the toolkit's warnings counts.
    foundation::setLogHandler([this](foundation::LogLevel level, std::string_view tag, std::string_view line) {
      // Warnings with another tag and "ui" lines of another level are dropped, so a test can
      // demand an exact number of entries.
      if (level == foundation::LogLevel::warning && tag == "ui") log_.emplace_back(line);
    });
  }
  // The order matters: work still queued runs while the handler is installed, and the handler goes
  // before the fixture is destroyed, because it captures this and writes to log_.
  void TearDown() override {
    dispatch::main().runUntilIdle();
    foundation::setLogHandler(nullptr);
  }

  // googletest builds a new fixture object for each test, so the list starts empty every time.
  std::vector<std::string> log_;
};

// --- Geometry ---

TEST_F(ViewTest, FrameFollowsCenterBoundsTransformAndAnchor) {
  // The frame is the bounding box of the transformed bounds, with the anchor placed on the centre
  // point. Scaled by 2 about (0.5, 0.5), the size is 200 × 100 and the origin 60 - 100 = -40, 45 -
  // 50 = -5. With the anchor at (1, 1) the content lies up and left of (60, 45); a half turn
  // swings it down and right, so the origin becomes (60, 45).
  struct Case {
    std::string name;
    Point anchor;
    AffineTransform transform;
    Rect frame;
    Point center;
  };
  // Every view starts as frame (10, 20, 100, 50) with the default anchor, then gets the anchor
  // and the transform.
  const std::vector<Case> cases = {
      {"identity", {0.5, 0.5}, AffineTransform::identity(), {{10, 20}, {100, 50}}, {60, 45}},
      {"scaled about the centre", {0.5, 0.5}, AffineTransform::makeScale(2, 2), {{-40, -5}, {200, 100}}, {60, 45}},
      {"quarter turn about the centre",
       {0.5, 0.5},
       AffineTransform::makeRotation(pi / 2),
       {{35, -5}, {50, 100}},
       {60, 45}},
      {"translated", {0.5, 0.5}, AffineTransform::makeTranslation(5, -5), {{15, 15}, {100, 50}}, {60, 45}},
      {"anchor at the top-left keeps the centre point",
       {0, 0},
       AffineTransform::identity(),
       {{60, 45}, {100, 50}},
       {60, 45}},
      {"scaled about the top-left anchor", {0, 0}, AffineTransform::makeScale(0.5, 2), {{60, 45}, {50, 100}}, {60, 45}},
      {"half turn about the bottom-right anchor",
       {1, 1},
       AffineTransform::makeRotation(pi),
       {{60, 45}, {100, 50}},
       {60, 45}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto view = View::make({{10, 20}, {100, 50}});
    view->setAnchorPoint(c.anchor);
    view->setTransform(c.transform);
    expectRect(view->frame(), c.frame);
    // The centre is a stored position, not the middle of the frame: neither the anchor nor a
    // translation changes it, though both move the frame.
    expectPoint(view->center(), c.center);
    // The bounds stay in the view's own space, so even the scaled cases keep 100 × 50.
    expectRect(view->bounds(), {{0, 0}, {100, 50}});
  }
}

TEST_F(ViewTest, SettingBoundsKeepsTheCenterAndSettingTheFrameMovesIt) {
  auto view = View::make({{10, 20}, {100, 50}});
  // The new size is laid around the unchanged centre: 60 - 40 / 2 = 40 and 45 - 30 / 2 = 30 give
  // the frame's origin.
  view->setBounds({{0, 0}, {40, 30}});
  expectPoint(view->center(), {60, 45});
  expectRect(view->frame(), {{40, 30}, {40, 30}});

  // A bounds origin moves the content, not the view.
  view->setBounds({{5, 5}, {40, 30}});
  expectRect(view->frame(), {{40, 30}, {40, 30}});

  view->setFrame({{0, 0}, {10, 10}});
  expectPoint(view->center(), {5, 5});
  // Setting the frame changes the size of the bounds but keeps their origin, so the (5, 5) set
  // above survives. Resetting it would make scrolled content jump on a resize.
  EXPECT_EQ(view->bounds(), (Rect{{5, 5}, {10, 10}}));

  // The frame follows from the centre and the size: 100 - 10 / 2 = 95 on both axes.
  view->setCenter({100, 100});
  expectRect(view->frame(), {{95, 95}, {10, 10}});
}

TEST_F(ViewTest, TransformReadsBackRotationAndScale) {
  // Rotation and scales are read back out of the matrix, so chained steps have to combine: pi / 6
  // followed by pi / 3 reads as pi / 2, and a full turn as 0, up to rounding.
  struct Case {
    std::string name;
    AffineTransform transform;
    double rotation;
    double xScale;
    double yScale;
  };
  const std::vector<Case> cases = {
      {"identity", AffineTransform::identity(), 0, 1, 1},
      {"quarter turn", AffineTransform::makeRotation(pi / 2), pi / 2, 1, 1},
      {"turned back", AffineTransform::makeRotation(-pi / 4), -pi / 4, 1, 1},
      {"turn then scale", AffineTransform::makeRotation(pi / 3).scaled(2, 2), pi / 3, 2, 2},
      {"two turns add up", AffineTransform::makeRotation(pi / 6).rotated(pi / 3), pi / 2, 1, 1},
      {"a turn by a multiple of 2π reads as none", AffineTransform::makeRotation(2 * pi), 0, 1, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_NEAR(c.transform.rotation(), c.rotation, 1e-12);
    EXPECT_NEAR(c.transform.xScale(), c.xScale, 1e-12);
    EXPECT_NEAR(c.transform.yScale(), c.yScale, 1e-12);
    // A transform followed by its inverse gives the identity. For the turned and doubled case the
    // inverse has to halve as well as turn back.
    const AffineTransform roundTrip = c.transform.concatenating(c.transform.inverted());
    EXPECT_NEAR(roundTrip.a, 1, 1e-12);
    EXPECT_NEAR(roundTrip.b, 0, 1e-12);
    EXPECT_NEAR(roundTrip.d, 1, 1e-12);
  }
  // The helpers put the new step first: scale then translate moves by the scaled amount.
  expectPoint(AffineTransform::makeTranslation(10, 0).scaled(2, 2).apply({1, 1}), {12, 2});
  // Here the point is moved to (11, 1) first and then doubled, giving (22, 2). In the line above
  // it is doubled to (2, 2) first and then moved by an unscaled 10, giving (12, 2).
  expectPoint(AffineTransform::makeScale(2, 2).translated(10, 0).apply({1, 1}), {22, 2});
}

// --- Hierarchy ---

TEST_F(ViewTest, SubviewOrderOperations) {
  auto root = View::make();
  std::vector<ViewPtr> v;
  for (int i = 0; i < 4; ++i) {
    v.push_back(View::make());
    // v[i] carries tag i + 1, so the digits in the expected strings are one higher than the
    // indexes in the calls.
    v.back()->setTag(i + 1);
  }
  // Reads the subviews from index 0, the back, to the end, the front. It captures root by
  // reference, so each call sees the current order.
  const auto order = [&] {
    std::string tags;
    for (const auto& s : root->subviews()) tags += std::to_string(s->tag());
    return tags;
  };
  root->addSubview(v[0]);
  root->addSubview(v[1]);
  // Index 0 is the back, so tag 3 goes under the two views already there.
  root->insertSubview(v[2], 0);
  EXPECT_EQ(order(), "312");
  // Above means directly after the sibling in the list: 4 lands between 3 and 1, not at the front.
  root->insertSubviewAbove(v[3], v[2].get());
  EXPECT_EQ(order(), "3412");
  root->bringSubviewToFront(v[2].get());
  EXPECT_EQ(order(), "4123");
  root->sendSubviewToBack(v[1].get());
  EXPECT_EQ(order(), "2413");
  // A view that is already a subview is moved, not listed twice: 2 leaves the back of 2413 and
  // goes directly under 3, which gives 4123.
  root->insertSubviewBelow(v[1], v[2].get());
  EXPECT_EQ(order(), "4123");
  root->addSubview(v[0]);  // adding a subview again brings it to the front
  EXPECT_EQ(order(), "4231");
  // An index past the end is clamped to the front. Tag 4 is taken out of 4231 first and then
  // appended, which leaves 2314.
  root->insertSubview(v[3], 99);
  EXPECT_EQ(order(), "2314");

  v[1]->removeFromSuperview();
  EXPECT_EQ(order(), "314");
  EXPECT_EQ(v[1]->superview(), nullptr);

  // Adding to another view moves it there.
  auto other = View::make();
  other->addSubview(v[0]);
  // The move has to drop the view from the old parent's list as well as set its new superview,
  // otherwise two trees would hold it.
  EXPECT_EQ(order(), "34");
  EXPECT_EQ(v[0]->superview(), other);
}

TEST_F(ViewTest, TreeRulesTagsAndWeakSuperview) {
  auto root = View::make();
  auto child = View::make();
  auto grandchild = View::make();
  root->addSubview(child);
  child->addSubview(grandchild);
  grandchild->setTag(7);
  // Parent and child share the tag on purpose, so that the search order decides the result.
  child->setTag(7);

  EXPECT_EQ(root->viewWithTag(7), child);  // depth-first, the shallower one first
  // The search includes the view it starts from, not just its subviews.
  EXPECT_EQ(grandchild->viewWithTag(7), grandchild);
  EXPECT_EQ(root->viewWithTag(8), nullptr);
  EXPECT_TRUE(grandchild->isDescendantOf(root.get()));
  EXPECT_EQ(grandchild->rootView(), root.get());

  // A view cannot go inside its own subtree.
  grandchild->addSubview(root);
  // The refused call changes nothing in the tree and reports itself with one warning. Accepting it
  // would close a ring of views owning each other, and a walk up to the root would not end.
  EXPECT_EQ(root->superview(), nullptr);
  EXPECT_EQ(log_.size(), 1u);

  // The superview is held weakly: the child outlives it and is detached.
  std::weak_ptr<View> weakChild = child;
  // The parent's subview list owns the child, so dropping the local pointer does not free it;
  // dropping the root does.
  child.reset();
  EXPECT_FALSE(weakChild.expired());
  root.reset();
  EXPECT_TRUE(weakChild.expired());
  // grandchild lives on through its local pointer after its parent is gone. It then reports no
  // superview, where a raw pointer would dangle.
  EXPECT_EQ(grandchild->superview(), nullptr);
}

// --- Autoresizing ---

TEST_F(ViewTest, AutoresizingFollowsTheSuperviewsSize) {
  using M = AutoresizingMask;
  // On each axis the change in size is shared among the flexible parts in proportion to their old
  // lengths. With x 10 and width 30 in 100 the right margin is 60: both margins flexible gives the
  // left one 100 * 10 / 70, about 14.29, and all three flexible doubles each part. If the flexible
  // parts add up to 0, a proportion would divide by zero, so they share evenly: 50 and 50 in the
  // last case.
  struct Case {
    std::string name;
    AutoresizingMask mask;
    Rect frame;
    Rect expected;
  };
  // The superview goes from 100 × 100 to 200 × 160: +100 wide, +60 high.
  const std::vector<Case> cases = {
      {"none", M::none, {{10, 20}, {30, 40}}, {{10, 20}, {30, 40}}},
      {"flexible width keeps both margins", M::flexibleWidth, {{10, 20}, {30, 40}}, {{10, 20}, {130, 40}}},
      {"flexible left margin pins the right edge", M::flexibleLeftMargin, {{10, 20}, {30, 40}}, {{110, 20}, {30, 40}}},
      {"flexible right margin pins the left edge", M::flexibleRightMargin, {{10, 20}, {30, 40}}, {{10, 20}, {30, 40}}},
      {"both margins keep it proportionally placed",
       M::flexibleLeftMargin | M::flexibleRightMargin,
       {{10, 20}, {30, 40}},
       {{10 + 100 * 10.0 / 70, 20}, {30, 40}}},
      {"all three share in proportion to their lengths",
       M::flexibleLeftMargin | M::flexibleWidth | M::flexibleRightMargin,
       {{10, 20}, {30, 40}},
       {{20, 20}, {60, 40}}},
      {"full size", M::flexibleWidth | M::flexibleHeight, {{0, 0}, {100, 100}}, {{0, 0}, {200, 160}}},
      {"bottom bar", M::flexibleWidth | M::flexibleTopMargin, {{0, 56}, {100, 44}}, {{0, 116}, {200, 44}}},
      {"centred box",
       M::flexibleLeftMargin | M::flexibleRightMargin | M::flexibleTopMargin | M::flexibleBottomMargin,
       {{25, 25}, {50, 50}},
       {{75, 55}, {50, 50}}},
      {"empty flexible parts share evenly",
       M::flexibleLeftMargin | M::flexibleWidth,
       {{0, 0}, {0, 100}},
       {{50, 0}, {50, 100}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto parent = View::make({{0, 0}, {100, 100}});
    auto child = View::make(c.frame);
    child->setAutoresizingMask(c.mask);
    parent->addSubview(child);
    // The child has to be added before this resize, since the change from the old size is what
    // gets shared out. The child's frame is read straight afterwards, so autoresizing does not
    // wait for a layout pass.
    parent->setFrame({{0, 0}, {200, 160}});
    expectRect(child->frame(), c.expected);
  }

  // Not when the superview says so; and only size changes count.
  auto parent = View::make({{0, 0}, {100, 100}});
  auto child = View::make({{0, 0}, {100, 100}});
  child->setAutoresizingMask(M::flexibleWidth);
  parent->addSubview(child);
  // A move leaves the size at 100 × 100, so there is no change to share even though the child has
  // a flexible width.
  parent->setCenter({500, 500});
  expectRect(child->frame(), {{0, 0}, {100, 100}});
  parent->setAutoresizesSubviews(false);
  // Resizing through the bounds, with autoresizing switched off on the parent. The child's own
  // mask is still set, so the parent's switch takes precedence.
  parent->setBounds({{0, 0}, {300, 300}});
  expectRect(child->frame(), {{0, 0}, {100, 100}});
}

// --- Layout passes ---

class RecordingView : public View {
 public:
  // The journal is held by reference and shared by the views of one test, which records a single
  // order across the tree. It has to outlive them, so the tests declare it first.
  RecordingView(std::string name, std::vector<std::string>& journal) : name_(std::move(name)), journal_(journal) {}
  // The name is recorded before the hook runs, so whatever the hook asks for shows up later in the
  // journal than the layout that caused it.
  void layoutSubviews() override {
    View::layoutSubviews();
    journal_.push_back(name_);
    if (onLayout) onLayout();
  }
  // Lets a test change the tree in the middle of a pass. May be empty.
  std::function<void()> onLayout;

 private:
  std::string name_;
  std::vector<std::string>& journal_;
};

TEST_F(ViewTest, LayoutPassesRunTopDownOncePerPass) {
  std::vector<std::string> journal;
  auto root = std::make_shared<RecordingView>("root", journal);
  auto a = std::make_shared<RecordingView>("a", journal);
  auto b = std::make_shared<RecordingView>("b", journal);
  auto a1 = std::make_shared<RecordingView>("a1", journal);
  root->addSubview(a);
  root->addSubview(b);
  a->addSubview(a1);
  root->layoutIfNeeded();
  // New views need layout without being asked. The pass goes depth first with the parent before
  // its children, so a1 comes before b.
  EXPECT_EQ(journal, (std::vector<std::string>{"root", "a", "a1", "b"}));

  // Nothing asked: nothing runs. Asked several times: once.
  journal.clear();
  root->layoutIfNeeded();
  a1->setNeedsLayout();
  a1->setNeedsLayout();
  root->setNeedsLayout();
  root->layoutIfNeeded();
  // a lies between the two flagged views but was not asked, so the pass goes through it without
  // laying it out.
  EXPECT_EQ(journal, (std::vector<std::string>{"root", "a1"}));

  // A size change asks for layout of the view itself; a move does not.
  journal.clear();
  b->setCenter({50, 50});
  root->layoutIfNeeded();
  EXPECT_TRUE(journal.empty());
  // The size changes from empty to 10 × 10, which flags b alone; its parent is not laid out again.
  b->setFrame({{0, 0}, {10, 10}});
  root->layoutIfNeeded();
  EXPECT_EQ(journal, (std::vector<std::string>{"b"}));

  // layoutIfNeeded on a view lays out its subtree, starting at the highest ancestor that needs it.
  journal.clear();
  a->setNeedsLayout();
  b->setNeedsLayout();
  // root is not flagged, so the pass starts at a, the highest flagged ancestor. a1 was not flagged
  // itself and is not recorded, and b, outside that subtree, stays pending.
  a1->layoutIfNeeded();
  EXPECT_EQ(journal, (std::vector<std::string>{"a"}));
  root->layoutIfNeeded();
  // The journal was not cleared in between: "a" is left from the previous pass and this one adds
  // just "b".
  EXPECT_EQ(journal, (std::vector<std::string>{"a", "b"}));

  // A parent's layout that resizes a child lays the child out in the same pass.
  journal.clear();
  // root's layout runs before a is reached, so the flag set by the new size is picked up on the
  // way down. No second pass is needed.
  root->onLayout = [&] { a->setFrame({{0, 0}, {77, 77}}); };
  root->setNeedsLayout();
  root->layoutIfNeeded();
  EXPECT_EQ(journal, (std::vector<std::string>{"root", "a"}));
}

TEST_F(ViewTest, NeedsLayoutSchedulesAPassOnTheMainQueue) {
  std::vector<std::string> journal;
  auto root = std::make_shared<RecordingView>("root", journal);
  auto child = std::make_shared<RecordingView>("child", journal);
  root->addSubview(child);
  // Adding the subview has already requested layout, but nothing runs inside the call; the pass
  // waits for the queue.
  EXPECT_TRUE(journal.empty());
  dispatch::main().runUntilIdle();
  EXPECT_EQ(journal, (std::vector<std::string>{"root", "child"}));

  journal.clear();
  child->setNeedsLayout();
  child->setNeedsLayout();
  // Both requests arrive before the queue runs and are merged, so the queue reports one piece of
  // work instead of two.
  EXPECT_EQ(dispatch::main().runUntilIdle(), 1u);  // one pass for the tree
  EXPECT_EQ(journal, (std::vector<std::string>{"child"}));
}

TEST_F(ViewTest, LayoutFeedbackLoopStopsWithALogLine) {
  std::vector<std::string> journal;
  auto root = std::make_shared<RecordingView>("root", journal);
  auto child = std::make_shared<RecordingView>("child", journal);
  root->addSubview(child);
  // The two hooks flag each other's view, so there is always new work after a layout.
  // layoutIfNeeded has to give up after a bounded number of rounds, otherwise this test would
  // hang.
  root->onLayout = [&] { child->setNeedsLayout(); };
  child->onLayout = [&] { root->setNeedsLayout(); };
  root->layoutIfNeeded();
  // Stops the test here when the count is wrong, because the next line reads log_[0].
  ASSERT_EQ(log_.size(), 1u);
  EXPECT_NE(log_[0].find("did not settle"), std::string::npos);
  // The hooks refer to local variables and would restart the loop, so they are removed before
  // TearDown drains the queue.
  root->onLayout = nullptr;
  child->onLayout = nullptr;
}

TEST_F(ViewTest, DisplayFlag) {
  auto view = View::make();
  // Cleared first, so that a flag seen afterwards can only come from the setter under test.
  view->clearNeedsDisplay();
  view->setAlpha(0.5);
  EXPECT_TRUE(view->needsDisplay());
  view->clearNeedsDisplay();
  // A tag does not affect what is drawn, so it must not cause a repaint.
  view->setTag(3);
  EXPECT_FALSE(view->needsDisplay());

  auto image = std::make_shared<ui::ImageView>();
  image->clearNeedsDisplay();
  image->setImage(graphics::Image::solid({40, 30}, {1, 0, 0, 1}, true));
  EXPECT_TRUE(image->needsDisplay());
  // Without a size of its own, the image view takes its intrinsic size from the picture.
  EXPECT_EQ(image->intrinsicContentSize(), (Size{40, 30}));
}

// A view that asks for parts of its content only lets the window repaint those; anything else
// it asks for, before or after, means all of it.
TEST_F(ViewTest, DisplayOfPartsOfTheContent) {
  struct Case {
    const char* name;
    std::function<void(View&)> ask;
    bool needs;
    // No value has two meanings, told apart by needs: nothing to repaint when false, the whole
    // content when true.
    std::optional<Rect> part;
  };
  const std::vector<Case> cases = {
      {"nothing", [](View&) {}, false, std::nullopt},
      {"a part",
       [](View& v) {
         v.setNeedsDisplayInRect({{5, 5}, {10, 10}});
       },
       true, Rect{{5, 5}, {10, 10}}},
      {"two parts add up",
       [](View& v) {
         v.setNeedsDisplayInRect({{5, 5}, {10, 10}});
         // The parts merge into one bounding box: x from 5 to 25 and y from 0 to 30, which is (5,
         // 0, 20, 30). It also covers area that neither request named.
         v.setNeedsDisplayInRect({{20, 0}, {5, 30}});
       },
       true, Rect{{5, 0}, {20, 30}}},
      {"an empty part is nothing",
       [](View& v) {
         v.setNeedsDisplayInRect({{5, 5}, {0, 10}});
       },
       false, std::nullopt},
      {"a part of unknown size is nothing",
       [](View& v) {
         // Ordered comparisons with NaN are false, so a plain width <= 0 test would let this
         // rectangle through and spoil the merged box.
         v.setNeedsDisplayInRect({{5, 5}, {std::nan(""), 10}});
       },
       false, std::nullopt},
      {"a part, then all",
       [](View& v) {
         v.setNeedsDisplayInRect({{5, 5}, {10, 10}});
         v.setNeedsDisplay();
       },
       true, std::nullopt},
      {"all, then a part",
       [](View& v) {
         v.setNeedsDisplay();
         // A part must not narrow a request for everything, otherwise the rest of the content
         // would stay stale.
         v.setNeedsDisplayInRect({{5, 5}, {10, 10}});
       },
       true, std::nullopt},
      {"a part, then a move",
       [](View& v) {
         v.setNeedsDisplayInRect({{5, 5}, {10, 10}});
         // Moving the view affects more than the requested part, so the request widens to the
         // whole.
         v.setCenter({80, 80});
       },
       true, std::nullopt},
      {"a part, then hidden",
       [](View& v) {
         v.setNeedsDisplayInRect({{5, 5}, {10, 10}});
         v.setHidden(true);
       },
       true, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto view = View::make({{0, 0}, {50, 50}});
    view->clearNeedsDisplay();
    c.ask(*view);
    EXPECT_EQ(view->needsDisplay(), c.needs);
    EXPECT_EQ(view->damagedContentRect(), c.part);
    // Clearing drops both the flag and the rectangle; a leftover rectangle would be merged into
    // the next request.
    view->clearNeedsDisplay();
    EXPECT_FALSE(view->needsDisplay());
    EXPECT_EQ(view->damagedContentRect(), std::nullopt);
  }
}

TEST_F(ViewTest, BorderAndShadowKeepThePlatformDefaultsAndLimits) {
  auto view = View::make();
  // These values are read from an untouched view, before the table below changes it. With opacity
  // 0 the shadow does not show, although its offset and radius are not zero.
  EXPECT_EQ(view->borderWidth(), 0);
  EXPECT_EQ(view->borderColor(), (graphics::Color{0, 0, 0, 1}));
  EXPECT_EQ(view->shadowColor(), (graphics::Color{0, 0, 0, 1}));
  EXPECT_EQ(view->shadowOpacity(), 0);
  EXPECT_EQ(view->shadowOffset(), (Size{0, -3}));
  EXPECT_EQ(view->shadowRadius(), 3);

  // Out-of-range values are clamped, not refused: widths and radii below 0 become 0, and opacity
  // is held within 0 to 1.
  struct Case {
    const char* name;
    std::function<void(View&)> set;
    std::function<bool(const View&)> holds;
  };
  const std::vector<Case> cases = {
      {"border width", [](View& v) { v.setBorderWidth(2.5); }, [](const View& v) { return v.borderWidth() == 2.5; }},
      {"negative border width", [](View& v) { v.setBorderWidth(-1); },
       [](const View& v) { return v.borderWidth() == 0; }},
      {"border colour",
       [](View& v) {
         v.setBorderColor({1, 0, 0, 0.5});
       },
       [](const View& v) {
         return v.borderColor() == graphics::Color{1, 0, 0, 0.5};
       }},
      {"shadow colour",
       [](View& v) {
         v.setShadowColor({0, 0, 1, 1});
       },
       [](const View& v) {
         return v.shadowColor() == graphics::Color{0, 0, 1, 1};
       }},
      {"opacity", [](View& v) { v.setShadowOpacity(0.3); }, [](const View& v) { return v.shadowOpacity() == 0.3; }},
      {"opacity above 1", [](View& v) { v.setShadowOpacity(4); }, [](const View& v) { return v.shadowOpacity() == 1; }},
      {"opacity below 0", [](View& v) { v.setShadowOpacity(-1); },
       [](const View& v) { return v.shadowOpacity() == 0; }},
      {"offset",
       [](View& v) {
         v.setShadowOffset({2, 5});
       },
       [](const View& v) {
         return v.shadowOffset() == Size{2, 5};
       }},
      {"radius", [](View& v) { v.setShadowRadius(6); }, [](const View& v) { return v.shadowRadius() == 6; }},
      {"negative radius", [](View& v) { v.setShadowRadius(-2); }, [](const View& v) { return v.shadowRadius() == 0; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one view and run in order, and each changes the value left before it:
    // opacity goes 0, 0.3, 1, 0. A repaint is therefore due every time, even if a setter ignores
    // unchanged values.
    view->clearNeedsDisplay();
    c.set(*view);
    EXPECT_TRUE(c.holds(*view));
    EXPECT_TRUE(view->needsDisplay());
  }
}

// --- Coordinates and hit testing ---

TEST_F(ViewTest, ConvertBetweenViewsThroughTransforms) {
  auto root = View::make({{0, 0}, {400, 400}});
  auto panel = View::make({{100, 100}, {200, 200}});
  auto turned = View::make({{50, 50}, {100, 40}});  // centre (100, 70) in panel
  auto scroll = View::make({{0, 300}, {100, 100}});
  root->addSubview(panel);
  panel->addSubview(turned);
  root->addSubview(scroll);
  // The turn is about the centre (100, 70) in panel. 100 × 40 doubled and turned covers 80 × 200,
  // so the frame becomes (60, -30, 80, 200).
  turned->setTransform(AffineTransform::makeRotation(pi / 2).scaled(2, 2));
  // The content is scrolled by 50: the point (0, 50) of scroll now sits at its top-left corner,
  // (0, 300) in root.
  scroll->setBounds({{0, 50}, {100, 100}});

  struct Case {
    std::string name;
    const View* from;
    Point point;
    // Null stands for the space of the root view.
    const View* to;
    Point expected;
  };
  const std::vector<Case> cases = {
      {"child to parent", panel.get(), {10, 10}, root.get(), {110, 110}},
      {"to the root's space", panel.get(), {10, 10}, nullptr, {110, 110}},
      {"turned view's centre stays", turned.get(), {50, 20}, panel.get(), {100, 70}},
      // (60, 20) is 10 right of the centre; doubled and turned a quarter it is 20 below.
      {"turned and scaled", turned.get(), {60, 20}, panel.get(), {100, 90}},
      {"across branches", turned.get(), {60, 20}, scroll.get(), {200, -60}},
      {"bounds origin shifts the content", scroll.get(), {0, 50}, root.get(), {0, 300}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Between branches the point goes up to the root and down again: (60, 20) in turned is (100,
    // 90) in panel and (200, 190) in root, then y in scroll is 190 - 300 + 50 = -60.
    expectPoint(c.from->convertPoint(c.point, c.to), c.expected);
    // The same pair is checked in the opposite direction, which requires inverting the transforms
    // on the way.
    expectPoint(c.from->convertPointFrom(c.expected, c.to), c.point);
  }

  // A rectangle comes back as the bounding box of its turned corners.
  expectRect(turned->convertRect(turned->bounds(), panel.get()), turned->frame());
  // panel starts at (100, 100) in root, so root's corner lies 100 up and left of panel's own
  // origin.
  expectRect(panel->convertRectFrom({{0, 0}, {10, 10}}, root.get()), {{-100, -100}, {10, 10}});
}

TEST_F(ViewTest, HitTestingFollowsTheToolkitRules) {
  auto root = View::make({{0, 0}, {300, 300}});
  // Views added later lie in front of earlier siblings, so the order of these calls is part of the
  // expected results.
  const auto add = [&](const ViewPtr& parent, Rect frame, int tag) {
    auto view = View::make(frame);
    view->setTag(tag);
    parent->addSubview(view);
    return view;
  };
  root->setTag(1);
  auto back = add(root, {{0, 0}, {100, 100}}, 2);
  auto front = add(root, {{50, 50}, {100, 100}}, 3);  // overlaps `back` at 50...100
  auto hidden = add(root, {{200, 0}, {50, 50}}, 4);
  hidden->setHidden(true);
  auto faint = add(root, {{250, 0}, {50, 50}}, 5);
  faint->setAlpha(0.009);
  auto inert = add(root, {{200, 50}, {50, 50}}, 6);
  inert->setUserInteractionEnabled(false);
  // Covers its parent completely, so a search that wrongly went into the inert subtree would
  // return 7 instead of 1.
  auto inertChild = add(inert, {{0, 0}, {50, 50}}, 7);
  auto small = add(root, {{0, 200}, {50, 50}}, 8);
  // In root coordinates this covers x 40 to 140 and y 200 to 250, while small ends at x = 50. So
  // (45, 210) reaches it, but (100, 210) is rejected by small before its children are asked.
  auto overflow = add(small, {{40, 0}, {100, 50}}, 9);  // sticks out of `small`, not clipped
  auto visible = add(root, {{250, 50}, {50, 50}}, 10);
  visible->setAlpha(0.01);
  auto turned = add(root, {{200, 200}, {100, 20}}, 11);  // centre (250, 210)
  // After the turn the view covers x 240 to 260 and y 160 to 260, so (250, 250) is inside and
  // (205, 210), inside before, is not.
  turned->setTransform(AffineTransform::makeRotation(pi / 2));

  struct Case {
    std::string name;
    Point point;
    int tag;  // 0: nothing
  };
  const std::vector<Case> cases = {
      {"front sibling wins where they overlap", {75, 75}, 3},
      {"back sibling outside the overlap", {25, 25}, 2},
      {"empty area hits the root", {150, 10}, 1},
      {"hidden view is skipped", {210, 10}, 1},
      {"alpha below 0.01 is skipped", {260, 10}, 1},
      {"alpha of exactly 0.01 still counts", {260, 60}, 10},
      {"interaction off skips the subtree", {210, 60}, 1},
      {"inside the parent's bounds reaches the overflowing child", {45, 210}, 9},
      {"outside the parent's bounds never reaches its child", {100, 210}, 1},
      {"turned view is hit where it is drawn", {250, 250}, 11},
      {"turned view is missed where it was before turning", {205, 210}, 1},
      {"maximum edge is outside", {300, 150}, 0},
      {"outside the root", {-1, 10}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ViewPtr hit = root->hitTest(c.point);
    // Tag 0 stands for no hit, which works because all the views here have tags from 1 up.
    EXPECT_EQ(hit ? hit->tag() : 0, c.tag);
  }
  EXPECT_EQ(inertChild->hitTest({10, 10}), inertChild);  // its own rules say yes; the parent said no
}

TEST_F(ViewTest, SafeAreaInsetsComeFromTheRoot) {
  auto root = View::make({{0, 0}, {390, 844}});
  // Insets run top, left, bottom, right. The safe part of the root is therefore y 47 to 810.
  root->setSafeAreaInsets({47, 0, 34, 0});
  auto full = View::make({{0, 0}, {390, 844}});
  auto middle = View::make({{0, 100}, {390, 600}});
  auto bottom = View::make({{10, 800}, {100, 44}});
  for (const auto& v : {full, middle, bottom}) root->addSubview(v);
  // A view is inset by as much as it reaches past the safe edges, and never by less than 0. middle
  // spans y 100 to 700 and gets nothing; bottom spans 800 to 844 and gets 844 - 810 = 34.
  EXPECT_EQ(full->safeAreaInsets(), (ui::EdgeInsets{47, 0, 34, 0}));
  EXPECT_EQ(middle->safeAreaInsets(), (ui::EdgeInsets{}));
  EXPECT_EQ(bottom->safeAreaInsets(), (ui::EdgeInsets{0, 0, 34, 0}));
  // The height left between the insets is 844 - 47 - 34 = 763. The top and bottom guides cover the
  // two strips cut off.
  EXPECT_EQ(root->safeAreaLayoutGuide()->layoutFrame(), (Rect{{0, 47}, {390, 763}}));
  EXPECT_EQ(root->topLayoutGuide()->layoutFrame(), (Rect{{0, 0}, {390, 47}}));
  EXPECT_EQ(root->bottomLayoutGuide()->layoutFrame(), (Rect{{0, 810}, {390, 34}}));
  // The margins are 8 on each side of the bounds and are not added to the safe area: 390 - 16 =
  // 374 and 844 - 16 = 828.
  EXPECT_EQ(root->layoutMarginsGuide()->layoutFrame(), (Rect{{8, 8}, {374, 828}}));
}

}  // namespace
