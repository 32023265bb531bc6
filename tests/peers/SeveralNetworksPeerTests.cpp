#include "app/localmedia/LocalHTTPServer.h"
#include "app/localmedia/LocalPHAsset.h"
#include "app/model/DataModel.h"
#include "app/model/URLHelper.h"
#include "app/services/AdvancedLogger.h"
#include "app/streaming/NetworkChangeWatcher.h"
#include "app/streaming/UPnPControlPoint.h"
#include "app/streaming/UPnPRenderer.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/foundation/Url.h"
#include "platform/foundation/Uuid.h"
#include "tests/peers/LibraryVideo.h"
#include "tests/peers/PeerTestHelpers.h"
#include "tests/support/PeerNetwork.h"
#include "tests/support/PeerLimits.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using peertest::lower;
using testsupport::PeerNetwork;

namespace fs = std::filesystem;

// From the start delay to the entry: the renderer's answer within MX (3 s), its description and
// protocol info over one segment.
constexpr double kFoundLimit = peerlimits::seconds(peerlimits::kFound);
// A renderer's announcement is heard at once: from its NOTIFY to the entry takes the description
// fetch and nothing else.
constexpr double kNotifyFoundLimit = 2.0;
constexpr double kByebyeLimit = peerlimits::seconds(peerlimits::kState);
constexpr double kPeerStartLimit = peerlimits::seconds(peerlimits::kStart);
constexpr double kActionLimit = peerlimits::seconds(peerlimits::kAnswer);
constexpr double kPlayLimit = peerlimits::seconds(peerlimits::kPlaying);
// The burst of a network change settles, the old devices go, and the restart waits its delay.
constexpr double kMoveLimit = NetworkChangeWatcher::kMaxDelay + UPnPControlPoint::kStartDelay + peerlimits::seconds(peerlimits::kState);
constexpr double kPoll = 0.1;
constexpr const char* kReadyLine = "Ready for rendering.";

bool waitRealTime(const std::function<bool()>& done, double limit) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(limit);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    bool waited = false;
    dispatch::main().after(kPoll, [&] { waited = true; });
    dispatch::main().runUntil([&] { return waited; }, kPoll + 1.0);
  }
  return true;
}

UPnPRendererPtr rendererInRegistry(const std::string& id) {
  for (const auto& device : DataModel::shared().devices) {
    if (lower(device->id()) == lower(id)) return std::dynamic_pointer_cast<UPnPRenderer>(device);
  }
  return nullptr;
}

// A renderer started by the copy inside the app namespace, in a peer namespace, so that the app
// hears it arrive while it runs.
std::shared_ptr<testsupport::PeerProcess> startLaterRenderer(const std::string& ns, const std::string& interface,
                                                             const std::string& uuid, const fs::path& log) {
  return PeerNetwork::runInNamespace(ns, PeerNetwork::rendererCommand(interface, "Later TV", uuid), log);
}

