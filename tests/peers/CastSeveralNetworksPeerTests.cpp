#include "app/localmedia/LocalHTTPServer.h"
#include "app/localmedia/LocalPHAsset.h"
#include "app/model/DataModel.h"
#include "app/model/URLHelper.h"
#include "app/streaming/CastDeviceFinder.h"
#include "app/streaming/CastRenderer.h"
#include "app/streaming/NetworkChangeWatcher.h"
#include "platform/cast/Context.h"
#include "platform/dispatch/MainQueue.h"
#include "tests/peers/LibraryVideo.h"
#include "tests/peers/PeerCopies.h"
#include "tests/peers/PeerTestHelpers.h"
#include "tests/support/FakeCastReceiver.h"
#include "tests/support/PeerNetwork.h"
#include "tests/support/PeerLimits.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace {

using peertest::stateName;
using testsupport::PeerNetwork;

// Set in the copies of this binary that play the receivers in the peer namespaces; the value
// names the network the copy's receiver is on.
constexpr const char* kReceiverRole = "BMA_CAST_NETWORKS_RECEIVER";
constexpr const char* kReady = "fake receiver ready";
// Short, so that a receiver whose network went away leaves the registry within the test; long
// enough that an answer to the sender's queries, from 80 % of a record's life on, arrives in time on
// a busy machine (a fifth of 10 s did not always).
constexpr uint32_t kRecordTtl = 30;
// The copies end by themselves after this, in case nobody kills them.
constexpr double kReceiverLifetime = peerlimits::seconds(peerlimits::kTestCopy);

// Discovery asks at once on every interface and the receivers answer at once; generous for a
// loaded machine.
constexpr double kFoundLimit = peerlimits::seconds(peerlimits::kFound);
// Connect, TLS, launch and the receiver's own fetch of the start of the clip.
constexpr double kPlayingLimit = peerlimits::seconds(peerlimits::kPlaying);
// The receiver's journal trails its answers a little.
constexpr double kJournalLimit = peerlimits::seconds(peerlimits::kState);
// The change settles, then the records that nobody can refresh any more live out their TTL.
constexpr double kGoneLimit = NetworkChangeWatcher::kMaxDelay + kRecordTtl + peerlimits::seconds(peerlimits::kState);
// The change settles, discovery opens its socket on the interface again and asks at once.
constexpr double kBackLimit = NetworkChangeWatcher::kMaxDelay + kFoundLimit;

// One receiver on each of the computer's two networks. The LAN holds the default route; the other
// network is reached only through its own interface.
struct Receiver {
  const char* network;  // the role of its copy
  const char* deviceId;
  const char* friendlyName;
  int peer;                         // its index in the test network
  std::string (*peerAddress)(int);  // the receiver's address, from its index on its network
  const char* appAddress;           // this computer's address on its network
};

const Receiver kReceivers[] = {
    {"lan", "1c2d3e4f5a6b7c8d9e0f1a2b3c4d5e6f", "Lan TV", 0, &PeerNetwork::peerAddress, PeerNetwork::kAppAddress},
    {"other", "6f5e4d3c2b1a0f9e8d7c6b5a4f3e2d1c", "Other TV", 1, &PeerNetwork::otherPeerAddress,
     PeerNetwork::kOtherAppAddress},
};
const Receiver& kOnTheOtherNetwork = kReceivers[1];
// This computer's address on the other network after it left and came back: a new lease.
constexpr const char* kOtherAppAddressLater = "198.18.7.200";

std::string receiverAddress(const Receiver& receiver) {
  return receiver.peerAddress(0);
}

// The part a copy plays: the receiver of its network, published over multicast DNS on that
// network, its journal on standard output.
void playReceiver(std::string_view network) {
  for (const auto& receiver : kReceivers) {
    if (network != receiver.network) continue;
    testsupport::FakeCastReceiverOptions options;
    options.deviceId = receiver.deviceId;
    options.friendlyName = receiver.friendlyName;
    options.recordTtl = kRecordTtl;
    peertest::playCastReceiver(options, receiverAddress(receiver), kReady, kReceiverLifetime);
  }
}

// Which of the app's two links comes first in the system's list.
struct Order {
  const char* name;
  bool lanFirst;
};

void PrintTo(const Order& order, std::ostream* out) {
  *out << order.name;
}

