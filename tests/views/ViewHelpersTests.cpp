/*
 * Tests the shared view helpers: alerts and playback errors, the search for the topmost
 * controller, the HUD, feedback, nib loading, device form, the back button, geometry and tap
 * gestures. The first fixture swaps the app bundle for a temporary one with known strings and
 * shows a root controller in a key window; helpers present on that root, and presented() waits and
 * returns what appeared. Tests that need no such root use plain TEST or the smaller tap fixture.
 * Bundle, screen and nib registry are global, so whatever changes them here also puts them back.
 */
#include "app/Views/ViewHelpers.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/model/BARenderDelegate.h"
#include "app/model/MediaNode.h"
#include "app/services/AdvancedLogger.h"
#include "components/support/FDTicketListViewController.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/foundation/AppFolders.h"
#include "platform/foundation/Bundle.h"
#include "platform/ui/AlertController.h"
#include "platform/ui/EventDispatcher.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/LayoutConstraint.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/NibRegistry.h"
#include "platform/ui/ProgressHUD.h"
#include "platform/ui/Screen.h"
#include "platform/ui/TabBarController.h"
#include "platform/ui/Window.h"
#include "tests/model/FakeDevices.h"
#include "tests/support/TestSupport.h"

namespace {

using graphics::Color;
using graphics::Rect;

// Texts with the placeholders in places that show which ones were filled, and how often.
constexpr const char* kStrings = R"({
  "OK": "Okay",
  "failed_to_load_file": "Missing [FILE_NAME]",
  "the_file_is_not_available_or_need_activation": "Not on [SERVER_NAME]",
  "error_limitation_of_render_title": "Refused",
  "error_limitation_of_render_content": "[DEVICE_NAME] refused [FILE_NAME] and [FILE_NAME]",
  "failed_to_play_back_file_name_please_check_your_wi_fi_settings_on_this_device_and_on_your_pc":
      "Wi-Fi [FILE_NAME] [DEVICE_NAME] [SERVER_NAME]",
  "failed_to_play_back_file_name": "Failed [FILE_NAME]",
  "device_name_cannot_play_this_kind_of_file": "[DEVICE_NAME] takes no [FILE_NAME]"
})";

// A source that counts how often its name is read.
class CountingSource : public fakes::FakeSource {
 public:
  std::string name() const override {
    ++nameReads;
    return "Den PC";
  }
  // Mutable because name() is const but still has to count.
  mutable int nameReads = 0;
};

// The name differs from the source's name, so a message shows which of the two filled a
// placeholder.
class NamedRenderer : public fakes::FakeRenderer {
 public:
  std::string name() const override { return "Living TV"; }
};

class ViewHelpersTest : public testsupport::AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    // The real root is remembered before it is replaced, so that TearDown can restore it for other
    // tests.
    bundleRoot_ = foundation::Bundle::main().root();
    // The file has to exist before the bundle root is switched, so the first lookup in the new
    // bundle can find it.
    testsupport::writeFile(strings_ / "strings" / "Base.lproj" / "Localizable.json", kStrings);
    foundation::Bundle::setMainBundleRoot(strings_.path());
    // One test looks for the top controller through Window::keyWindow(), which works because this
    // window is made key.
    window_->makeKeyAndVisible();
    ui::setRootViewController(window_, root_);
  }

  void TearDown() override {
    // Releases the root and whatever it still presents before the bundle is switched back.
    ui::setRootViewController(window_, nullptr);
    foundation::Bundle::setMainBundleRoot(bundleRoot_);
    AppTest::TearDown();
  }

  // The controller the root presents, once its presentation has ended.
  template <typename T>
  std::shared_ptr<T> presented() {
    // Advances the clock so the presentation's animation can finish. The result is null when
    // nothing is presented or when it is of another type, so callers assert on it.
    dispatch::main().advance(1);
    return std::dynamic_pointer_cast<T>(root_->presentedViewController());
  }

  std::filesystem::path bundleRoot_;
  testsupport::TempDir strings_;
  ui::WindowPtr window_ = ui::Window::make({{0, 0}, {375, 667}});
  ui::ViewControllerPtr root_ = ui::ViewController::make();
};

