#include "app/core/AppDelegate.h"

#include "app/Views/NavigationController.h"
#include "app/Views/ViewHelpers.h"
#include "app/browse/HomeViewController.h"
#include "app/browse/MainStoryboard.h"
#include "app/core/KeyboardAvoidance.h"
#include "app/help/NotifyManager.h"
#include "app/localmedia/LocalPHServer.h"
#include "app/model/DataModel.h"
#include "app/model/ServedMedia.h"
#include "app/services/AdvancedLogger.h"
#include "app/services/FRRemoteConfigManager.h"
#include "app/services/SettingsManager.h"
#include "app/Views/HomeSceneManager.h"
#include "app/streaming/CastDeviceFinder.h"
#include "app/streaming/NetworkChangeWatcher.h"
#include "app/streaming/UPnPControlPoint.h"
#include "components/KeloAccount/KeloClient.h"
#include "platform/cast/Context.h"
#include "platform/foundation/Application.h"
#include "platform/foundation/DeviceInfo.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/ServiceConfiguration.h"
#include "platform/graphics/NamedColor.h"
#include "platform/services/Analytics.h"
#include "platform/services/PushMessaging.h"
#include "platform/ui/Screen.h"
#include "platform/ui/ViewController.h"

#include <execinfo.h>

#include <cstdlib>
#include <exception>
#include <source_location>

namespace {

constexpr const char* kClientId = "ovz-seypkz";
constexpr const char* kCallbackUrl = "kelobma://oauthCallback";
constexpr int kMaxStackFrames = 64;
// The launch counter stays bounded: at a hundred it goes back to 11, past the values that count as
// early launches.
constexpr int64_t kLaunchCounterWrap = 100;
constexpr int64_t kLaunchCounterRestart = 11;

// Where the launch ran; the uncaught-exception lines are written as if from there.
std::source_location launchLocation;
std::terminate_handler previousTerminate = nullptr;

std::string stackSymbols() {
  void* frames[kMaxStackFrames];
  const int count = ::backtrace(frames, kMaxStackFrames);
  std::unique_ptr<char*, decltype(&std::free)> symbols(::backtrace_symbols(frames, count), &std::free);
  if (!symbols) return {};
  std::string text = "(";
  for (int i = 0; i < count; ++i) {
    text += i ? ",\n    " : "\n    ";
    text += symbols.get()[i];
  }
  return text + "\n)";
}

// Logs an exception nobody caught, then lets the crash go on as it would have.
[[noreturn]] void logUncaughtException() {
  if (auto exception = std::current_exception()) {
    std::string text;
    try {
      std::rethrow_exception(exception);
    } catch (const std::exception& caught) {
      text = caught.what();
    } catch (...) {
      text = "unknown exception";
    }
    advancedLogger.write(LogLevel::error, launchLocation, text);
    advancedLogger.write(LogLevel::error, launchLocation, stackSymbols());
  }
  if (previousTerminate) previousTerminate();
  std::abort();
}

void installUncaughtExceptionHandler() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  previousTerminate = std::set_terminate(logUncaughtException);
}

}  // namespace

void AppDelegate::Services::makeControlPoint() {
  UPnPControlPoint::shared();
}

void AppDelegate::Services::setUpCast(const cast::CastOptions& options,
                                      const std::shared_ptr<CastDeviceFinder>& finder) {
  cast::Context::setSharedInstance(options);
  cast::Context::shared().discoveryManager().addListener(finder);
}

void AppDelegate::Services::watchNetwork() {
  // Lives as long as the control point it serves: never destroyed. Its monitor's thread is one the
  // quit knows, and ends with the other threads.
  static auto* watcher = new NetworkChangeWatcher([] {
    UPnPControlPoint::shared()->onNetworkChange();
    cast::Context::shared().discoveryManager().refreshInterfaces();
  });
  static const bool started = watcher->start();
  (void)started;
}

std::shared_ptr<AppDelegate> AppDelegate::make(std::unique_ptr<Services> services) {
  std::shared_ptr<AppDelegate> delegate(new AppDelegate(std::move(services)));
  delegate->observeLifeCycle();
  return delegate;
}

AppDelegate::AppDelegate(std::unique_ptr<Services> services)
    : castDeviceFinder(std::make_shared<CastDeviceFinder>()), services_(std::move(services)) {}

