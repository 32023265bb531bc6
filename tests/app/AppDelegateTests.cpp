/*
 * Drives the app's launch and its later entry points and checks what each leaves behind in the
 * shared services, the stored defaults and the log. The fixture returns process-wide state to a
 * known start, passes the delegate a Services object that records instead of reaching the network,
 * and takes a snapshot of facts at each recorded point, which gives the order of the steps. Tests
 * store their defaults before launch(), because the launch acts on them. They move main-queue work
 * on themselves, by draining the queue or advancing its time. The last two cases end their
 * process, so each runs in a child.
 */
#include "app/core/AppDelegate.h"

#include "app/Views/NavigationController.h"
#include "app/browse/HomeViewController.h"
#include "app/core/KeyboardAvoidance.h"
#include "app/help/MRNotificationWebLink.h"
#include "app/help/NotifyManager.h"
#include "app/model/DataModel.h"
#include "app/services/AdvancedLogger.h"
#include "app/services/SettingsManager.h"
#include "app/Views/HomeSceneManager.h"
#include "components/KeloAccount/KeloClient.h"
#include "platform/cast/CastLog.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/dispatch/Shutdown.h"
#include "platform/foundation/AppFolders.h"
#include "platform/foundation/Application.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/ServiceConfiguration.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/graphics/NamedColor.h"
#include "platform/services/Analytics.h"
#include "platform/services/HomeManager.h"
#include "platform/services/PushMessaging.h"
#include "platform/services/UserNotificationCenter.h"
#include "platform/ui/NavigationBar.h"
#include "platform/ui/Screen.h"
#include "platform/ui/UiLog.h"
#include "platform/ui/ViewController.h"
#include "tests/support/QuitCheck.h"
#include "tests/support/TestSupport.h"
#include "tests/support/ThreadCount.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr const char* kServerUrl = "https://account.test.example";
constexpr const char* kClientSecret = "test-client-secret-7781";
constexpr const char* kSceneName = "Evening";

using Facts = std::map<std::string, bool>;

// Stands where the launch reaches the network; remembers what it was given.
class RecordingServices : public AppDelegate::Services {
 public:
  explicit RecordingServices(std::function<void(const std::string&)> reached) : reached_(std::move(reached)) {}

  void makeControlPoint() override {
    // Counted before reached_ runs, because the snapshot is taken inside that call and has to show
    // this step as already done. The cast options below are stored first for the same reason.
    ++controlPointCalls;
    reached_("control point");
  }
  void setUpCast(const cast::CastOptions& options, const std::shared_ptr<CastDeviceFinder>& finder) override {
    castOptions = options;
    castFinder = finder;
    reached_("cast");
  }
  // The real method starts a thread that lives on in the process; here just the moment of the call
  // is recorded.
  void watchNetwork() override { reached_("network watch"); }

  int controlPointCalls = 0;
  std::optional<cast::CastOptions> castOptions;
  std::shared_ptr<CastDeviceFinder> castFinder;

 private:
  std::function<void(const std::string&)> reached_;
};

class AppDelegateTest : public testsupport::AppTest {
 protected:
  // The singletons outlive a test, so they are reset here: a fact that is already true before the
  // launch would hide a step that did nothing.
  void SetUp() override {
    AppTest::SetUp();
    advancedLogger.shutdown();
    SettingsManager::resetShared();
    DataModel::resetShared();
    foundation::Application::shared().resetForTesting();
    ui::Screen::main().resetForTesting();
    services::UserNotificationCenter::current().resetForTesting();
    services::PushMessaging::shared().resetForTesting();
    HomeSceneManager::shared().resetForTesting();
    ui::NavigationBar::appearance() = {};
    // Both flags start opposite to what the launch must leave, so the checks can tell that it set
    // them.
    KeyboardAvoidance::shared().enable = false;
    KeyboardAvoidance::shared().enableAutoToolbar = true;
    foundation::ServiceConfiguration::shared().setOverrideForTesting(
        {{"account.baseURL", kServerUrl}, {"account.clientSecret", kClientSecret}});
    // The sink runs inside the launch, so an event also marks a point for the snapshots: App_Start
    // is kept as "event App_Start".
    services::Analytics::shared().setSinkForTesting(
        [this](const std::string& name, const services::EventParameters& parameters) {
          // The home screen's own view event belongs to the home screen's tests.
          if (name == "screen_view") return;
          events_.push_back(name);
          EXPECT_TRUE(parameters.empty()) << name;
          reached("event " + name);
        });
    // Taken before the launch and held: while the old client is alive, a new one cannot have its
    // address, so comparing the two pointers reliably shows that the launch made another.
    accountBefore_ = KeloClient::shared();
  }

