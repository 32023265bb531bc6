#include "platform/ui/View.h"

#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/dispatch/MainQueue.h"
#include "platform/foundation/Log.h"
#include "platform/ui/LayoutConstraint.h"
#include "platform/ui/ViewController.h"

namespace {

using graphics::Rect;
using testing::ElementsAre;
using ui::LayoutConstraint;
using ui::LayoutConstraintPtr;
using ui::View;
using ui::ViewPtr;
using A = ui::LayoutAttribute;
using R = ui::LayoutRelation;

using Log = std::vector<std::string>;

// Notes its update and layout passes as "<name>.update" / "<name>.layout", with the width of its
// first subview as the update phase sees it.
class LoggingView : public View {
 public:
  LoggingView(std::string name, Log& log) : name_(std::move(name)), log_(log) {}
  void updateConstraints() override {
    std::string entry = name_ + ".update";
    if (!subviews().empty()) entry += " w=" + std::to_string(int(subviews().front()->frame().size.width));
    log_.push_back(entry);
    if (callsBase) View::updateConstraints();
  }
  void layoutSubviews() override {
    View::layoutSubviews();
    log_.push_back(name_ + ".layout");
  }
  bool callsBase = true;

 private:
  std::string name_;
  Log& log_;
};

// Places its badge `offset` below its top: the constraints are made in the first update and the
// constant follows `offset` in later ones.
class Card : public View {
 public:
  Card() : badge_(View::make()) {
    badge_->setTranslatesAutoresizingMaskIntoConstraints(false);
    addSubview(badge_);
  }
  void updateConstraints() override {
    if (!top_) {
      top_ = LayoutConstraint::make(badge_, A::top, R::equal, sharedView(), A::top, 1, offset);
      top_->setActive(true);
      LayoutConstraint::make(badge_, A::leading, R::equal, sharedView(), A::leading, 1, 0)->setActive(true);
      LayoutConstraint::make(badge_, A::width, R::equal, 20)->setActive(true);
      LayoutConstraint::make(badge_, A::height, R::equal, 20)->setActive(true);
    } else {
      top_->setConstant(offset);
    }
    View::updateConstraints();
  }
  const ViewPtr& badge() const { return badge_; }
  double offset = 10;

 private:
  ViewPtr badge_;
  LayoutConstraintPtr top_;
};

class ConstraintUpdateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dispatch::main().useVirtualClock();
    foundation::setLogHandler(
        [this](foundation::LogLevel, std::string_view, std::string_view line) { warnings_.emplace_back(line); });
  }
  void TearDown() override {
    dispatch::main().runUntilIdle();
    foundation::setLogHandler(nullptr);
  }

  Log log_;
  Log warnings_;
};

TEST_F(ConstraintUpdateTest, SubviewsUpdateBeforeTheirSuperviewAndBeforeSolving) {
  auto root = std::make_shared<LoggingView>("root", log_);
  root->setFrame({{0, 0}, {200, 200}});
  auto a = std::make_shared<LoggingView>("a", log_);
  auto a1 = std::make_shared<LoggingView>("a1", log_);
  auto b = std::make_shared<LoggingView>("b", log_);
  root->addSubview(a);
  a->addSubview(a1);
  root->addSubview(b);
  a->setTranslatesAutoresizingMaskIntoConstraints(false);
  LayoutConstraint::make(a, A::width, R::equal, 50)->setActive(true);
  EXPECT_TRUE(a1->needsUpdateConstraints());  // new views need one update

  root->layoutIfNeeded();
  // The root's update still sees a's old width: the constraints are solved after the phase.
  EXPECT_THAT(log_, ElementsAre("a1.update", "a.update w=0", "b.update", "root.update w=0", "root.layout", "a.layout",
                                "a1.layout", "b.layout"));
  EXPECT_EQ(a->frame().size.width, 50);
  for (const auto* view : {root.get(), a.get(), a1.get(), b.get()}) EXPECT_FALSE(view->needsUpdateConstraints());

  // Only the views that ask again, on the pass the request schedules; a view added later once.
  log_.clear();
  a1->setNeedsUpdateConstraints();
  auto c = std::make_shared<LoggingView>("c", log_);
  b->addSubview(c);
  dispatch::main().runUntilIdle();
  EXPECT_THAT(log_, ElementsAre("a1.update", "c.update", "c.layout"));

  log_.clear();
  root->setNeedsLayout();
  root->layoutIfNeeded();
  EXPECT_THAT(log_, ElementsAre("root.layout"));

  // An override that forgets the base is not asked again on every pass.
  log_.clear();
  b->callsBase = false;
  b->setNeedsUpdateConstraints();
  root->layoutIfNeeded();
  root->setNeedsLayout();
  root->layoutIfNeeded();
  EXPECT_THAT(log_, ElementsAre("b.update w=0", "root.layout"));
  EXPECT_FALSE(b->needsUpdateConstraints());
  ASSERT_EQ(warnings_.size(), 1u);
  EXPECT_NE(warnings_[0].find("did not call the base"), std::string::npos) << warnings_[0];
}