AppDelegate::~AppDelegate() {
  foundation::NotificationCenter::defaultCenter().removeObserver(this);
}

void AppDelegate::observeLifeCycle() {
  using foundation::NotificationCenter;
  auto& center = NotificationCenter::defaultCenter();
  const std::pair<const char*, void (AppDelegate::*)()> entries[] = {
      {foundation::kApplicationWillResignActiveNotification, &AppDelegate::applicationWillResignActive},
      {foundation::kApplicationWillEnterForegroundNotification, &AppDelegate::applicationWillEnterForeground},
      {foundation::kApplicationDidBecomeActiveNotification, &AppDelegate::applicationDidBecomeActive},
      {foundation::kApplicationDidEnterBackgroundNotification, &AppDelegate::applicationDidEnterBackground},
      {foundation::kApplicationWillTerminateNotification, &AppDelegate::applicationWillTerminate},
  };
  for (const auto& [name, entry] : entries) {
    center.addObserver(this, name, NotificationCenter::Delivery::postingThread,
                       [weak = weak_from_this(), entry](const foundation::Notification&) {
                         if (auto self = weak.lock()) ((*self).*entry)();
                       });
  }
}

// The order is fixed: every service may rely on those made before it, and the window comes only
// once everything it could show exists.
bool AppDelegate::didFinishLaunching() {
  launchLocation = std::source_location::current();
  // The registry's library source lives above the model: its maker is in place before anything
  // makes the registry.
  DataModel::setLocalServerMaker([] { return std::make_shared<LocalPHServer>(); });

  // Making the logger makes the settings manager: the settings are loaded from here on.
  advancedLogger.logAppDetails();
  foundation::setLogHandler([](foundation::LogLevel level, std::string_view tag, std::string_view message) {
    logMessage(message, level, tag);
  });
  advancedLogger.info("Device: {} {} {}", foundation::DeviceInfo::model(), foundation::DeviceInfo::systemName(),
                      foundation::DeviceInfo::systemVersion());
  installUncaughtExceptionHandler();
  // Waits for the app to become active before it searches.
  services_->makeControlPoint();

  cast::CastOptions castOptions;
  castOptions.receiverApplicationId = cast::kDefaultMediaReceiverApplicationId;
  castOptions.startDiscoveryAfterFirstTapOnCastButton = false;
  castOptions.disableDiscoveryAutostart = false;
  services_->setUpCast(castOptions, castDeviceFinder);
  services_->watchNetwork();

  auto& scenes = HomeSceneManager::shared();
  scenes.load();
  if (scenes.on) scenes.homeManager()->setDelegate(weak_from_this());
  // Converted media of the last run go, also when that run was killed.
  clearServedMedia();
  services::PushMessaging::shared().configure();
  FRRemoteConfigManager::sharedInstance();
  auto& settings = SettingsManager::shared();
  // The notification prompt and the About screen's test channel hand this delegate to the centre
  // when they ask for permission later in the run.
  NotifyManager::shared().notificationCenterDelegate = weak_from_this();
  if (settings.systemNotificationShowed) NotifyManager::shared().requestAuthorizationAndRegister();
  services::UserNotificationCenter::current().setApplicationIconBadgeNumber(0);
  // Nothing may use the account client before this.
  auto& configuration = foundation::ServiceConfiguration::shared();
  const std::string clientSecret = configuration.value("account.clientSecret", "");
  advancedLogger.addSecret(clientSecret);
  KeloClient::configure(configuration.value("account.baseURL", ""), kClientId, clientSecret, kCallbackUrl);
  settings.appStartTimes =
      settings.appStartTimes == kLaunchCounterWrap ? kLaunchCounterRestart : settings.appStartTimes + 1;
  settings.save();
  registerMainStoryboard();
  buildWindow();
  if (settings.currentSettings->joinedProductImprovemnetProgram) {
    services::Analytics::shared().logEvent("App_Start");
    advancedLogger.info("log event App_Start");
  }
  KeyboardAvoidance::shared().enable = true;
  KeyboardAvoidance::shared().enableAutoToolbar = false;
  applyNavigationBarLook();
  return true;
}