// A computer on two networks, in namespaces: the LAN with its renderers, and another network
// beside it. The outer run makes the network and starts the renderer that is there from the
// start; the copy inside the app namespace runs the app's real control point, its local library
// and its HTTP server on the real clock, pumped with bounded waits.
class SeveralNetworksPeerTest : public testsupport::AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    if (!PeerNetwork::insideApp()) return;
    dispatch::main().useRealClock();
    DataModel::resetShared();
    advancedLogger.shutdown();  // a fresh log under this test's folders: it shows the server's requests
    URLHelper::clearServedItems();
  }

  void TearDown() override {
    if (PeerNetwork::insideApp()) {
      if (playing_) playing_->stop();
      playing_.reset();
      watcher_.reset();
      UPnPControlPoint::shared()->stop(true);
      URLHelper::clearServedItems();
      advancedLogger.shutdown();
    }
    AppTest::TearDown();
  }

  std::string appLog() { return testsupport::readFile(advancedLogger.logFilePath()); }

  // Plays a video of this computer's library on `renderer` and checks, by the renderer's own log
  // and the app's server, that it was handed a URL on `expectedHost` and fetched it from there.
  void playVideoFromLibrary(const UPnPRendererPtr& renderer, const std::function<std::string()>& rendererLog,
                            const std::string& expectedHost) {
    auto option = std::make_shared<PreviewOption>();
    auto item = library_.prepare(option);
    ASSERT_TRUE(item);

    const size_t logStart = rendererLog().size();
    renderer->setItem(item, option);
    playing_ = renderer;
    ASSERT_TRUE(
        waitRealTime([&] { return rendererLog().find("Set uri to '", logStart) != std::string::npos; }, kActionLimit))
        << "the renderer was given no URL";
    auto log = rendererLog();
    auto at = log.find("Set uri to '", logStart) + std::strlen("Set uri to '");
    const std::string uri = log.substr(at, log.find('\'', at) - at);
    auto url = foundation::Url::parse(uri);
    ASSERT_TRUE(url) << uri;
    EXPECT_EQ(url->host(), expectedHost) << uri;
    EXPECT_EQ(std::to_string(url->port().value_or(0)), LocalHTTPServer::shared().port()) << uri;
    const std::string path(url->path());
    EXPECT_TRUE(
        waitRealTime([&] { return appLog().find("HTTP REQUEST GET : " + path) != std::string::npos; }, kPlayLimit))
        << "the renderer never fetched " << uri;
    EXPECT_TRUE(waitRealTime(
        [&] { return rendererLog().find("TransportState: PLAYING", logStart) != std::string::npos; }, kPlayLimit))
        << "the renderer never played " << uri;
    renderer->stop();
    playing_.reset();
  }

  // Outer run: two networks, one renderer on the LAN from the start, then the test in the app.
  void runOnTwoNetworks(bool lanFirst) {
    PeerNetwork network(
        PeerNetwork::Layout{.lanPeers = 2, .otherNetwork = true, .lanFirst = lanFirst, .otherPeers = 1});
    if (!network.available()) GTEST_SKIP() << network.unavailableReason();
    auto renderer = network.startRenderer("Test TV", lower(foundation::makeUuid()), 0);
    ASSERT_TRUE(renderer.ready) << "gmediarender did not start";
    network.runTestInApp({{"rendererId", "uuid:" + renderer.uuid},
                          {"rendererLog", renderer.process->logFile().string()},
                          {"lanNamespace", network.peerNamespace(1)},
                          {"lanInterface", network.peerInterface(1)},
                          {"otherNamespace", network.peerNamespace(2)},
                          {"otherInterface", network.peerInterface(2)},
                          {"workDir", network.workDir().string()}},
                         peerlimits::kTestCopy);
  }

  // Inside: the renderer there from the start and one that comes later are found, the later one
  // within moments of its announcement; its goodbye removes it; a video reaches the first from
  // this computer's LAN address.
  void findAndPlayOnTheLan() {
    auto& controlPoint = UPnPControlPoint::shared();
    const std::string firstId = PeerNetwork::appValue("rendererId");
    controlPoint->onActive();
    ASSERT_TRUE(waitRealTime([&] { return rendererInRegistry(firstId) != nullptr; }, kFoundLimit))
        << "the renderer on the LAN was not found";
    auto first = rendererInRegistry(firstId);
    EXPECT_EQ(first->localAddress(), PeerNetwork::kAppAddress);
    EXPECT_EQ(first->localBaseUrl().absoluteString(),
              std::string("http://") + PeerNetwork::kAppAddress + ":" + LocalHTTPServer::shared().port() + "/");

    // Renderers that come while the app runs, on the LAN and on the other network: each is found
    // from its own announcement, with this computer's address on its network, and its goodbye
    // removes it.
    struct Later {
      const char* network;
      std::string address;  // this computer's, on that network
    };
    for (const Later& c : {Later{"lan", PeerNetwork::kAppAddress}, Later{"other", PeerNetwork::kOtherAppAddress}}) {
      SCOPED_TRACE(c.network);
      const std::string uuid = lower(foundation::makeUuid());
      const std::string id = "uuid:" + uuid;
      auto later =
          startLaterRenderer(PeerNetwork::appValue(std::string(c.network) + "Namespace"),
                             PeerNetwork::appValue(std::string(c.network) + "Interface"), uuid,
                             fs::path(PeerNetwork::appValue("workDir")) / (std::string(c.network) + "-later.log"));
      ASSERT_TRUE(later);
      auto laterLog = [&] { return testsupport::readFile(later->logFile()); };
      // Its first announcements are out when it says it is ready; no search of the app is due
      // before the 15 s tick, so only a heard NOTIFY finds it in time.
      ASSERT_TRUE(waitRealTime([&] { return laterLog().find(kReadyLine) != std::string::npos; }, kPeerStartLimit))
          << laterLog();
      // It says goodbye on SIGTERM only once its handler is in, a moment after it says it is ready.
      ASSERT_TRUE(later->waitUntilCatching(SIGTERM, std::chrono::milliseconds(int(kPeerStartLimit * 1000))))
          << laterLog();
      ASSERT_TRUE(waitRealTime([&] { return rendererInRegistry(id) != nullptr; }, kNotifyFoundLimit))
          << "the renderer that came later was not found from its announcement";
      EXPECT_EQ(rendererInRegistry(id)->localAddress(), c.address);

      later->terminate();
      // Its log tells whether it left as asked (it sends its goodbye as it does).
      EXPECT_TRUE(waitRealTime([&] { return rendererInRegistry(id) == nullptr; }, kByebyeLimit))
          << "the renderer's goodbye did not remove it; exit status "
          << later->waitForExit(std::chrono::milliseconds(0)).value_or(-1) << ", its log:\n"
          << laterLog();
    }
    EXPECT_NE(rendererInRegistry(firstId), nullptr);

    const std::string firstLog = PeerNetwork::appValue("rendererLog");
    playVideoFromLibrary(
        first, [&] { return testsupport::readFile(firstLog); }, PeerNetwork::kAppAddress);
  }

  peertest::LibraryVideo library_{root_.path()};
  UPnPRendererPtr playing_;
  std::unique_ptr<NetworkChangeWatcher> watcher_;
};

