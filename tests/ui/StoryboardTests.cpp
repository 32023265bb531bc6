/*
 * Checks that controllers built by name from registered scenes are new instances that remember
 * where they came from, and that segues prepare a destination before placing it. The fixture fills
 * registries reached through static calls, and its scenes write their segue and containment events
 * to a shared log, so a test can assert the exact order of calls. Embed segues find a container
 * inside the source's view, while show and present segues need a navigation controller and a
 * window. Lines sent to the log handler are collected separately, and time is driven by a virtual
 * clock. TearDown has to empty the registries again, or registrations would leak into the next
 * test.
 */
#include "platform/ui/Storyboard.h"

#include <any>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "platform/dispatch/MainQueue.h"
#include "platform/foundation/Log.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/NibRegistry.h"
#include "platform/ui/Window.h"

namespace {

using ui::Storyboard;
using ui::ViewController;
using Log = std::vector<std::string>;

// Notes its segue preparations and containment events in a shared log under its name.
class Scene : public ViewController {
 public:
  Scene(std::string name, Log& log) : name_(std::move(name)), log_(log) {}

  // The downcast relies on the destinations here being built by the fixture's Scene builders. A
  // sender must hold a std::string: any_cast throws on any other type, so a plain string literal
  // would fail.
  void prepareForSegue(ui::StoryboardSegue& segue, const std::any& sender) override {
    auto& destination = static_cast<Scene&>(*segue.destination());
    log_.push_back(name_ + " prepares " + segue.identifier() + " to " + destination.name_ +
                   (destination.isViewLoaded() ? " (loaded)" : "") +
                   (sender.has_value() ? " from " + std::any_cast<std::string>(sender) : ""));
  }
  // Tells three cases apart: a parent that is a Scene is logged by its name, a parent of another
  // class such as a navigation controller as "a container", and a null parent as "nil".
  void didMove(ViewController* parent) override {
    const auto* scene = dynamic_cast<Scene*>(parent);
    log_.push_back(name_ + " didMove to " + (scene ? scene->name_ : parent ? "a container" : "nil"));
  }

  std::string name_;

 private:
  // A reference to the fixture's log, so a scene must not report events after the fixture is gone.
  Log& log_;
};

class StoryboardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dispatch::main().useVirtualClock();
    // The handler captures the fixture, which is why TearDown sets it back to nullptr before the
    // fixture is destroyed.
    foundation::setLogHandler(
        [this](foundation::LogLevel, std::string_view, std::string_view line) { warnings_.emplace_back(line); });
    for (const std::string identifier : {"home", "tabs", "list", "detail"}) {
      // The identifier is captured by value because the builder runs long after the loop variable
      // has gone.
      Storyboard::registerScene("Main", identifier, [this, identifier] {
        auto scene = std::make_shared<Scene>(identifier, log_);
        // Home loads its view early so that a container with tag 7 is there for an embed segue to
        // find. The other scenes stay unloaded, so a segue that loaded its destination before
        // preparing it would show up as "(loaded)" in the log.
        if (identifier == "home") {
          scene->loadViewIfNeeded();
          scene->view()->setFrame({{0, 0}, {320, 480}});
          auto container = ui::View::make({{10, 20}, {200, 100}});
          container->setTag(7);
          scene->view()->addSubview(container);
        }
        return scene;
      });
    }
    Storyboard::setInitialScene("Main", "home");
    // A builder that returns null stands for a scene that is registered but cannot be made.
    Storyboard::registerScene("Other", "empty", [] { return nullptr; });
  }
  // Pending work runs first, while the scenes, the log and the handler it may use still exist.
  void TearDown() override {
    dispatch::main().runUntilIdle();
    Storyboard::removeAllForTesting();
    ui::NibRegistry::removeAllForTesting();
    foundation::setLogHandler(nullptr);
  }

  Log log_;
  Log warnings_;
};

TEST_F(StoryboardTest, ScenesAreFoundByStoryboardAndIdentifier) {
  struct Case {
    std::string storyboard;
    std::string identifier;
    bool found;
  };
  // "Other" is known but has no "list", so a scene must be looked up within its own storyboard.
  // "Other/empty" is registered and still gives null, because its builder does.
  for (const auto& c : {Case{"Main", "list", true}, Case{"Main", "missing", false}, Case{"Other", "list", false},
                        Case{"Other", "empty", false}, Case{"Nowhere", "list", false}}) {
    SCOPED_TRACE(c.storyboard + "/" + c.identifier);
    const auto controller = Storyboard(c.storyboard).instantiateViewController(c.identifier);
    EXPECT_EQ(controller != nullptr, c.found);
    if (controller) {
      EXPECT_EQ(Storyboard::of(*controller)->name(), c.storyboard);
      EXPECT_EQ(Storyboard::sceneIdentifier(*controller), c.identifier);
      // The first controller is still held here, so a second one cannot reuse its address and the
      // pointers can be compared.
      EXPECT_NE(Storyboard(c.storyboard).instantiateViewController(c.identifier), controller) << "a new one each time";
    }
  }
  EXPECT_TRUE(Storyboard::named("Main").has_value());
  EXPECT_FALSE(Storyboard::named("Nowhere").has_value());
  EXPECT_EQ(std::static_pointer_cast<Scene>(Storyboard("Main").instantiateInitialViewController())->name_, "home");
  EXPECT_EQ(Storyboard("Other").instantiateInitialViewController(), nullptr);
  EXPECT_NE(Storyboard("Main").instantiateViewController<Scene>("list"), nullptr);
  // Asking for the wrong class gives null rather than a badly cast pointer.
  EXPECT_EQ(Storyboard("Main").instantiateViewController<ui::NavigationController>("list"), nullptr);
  EXPECT_FALSE(Storyboard::of(ViewController()).has_value()) << "made in code";
}

