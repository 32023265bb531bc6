/*
 * Checks how a tint set on one view reaches the views below it, and which views are told. Views
 * that note their own names in a shared set are built into small trees and put through a table of
 * changes, with the notes, the redraw flags and the resulting colours compared after each. A
 * second test looks at buttons, where the inherited tint colours titles and template images unless
 * the button has a title colour of its own. The main queue runs on a virtual clock and is drained
 * after each test.
 */
#include "platform/ui/View.h"

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/dispatch/MainQueue.h"
#include "platform/graphics/Image.h"
#include "platform/ui/Button.h"

namespace {

using graphics::Color;
using ui::View;

constexpr Color kRed{1, 0, 0, 1};
constexpr Color kGreen{0, 1, 0, 1};
constexpr Color kBlue{0, 0, 1, 1};
constexpr Color kDefault = View::defaultTintColor;

// Counts its tintColorDidChange calls into a shared set of names.
class TintView : public View {
 public:
  // The set is kept by reference, so it must outlive the view; the test declares it before the map
  // of views for that reason.
  TintView(std::string name, std::set<std::string>& heard) : name_(std::move(name)), heard_(heard) {}
  void tintColorDidChange() override {
    View::tintColorDidChange();
    heard_.insert(name_);
  }

 private:
  std::string name_;
  std::set<std::string>& heard_;
};

class TintColorTest : public ::testing::Test {
 protected:
  void SetUp() override { dispatch::main().useVirtualClock(); }
  void TearDown() override { dispatch::main().runUntilIdle(); }
};

TEST_F(TintColorTest, TintIsInheritedAndChangesReachTheViewsThatSeeThem) {
  std::set<std::string> heard;
  std::map<std::string, std::shared_ptr<TintView>> views;
  for (const char* name : {"root", "mid", "leaf", "other", "otherChild", "same"}) {
    views[name] = std::make_shared<TintView>(name, heard);
  }
  // References into a std::map stay valid, and the step lambdas below capture these, so a step
  // acts on the same views throughout.
  auto& root = views["root"];
  auto& mid = views["mid"];
  auto& leaf = views["leaf"];
  root->addSubview(mid);
  mid->addSubview(leaf);
  views["other"]->setTintColor(kGreen);  // a second tree, green
  views["other"]->addSubview(views["otherChild"]);
  views["same"]->setTintColor(kGreen);
  EXPECT_EQ(leaf->tintColor(), kDefault);
  EXPECT_EQ(kDefault, (Color{0, 122.0 / 255, 1, 1}));

  struct Step {
    std::string name;
    std::function<void()> change;
    std::set<std::string> heard;
    Color root, mid, leaf;
  };
  // The steps build on one another and can't be reordered. For example, leaf hangs under
  // "otherChild" (green by inheritance) when it moves to "same" (green by its own tint), so nobody
  // hears of it. By the last step leaf is out of every tree, so moving mid tells mid alone and
  // leaf keeps the default.
  const std::vector<Step> steps{
      {"root's own tint reaches the tree",
       [&] { root->setTintColor(kRed); },
       {"root", "mid", "leaf"},
       kRed,
       kRed,
       kRed},
      {"the same tint again is no change", [&] { root->setTintColor(kRed); }, {}, kRed, kRed, kRed},
      {"mid's own tint covers its subtree", [&] { mid->setTintColor(kGreen); }, {"mid", "leaf"}, kRed, kGreen, kGreen},
      {"above an own tint nothing changes below", [&] { root->setTintColor(kBlue); }, {"root"}, kBlue, kGreen, kGreen},
      {"clearing inherits again", [&] { mid->setTintColor(std::nullopt); }, {"mid", "leaf"}, kBlue, kBlue, kBlue},
      {"an own tint equal to the inherited one", [&] { leaf->setTintColor(kBlue); }, {}, kBlue, kBlue, kBlue},
      {"cleared back to the same colour", [&] { leaf->setTintColor(std::nullopt); }, {}, kBlue, kBlue, kBlue},
      {"moved under another tint", [&] { views["otherChild"]->addSubview(leaf); }, {"leaf"}, kBlue, kBlue, kGreen},
      {"moved under the same tint", [&] { views["same"]->addSubview(leaf); }, {}, kBlue, kBlue, kGreen},
      {"removed, back to the default", [&] { leaf->removeFromSuperview(); }, {"leaf"}, kBlue, kBlue, kDefault},
      {"a subtree moves with its views", [&] { views["other"]->addSubview(mid); }, {"mid"}, kBlue, kGreen, kDefault},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    heard.clear();
    // Cleared before the change, like the set of names, so that a flag found afterwards comes from
    // this step and not from building the trees.
    for (auto& [name, view] : views) view->clearNeedsDisplay();
    step.change();
    // The whole set is compared, so a view told without need fails the step as well as one left
    // out. A set can't show that a view was told twice.
    EXPECT_EQ(heard, step.heard);
    for (const auto& name : step.heard) EXPECT_TRUE(views[name]->needsDisplay()) << name;
    EXPECT_EQ(root->tintColor(), step.root);
    EXPECT_EQ(mid->tintColor(), step.mid);
    EXPECT_EQ(leaf->tintColor(), step.leaf);
  }
}

TEST_F(TintColorTest, SystemButtonTitlesAndTemplateImagesFollowTheTint) {
  auto holder = View::make();
  auto system = ui::Button::make(ui::ButtonType::system);
  auto custom = ui::Button::make(ui::ButtonType::custom);
  holder->addSubview(system);
  holder->addSubview(custom);
  system->setTitle("Play", ui::ControlState::normal);
  custom->setTitle("Play", ui::ControlState::normal);
  EXPECT_EQ(system->titleLabel()->textColor(), kDefault);

  holder->setTintColor(kRed);
  EXPECT_EQ(system->titleLabel()->textColor(), kRed);
  EXPECT_EQ(system->currentTitleColor(), kRed);
  EXPECT_EQ(custom->titleLabel()->textColor(), (Color{1, 1, 1, 1}));
  EXPECT_EQ(system->imageView()->tintColor(), kRed);  // what a template image is drawn in

  // Set after the tint checks above, since from here on the title no longer follows the holder.
  system->setTitleColor(kGreen, ui::ControlState::normal);
  holder->setTintColor(kBlue);
  EXPECT_EQ(system->titleLabel()->textColor(), kGreen);  // a colour of its own wins

  // The darkened and faded copies of other states stay templates.
  system->setImage(
      graphics::Image::solid({4, 4}, kRed, false).withRenderingMode(graphics::ImageRenderingMode::alwaysTemplate),
      ui::ControlState::normal);
  system->setHighlighted(true);
  ASSERT_TRUE(system->imageView()->image());
  EXPECT_EQ(system->imageView()->image()->renderingMode(), graphics::ImageRenderingMode::alwaysTemplate);
  // Highlighting is taken back first, so that the next check sees the disabled state alone.
  system->setHighlighted(false);
  system->setEnabled(false);
  EXPECT_EQ(system->imageView()->image()->renderingMode(), graphics::ImageRenderingMode::alwaysTemplate);
}

}  // namespace