// A computer on two networks, in namespaces, with a cast receiver on each. The outer run makes
// the networks and starts a copy of this binary as the receiver on each; the copy inside the app
// namespace runs the app's cast discovery, registry, HTTP server and cast renderers on the real
// clock, pumping the main queue with bounded waits, and hears the system's network changes as
// the app does.
class CastOnSeveralNetworksPeerTest : public testsupport::AppTest, public ::testing::WithParamInterface<Order> {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    if (!PeerNetwork::insideApp()) return;
    dispatch::main().useRealClock();
    DataModel::resetShared();
    URLHelper::clearServedItems();
    LocalHTTPServer::shared().startServer();
  }

  void TearDown() override {
    if (PeerNetwork::insideApp()) {
      // Only a test that configured the cast context has a session to end.
      if (watcher_) cast::Context::shared().sessionManager().endSession(true);
      watcher_.reset();
      LocalHTTPServer::shared().stopServer();
      URLHelper::clearServedItems();
      DataModel::resetShared();
    }
    AppTest::TearDown();
  }

  // Outer run: both networks, a receiver on each, then the test in the app namespace.
  void runOnTwoNetworks(bool lanFirst) {
    PeerNetwork network(
        PeerNetwork::Layout{.lanPeers = 1, .otherNetwork = true, .lanFirst = lanFirst, .otherPeers = 1});
    if (!network.available()) GTEST_SKIP() << network.unavailableReason();
    std::map<std::string, std::string> values{{"otherInterface", network.otherInterface()}};
    std::vector<std::shared_ptr<testsupport::PeerProcess>> copies;
    for (const auto& receiver : kReceivers) {
      ASSERT_EQ(network.addressOf(receiver.peer), receiverAddress(receiver));
      auto copy = peertest::startTestCopyInPeer(network, kReceiverRole, receiver.network, kReady, receiver.peer);
      ASSERT_TRUE(copy) << "the receiver on the " << receiver.network << " network did not start";
      values[std::string(receiver.network) + "Log"] = copy->logFile().string();
      copies.push_back(copy);
    }
    network.runTestInApp(values, peerlimits::kTestCopy);
  }

  // Inside: discovery as the app configures it at launch, and the app's reaction to the system's
  // network changes.
  void startDiscovery() {
    cast::Context::setSharedInstance(cast::CastOptions{});
    cast::Context::shared().discoveryManager().addListener(finder_);
    watcher_ =
        std::make_unique<NetworkChangeWatcher>([] { cast::Context::shared().discoveryManager().refreshInterfaces(); });
    ASSERT_TRUE(watcher_->start());
  }

  static CastRendererPtr inRegistry(const Receiver& receiver) {
    for (const auto& device : DataModel::shared().devices) {
      if (device->id() == receiver.deviceId) return std::dynamic_pointer_cast<CastRenderer>(device);
    }
    return nullptr;
  }

  static std::vector<std::string> journalLines(const Receiver& receiver, const std::string& prefix) {
    std::istringstream log(testsupport::readFile(PeerNetwork::appValue(std::string(receiver.network) + "Log")));
    std::vector<std::string> lines;
    for (std::string line; std::getline(log, line);)
      if (line.rfind(prefix, 0) == 0) lines.push_back(line);
    return lines;
  }

  // Casts the library's video to `receiver` and checks that it plays and that the receiver was
  // handed, and fetched, a URL on `appAddress`, this computer's address on the receiver's network.
  void castLibraryVideo(const Receiver& receiver, const std::string& appAddress) {
    SCOPED_TRACE(receiver.network);
    auto renderer = inRegistry(receiver);
    ASSERT_TRUE(renderer);
    auto delegate = std::make_shared<peertest::RenderRecorder>();
    renderer->setDelegate(delegate);
    auto option = std::make_shared<PreviewOption>();
    auto item = library_.prepare(option);
    ASSERT_TRUE(item);

    const size_t fetchesBefore = journalLines(receiver, "fetched ").size();
    renderer->setItem(item, option);
    ASSERT_TRUE(dispatch::main().runUntil([&] { return delegate->reported(BARenderState::playing); }, kPlayingLimit))
        << "states: " << delegate->history() << ", now " << stateName(renderer->state());
    ASSERT_TRUE(dispatch::main().runUntil([&] { return journalLines(receiver, "fetched ").size() > fetchesBefore; },
                                          kJournalLimit))
        << "the receiver fetched nothing";
    const auto fetched = journalLines(receiver, "fetched ");
    ASSERT_EQ(fetched.size(), fetchesBefore + 1);
    const std::string base = "fetched http://" + appAddress + ":" + LocalHTTPServer::shared().port() + "/";
    EXPECT_EQ(fetched.back().rfind(base, 0), 0u) << fetched.back();
    EXPECT_NE(fetched.back().find(" status 200 "), std::string::npos) << fetched.back();
    const auto launches = journalLines(receiver, "launch ");
    EXPECT_FALSE(launches.empty() || launches.back() == "launch requests 0")
        << (launches.empty() ? "no launch line" : launches.back());
    renderer->stop();
  }

  std::shared_ptr<CastDeviceFinder> finder_ = std::make_shared<CastDeviceFinder>();
  std::unique_ptr<NetworkChangeWatcher> watcher_;
  peertest::LibraryVideo library_{root_.path()};
};