  // The log handler and the analytics sink are global and would outlive the test. The sink also
  // captures this fixture, so it has to be gone before the fixture is destroyed.
  void TearDown() override {
    delegate_.reset();
    foundation::setLogHandler(nullptr);
    services::Analytics::shared().setSinkForTesting(nullptr);
    foundation::ServiceConfiguration::shared().setOverrideForTesting({});
    ui::Screen::main().resetForTesting();
    foundation::Application::shared().resetForTesting();
    advancedLogger.shutdown();
    SettingsManager::resetShared();
    AppTest::TearDown();
  }

  static foundation::UserDefaults& defaults() { return foundation::UserDefaults::standard(); }
  static fs::path documents() { return foundation::AppFolders::documents(); }
  static std::string log() { return testsupport::readFile(advancedLogger.logFilePath()); }

  // What has visibly happened so far, one entry per launch step that leaves a trace.
  Facts facts() const {
    // Empty until a launch has stored a count. The fact below asks for exactly 1, so it holds for
    // a first launch and not for a later one over kept defaults.
    const auto stored = defaults().integerForKey("App Startup times");
    // Some facts hold before the launch unless a test prepares the opposite: without a videos
    // folder the media count as cleared, and with a badge of 0 so does the badge. The order test
    // creates the folder and sets a badge of 5 for this reason.
    return {
        {"device logged", log().find("Device: ") != std::string::npos},
        {"control point", services_ && services_->controlPointCalls > 0},
        {"cast", services_ && services_->castOptions.has_value()},
        {"scene loaded", HomeSceneManager::shared().selectedScene == kSceneName},
        {"served media cleared", !fs::exists(documents() / "videos")},
        {"push configured", services::PushMessaging::shared().isConfigured()},
        {"notifications asked", !services::UserNotificationCenter::current().authorizationRequests().empty()},
        {"badge cleared", services::UserNotificationCenter::current().applicationIconBadgeNumber() == 0},
        {"account configured", KeloClient::shared() != accountBefore_},
        {"launch counted", stored && *stored == 1},
        {"window built", delegate_ && delegate_->window != nullptr},
        {"keyboard avoidance", KeyboardAvoidance::shared().enable},
        {"bar look", ui::NavigationBar::appearance().barTintColor.has_value()},
    };
  }

  void reached(const std::string& point) { factsAt_[point] = facts(); }

  // Made with recording services; the launch has not run yet.
  AppDelegate& makeDelegate() {
    auto services = std::make_unique<RecordingServices>([this](const std::string& point) { reached(point); });
    // make() takes ownership, so the plain pointer is taken first; it is for use only while the
    // delegate lives.
    services_ = services.get();
    delegate_ = AppDelegate::make(std::move(services));
    return *delegate_;
  }

  AppDelegate& launch() {
    auto& delegate = makeDelegate();
    EXPECT_TRUE(delegate.didFinishLaunching());
    return delegate;
  }

  std::shared_ptr<AppDelegate> delegate_;
  RecordingServices* services_ = nullptr;
  std::shared_ptr<KeloClient> accountBefore_;
  std::vector<std::string> events_;
  std::map<std::string, Facts> factsAt_;
};