TEST_F(ConstraintUpdateTest, ConstraintsMadeOrChangedInTheUpdateApplyInTheSamePass) {
  auto root = View::make({{0, 0}, {300, 300}});
  auto card = std::make_shared<Card>();
  card->setFrame({{0, 0}, {100, 100}});
  root->addSubview(card);

  root->layoutIfNeeded();
  EXPECT_EQ(card->badge()->frame(), (Rect{{0, 10}, {20, 20}}));

  card->offset = 40;
  card->setNeedsUpdateConstraints();
  root->layoutIfNeeded();
  EXPECT_EQ(card->badge()->frame(), (Rect{{0, 40}, {20, 20}}));

  // The same through the pass the request schedules on the main queue.
  card->offset = 25;
  card->setNeedsUpdateConstraints();
  dispatch::main().runUntilIdle();
  EXPECT_EQ(card->badge()->frame(), (Rect{{0, 25}, {20, 20}}));
  EXPECT_TRUE(warnings_.empty());
}

class UpdatingController : public ui::ViewController {
 public:
  explicit UpdatingController(Log& log) : log_(log) {}
  void updateViewConstraints() override {
    log_.push_back("controller.update");
    ui::ViewController::updateViewConstraints();
  }

 protected:
  void loadView() override { setView(std::make_shared<LoggingView>("view", log_)); }
  void viewWillLayoutSubviews() override { log_.push_back("controller.willLayout"); }

 private:
  Log& log_;
};

TEST_F(ConstraintUpdateTest, AControllerHearsItsViewsUpdateOnceThenWhenAsked) {
  auto controller = std::make_shared<UpdatingController>(log_);
  const ViewPtr& view = controller->view();
  view->setFrame({{0, 0}, {320, 480}});
  auto child = std::make_shared<LoggingView>("child", log_);
  view->addSubview(child);

  view->layoutIfNeeded();
  // The base runs the view's own update; the controller's comes after its subviews'.
  EXPECT_THAT(log_, ElementsAre("child.update", "controller.update", "view.update w=0", "controller.willLayout",
                                "view.layout", "child.layout"));
  EXPECT_FALSE(view->needsUpdateConstraints());

  log_.clear();
  view->setNeedsLayout();
  view->layoutIfNeeded();
  EXPECT_THAT(log_, ElementsAre("controller.willLayout", "view.layout"));

  log_.clear();
  view->setNeedsUpdateConstraints();
  dispatch::main().runUntilIdle();
  EXPECT_THAT(log_, ElementsAre("controller.update", "view.update w=0"));

  // A view the controller gave up updates itself again.
  log_.clear();
  ViewPtr kept = view;
  controller->setView(nullptr);
  kept->setNeedsUpdateConstraints();
  kept->layoutIfNeeded();
  EXPECT_THAT(log_, ElementsAre("view.update w=0"));
  EXPECT_TRUE(warnings_.empty());
}

}  // namespace