// Runs each code against a remote, a local or no renderer and compares the complete message,
// placeholders included. The strings hold more placeholders than some cases fill, which shows what
// is left alone.
TEST_F(ViewHelpersTest, PlaybackErrorTextByCodeAndRenderer) {
  enum class Renderer { none, local, remote };
  struct Case {
    const char* name;
    int code;
    Renderer renderer;
    bool hearthbox;
    std::string message;
  };
  // For 403 the title text becomes the first line of the message. "[DEVICE_NAME] refused
  // [FILE_NAME] and [FILE_NAME]" turns into "Living TV refused Clip.mp4 and [FILE_NAME]", as one
  // file name is replaced; without a renderer the device placeholder stays as well. Code 500 asks
  // about Wi-Fi for the remote renderer alone, while local and none share the short text.
  const std::vector<Case> cases{
      {"404 with a remote renderer", 404, Renderer::remote, false, "Missing Clip.mp4\nNot on Den PC"},
      {"404 without a renderer", 404, Renderer::none, false, "Missing Clip.mp4\nNot on Den PC"},
      {"403 fills the first file name only", 403, Renderer::local, false,
       "Refused\nLiving TV refused Clip.mp4 and [FILE_NAME]"},
      {"403 without a renderer keeps the device placeholder", 403, Renderer::none, false,
       "Refused\n[DEVICE_NAME] refused Clip.mp4 and [FILE_NAME]"},
      {"500 with a remote renderer asks for the Wi-Fi", 500, Renderer::remote, false,
       "Wi-Fi Clip.mp4 Living TV Den PC"},
      {"500 with the local renderer", 500, Renderer::local, false, "Failed Clip.mp4"},
      {"a refused type names the TV, not the Wi-Fi", kRenderCodeTypeRefused, Renderer::remote, false,
       "Living TV takes no Clip.mp4"},
      {"500 without a renderer", 500, Renderer::none, false, "Failed Clip.mp4"},
      {"the Hearthbox server goes by its product name", 404, Renderer::remote, true,
       "Missing Clip.mp4\nNot on Kelo Hearthbox"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new source for each case, so the read count starts at zero.
    auto source = std::make_shared<CountingSource>();
    source->hearthbox = c.hearthbox;
    auto node = MediaNode::make(fakes::item("1", "Clip.mp4"), source);
    std::shared_ptr<NamedRenderer> renderer;
    // Left null for Renderer::none, which is how the helper is told that no renderer is in use.
    if (c.renderer != Renderer::none) {
      renderer = std::make_shared<NamedRenderer>();
      renderer->local = c.renderer == Renderer::local;
    }

    showPlaybackError(*root_, c.code, renderer, *node);

    auto alert = presented<ui::AlertController>();
    ASSERT_TRUE(alert);
    // The title is absent, not empty: the heading of the 403 case travels in the message.
    EXPECT_EQ(alert->title(), std::nullopt);
    EXPECT_EQ(alert->message(), c.message);
    // The fixed product name replaces the source's name, so the source must not be asked for it at
    // all.
    if (c.hearthbox) {
      EXPECT_EQ(source->nameReads, 0);
    }
    // The root can present the next case's alert only after this one is gone, so the dismissal is
    // run to its end.
    root_->dismiss(false);
    dispatch::main().runUntilIdle();
  }
}

TEST_F(ViewHelpersTest, AlertHasOneOkActionThatClosesIt) {
  showAlert(*root_, "Title", "Message");
  auto alert = presented<ui::AlertController>();
  ASSERT_TRUE(alert);
  EXPECT_EQ(alert->preferredStyle(), ui::AlertControllerStyle::alert);
  EXPECT_EQ(alert->title(), "Title");
  EXPECT_EQ(alert->message(), "Message");
  ASSERT_EQ(alert->actions().size(), 1u);
  // "Okay" comes from the test's string table, which proves that the button text is localised and
  // not fixed in code.
  EXPECT_EQ(alert->actions()[0]->title(), "Okay");
  EXPECT_EQ(alert->actions()[0]->style(), ui::AlertActionStyle::defaultStyle);

  // The alert's button needs a frame before its middle can be converted to window coordinates and
  // tapped.
  window_->layoutIfNeeded();
  auto button = alert->buttonFor(alert->actions()[0]);
  ASSERT_TRUE(button);
  ui::EventDispatcher touches{window_};
  touches.tap(button->convertPoint({button->bounds().size.width / 2, button->bounds().size.height / 2}, nullptr));
  // Gives the closing animation time to end; until then the root may still report the alert as
  // presented.
  dispatch::main().advance(1);
  EXPECT_EQ(root_->presentedViewController(), nullptr);

  // The next alert can be shown: nothing of the first is left in the way.
  showAlert(*root_, std::nullopt, "Again");
  ASSERT_TRUE(presented<ui::AlertController>());
}

// Checks the walk step by step: no controller, a plain one, a navigation stack, a presentation
// inside a presentation, and tabs with and without content.
TEST_F(ViewHelpersTest, TopMostControllerWalksNavigationTabsAndPresentations) {
  EXPECT_EQ(topMostViewController(nullptr), nullptr);
  EXPECT_EQ(topMostViewController(root_), root_);

  auto first = ui::ViewController::make();
  auto second = ui::ViewController::make();
  auto navigation = ui::NavigationController::withRoot(first);
  navigation->push(second, false);
  EXPECT_EQ(topMostViewController(navigation), second);

  // A navigation controller that presents: its visible controller is the presented one, and the
  // walk goes on inside it.
  auto modalRoot = ui::ViewController::make();
  auto modal = ui::NavigationController::withRoot(modalRoot);
  root_->present(navigation, false);
  navigation->present(modal, false);
  // Both presentations have to be complete before the walk can see them. From root_ it then passes
  // navigation and modal and ends at modalRoot.
  dispatch::main().runUntilIdle();
  EXPECT_EQ(topMostViewController(navigation), modalRoot);
  EXPECT_EQ(topMostViewController(root_), modalRoot);
  // Dismissed from the inside out, so each controller lets go of its own presentation.
  navigation->dismiss(false);
  root_->dismiss(false);
  dispatch::main().runUntilIdle();

  auto tabs = std::make_shared<ui::TabBarController>();
  // With no tabs there is no selected controller to step into, so the tab bar controller is itself
  // the answer.
  EXPECT_EQ(topMostViewController(tabs), tabs);
  auto tabRoot = ui::ViewController::make();
  auto other = ui::ViewController::make();
  tabs->setViewControllers({ui::NavigationController::withRoot(tabRoot), other});
  // The first tab is selected by default, and the walk goes through its navigation controller to
  // the screen inside. The second tab, once selected, is a plain controller and is returned
  // directly.
  EXPECT_EQ(topMostViewController(tabs), tabRoot);
  tabs->setSelectedIndex(1);
  EXPECT_EQ(topMostViewController(tabs), other);

  // A tab bar controller that presents, as the window's root.
  ui::setRootViewController(window_, tabs);
  auto sheet = ui::ViewController::make();
  tabs->present(sheet, false);
  dispatch::main().runUntilIdle();
  EXPECT_EQ(topMostViewController(ui::rootViewController(ui::Window::keyWindow())), sheet);
  tabs->dismiss(false);
}

// Looks at direct subviews only and keeps their order. The count is what lets a test notice a
// second HUD.
std::vector<std::shared_ptr<ui::ProgressHUD>> hudsOn(const ui::ViewPtr& view) {
  std::vector<std::shared_ptr<ui::ProgressHUD>> huds;
  for (const auto& subview : view->subviews()) {
    if (auto hud = std::dynamic_pointer_cast<ui::ProgressHUD>(subview)) huds.push_back(hud);
  }
  return huds;
}

TEST_F(ViewHelpersTest, ShowHUDKeepsOneHUDAndHideHUDReportsWhetherThereWasOne) {
  const auto& view = root_->view();
  showHUD(*root_);
  // A second call without a hide in between must not stack another HUD on the first.
  showHUD(*root_);
  dispatch::main().runUntilIdle();
  auto huds = hudsOn(view);
  ASSERT_EQ(huds.size(), 1u);
  EXPECT_EQ(huds[0]->mode(), ui::ProgressHUD::Mode::indeterminate);
  // Zero alpha makes the box behind the spinner invisible, so the indicator needs a grey of its
  // own to be seen.
  EXPECT_EQ(huds[0]->bezelColor().alpha, 0);
  EXPECT_EQ(huds[0]->activityIndicatorColor(), (Color{1.0 / 3, 1.0 / 3, 1.0 / 3, 1}));
  EXPECT_TRUE(huds[0]->labelText().empty());

  EXPECT_TRUE(hideHUD(view));
  // The HUD may fade out, so it is looked for only after the clock has moved on; the return value
  // of hideHUD() is there at once.
  dispatch::main().advance(1);
  EXPECT_TRUE(hudsOn(view).empty());

  // A copy of the list, so the comparison can show that hiding nothing leaves the view untouched.
  auto before = view->subviews();
  EXPECT_FALSE(hideHUD(view));
  EXPECT_EQ(view->subviews(), before);
}

TEST_F(ViewHelpersTest, FeedbackShowsTheTicketListWithTheAppLog) {
  showFeedback(*root_);
  auto navigation = presented<ui::NavigationController>();
  ASSERT_TRUE(navigation);
  EXPECT_EQ(navigation->modalPresentationStyle(), ui::ModalPresentationStyle::fullScreen);
  // The list is the root; without a saved user it pushes the user-info screen over itself.
  auto tickets = std::dynamic_pointer_cast<FDTicketListViewController>(navigation->viewControllers().front());
  ASSERT_TRUE(tickets);
  EXPECT_EQ(tickets->logPath, (foundation::AppFolders::documents() / "bmalog.txt").string());
  // Checks the path against the logger as well, so the ticket cannot point at a different file
  // from the one being written.
  EXPECT_EQ(tickets->logPath, advancedLogger.logFilePath().string());
  EXPECT_EQ(tickets->tags, (std::vector<std::string>{"IOS", "BMA"}));
}

TEST_F(ViewHelpersTest, LoadFromNibGivesAFreshViewOrNothing) {
  ui::NibRegistry::registerNib("Panel", [] { return ui::View::make({{0, 0}, {10, 20}}); });
  // A nib whose factory returns null has to look the same to the caller as a nib that was never
  // registered.
  ui::NibRegistry::registerNib("NotAView", [] { return ui::ViewPtr(); });
  auto first = loadFromNib("Panel");
  ASSERT_TRUE(first);
  EXPECT_EQ(first->frame(), (Rect{{0, 0}, {10, 20}}));
  EXPECT_NE(loadFromNib("Panel"), first);
  EXPECT_EQ(loadFromNib("NotAView"), nullptr);
  EXPECT_EQ(loadFromNib("Missing"), nullptr);
  // The registry outlives the test, so both names are taken out again.
  ui::NibRegistry::unregisterNib("Panel");
  ui::NibRegistry::unregisterNib("NotAView");
}

// Every screen asks isPad() for its form: the idiom the launch window fixed, whatever width the
// window takes later; a tablet run in a phone-wide window is the narrow case.
TEST(ViewHelpersIdiomTest, TabletFormFollowsTheLaunchIdiomNotTheLaterWidth) {
  struct Case {
    const char* name;
    double launchWidth;
    double laterWidth;
    bool pad;
    bool narrowTablet;
  };
  // The launch width decides the pad column and the later width cannot change it. Only the tablet
  // shrunk to 375 counts as narrow; the phone at 375 does not, although the width is the same.
  const Case cases[] = {
      {"phone", 375, 375, false, false},
      {"phone made wide", 375, 1024, false, false},
      {"tablet", 1024, 1024, true, false},
      {"tablet made phone-wide", 1024, 375, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The idiom fixed in one case would carry over to the next, so each case starts from a reset
    // screen.
    ui::Screen::main().resetForTesting();
    ui::Screen::main().setSize({c.launchWidth, 768});
    // Order matters here: the idiom is fixed between the two sizes, from the launch width. Fixed
    // after the second setSize(), it would follow the later width instead.
    ui::Screen::main().fixIdiom();
    ui::Screen::main().setSize({c.laterWidth, 768});
    EXPECT_EQ(isPad(), c.pad);
    EXPECT_EQ(isNarrowTabletWindow(c.laterWidth), c.narrowTablet);
  }
  // Leaves no fixed idiom or size behind for tests that run later.
  ui::Screen::main().resetForTesting();
}

// The one back button of the screens: the bundle's arrow, drawn as given (dark bars take it as a
// template), calling its action once per tap.
TEST(ViewHelpersBackButtonTest, ArrowInTheAskedModeCallsTheAction) {
  // Uses the real bundle, as there is no fixture here to swap it. The size is later compared with
  // this image.
  const auto arrow = graphics::Image::named("Nav_Back");
  ASSERT_TRUE(arrow) << "the bundle's back arrow";
  for (const auto mode : {graphics::ImageRenderingMode::automatic, graphics::ImageRenderingMode::alwaysTemplate}) {
    SCOPED_TRACE(static_cast<int>(mode));
    // A fresh counter per mode, so a count of 1 means one call for this button.
    int taps = 0;
    const auto item = makeBackButton([&taps] { ++taps; }, mode);
    ASSERT_TRUE(item->image());
    EXPECT_EQ(item->image()->size(), arrow->size());
    EXPECT_EQ(item->image()->renderingMode(), mode);
    EXPECT_EQ(item->style(), ui::BarButtonItemStyle::plain);
    item->sendAction();
    EXPECT_EQ(taps, 1);
  }
}

// Changes one dimension at a time and compares the whole frame, so a setter that moved the origin
// or touched the other side would fail.
TEST(ViewHelpersGeometryTest, SizeSettersKeepTheRestOfTheFrame) {
  auto view = makeView(5, 6, 70, 80);
  EXPECT_EQ(view->frame(), (Rect{{5, 6}, {70, 80}}));
  setW(*view, 100);
  EXPECT_EQ(view->frame(), (Rect{{5, 6}, {100, 80}}));
  setH(*view, 30);
  EXPECT_EQ(view->frame(), (Rect{{5, 6}, {100, 30}}));
  EXPECT_EQ(w(*view), 100);
  EXPECT_EQ(h(*view), 30);

  setCornerRadius(*view, 8);
  EXPECT_EQ(view->cornerRadius(), 8);
  // Rounded corners show on the view's content only when it clips to its bounds.
  EXPECT_TRUE(view->clipsToBounds());
}

// Spreads constraints over the view, its parent and its grandparent, because a constraint is held
// by the view it was added to, not by the views it names.
TEST(ViewHelpersGeometryTest, RemoveAllConstraintsDropsEveryConstraintOnTheView) {
  using ui::LayoutAttribute;
  using ui::LayoutConstraint;
  constexpr auto equal = ui::LayoutRelation::equal;
  auto top = ui::View::make({{0, 0}, {300, 300}});
  auto middle = ui::View::make({{0, 0}, {300, 300}});
  auto view = ui::View::make();
  auto sibling = ui::View::make();
  top->addSubview(middle);
  top->addSubview(sibling);
  middle->addSubview(view);
  view->setTranslatesAutoresizingMaskIntoConstraints(false);

  // The pair covers the view as first and as second item, since a check of one side alone would
  // miss the other.
  auto toSibling = LayoutConstraint::make(view, LayoutAttribute::left, equal, sibling, LayoutAttribute::right);
  auto siblingFirst = LayoutConstraint::make(sibling, LayoutAttribute::top, equal, view, LayoutAttribute::bottom);
  // Names the sibling and the parent but not the view, so it has to survive the removal.
  auto unrelated = LayoutConstraint::make(sibling, LayoutAttribute::width, equal, middle, LayoutAttribute::width);
  auto toParent = LayoutConstraint::make(view, LayoutAttribute::top, equal, middle, LayoutAttribute::top);
  auto width = LayoutConstraint::make(view, LayoutAttribute::width, equal, 40);
  // Three owners hold the constraints: the ones to the sibling sit on top, the common ancestor,
  // the one to the parent on middle, and the width on the view itself.
  top->addConstraints({toSibling, siblingFirst, unrelated});
  middle->addConstraint(toParent);
  view->addConstraint(width);

  removeAllConstraints(*view);

  EXPECT_EQ(top->constraints(), (std::vector<ui::LayoutConstraintPtr>{unrelated}));
  EXPECT_TRUE(middle->constraints().empty());
  EXPECT_TRUE(view->constraints().empty());
  // With its constraints gone the view is placed by its frame again, so the flag that was turned
  // off above has to come back on.
  EXPECT_TRUE(view->translatesAutoresizingMaskIntoConstraints());
}

class ViewHelpersTapTest : public testsupport::AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    window_->addSubview(target_);
  }
  // The point is in window coordinates and falls in the middle of the 100 by 100 target, which
  // sits at the window's origin.
  void tapTarget() { touches_.tap({50, 50}); }

  ui::WindowPtr window_ = ui::Window::make({{0, 0}, {200, 200}});
  // Image views take no touches until a helper turns them on.
  std::shared_ptr<ui::ImageView> target_ = std::make_shared<ui::ImageView>(Rect{{0, 0}, {100, 100}});
  // Declared after window_, which it is built from.
  ui::EventDispatcher touches_{window_};
};