// Every step leaves its trace before the next one runs: the state at the control point, at the
// cast set-up and at the launch's usage event shows exactly the steps before each.
TEST_F(AppDelegateTest, LaunchRunsItsStepsInOrder) {
  defaults().set("System Notification Show", true);
  defaults().set(HomeSceneManager::kDefaultHomeSceneKey, kSceneName);
  fs::create_directories(documents() / "videos");
  services::UserNotificationCenter::current().setApplicationIconBadgeNumber(5);

  launch();

  const std::vector<std::string> order = {
      "device logged",   "control point",       "cast",          "scene loaded",       "served media cleared",
      "push configured", "notifications asked", "badge cleared", "account configured", "launch counted",
      "window built",    "keyboard avoidance",  "bar look"};
  // The expected facts when the launch has come as far as `last`, that step included, since the
  // flag falls after the entry is written. upTo("cast") makes device logged, control point and
  // cast true and the other ten false.
  auto upTo = [&](const std::string& last) {
    Facts expected;
    bool done = true;
    for (const auto& fact : order) {
      expected[fact] = done;
      if (fact == last) done = false;
    }
    return expected;
  };
  ASSERT_EQ(factsAt_.count("control point"), 1u);
  EXPECT_EQ(factsAt_["control point"], upTo("control point"));
  ASSERT_EQ(factsAt_.count("cast"), 1u);
  EXPECT_EQ(factsAt_["cast"], upTo("cast"));
  // Network changes are heard from right after discovery is set up.
  ASSERT_EQ(factsAt_.count("network watch"), 1u);
  EXPECT_EQ(factsAt_["network watch"], upTo("cast"));
  ASSERT_EQ(factsAt_.count("event App_Start"), 1u);
  // The usage event falls between two steps: the window exists, but keyboard avoidance and the bar
  // look are not set yet.
  EXPECT_EQ(factsAt_["event App_Start"], upTo("window built"));
  EXPECT_EQ(facts(), upTo("bar look"));
  EXPECT_FALSE(KeyboardAvoidance::shared().enableAutoToolbar);
}

TEST_F(AppDelegateTest, LaunchCounterGrowsAndWrapsAtAHundred) {
  // Pairs of the stored count and the count after one launch. A missing value and 0 both give 1,
  // and 99 still reaches 100. A stored 100 gives 11, yet 101 goes on to 102, so the wrap depends
  // on the exact value 100, not on being at or above it.
  const std::vector<std::pair<std::optional<int64_t>, int64_t>> cases = {{std::nullopt, 1}, {0, 1},    {1, 2},
                                                                         {99, 100},         {100, 11}, {101, 102}};
  for (const auto& [stored, expected] : cases) {
    SCOPED_TRACE(stored ? std::to_string(*stored) : "first launch");
    if (stored) {
      defaults().set("App Startup times", *stored);
    } else {
      defaults().remove("App Startup times");
    }
    // Dropped after the stored value changes, so the launch reads it through a new object and not
    // through the one left from the previous pass.
    SettingsManager::resetShared();
    launch();
    EXPECT_EQ(SettingsManager::shared().appStartTimes, expected);
    EXPECT_EQ(defaults().integerForKey("App Startup times"), expected);
    // Without this, the next makeDelegate() would build the new delegate while the old one still
    // lives, because the assignment lets go of the old one last.
    delegate_.reset();
  }
}

TEST_F(AppDelegateTest, NotificationPromptOnlyWhenTheUserAgreed) {
  for (const bool agreed : {false, true}) {
    SCOPED_TRACE(agreed ? "agreed" : "not agreed");
    // Clears the requests and registrations of the previous pass, which the exact counts below
    // would otherwise include.
    services::UserNotificationCenter::current().resetForTesting();
    if (agreed) {
      defaults().set("System Notification Show", true);
    } else {
      defaults().remove("System Notification Show");
    }
    SettingsManager::resetShared();
    auto& delegate = launch();
    auto& center = services::UserNotificationCenter::current();
    if (agreed) {
      EXPECT_EQ(center.authorizationRequests(), std::vector<unsigned>{7u});
      EXPECT_EQ(center.delegate().get(), &delegate);
      EXPECT_EQ(center.remoteNotificationRegistrations(), 1);
    } else {
      EXPECT_TRUE(center.authorizationRequests().empty());
      EXPECT_EQ(center.delegate(), nullptr);
      EXPECT_EQ(center.remoteNotificationRegistrations(), 0);
      // Agreeing later in the run (the prompt, the About screen) makes this delegate the centre's.
      NotifyManager::shared().requestAuthorizationAndRegister();
      EXPECT_EQ(center.delegate().get(), &delegate);
    }
    dispatch::main().runUntilIdle();
    delegate_.reset();
  }
}