// Each receiver is found over multicast DNS on its own network, whichever link comes first, and
// is handed URLs on this computer's address there. When the computer leaves the network without
// the default route, that network's receiver leaves the registry once its records run out, and
// the LAN's stays; back on that network under a new address, the receiver is found again and
// fetches from the new address.
TEST_P(CastOnSeveralNetworksPeerTest, EachReceiverIsFoundAndFetchesOnItsOwnNetwork) {
  if (const char* role = std::getenv(kReceiverRole)) return playReceiver(role);
  if (!PeerNetwork::insideApp()) return runOnTwoNetworks(GetParam().lanFirst);

  ASSERT_NO_FATAL_FAILURE(startDiscovery());
  ASSERT_TRUE(dispatch::main().runUntil(
      [] { return inRegistry(kReceivers[0]) != nullptr && inRegistry(kReceivers[1]) != nullptr; }, kFoundLimit))
      << "found: lan " << (inRegistry(kReceivers[0]) != nullptr) << ", other "
      << (inRegistry(kReceivers[1]) != nullptr);
  EXPECT_EQ(DataModel::shared().devices.size(), 2u);
  for (const auto& receiver : kReceivers) {
    SCOPED_TRACE(receiver.network);
    auto renderer = inRegistry(receiver);
    EXPECT_EQ(renderer->name(), std::string("ChromeCast - ") + receiver.friendlyName);
    EXPECT_EQ(renderer->host(), receiverAddress(receiver));
    EXPECT_EQ(renderer->localAddress(), std::string(receiver.appAddress));
  }

  // One after the other: the second cast ends the first receiver's session and starts its own.
  for (const auto& receiver : kReceivers) ASSERT_NO_FATAL_FAILURE(castLibraryVideo(receiver, receiver.appAddress));
  cast::Context::shared().sessionManager().endSession(true);

  const std::string otherInterface = PeerNetwork::appValue("otherInterface");
  ASSERT_EQ(PeerNetwork::setAddress(otherInterface, PeerNetwork::kOtherAppAddress, false), "");
  EXPECT_TRUE(dispatch::main().runUntil([] { return inRegistry(kOnTheOtherNetwork) == nullptr; }, kGoneLimit))
      << "the receiver of a network this computer left stayed listed";
  EXPECT_NE(inRegistry(kReceivers[0]), nullptr) << "the LAN's receiver went too";

  // Back with another lease: discovery has to ask from the new address.
  ASSERT_EQ(PeerNetwork::setAddress(otherInterface, kOtherAppAddressLater, true), "");
  ASSERT_TRUE(dispatch::main().runUntil([] { return inRegistry(kOnTheOtherNetwork) != nullptr; }, kBackLimit))
      << "the receiver was not found again when this computer came back to its network";
  EXPECT_EQ(inRegistry(kOnTheOtherNetwork)->localAddress(), std::string(kOtherAppAddressLater));
  EXPECT_NE(inRegistry(kReceivers[0]), nullptr);
  castLibraryVideo(kOnTheOtherNetwork, kOtherAppAddressLater);
}

INSTANTIATE_TEST_SUITE_P(CastOnSeveralNetworks, CastOnSeveralNetworksPeerTest,
                         ::testing::Values(Order{"LanOnTheSecondInterface", false},
                                           Order{"LanOnTheFirstInterface", true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
