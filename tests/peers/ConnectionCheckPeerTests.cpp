#include "app/devices/ConnectionViewController.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/Views/NavigationController.h"
#include "app/devices/DetailViewController.h"
#include "app/devices/ProtocolInfoViewController.h"
#include "app/localmedia/LocalHTTPServer.h"
#include "app/model/DataModel.h"
#include "app/model/Util.h"
#include "app/playback/PreviewViewController.h"
#include "app/streaming/CastDeviceFinder.h"
#include "app/streaming/CastRenderer.h"
#include "platform/cast/Context.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/graphics/TextMeasurer.h"
#include "platform/ui/Window.h"
#include "tests/peers/PeerCopies.h"
#include "tests/support/FakeCastReceiver.h"
#include "tests/support/PeerNetwork.h"
#include "tests/support/PeerLimits.h"

namespace {

using testsupport::PeerNetwork;

constexpr const char* kReceiverRole = "BMA_CHECK_RECEIVER";
constexpr const char* kReady = "fake receiver ready";
// The TV's cast face: gmediarender is started with a uuid that holds this id, as a TV that is
// both a DLNA renderer and a cast receiver announces one identity on both.
constexpr const char* kCastId = "5e6f708192a3b4c5d6e7f8091a2b3c4d";
constexpr const char* kRendererUuid = "5e6f7081-92a3-b4c5-d6e7-f8091a2b3c4d";
constexpr const char* kRendererName = "Test TV";
constexpr const char* kServerName = "Test Media";
constexpr double kReceiverLifetime = peerlimits::seconds(peerlimits::kTestCopy);
// The 1.0 s start delay, the peers' answer delay of up to MX (3 s) and the description fetches.
constexpr double kFoundLimit = peerlimits::seconds(peerlimits::kFound);
constexpr double kAnswerLimit = peerlimits::seconds(peerlimits::kAnswer);

// The receiver's side, in a peer namespace: publishes itself over multicast DNS until killed.
void playReceiver() {
  testsupport::FakeCastReceiverOptions options;
  options.deviceId = kCastId;
  options.friendlyName = "Test TV Cast";
  peertest::playCastReceiver(options, 1, kReady, kReceiverLifetime);
}

// The outer run starts gmediarender and minidlna in one peer namespace and the fake cast receiver
// in another; the copy inside the app namespace opens the connection check with the app's real
// explorer, control point and cast discovery, on the real clock.
class ConnectionCheckPeerTest : public testsupport::AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    if (!PeerNetwork::insideApp()) return;
    dispatch::main().useRealClock();
    graphics::TextMeasurer::useFixedAdvance();
    DataModel::resetShared();
  }
  void TearDown() override {
    if (PeerNetwork::insideApp()) {
      if (window_) ui::setRootViewController(window_, nullptr);
      window_.reset();
      UPnPControlPoint::shared()->stop(true);
      LocalHTTPServer::shared().stopServer();
      DataModel::resetShared();
    }
    AppTest::TearDown();
  }

  SSDPDevicePtr listed(const ConnectionViewController& screen, const std::string& uuid) {
    for (const auto& device : screen.devices()) {
      if (device->uuid() == "uuid:" + uuid) return device;
    }
    return nullptr;
  }

  ui::WindowPtr window_;
  std::shared_ptr<CastDeviceFinder> finder_ = std::make_shared<CastDeviceFinder>();
};