TEST_F(AppDelegateTest, PhoneShowsHomeInsideTheOpaqueNavigationController) {
  auto& delegate = launch();
  ASSERT_TRUE(delegate.window);
  EXPECT_TRUE(delegate.window->isKeyWindow());
  EXPECT_EQ(delegate.window->frame(), ui::Screen::main().bounds());

  auto navigation = std::dynamic_pointer_cast<NavigationController>(ui::rootViewController(delegate.window));
  ASSERT_TRUE(navigation) << "the root is not the app's navigation controller";
  ASSERT_EQ(navigation->viewControllers().size(), 1u);
  EXPECT_TRUE(std::dynamic_pointer_cast<HomeViewController>(navigation->viewControllers().front()));

  const auto barTint = graphics::namedColor("NavigationBarBarTint");
  // Checked on its own first: if the colour were missing, the comparison with the bar could pass
  // with both sides empty.
  ASSERT_TRUE(barTint);
  const auto& bar = *navigation->navigationBar();
  EXPECT_FALSE(bar.isTranslucent());
  EXPECT_EQ(bar.barTintColor(), barTint);
  EXPECT_EQ(bar.tintColor(), (graphics::Color{1, 1, 1, 1}));
  ASSERT_TRUE(bar.titleTextAttributes().foregroundColor);
  EXPECT_EQ(*bar.titleTextAttributes().foregroundColor, (graphics::Color{1, 1, 1, 1}));
  ASSERT_TRUE(bar.titleTextAttributes().font);
  EXPECT_EQ(bar.titleTextAttributes().font->size(), 20);
}

TEST_F(AppDelegateTest, TabletShowsHomeAsTheRoot) {
  // The size has to be set before the launch, which picks the root and the window's frame from it.
  // TearDown() resets the screen, so the width does not reach later tests.
  ui::Screen::main().setSize({1024, 768});
  auto& delegate = launch();
  auto home = std::dynamic_pointer_cast<HomeViewController>(ui::rootViewController(delegate.window));
  ASSERT_TRUE(home) << "the home screen is not the root on a wide screen";
  EXPECT_EQ(delegate.window->frame(), ui::Screen::main().bounds());
  EXPECT_EQ(home->view()->backgroundColor(), graphics::namedColor("HomeBackground"));
}

TEST_F(AppDelegateTest, ServedMediaOfEarlierRunsAreGoneAfterLaunchAndAtTermination) {
  for (const char* folder : {"videos", "audios"}) testsupport::writeFile(documents() / folder / "old.mp4", "x");
  launch();
  EXPECT_FALSE(fs::exists(documents() / "videos"));
  EXPECT_FALSE(fs::exists(documents() / "audios"));

  // This file appears after the launch has cleared the folder, so its absence below is the work of
  // the clearing at termination.
  testsupport::writeFile(documents() / "videos" / "converted.mp4", "x");
  foundation::Application::shared().terminate();
  EXPECT_FALSE(fs::exists(documents() / "videos"));
}

TEST_F(AppDelegateTest, AppStartEventOnlyWithTheOptIn) {
  // The opted-in pass comes first, so the second has something to carry over by mistake; the
  // recorded events are cleared and the logger is shut down before each launch to rule that out.
  for (const bool joined : {true, false}) {
    SCOPED_TRACE(joined ? "joined" : "not joined");
    events_.clear();
    advancedLogger.shutdown();
    defaults().set("JoinedProductImprovemnetProgram", joined);
    SettingsManager::resetShared();
    launch();
    if (joined) {
      EXPECT_EQ(events_, std::vector<std::string>{"App_Start"});
      EXPECT_THAT(log(), HasSubstr("log event App_Start"));
    } else {
      EXPECT_TRUE(events_.empty());
      EXPECT_THAT(log(), Not(HasSubstr("App_Start")));
    }
    delegate_.reset();
  }
}

TEST_F(AppDelegateTest, AccountAndCastAreConfiguredWithoutLoggingTheSecret) {
  launch();
  auto account = KeloClient::shared();
  ASSERT_TRUE(account);
  EXPECT_EQ(account->serverUrl(), kServerUrl);
  EXPECT_EQ(account->clientId(), "ovz-seypkz");
  EXPECT_EQ(account->clientSecret(), kClientSecret);
  EXPECT_EQ(account->callbackUrl(), "kelobma://oauthCallback");

  ASSERT_TRUE(services_->castOptions);
  EXPECT_EQ(services_->castOptions->receiverApplicationId, cast::kDefaultMediaReceiverApplicationId);
  EXPECT_FALSE(services_->castOptions->startDiscoveryAfterFirstTapOnCastButton);
  EXPECT_FALSE(services_->castOptions->disableDiscoveryAutostart);
  EXPECT_EQ(services_->castFinder, delegate_->castDeviceFinder);

  // The platform layers' lines reach the log with their tag; the cast library's as "function - message".
  cast::detail::log(cast::LogLevel::warning, "connect", std::string("handshake with ") + kClientSecret);
  ui::detail::logWarning("a constraint broke");
  foundation::writeLog(foundation::LogLevel::error, "ffmpeg", "moov atom not found");
  // The lines must be shown to have arrived, or the missing secret would prove nothing. The cast
  // line is matched up to the point where the secret was passed in.
  EXPECT_THAT(log(), HasSubstr("cast warning: connect - handshake with "));
  EXPECT_THAT(log(), HasSubstr("ui warning: a constraint broke"));
  EXPECT_THAT(log(), HasSubstr("ffmpeg: moov atom not found"));
  EXPECT_THAT(log(), Not(HasSubstr(kClientSecret)));
}