void AppDelegate::buildWindow() {
  window = ui::Window::make(ui::Screen::main().bounds());
  auto home = std::make_shared<HomeViewController>();
  if (isPad()) {
    ui::setRootViewController(window, home);
  } else {
    auto navigation = NavigationController::withRoot(home);
    navigation->navigationBar()->setTranslucent(false);
    navigation->navigationBar()->setBarTintColor(graphics::namedColor(kNavigationBarTintColorName));
    ui::setRootViewController(window, navigation);
  }
  window->makeKeyAndVisible();
}

namespace {

void applyToNavigationBars(const ui::ViewControllerPtr& controller, const ui::NavigationBarAppearance& look) {
  if (!controller) return;
  if (auto navigation = std::dynamic_pointer_cast<ui::NavigationController>(controller)) {
    look.apply(*navigation->navigationBar());
  }
  for (const auto& child : controller->children()) applyToNavigationBars(child, look);
}

}  // namespace

// New bars take the look from the appearance; the bars made before it get it here.
void AppDelegate::applyNavigationBarLook() {
  applyToNavigationBars(ui::rootViewController(window), setUpNavigationBarAppearance());
}

void AppDelegate::applicationDidEnterBackground() {
  NotifyManager::shared().reconnectFCMTimes = 0;
}

void AppDelegate::applicationWillTerminate() {
  clearServedMedia();
}

void AppDelegate::didRegisterForRemoteNotifications(std::vector<uint8_t> deviceToken) {
  services::PushMessaging::shared().setApnsToken(std::move(deviceToken));
  NotifyManager::shared().subscribeTopics();
}

void AppDelegate::didFailToRegisterForRemoteNotifications(const std::string&) {
  advancedLogger.info("didFailToRegisterForRemoteNotificationsWithError");
}

void AppDelegate::didReceiveRemoteNotification(const Payload& userInfo,
                                               const std::function<void(BackgroundFetchResult)>& completion) {
  advancedLogger.info("didReceiveRemoteNotification");
  NotifyManager::shared().analyzeNotification(userInfo);
  services::PushMessaging::shared().appDidReceiveMessage(userInfo);
  if (completion) completion(BackgroundFetchResult::newData);
}

void AppDelegate::didReceiveLocalNotification(services::UserNotification& notification) {
  advancedLogger.info("didReceiveLocalNotification");
  notification.content.badge = 0;
  if (foundation::Application::shared().state() != foundation::ApplicationState::active &&
      !notification.content.userInfo.empty()) {
    NotifyManager::shared().handleNotificationAction(notification.content.userInfo);
  }
}

void AppDelegate::userNotificationCenterWillPresent(services::UserNotificationCenter&,
                                                    const services::UserNotification&,
                                                    std::function<void(unsigned options)> completion) {
  if (completion) completion(static_cast<unsigned>(services::PresentationOption::alert));
}

void AppDelegate::userNotificationCenterDidReceive(services::UserNotificationCenter&,
                                                   const services::UserNotification& notification,
                                                   std::function<void()> completion) {
  NotifyManager::shared().handleNotificationAction(notification.content.userInfo);
  if (completion) completion();
}

void AppDelegate::homeManagerDidUpdateHomes(services::HomeManager&) {
  HomeSceneManager::shared().executeDefaultScene();
}

void AppDelegate::logMessage(std::string_view message, foundation::LogLevel level, std::string_view tag) {
  using foundation::LogLevel;
  // One allowance per layer, as each had when it logged through a hook of its own: a demuxer that
  // warns about every packet cannot silence the cast lines.
  static const std::source_location uiSite = std::source_location::current();
  static const std::source_location castSite = std::source_location::current();
  static const std::source_location mediaSite = std::source_location::current();
  static const std::source_location ffmpegSite = std::source_location::current();
  static const std::source_location homeSite = std::source_location::current();
  static const std::source_location otherSite = std::source_location::current();
  const std::source_location& site = tag == "ui"       ? uiSite
                                     : tag == "cast"   ? castSite
                                     : tag == "media"  ? mediaSite
                                     : tag == "ffmpeg" ? ffmpegSite
                                     : tag == "home"   ? homeSite
                                                       : otherSite;
  // The logger has no warning level: warnings are written as information that says what it is.
  const ::LogLevel written = level == LogLevel::error  ? ::LogLevel::error
                             : level >= LogLevel::info ? ::LogLevel::info
                                                       : ::LogLevel::debug;
  advancedLogger.write(written, site,
                       fmt::format("{}{}: {}", tag, level == LogLevel::warning ? " warning" : "", message));
}