// Covers the number of taps, the recognizer passed to the closure, and how long the closure lives.
TEST_F(ViewHelpersTapTest, TapActionCallsItsClosureAfterTheTapsAndOwnsIt) {
  auto token = std::make_shared<int>(0);
  // Watches the token without owning it, so it expires exactly when the last copy of the closure
  // is destroyed.
  std::weak_ptr<int> watch = token;
  int calls = 0;
  ui::TapGestureRecognizer* seen = nullptr;
  auto tap = addTapAction(*target_, 2, [token, &calls, &seen](ui::TapGestureRecognizer& recognizer) {
    ++calls;
    seen = &recognizer;
  });
  // From here on the closure holds the token, not the test.
  token.reset();
  EXPECT_TRUE(target_->isUserInteractionEnabled());
  EXPECT_EQ(tap->numberOfTapsRequired(), 2);

  tapTarget();
  // The pause separates the single tap from the pair that follows, which has to count as one
  // double tap and so gives one call.
  dispatch::main().advance(1);
  EXPECT_EQ(calls, 0) << "one tap of two";
  tapTarget();
  tapTarget();
  dispatch::main().runUntilIdle();
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(seen, tap.get());

  // The view and the local pointer each hold the recognizer, so both have to let go before the
  // closure can be destroyed.
  target_->removeGestureRecognizer(tap.get());
  tap.reset();
  EXPECT_TRUE(watch.expired()) << "the closure goes with the recognizer";
}

TEST_F(ViewHelpersTapTest, TapGestureCallsTheTarget) {
  int calls = 0;
  // The fixture's address serves as the target's identity, the same key that removeTargets() takes
  // below.
  auto tap = addTapGesture(*target_, 1, this, [&calls](ui::GestureRecognizer&) { ++calls; });
  EXPECT_TRUE(target_->isUserInteractionEnabled());
  tapTarget();
  dispatch::main().runUntilIdle();
  EXPECT_EQ(calls, 1);
  // The recognizer stays on the view but no longer has a target, so the next tap leaves the count
  // at 1.
  tap->removeTargets(this);
  tapTarget();
  dispatch::main().runUntilIdle();
  EXPECT_EQ(calls, 1);
}

}  // namespace