TEST_F(AppDelegateTest, LifeCycleAndNotificationEntryPoints) {
  defaults().set("System Notification Show", true);
  auto& delegate = launch();

  // A value other than 0 is planted so that the reset on entering the background can be seen.
  NotifyManager::shared().reconnectFCMTimes = 2;
  foundation::Application::shared().setState(foundation::ApplicationState::background);
  EXPECT_EQ(NotifyManager::shared().reconnectFCMTimes, 0);

  delegate.didRegisterForRemoteNotifications({1, 2, 3});
  EXPECT_EQ(services::PushMessaging::shared().apnsToken(), (std::vector<uint8_t>{1, 2, 3}));
  EXPECT_TRUE(services::PushMessaging::shared().topics().count("/topics/global"));

  std::optional<AppDelegate::BackgroundFetchResult> fetched;
  delegate.didReceiveRemoteNotification({{"aps", AppDelegate::Payload{}}},
                                        [&](AppDelegate::BackgroundFetchResult result) { fetched = result; });
  // Checked without running the main queue: the completion has to be called before the method
  // returns.
  EXPECT_EQ(fetched, AppDelegate::BackgroundFetchResult::newData);
  EXPECT_EQ(services::PushMessaging::shared().receivedMessageCount(), 1u);
  EXPECT_THAT(log(), HasSubstr("didReceiveRemoteNotification"));

  std::optional<unsigned> presented;
  services::UserNotificationCenter::current().deliver({}, [&](unsigned options) { presented = options; });
  EXPECT_EQ(presented, static_cast<unsigned>(services::PresentationOption::alert));

  services::UserNotification local;
  local.content.badge = 4;
  delegate.didReceiveLocalNotification(local);
  EXPECT_EQ(local.content.badge, 0);
}

// A payload from the local push source reaches the delegate as an opened notification: a web
// link is shown modally a second later; hostile payloads and links that are not web links open
// nothing.
TEST_F(AppDelegateTest, LocalPushPayloadsOpenOnlyWebLinks) {
  // Without this agreement the launch would not make the delegate the notification centre's, and a
  // delivered payload would have no one to open it.
  defaults().set("System Notification Show", true);
  auto& delegate = launch();
  dispatch::main().runUntilIdle();
  auto root = ui::rootViewController(delegate.window);
  ASSERT_TRUE(root);
  // The message is JSON inside a JSON string, hence the escaped inner quotes. With type 4 and data
  // X the inner text reads {"IntentType":"4","IntentData":"X"}. The data goes in as it is, so it
  // must hold no quote or backslash.
  auto payload = [](const std::string& type, const std::string& data) {
    return R"({"aps":{"content-available":"1"},"message":"{\"IntentType\":\")" + type + R"(\",\"IntentData\":\")" +
           data + R"(\"}"})";
  };
  using Result = services::PushMessaging::LocalPayloadResult;
  struct Case {
    const char* name;
    std::string json;
    Result result;
  };
  // The first three are turned away by the push layer: more than 5000 characters, objects nested
  // six deep, text that is no JSON. The other four count as delivered, so for them only the check
  // that no screen is presented shows that nothing was opened.
  const Case hostile[] = {
      {"oversized", payload("4", "https://kelo.example/" + std::string(5000, 'a')), Result::tooLarge},
      {"deep", R"({"aps":{"a":{"b":{"c":{"d":{}}}}}})", Result::tooDeep},
      {"not JSON", "{\"message\":", Result::notJson},
      {"message not JSON", R"({"message":"IntentType 4 https://kelo.example"})", Result::delivered},
      {"file link", payload("4", "file:///etc/passwd"), Result::delivered},
      {"script link", payload("4", "javascript:alert(1)"), Result::delivered},
      {"script link to the browser", payload("1", "javascript:alert(1)"), Result::delivered},
  };
  for (const auto& c : hostile) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(services::PushMessaging::shared().openLocalPayload(c.json), c.result);
    // Goes past the one-second delay of a good link, so a wrongly accepted one would have appeared
    // by now.
    dispatch::main().advance(1.5);
    EXPECT_EQ(root->presentedViewController(), nullptr);
  }

  ASSERT_EQ(services::PushMessaging::shared().openLocalPayload(payload("4", "https://kelo.example/news")),
            Result::delivered);
  dispatch::main().advance(0.9);
  EXPECT_EQ(root->presentedViewController(), nullptr) << "not before a second";
  dispatch::main().advance(0.2);
  dispatch::main().runUntilIdle();
  auto shown = std::dynamic_pointer_cast<ui::NavigationController>(root->presentedViewController());
  ASSERT_TRUE(shown) << "presented modally in a navigation controller";
  auto page = std::dynamic_pointer_cast<MRNotificationWebLink>(shown->topViewController());
  ASSERT_TRUE(page);
  EXPECT_EQ(page->webLink, "https://kelo.example/news");
}