TEST_F(ConnectionCheckPeerTest, ListsRealPeersInTheirGroupsWithTheirDetailsAndFormats) {
  if (std::getenv(kReceiverRole)) return playReceiver();
  if (!PeerNetwork::insideApp()) {
    PeerNetwork network(2);
    if (!network.available()) GTEST_SKIP() << network.unavailableReason();
    auto media = network.workDir() / "media";
    std::filesystem::create_directories(media);
    auto renderer = network.startRenderer(kRendererName, kRendererUuid);
    auto server = network.startMediaServer(media, 30, 0, kServerName);
    ASSERT_TRUE(renderer.ready) << "gmediarender did not start";
    ASSERT_TRUE(server.ready) << "minidlnad did not start";
    auto receiver = peertest::startTestCopyInPeer(network, kReceiverRole, "1", kReady, 1);
    ASSERT_TRUE(receiver) << "the fake receiver did not start";
    return network.runTestInApp({{"serverUuid", server.uuid}}, peerlimits::kTestCopy);
  }

  // The cast receiver reaches the registry as the app's launch sets it up.
  cast::Context::setSharedInstance(cast::CastOptions{});
  cast::Context::shared().discoveryManager().addListener(finder_);

  window_ = ui::Window::make({{0, 0}, {375, 667}});
  auto root = std::make_shared<ui::ViewController>();
  ui::setRootViewController(window_, root);
  window_->makeKeyAndVisible();
  auto screen = ConnectionViewController::present(*root, &PreviewViewController::openDemo);
  dispatch::main().runUntilIdle();
  EXPECT_FALSE(UPnPControlPoint::shared()->isEnable());

  const std::string serverUuid = PeerNetwork::appValue("serverUuid");
  auto& model = DataModel::shared();
  ASSERT_TRUE(dispatch::main().runUntil(
      [&] { return !screen->renders().empty() && !screen->servers().empty() && !model.devices.empty(); }, kFoundLimit))
      << "renderers " << screen->renders().size() << ", servers " << screen->servers().size() << ", unknown "
      << screen->unknwons().size() << ", cast receivers " << model.devices.size();

  auto renderer = listed(*screen, kRendererUuid);
  auto server = listed(*screen, serverUuid);
  ASSERT_TRUE(renderer);
  ASSERT_TRUE(server);
  EXPECT_EQ(screen->devices()[screen->renders().front()], renderer);
  EXPECT_EQ(screen->devices()[screen->servers().front()], server);
  EXPECT_EQ(server->properties.get("friendlyName"), kServerName);
  // The receiver and the renderer are one TV.
  auto cast = castRendererMatching(renderer->uuid());
  ASSERT_TRUE(cast);
  EXPECT_EQ(cast->id(), kCastId);

  // The renderer's detail from its own description.
  auto detail = std::make_shared<DetailViewController>();
  detail->device = renderer;
  screen->navigationController()->push(detail, false);
  dispatch::main().runUntilIdle();
  window_->layoutIfNeeded();
  ASSERT_GE(detail->keyList().size(), 2u);
  const auto& keys = detail->keyList();
  const auto& values = detail->valueList();
  auto valueOf = [&](const std::string& key) {
    for (size_t i = 0; i < keys.size(); ++i) {
      if (keys[i] == localizedString(key)) return values[i];
    }
    return std::string("<none>");
  };
  EXPECT_EQ(valueOf("device_device_name"), kRendererName);
  EXPECT_EQ(valueOf("device_device_type"), "MediaRenderer");
  EXPECT_EQ(valueOf("device_manufacturer"), renderer->properties.get("manufacturer").value_or("<none>"));
  EXPECT_EQ(detail->tableView->numberOfSections(), 3) << "a renderer has the playback test";
  EXPECT_EQ(detail->tableView->numberOfRows(1), static_cast<int>(keys.size()) + 1) << "and the formats row";

  // The formats row asks gmediarender for its protocol information.
  detail->didSelectRow(*detail->tableView, {1, static_cast<int>(keys.size())});
  auto formats =
      std::dynamic_pointer_cast<ProtocolInfoViewController>(detail->navigationController()->topViewController());
  ASSERT_TRUE(formats);
  ASSERT_TRUE(dispatch::main().runUntil([&] { return !formats->formatDict().empty(); }, kAnswerLimit));
  EXPECT_TRUE(formats->formatDict().contains("audio")) << "gmediarender plays audio";
  EXPECT_FALSE(formats->formatDict().contains(localizedString("device_device_error")));

  screen->onDone();
  EXPECT_TRUE(UPnPControlPoint::shared()->isEnable());
}

}  // namespace