TEST_F(SeveralNetworksPeerTest, LanOnTheSecondInterface) {
  if (!PeerNetwork::insideApp()) return runOnTwoNetworks(false);
  findAndPlayOnTheLan();
}

TEST_F(SeveralNetworksPeerTest, LanOnTheFirstInterface) {
  if (!PeerNetwork::insideApp()) return runOnTwoNetworks(true);
  findAndPlayOnTheLan();
}

// The computer leaves the LAN for another network (its address removed, one on another subnet
// added), as when the user changes networks while the app runs. The system's own signals start
// the change: the LAN's renderer goes, the new network's renderer is found, and the media server
// hands out URLs on the new address.
TEST_F(SeveralNetworksPeerTest, MovingToAnotherNetworkWhileRunning) {
  if (!PeerNetwork::insideApp()) {
    PeerNetwork network(PeerNetwork::Layout{
        .lanPeers = 1, .otherNetwork = true, .lanFirst = true, .otherAppAddress = "", .otherPeers = 1});
    if (!network.available()) GTEST_SKIP() << network.unavailableReason();
    auto lanRenderer = network.startRenderer("Test TV", lower(foundation::makeUuid()), 0);
    auto newRenderer = network.startRenderer("New TV", lower(foundation::makeUuid()), 1);
    ASSERT_TRUE(lanRenderer.ready && newRenderer.ready) << "gmediarender did not start";
    network.runTestInApp({{"lanId", "uuid:" + lanRenderer.uuid},
                          {"newId", "uuid:" + newRenderer.uuid},
                          {"newLog", newRenderer.process->logFile().string()},
                          {"appInterface", network.appInterface()},
                          {"otherInterface", network.otherInterface()}},
                         peerlimits::kTestCopy);
    return;
  }

  auto& controlPoint = UPnPControlPoint::shared();
  watcher_ = std::make_unique<NetworkChangeWatcher>([&] { controlPoint->onNetworkChange(); });
  ASSERT_TRUE(watcher_->start());
  const std::string lanId = PeerNetwork::appValue("lanId");
  const std::string newId = PeerNetwork::appValue("newId");
  controlPoint->onActive();
  ASSERT_TRUE(waitRealTime([&] { return rendererInRegistry(lanId) != nullptr; }, kFoundLimit));
  EXPECT_EQ(rendererInRegistry(newId), nullptr) << "found on a network this computer is not on";

  ASSERT_EQ(PeerNetwork::moveAddress(PeerNetwork::appValue("appInterface"), PeerNetwork::kAppAddress,
                                     PeerNetwork::appValue("otherInterface"), PeerNetwork::kOtherAppAddress),
            "");
  // No tick of the control point's own timer comes within these waits.
  EXPECT_TRUE(waitRealTime([&] { return rendererInRegistry(lanId) == nullptr; }, kMoveLimit))
      << "the LAN's renderer stayed";
  ASSERT_TRUE(waitRealTime([&] { return rendererInRegistry(newId) != nullptr; }, kFoundLimit))
      << "the new network's renderer was not found";
  auto renderer = rendererInRegistry(newId);
  EXPECT_EQ(renderer->localAddress(), PeerNetwork::kOtherAppAddress);
  EXPECT_TRUE(LocalHTTPServer::shared().isRunning());

  const std::string newLog = PeerNetwork::appValue("newLog");
  playVideoFromLibrary(
      renderer, [&] { return testsupport::readFile(newLog); }, PeerNetwork::kOtherAppAddress);
}

}  // namespace