TEST_F(AppDelegateTest, ChosenHomeSceneRunsOnceWhenTheHomesArrive) {
  defaults().set(HomeSceneManager::kDefaultHomeSceneKey, kSceneName);
  defaults().set(HomeSceneManager::kSwitchHomeSceneKey, true);
  auto& delegate = launch();

  auto manager = HomeSceneManager::shared().homeManager();
  EXPECT_EQ(manager->delegate().get(), &delegate);
  manager->setHomes({{"Flat", true, {kSceneName}}});
  dispatch::main().runUntilIdle();
  // The homes were already reported once through setHomes(); this repeats the update by hand, and
  // the scene must not start again.
  delegate.homeManagerDidUpdateHomes(*manager);
  dispatch::main().runUntilIdle();
  const std::string text = log();
  const std::string done = std::string("home scene ") + kSceneName + " done";
  ASSERT_THAT(text, HasSubstr(done));
  // The first and the last match are at the same place only when the text occurs exactly once.
  EXPECT_EQ(text.find(done), text.rfind(done)) << "the scene ran twice";
}

using AppDelegateDeathTest = AppDelegateTest;

// An exception nobody catches is logged (its text, then the call stack) and the crash goes on.
TEST_F(AppDelegateDeathTest, UncaughtExceptionIsLoggedBeforeTheCrash) {
  // In this style the child starts the test program afresh and runs just this test up to the death
  // statement, so threads already running in the parent cannot disturb it.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // An exception that leaves a thread's function ends the process through std::terminate, so
  // join() does not return. The pattern wants the exception's text first and then another entry
  // from the same source file that opens with a parenthesis, where the call stack begins.
  EXPECT_DEATH(
      {
        // The console lines go to standard output; the death test reads standard error.
        ::dup2(STDERR_FILENO, STDOUT_FILENO);
        launch();
        std::thread([] { throw std::runtime_error("boom from a worker"); }).join();
      },
      "AppDelegate.cpp:[0-9]+ boom from a worker(.|\n)*AppDelegate.cpp:[0-9]+ \\(");
}

// The network watch's thread is one of those the program's quit ends, though the watch itself
// lives on for the rest of the process. The quit runs once per process: in a process of its own.
TEST_F(AppDelegateDeathTest, TheQuitEndsTheNetworkWatchsThread) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Uses the real Services, since the recording one starts no thread. The thread count must rise
  // by one, shutdown() must name no straggler, and the count must come back to where it was. Codes
  // 2, 3 and 4 tell which check failed; _Exit(0) skips static destructors, so nothing after the
  // checks can alter the status.
  EXPECT_EXIT(
      {
        const std::size_t before = testsupport::threadCount();
        AppDelegate::Services().watchNetwork();
        if (testsupport::threadCount() != before + 1) testsupport::failQuitCheck(2, "no thread hears the network");
        const auto late = dispatch::shutdown(5);
        if (!late.empty()) testsupport::failQuitCheck(3, late.front() + " did not end");
        if (!testsupport::threadCountBackTo(before)) {
          testsupport::failQuitCheck(4, std::to_string(testsupport::threadCount()) + " threads after the quit, " +
                                            std::to_string(before) + " before");
        }
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