TEST_F(StoryboardTest, EmbedSeguesPrepareThenFillTheirContainers) {
  // The 7 names the container by its view tag, matching the one the home builder adds. The show
  // segue "push" is registered next to it to prove that performEmbedSegues passes over other
  // kinds.
  Storyboard::registerSegue("Main", "home", {"bmtabbar_segue", "tabs", ui::SegueKind::embed, 7, {}});
  Storyboard::registerSegue("Main", "home", {"push", "detail", ui::SegueKind::show, 0, {}});
  ui::ViewPtr side = ui::View::make({{0, 300}, {320, 50}});
  // This segue has no tag and supplies its container through a function, which also adds that view
  // to the source's view first.
  Storyboard::registerSegue("Main", "home", {"side", "list", ui::SegueKind::embed, 0, [side](ViewController& source) {
                                               source.view()->addSubview(side);
                                               return side;
                                             }});
  const auto home = Storyboard("Main").instantiateViewController("home");

  const auto made = ui::performEmbedSegues(home);
  // Segues run in the order of registration, each one prepared and moved in before the next
  // starts. No entry says "(loaded)", so preparation comes before the destination's view is
  // loaded.
  EXPECT_EQ(log_, (Log{"home prepares bmtabbar_segue to tabs", "tabs didMove to home", "home prepares side to list",
                       "list didMove to home"}));
  ASSERT_EQ(made.size(), 2u);
  EXPECT_EQ(home->children(), made);
  const auto container = home->view()->viewWithTag(7);
  EXPECT_EQ(made[0]->view()->superview(), container);
  // The child's frame is in the container's coordinates, so the container's own origin of 10, 20
  // does not appear in it.
  EXPECT_EQ(made[0]->view()->frame(), (graphics::Rect{{0, 0}, {200, 100}}));
  container->setFrame({{0, 0}, {300, 150}});
  container->layoutIfNeeded();
  EXPECT_EQ(made[0]->view()->frame().size, (graphics::Size{300, 150})) << "the child resizes with its container";
  EXPECT_EQ(made[1]->view()->superview(), side);

  log_.clear();
  EXPECT_TRUE(ui::performEmbedSegues(home).empty()) << "each embed segue runs once per controller";
  // The list scene has no segues registered, which gives an empty result rather than an error.
  EXPECT_TRUE(ui::performEmbedSegues(Storyboard("Main").instantiateViewController("list")).empty());
  EXPECT_TRUE(log_.empty());
}

TEST_F(StoryboardTest, ShowSeguesPushOrPresent) {
  Storyboard::registerSegue("Main", "list", {"open", "detail", ui::SegueKind::show, 0, {}});
  Storyboard::registerSegue("Main", "list", {"modal", "detail", ui::SegueKind::present, 0, {}});
  auto window = ui::Window::make({{0, 0}, {320, 480}});
  window->makeKeyAndVisible();
  const auto list = Storyboard("Main").instantiateViewController("list");
  const auto navigation = ui::NavigationController::withRoot(list);
  ui::setRootViewController(window, navigation);
  // Drops what building the hierarchy logged, so that the front entry below belongs to the segue.
  log_.clear();

  // The sender is wrapped in std::string because prepareForSegue casts it back to exactly that
  // type.
  const auto pushed = ui::performSegue(list, "open", std::string("row 3"));
  dispatch::main().advance(1);
  ASSERT_NE(pushed, nullptr);
  EXPECT_EQ(navigation->topViewController(), pushed);
  EXPECT_EQ(log_.front(), "list prepares open to detail from row 3") << "prepared before it is shown";

  // Without a sender the any is empty, and the log entry has no "from" part. Presenting leaves the
  // navigation stack alone, so the pushed controller stays on top.
  const auto presented = ui::performSegue(list, "modal");
  dispatch::main().advance(1);
  EXPECT_EQ(list->presentedViewController(), presented);
  EXPECT_EQ(navigation->topViewController(), pushed);

  log_.clear();
  EXPECT_EQ(ui::performSegue(list, "missing"), nullptr);
  EXPECT_TRUE(log_.empty());
  // Warnings are gathered from the start of the test, so a count of one also shows that the two
  // segues that worked logged nothing.
  EXPECT_EQ(warnings_.size(), 1u) << "a missing segue is a programming error worth a line";
  ui::setRootViewController(window, nullptr);
}

TEST_F(StoryboardTest, NibsLoadANewViewByName) {
  int loads = 0;
  ui::NibRegistry::registerNib("HeaderView", [&loads] {
    ++loads;
    auto view = ui::View::make({{0, 0}, {320, 30}});
    view->setTag(42);
    return view;
  });
  // A registered name whose builder returns null: load gives null just as for an unknown name,
  // while contains still reports it, since that tells of registration and not of the result.
  ui::NibRegistry::registerNib("NotAView", [] { return nullptr; });

  const auto first = ui::NibRegistry::load("HeaderView");
  const auto second = ui::NibRegistry::load("HeaderView");
  ASSERT_TRUE(first && second);
  EXPECT_NE(first, second);
  EXPECT_EQ(first->tag(), 42);
  // Two loads ran the builder twice, so nothing is cached between them.
  EXPECT_EQ(loads, 2);
  EXPECT_EQ(ui::NibRegistry::load("NotAView"), nullptr);
  EXPECT_EQ(ui::NibRegistry::load("Missing"), nullptr);
  EXPECT_TRUE(ui::NibRegistry::contains("NotAView"));
  ui::NibRegistry::unregisterNib("NotAView");
  EXPECT_FALSE(ui::NibRegistry::contains("NotAView"));
}

}  // namespace
