#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/cast/Context.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/PropertyValue.h"
#include "platform/services/HomeManager.h"
#include "platform/services/UserNotificationCenter.h"
#include "platform/ui/Window.h"

class CastDeviceFinder;

// The application's delegate: runs the launch sequence that brings every long-lived service up in
// a fixed order, builds the window with the home screen, and receives the life-cycle events,
// notifications, the smart-home callback and the platform layers' log lines.
//
// Threads: every entry point runs on the main queue, except `logMessage`, which the platform log
// calls from any thread. Once made, the delegate observes the application's life-cycle
// notifications (posted on the main queue) until it is destroyed.
class AppDelegate : public services::UserNotificationCenterDelegate,
                    public services::HomeManagerDelegate,
                    public std::enable_shared_from_this<AppDelegate> {
 public:
  // What the launch starts that reaches the network: the UPnP control point and the cast
  // discovery. The app uses these; tests give recording ones, since discovery traffic must not
  // leave the machine. Called on the main queue.
  class Services {
   public:
    virtual ~Services() = default;
    // Makes the control point's shared instance, which waits for the app to become active.
    virtual void makeControlPoint();
    // Installs `options` as the cast library's shared context and adds `finder` as a listener of
    // its discovery manager.
    virtual void setUpCast(const cast::CastOptions& options, const std::shared_ptr<CastDeviceFinder>& finder);
    // Starts hearing the system's network changes for the rest of the run; each change (once per
    // burst) goes to the control point and the cast discovery.
    virtual void watchNetwork();
  };

  enum class BackgroundFetchResult { newData, noData, failed };
  using Payload = foundation::PropertyValue::Dictionary;

  static std::shared_ptr<AppDelegate> make(std::unique_ptr<Services> services = std::make_unique<Services>());
  ~AppDelegate() override;

  AppDelegate(const AppDelegate&) = delete;
  AppDelegate& operator=(const AppDelegate&) = delete;

  ui::WindowPtr window;
  std::shared_ptr<CastDeviceFinder> castDeviceFinder;

  // The launch sequence; answers true. Runs once per process.
  bool didFinishLaunching();

  void applicationWillResignActive() {}
  void applicationWillEnterForeground() {}
  void applicationDidBecomeActive() {}
  void applicationDidEnterBackground();
  void applicationWillTerminate();

  void didRegisterForRemoteNotifications(std::vector<uint8_t> deviceToken);
  void didFailToRegisterForRemoteNotifications(const std::string& error);
  // `completion` runs before the call returns.
  void didReceiveRemoteNotification(const Payload& userInfo,
                                    const std::function<void(BackgroundFetchResult)>& completion);
  void didReceiveLocalNotification(services::UserNotification& notification);

  void userNotificationCenterWillPresent(services::UserNotificationCenter& center,
                                         const services::UserNotification& notification,
                                         std::function<void(unsigned options)> completion) override;
  void userNotificationCenterDidReceive(services::UserNotificationCenter& center,
                                        const services::UserNotification& notification,
                                        std::function<void()> completion) override;

  void homeManagerDidUpdateHomes(services::HomeManager& manager) override;

  // The platform layers' log lines (the view toolkit, cast, media, FFmpeg, homes), into
  // advancedLogger with their tag: any thread. The launch installs it as the platform log's handler.
  static void logMessage(std::string_view message, foundation::LogLevel level, std::string_view tag);

 private:
  explicit AppDelegate(std::unique_ptr<Services> services);

  void observeLifeCycle();
  void buildWindow();
  void applyNavigationBarLook();

  std::unique_ptr<Services> services_;
};
