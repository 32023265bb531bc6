#include "app/localmedia/LocalHTTPServer.h"

#include "app/model/LocalFileItem.h"
#include "app/model/URLHelper.h"
#include "app/streaming/SSDPDevice.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/foundation/Url.h"
#include "platform/foundation/Uuid.h"
#include "tests/peers/PeerTestHelpers.h"
#include "tests/support/MediaFixtures.h"
#include "tests/support/PeerNetwork.h"
#include "tests/support/PeerLimits.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <memory>
#include <optional>
#include <string>

namespace {

using peertest::lower;
using peertest::CountingFileItem;

using testsupport::PeerNetwork;

// A description over the private segment takes milliseconds; the client's first attempt gives up
// far earlier than this.
constexpr double kDescriptionLimit = peerlimits::seconds(peerlimits::kAnswer);
constexpr double kActionLimit = peerlimits::seconds(peerlimits::kAnswer);
// The renderer fetches the URL and builds its pipeline before it reports PLAYING.
constexpr double kPlayingLimit = peerlimits::seconds(peerlimits::kPlaying);
constexpr double kPollInterval = 0.25;

// A real renderer plays what the app serves: the outer run starts gmediarender in a peer
// namespace, the copy inside the app namespace runs the app's HTTP server and drives the renderer
// with SOAP actions. Peers answer in real time, so the copy runs the main queue on the real clock
// and pumps it with bounded waits.
class LocalServerPeerTest : public testsupport::AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    if (!PeerNetwork::insideApp()) return;
    dispatch::main().useRealClock();
    URLHelper::clearServedItems();
  }

  void TearDown() override {
    if (PeerNetwork::insideApp()) {
      LocalHTTPServer::shared().stopServer();
      URLHelper::clearServedItems();
    }
    AppTest::TearDown();
  }

  // The answer of one action, or absent when none came in time.
  std::optional<SSDPDevice::ActionAnswer> act(const SSDPDevicePtr& device, const std::string& service,
                                              const std::string& action, const SSDPDevice::ActionArguments& arguments) {
    std::optional<SSDPDevice::ActionAnswer> answer;
    device->postAction(service, action, arguments, [&](const SSDPDevice::ActionAnswer& result) { answer = result; });
    dispatch::main().runUntil([&] { return answer.has_value(); }, kActionLimit);
    return answer;
  }
};

TEST_F(LocalServerPeerTest, RendererPlaysAFileServedByTheApp) {
  if (!PeerNetwork::insideApp()) {
    PeerNetwork network;
    if (!network.available()) GTEST_SKIP() << network.unavailableReason();
    auto renderer = network.startRenderer("Test TV", lower(foundation::makeUuid()));
    ASSERT_TRUE(renderer.ready) << "gmediarender did not start";
    network.runTestInApp({{"uuid", renderer.uuid},
                          {"location", renderer.location},
                          {"peerAddress", PeerNetwork::peerAddress()}},
                         peerlimits::kTestCopy);
    return;
  }

  auto& server = LocalHTTPServer::shared();
  server.startServer();
  ASSERT_TRUE(server.isRunning());
  auto file = testsupport::makeVideo(root_ / "clip.mp4", "160x120", 3.0);
  ASSERT_FALSE(file.empty());
  auto item = std::make_shared<CountingFileItem>(foundation::Url::fileUrl(file));
  auto base = foundation::Url::parse("http://" + std::string(PeerNetwork::kAppAddress) + ":" + server.port() + "/");
  ASSERT_TRUE(base);
  auto info = item->makeUPnPMediaInfo(std::make_shared<PreviewOption>(), *base);
  ASSERT_TRUE(info);
  ASSERT_EQ(info->url.rfind(base->absoluteString(), 0), 0u) << info->url;
  EXPECT_EQ(URLHelper::servedItemCount(), 1u);

  auto device = SSDPDevice::make({{"location", PeerNetwork::appValue("location")},
                                  {"usn", "uuid:" + PeerNetwork::appValue("uuid") + "::upnp:rootdevice"},
                                  {"remoteHost", PeerNetwork::appValue("peerAddress")},
                                  {"localHost", PeerNetwork::kAppAddress}});
  device->getDescription(false);
  ASSERT_TRUE(dispatch::main().runUntil([&] { return device->properties.contains("deviceType"); }, kDescriptionLimit))
      << "no description from " << PeerNetwork::appValue("location");

  auto set = act(device, "AVTransport", "SetAVTransportURI",
                 {{"InstanceID", "0"}, {"CurrentURI", info->url}, {"CurrentURIMetaData", info->metaData}});
  ASSERT_TRUE(set) << "SetAVTransportURI unanswered";
  ASSERT_FALSE(set->contains("error")) << "SetAVTransportURI failed: " << set->at("error");
  auto play = act(device, "AVTransport", "Play", {{"InstanceID", "0"}, {"Speed", "1"}});
  ASSERT_TRUE(play) << "Play unanswered";
  ASSERT_FALSE(play->contains("error")) << "Play failed: " << play->at("error");

  // Poll as a control point would, a bounded number of times.
  std::string state;
  bool playing = false;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(kPlayingLimit);
  while (!playing && std::chrono::steady_clock::now() < deadline) {
    auto answer = act(device, "AVTransport", "GetTransportInfo", {{"InstanceID", "0"}});
    if (answer && answer->contains("CurrentTransportState")) state = answer->at("CurrentTransportState");
    playing = state == "PLAYING";
    if (playing) break;
    bool waited = false;
    dispatch::main().after(kPollInterval, [&] { waited = true; });
    dispatch::main().runUntil([&] { return waited; }, kPollInterval + 1.0);
  }
  EXPECT_TRUE(playing) << "last transport state: " << state;
  EXPECT_TRUE(dispatch::main().runUntil([&] { return item->dataCalls > 0; }, kActionLimit))
      << "the renderer never fetched " << info->url;
}

}  // namespace
