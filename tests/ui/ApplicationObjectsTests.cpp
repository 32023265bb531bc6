/*
 * Checks the process-wide UI objects: the main screen and the idiom its width yields, the shared
 * status bar, and the shared application with its remote-control routing and idle timer. Callbacks
 * are logged as short strings in a vector, so one comparison at the end covers both what was
 * called and in which order. These objects outlive a test, so the fixture resets them afterwards.
 * The last test also builds a small tree of controllers and views to see how an event climbs from
 * the first responder to the application.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/dispatch/MainQueue.h"
#include "platform/foundation/DeviceInfo.h"
#include "platform/ui/Screen.h"
#include "platform/ui/StatusBar.h"
#include "platform/ui/UiApplication.h"
#include "platform/ui/ViewController.h"
#include "platform/ui/Window.h"

namespace {

using foundation::UserInterfaceIdiom;
using ui::StatusBarAnimation;

class ApplicationObjectsTest : public ::testing::Test {
 protected:
  void SetUp() override { dispatch::main().useVirtualClock(); }
  // The responder-chain test leaves a receiver registered whose lambda refers to a vector on that
  // test's stack, and the status bar test leaves a new style behind. Those locals are gone by now,
  // so the singletons are reset before another test uses them.
  void TearDown() override {
    ui::Screen::main().resetForTesting();
    ui::StatusBar::shared().resetForTesting();
    ui::Application::shared().resetForTesting();
  }
};

TEST_F(ApplicationObjectsTest, TheScreenWidthDecidesTheIdiom) {
  auto& screen = ui::Screen::main();
  EXPECT_EQ(screen.bounds(), (graphics::Rect{{0, 0}, {375, 667}}));
  EXPECT_EQ(screen.scale(), 2);
  EXPECT_EQ(ui::userInterfaceIdiom(), UserInterfaceIdiom::phone);

  struct Case {
    graphics::Size size;
    UserInterfaceIdiom idiom;
  };
  // The limit lies between 700 and 701 points of width, and height plays no part: 700×900 is still
  // a phone while the lower 701×500 is a pad.
  for (const auto& c : {Case{{414, 736}, UserInterfaceIdiom::phone}, Case{{700, 900}, UserInterfaceIdiom::phone},
                        Case{{701, 500}, UserInterfaceIdiom::pad}, Case{{1024, 768}, UserInterfaceIdiom::pad},
                        Case{{667, 375}, UserInterfaceIdiom::phone}}) {
    SCOPED_TRACE(c.size.width);
    screen.setSize(c.size);
    EXPECT_EQ(screen.bounds().size, c.size);
    EXPECT_EQ(ui::userInterfaceIdiom(), c.idiom);
    EXPECT_EQ(foundation::DeviceInfo::idiom(), c.idiom) << "the device info agrees";
  }
  screen.setScale(0.5);
  EXPECT_EQ(screen.scale(), 1);
  screen.resetForTesting();
  EXPECT_EQ(ui::userInterfaceIdiom(), UserInterfaceIdiom::phone);

  // Fixed at launch, the idiom stays whatever size the window takes later.
  screen.setSize({1024, 768});
  // The size has to be set first, since this freezes the idiom of the moment, here pad for a width
  // of 1024. The 375-wide window below would otherwise count as a phone.
  screen.fixIdiom();
  for (const graphics::Size size : {graphics::Size{375, 667}, graphics::Size{1366, 1024}}) {
    screen.setSize(size);
    EXPECT_EQ(screen.bounds().size, size);
    EXPECT_EQ(ui::userInterfaceIdiom(), UserInterfaceIdiom::pad);
  }
  screen.resetForTesting();
  EXPECT_FALSE(screen.isIdiomFixed());
  EXPECT_EQ(ui::userInterfaceIdiom(), UserInterfaceIdiom::phone);
}

// Answers the status bar reads from a screen in full-screen playback.
class FullScreenPlayer : public ui::ViewController {
 public:
  bool fullScreen = false;
  bool prefersStatusBarHidden() const override { return fullScreen; }
  ui::StatusBarStyle preferredStatusBarStyle() const override { return ui::StatusBarStyle::lightContent; }
  StatusBarAnimation preferredStatusBarUpdateAnimation() const override { return StatusBarAnimation::slide; }
};

TEST_F(ApplicationObjectsTest, StatusBarChangesReachObservers) {
  auto& bar = ui::StatusBar::shared();
  std::vector<std::string> seen;
  // The animation is logged as its number, so "shown/2" tells both the new state and the animation
  // passed along.
  const auto token = bar.addObserver([&seen](const ui::StatusBar& b, StatusBarAnimation animation) {
    seen.push_back(std::string(b.isHidden() ? "hidden" : "shown") + "/" + std::to_string(static_cast<int>(animation)));
  });
  EXPECT_EQ(bar.frame(), (graphics::Rect{{0, 0}, {375, 20}}));

  bar.setHidden(true, true);
  bar.setHidden(true, false);  // no change, no call
  EXPECT_EQ(bar.frame(), graphics::Rect{});
  FullScreenPlayer player;
  // The bar is hidden by now and the player wants it shown, so this call changes visibility and
  // takes over the style, yet observers hear of it once, as "shown/2", where 2 is the player's
  // slide.
  bar.updateAppearance(player);
  EXPECT_EQ(bar.style(), ui::StatusBarStyle::lightContent);
  player.fullScreen = true;
  bar.updateAppearance(player);
  EXPECT_EQ(seen, (std::vector<std::string>{"hidden/1", "shown/2", "hidden/2"}));

  bar.removeObserver(token);
  // The bar is hidden at this point, so this is a real change and would add a fourth entry if the
  // observer were still registered.
  bar.setHidden(false);
  EXPECT_EQ(seen.size(), 3u);
}

TEST_F(ApplicationObjectsTest, RemoteControlEventsReachTheNewestReceiverWhileReceiving) {
  auto& app = ui::Application::shared();
  std::vector<std::string> got;
  const auto older = app.addRemoteControlReceiver([&got](const ui::RemoteControlEvent& event) {
    got.push_back("older " + std::to_string(static_cast<int>(event.subtype)));
  });
  const auto newer = app.addRemoteControlReceiver([&got](const ui::RemoteControlEvent& event) {
    got.push_back("newer " + std::to_string(static_cast<int>(event.subtype)));
  });
  const ui::RemoteControlEvent play{ui::EventType::remoteControl, ui::EventSubtype::remoteControlPlay};
  const ui::RemoteControlEvent next{ui::EventType::remoteControl, ui::EventSubtype::remoteControlNextTrack};

  EXPECT_FALSE(app.sendRemoteControlEvent(play)) << "not receiving yet";
  app.beginReceivingRemoteControlEvents();
  EXPECT_TRUE(app.sendRemoteControlEvent(play));
  // With the newest gone, the next event goes to the receiver added before it, which logs 104 for
  // the next track.
  app.removeRemoteControlReceiver(newer);
  EXPECT_TRUE(app.sendRemoteControlEvent(next));
  app.endReceivingRemoteControlEvents();
  EXPECT_FALSE(app.sendRemoteControlEvent(next));
  // Receiving is switched on again so that the refusal below can be due to nothing but the empty
  // receiver list.
  app.beginReceivingRemoteControlEvents();
  app.removeRemoteControlReceiver(older);
  EXPECT_FALSE(app.sendRemoteControlEvent(next)) << "no receiver";
  EXPECT_EQ(got, (std::vector<std::string>{"newer 100", "older 104"}));
}

// Records what it was asked, as the desktop's screen saver would see it.
class FakeInhibitor : public ui::ScreenSaverInhibitor {
 public:
  // Both fakes of a test write to the same vector through this reference, which keeps their calls
  // in one common order; the vector must outlive them.
  explicit FakeInhibitor(std::string name, std::vector<std::string>& calls) : name_(std::move(name)), calls_(calls) {}
  void inhibit() override { calls_.push_back(name_ + " inhibit"); }
  void uninhibit() override { calls_.push_back(name_ + " uninhibit"); }

 private:
  std::string name_;
  std::vector<std::string>& calls_;
};

TEST_F(ApplicationObjectsTest, DisabledIdleTimerInhibitsTheScreenSaver) {
  auto& app = ui::Application::shared();
  std::vector<std::string> calls;
  auto first = std::make_shared<FakeInhibitor>("first", calls);
  auto second = std::make_shared<FakeInhibitor>("second", calls);

  app.setIdleTimerDisabled(true);  // no inhibitor yet: nobody to tell
  // The timer is already disabled, so the new inhibitor is told at once, giving "first inhibit";
  // the repeated request on the next line adds no second entry.
  app.setScreenSaverInhibitor(first);
  app.setIdleTimerDisabled(true);
  EXPECT_TRUE(app.isIdleTimerDisabled());
  app.setIdleTimerDisabled(false);
  app.setIdleTimerDisabled(false);
  app.setScreenSaverInhibitor(second);  // while the timer runs: nothing to hand over
  app.setIdleTimerDisabled(true);
  // Swapping while the timer is disabled hands the duty over: "second uninhibit", then "first
  // inhibit".
  app.setScreenSaverInhibitor(first);
  // Removing the inhibitor while the timer is disabled releases it with "first uninhibit", so
  // enabling the timer afterwards has nobody left to tell.
  app.setScreenSaverInhibitor(nullptr);
  app.setIdleTimerDisabled(false);
  EXPECT_EQ(calls, (std::vector<std::string>{"first inhibit", "first uninhibit", "second inhibit", "second uninhibit",
                                             "first inhibit", "first uninhibit"}));
}

// A screen that may be the first responder and may handle remote-control events or hand them on.
class RespondingController : public ui::ViewController {
 public:
  RespondingController(std::string name, std::vector<std::string>& got) : name_(std::move(name)), got_(got) {}
  bool canBecomeFirstResponder() const override { return true; }
  void remoteControlReceived(const ui::RemoteControlEvent& event) override {
    got_.push_back(name_);
    // The base implementation passes the event on up the chain, so skipping this call is what ends
    // the path at this controller.
    if (!handles) ui::ViewController::remoteControlReceived(event);
  }
  bool handles = false;

 private:
  std::string name_;
  std::vector<std::string>& got_;
};

class RespondingView : public ui::View {
 public:
  RespondingView(std::vector<std::string>& got) : View(graphics::Rect{{0, 0}, {10, 10}}), got_(got) {}
  bool canBecomeFirstResponder() const override { return true; }
  void remoteControlReceived(const ui::RemoteControlEvent& event) override {
    got_.push_back("view");
    ui::View::remoteControlReceived(event);
  }

 private:
  std::vector<std::string>& got_;
};

TEST_F(ApplicationObjectsTest, RemoteControlEventsFollowTheResponderChain) {
  auto& app = ui::Application::shared();
  std::vector<std::string> got;
  // Application-level receivers come after the responder chain, so "application" in a path means
  // that no responder on the way handled the event.
  app.addRemoteControlReceiver([&got](const ui::RemoteControlEvent&) { got.push_back("application"); });
  // root presents `presented`; root's view holds its child's view, which holds a view of its own.
  auto window = ui::Window::make({{0, 0}, {320, 480}});
  window->makeKeyAndVisible();
  auto root = std::make_shared<RespondingController>("root", got);
  auto child = std::make_shared<RespondingController>("child", got);
  auto presented = std::make_shared<RespondingController>("presented", got);
  auto inner = std::make_shared<RespondingView>(got);
  ui::setRootViewController(window, root);
  root->addChild(child);
  root->view()->addSubview(child->view());
  child->didMove(root.get());
  child->view()->addSubview(inner);
  root->present(presented, false);

  struct Case {
    std::string name;
    std::function<bool()> becomeFirst;
    std::vector<RespondingController*> handlers;  // the ones that handle the event
    std::vector<std::string> path;
  };
  // The first case makes nothing first responder and relies on the loop having cleared that place.
  // In the third, inner is first responder and child handles the event, so it goes from the view
  // to its controller and stops there: root and the application are absent from the path.
  const std::vector<Case> cases = {
      {"no first responder", [] { return true; }, {}, {"application"}},
      {"a screen that handles it", [&] { return child->becomeFirstResponder(); }, {child.get()}, {"child"}},
      {"a view hands it to its controller",
       [&] { return inner->becomeFirstResponder(); },
       {child.get()},
       {"view", "child"}},
      {"a child hands it up its view tree",
       [&] { return child->becomeFirstResponder(); },
       {},
       {"child", "root", "application"}},
      {"a presented screen hands it to its presenter",
       [&] { return presented->becomeFirstResponder(); },
       {root.get()},
       {"presented", "root"}},
  };
  app.beginReceivingRemoteControlEvents();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    got.clear();
    // The cases share these objects, so the first responder and the handling flags of the case
    // before are cleared before the new handlers are set.
    for (auto* controller : {root.get(), child.get(), presented.get()}) {
      controller->resignFirstResponder();
      controller->handles = false;
    }
    inner->resignFirstResponder();
    for (RespondingController* handler : c.handlers) handler->handles = true;
    ASSERT_TRUE(c.becomeFirst());
    EXPECT_TRUE(app.sendRemoteControlEvent({ui::EventType::remoteControl, ui::EventSubtype::remoteControlPause}));
    EXPECT_EQ(got, c.path);
  }

  // One first responder at a time, view or controller.
  ASSERT_TRUE(inner->becomeFirstResponder());
  ASSERT_TRUE(root->becomeFirstResponder());
  EXPECT_FALSE(inner->isFirstResponder());
  EXPECT_EQ(ui::View::firstResponder(), nullptr);
  ASSERT_TRUE(inner->becomeFirstResponder());
  EXPECT_FALSE(root->isFirstResponder());
  EXPECT_EQ(ui::ViewController::firstResponder(), nullptr);

  app.endReceivingRemoteControlEvents();
  // The inner view is still first responder, so the empty log shows that nothing on the chain is
  // called once receiving has ended.
  got.clear();
  EXPECT_FALSE(app.sendRemoteControlEvent({ui::EventType::remoteControl, ui::EventSubtype::remoteControlPlay}));
  EXPECT_TRUE(got.empty());
  inner->resignFirstResponder();
  RespondingController screen("unshared", got);  // nothing could keep it alive as the first responder
  EXPECT_FALSE(screen.becomeFirstResponder());
  // Root is detached and the queue drained while the controllers, the views and the log are still
  // in scope.
  ui::setRootViewController(window, nullptr);
  dispatch::main().runUntilIdle();
}

}  // namespace
