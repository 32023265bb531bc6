#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/localmedia/LocalHTTPServer.h"
#include "app/model/AnalyticsHelper.h"
#include "app/model/DataModel.h"
#include "app/model/DeviceNotifications.h"
#include "app/model/Util.h"
#include "app/services/AdvancedLogger.h"
#include "app/services/SettingsManager.h"
#include "app/streaming/CastRenderer.h"
#include "app/streaming/SSDPDevice.h"
#include "app/streaming/UPnPControlPoint.h"
#include "platform/cast/Device.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/graphics/TextMeasurer.h"
#include "platform/services/Analytics.h"
#include "platform/ui/EventDispatcher.h"
#include "platform/ui/Screen.h"
#include "platform/ui/TableView.h"
#include "platform/ui/ViewController.h"
#include "platform/ui/Window.h"
#include "tests/support/TestSupport.h"

namespace devicescreens {

inline constexpr const char* kRendererType = "urn:schemas-upnp-org:device:MediaRenderer:1";
inline constexpr const char* kServerType = "urn:schemas-upnp-org:device:MediaServer:1";
inline constexpr graphics::Size kPhone{375, 667};

// Opens no sockets: it records what it is asked and hands messages to the delegate it was given,
// as the real explorer does on the main queue.
class FakeExplorer : public UPnPControlPoint::Explorer {
 public:
  void setDelegate(const std::weak_ptr<SSDPExplorerDelegate>& delegate) override {
    delegate_ = delegate;
    calls.push_back(delegate.expired() ? "detach" : "attach");
  }
  bool hasSockets() const override { return open; }
  bool startExploring(const std::vector<std::string>& targets) override {
    calls.push_back("explore " + (targets.empty() ? std::string() : targets.front()));
    open = true;
    networkChanged = false;
    return startResult;
  }
  void stop() override {
    open = false;
    calls.push_back("stop");
  }
  bool isNetworkChanged() override { return networkChanged; }
  void sendFromUnicastSockets(const std::string&) override {}

  // Delivers one message; false when no delegate is set.
  bool deliver(const SSDPHeaders& headers) {
    auto delegate = delegate_.lock();
    if (!delegate) return false;
    static const auto explorer = SSDPExplorer::make();
    delegate->ssdpExplorer(*explorer, headers);
    return true;
  }
  bool hasDelegate() const { return !delegate_.expired(); }

  bool open = false;
  bool startResult = true;
  bool networkChanged = false;
  std::vector<std::string> calls;

 private:
  std::weak_ptr<SSDPExplorerDelegate> delegate_;
};

// A search answer or announcement of a root device. Without a location nothing is fetched.
inline SSDPHeaders announcement(const std::string& uuid, const std::string& nts = "ssdp:alive",
                                const std::optional<std::string>& location = std::nullopt) {
  SSDPHeaders headers{{"usn", "uuid:" + uuid + "::upnp:rootdevice"},
                      {"nt", "upnp:rootdevice"},
                      {"nts", nts},
                      {"remoteHost", "127.0.0.1"},
                      {"cache-control", "max-age=1800"}};
  if (location) headers["location"] = *location;
  return headers;
}

// What a description fetch leaves in a record, and the notification it posts.
inline void describe(const SSDPDevicePtr& device, const std::string& type, const std::string& name) {
  device->properties.set(type, "deviceType");
  device->properties.set(name, "friendlyName");
  device->properties.set("description", "updateInfo");
  device->properties.set("description", "update");
  foundation::NotificationCenter::defaultCenter().post(kDeviceUpdatedNotification, device);
}

inline std::shared_ptr<CastRenderer> castRenderer(const std::string& id, const std::string& name) {
  auto device = std::make_shared<cast::Device>();
  device->deviceId = id;
  device->friendlyName = name;
  device->address = "127.0.0.1";
  device->type = cast::DeviceType::tv;
  return std::make_shared<CastRenderer>(device);
}

// The app's folders and clock as for every app test, a phone-sized window, the usage events and
// the registry reset; the log goes to the test's folder.
class DeviceScreenTest : public testsupport::AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    advancedLogger.shutdown();
    graphics::TextMeasurer::useFixedAdvance();
    DataModel::resetShared();
    AnalyticsHelper::resetForTesting();
    services::Analytics::shared().setSinkForTesting(
        [this](const std::string& name, const services::EventParameters&) { events_.push_back(name); });
    ui::Screen::main().setSize(kPhone);
    window_ = ui::Window::make({{0, 0}, kPhone});
    root_ = std::make_shared<ui::ViewController>();
    ui::setRootViewController(window_, root_);
    window_->makeKeyAndVisible();
    touches_ = std::make_unique<ui::EventDispatcher>(window_);
  }
  void TearDown() override {
    touches_.reset();
    // The window's root registry outlives the test otherwise, and its labels with it.
    ui::setRootViewController(window_, nullptr);
    window_.reset();
    root_.reset();
    LocalHTTPServer::shared().stopServer();
    services::Analytics::shared().setSinkForTesting(nullptr);
    ui::Screen::main().resetForTesting();
    DataModel::resetShared();
    advancedLogger.shutdown();
    AppTest::TearDown();  // runs what is left on the main queue, layout passes included
    graphics::TextMeasurer::setCurrent(nullptr);
  }

  void settle() {
    dispatch::main().runUntilIdle();
    window_->layoutIfNeeded();
  }
  void advance(double seconds) {
    dispatch::main().advance(seconds);
    window_->layoutIfNeeded();
  }
  void tapRow(const ui::TableViewPtr& table, const ui::IndexPath& indexPath) {
    settle();
    table->scrollToRow(indexPath, ui::TableViewScrollPosition::middle, false);
    window_->layoutIfNeeded();
    auto cell = table->cellForRow(indexPath);
    ASSERT_TRUE(cell) << "no cell at " << indexPath.section << "/" << indexPath.row;
    touches_->tap(cell->convertPoint({cell->bounds().size.width / 2, cell->bounds().size.height / 2}, nullptr));
    settle();
    advance(0.5);
  }
  std::string log() const { return testsupport::readFile(advancedLogger.logFilePath()); }

  std::vector<std::string> events_;
  ui::WindowPtr window_;
  ui::ViewControllerPtr root_;
  std::unique_ptr<ui::EventDispatcher> touches_;
};

}  // namespace devicescreens
