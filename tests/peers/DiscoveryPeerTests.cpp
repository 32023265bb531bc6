#include "app/streaming/UPnPControlPoint.h"

#include "app/localmedia/LocalHTTPServer.h"
#include "app/model/DataModel.h"
#include "app/model/DeviceNotifications.h"
#include "app/streaming/UPnPRenderer.h"
#include "app/streaming/UPnPServer.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/Uuid.h"
#include "tests/peers/PeerTestHelpers.h"
#include "tests/support/PeerNetwork.h"
#include "tests/support/PeerLimits.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/types.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using peertest::lower;

using ::testing::HasSubstr;
using ::testing::StartsWith;
using testsupport::PeerNetwork;

constexpr const char* kRendererName = "Test TV";
constexpr const char* kServerName = "Test Media";
constexpr const char* kMovedAppAddress = "198.18.0.9";
// The 1.0 s start delay, the renderer's random answer delay of up to MX (3 s) and two description
// fetches fit many times over.
constexpr double kFoundLimit = peerlimits::seconds(peerlimits::kFound);
// A SOAP answer from a peer on the same segment takes milliseconds; the client's own deadline is 30 s.
constexpr double kActionLimit = peerlimits::seconds(peerlimits::kAnswer);
constexpr double kByebyeLimit = peerlimits::seconds(peerlimits::kState);
// minidlna announces max-age = 2 * notify_interval + 10: 20 s here. The sweep runs at the 15 s
// tick after that has passed, so removal comes 20 to 35 s after the last announcement.
constexpr int kShortNotifyInterval = 5;
constexpr double kShortMaxAge = 2 * kShortNotifyInterval + 10;
constexpr double kExpiryLimit = kShortMaxAge + UPnPControlPoint::kSearchInterval + peerlimits::seconds(peerlimits::kState);
// The copy inside the app namespace gets its own bounded waits in full, and time to start and end
// on a loaded machine, before the outer run gives up on it.
constexpr auto kExpiryRunLimit = peerlimits::kTestCopy;
constexpr int kDefaultNotifyInterval = 30;

std::optional<long> readInteger(const std::optional<std::string>& text) {
  if (!text || text->empty()) return std::nullopt;
  long value = 0;
  auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), value);
  if (error != std::errc() || end != text->data() + text->size()) return std::nullopt;
  return value;
}

std::optional<std::string> entry(const SSDPDevice::ActionAnswer& answer, const std::string& key) {
  auto found = answer.find(key);
  return found == answer.end() ? std::nullopt : std::optional(found->second);
}

size_t occurrences(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
  return count;
}

SSDPDevicePtr recordOf(const BADevicePtr& device) {
  if (auto renderer = std::dynamic_pointer_cast<UPnPRenderer>(device)) return renderer->device();
  if (auto server = std::dynamic_pointer_cast<UPnPServer>(device)) return server->device();
  return nullptr;
}

bool inRegistry(const std::string& id) {
  const auto& devices = DataModel::shared().devices;
  return std::any_of(devices.begin(), devices.end(), [&](const BADevicePtr& device) { return device->id() == id; });
}

// Every "deviceAdded" and "deviceRemoved" of the run in order, stamped with the main queue's
// clock. Both are posted on the main queue, so the observers run there, inside `post`. Entries are
// held weakly: the log must not keep a removed device and its record alive where the app would
// not.
class RegistryLog {
 public:
  struct Event {
    std::string name;
    std::string id;
    std::weak_ptr<BADevice> device;
    double at = 0;
  };

  RegistryLog() {
    auto& center = foundation::NotificationCenter::defaultCenter();
    for (const char* name : {kDeviceAddedNotification, kDeviceRemovedNotification}) {
      center.addObserver(this, name, foundation::NotificationCenter::Delivery::postingThread,
                         [this](const foundation::Notification& notification) {
                           auto device = std::static_pointer_cast<BADevice>(notification.object);
                           events_.push_back({notification.name, device ? device->id() : std::string(), device,
                                              dispatch::main().now()});
                         });
    }
  }
  ~RegistryLog() { foundation::NotificationCenter::defaultCenter().removeObserver(this); }
  RegistryLog(const RegistryLog&) = delete;
  RegistryLog& operator=(const RegistryLog&) = delete;

  size_t size() const { return events_.size(); }
  // The events from index `from` on with that name and device id.
  std::vector<Event> find(const std::string& name, const std::string& id, size_t from = 0) const {
    std::vector<Event> found;
    for (size_t i = from; i < events_.size(); ++i) {
      if (events_[i].name == name && events_[i].id == id) found.push_back(events_[i]);
    }
    return found;
  }
  BADevicePtr added(const std::string& id, size_t from = 0) const {
    auto found = find(kDeviceAddedNotification, id, from);
    return found.empty() ? nullptr : found.back().device.lock();
  }
  bool removed(const std::string& id, size_t from = 0) const {
    return !find(kDeviceRemovedNotification, id, from).empty();
  }

 private:
  std::vector<Event> events_;
};

// The peer tests run twice: the outer run makes the namespaces and starts gmediarender and
// minidlna, and the copy inside the app namespace runs the app's real control point against them.
// Peers answer in real time, so the copy runs the main queue on the real clock and pumps it with
// bounded waits.
class DiscoveryPeerTest : public testsupport::AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    if (!PeerNetwork::insideApp()) return;
    dispatch::main().useRealClock();
    DataModel::resetShared();
    log_ = std::make_unique<RegistryLog>();
    rendererId_ = PeerNetwork::appValue("rendererId");
    serverId_ = PeerNetwork::appValue("serverId");
    peerAddress_ = PeerNetwork::appValue("peerAddress");
  }

  void TearDown() override {
    if (PeerNetwork::insideApp()) UPnPControlPoint::shared()->stop(true);
    log_.reset();
    AppTest::TearDown();
  }

  // Outer run: a network with both peers, then the current test inside the app namespace.
  void runWithPeers(int notifyInterval, std::chrono::milliseconds limit = peerlimits::kTestCopy) {
    PeerNetwork network;
    if (!network.available()) GTEST_SKIP() << network.unavailableReason();
    auto media = network.workDir() / "media";
    std::filesystem::create_directories(media);
    auto renderer = network.startRenderer(kRendererName, lower(foundation::makeUuid()));
    auto server = network.startMediaServer(media, notifyInterval, 0, kServerName);
    ASSERT_TRUE(renderer.ready) << "gmediarender did not start";
    ASSERT_TRUE(server.ready) << "minidlnad did not start";
    network.runTestInApp({{"rendererId", "uuid:" + renderer.uuid},
                          {"rendererPid", std::to_string(renderer.process->pid())},
                          {"serverId", "uuid:" + server.uuid},
                          {"serverPid", std::to_string(server.process->pid())},
                          {"peerAddress", PeerNetwork::peerAddress()},
                          {"appInterface", network.appInterface()}},
                         limit);
  }

  // Starts discovery as the app's first activation does and waits until both peers are entries.
  bool discoverBoth() {
    UPnPControlPoint::shared()->onActive();
    return dispatch::main().runUntil([&] { return log_->added(rendererId_) && log_->added(serverId_); }, kFoundLimit);
  }

  std::unique_ptr<RegistryLog> log_;
  std::string rendererId_;
  std::string serverId_;
  std::string peerAddress_;
};

// Both peers become registry entries of the right kind, described from their own descriptions,
// with control URLs that point at the services on the peer.
TEST_F(DiscoveryPeerTest, FindsRendererAndMediaServerWithTheirDescriptions) {
  if (!PeerNetwork::insideApp()) return runWithPeers(kDefaultNotifyInterval);

  ASSERT_TRUE(discoverBoth()) << "renderer found: " << (log_->added(rendererId_) != nullptr)
                              << ", server found: " << (log_->added(serverId_) != nullptr);

  struct Expected {
    const char* label;
    std::string id;
    bool renderer;
    const char* name;
    const char* deviceType;
    int port;
    std::vector<std::string> services;
  };
  const std::vector<Expected> expected = {
      {"gmediarender",
       rendererId_,
       true,
       kRendererName,
       "urn:schemas-upnp-org:device:MediaRenderer:",
       PeerNetwork::kRendererPort,
       {"AVTransport", "RenderingControl", "ConnectionManager"}},
      {"minidlna",
       serverId_,
       false,
       kServerName,
       "urn:schemas-upnp-org:device:MediaServer:",
       PeerNetwork::kMediaServerPort,
       {"ContentDirectory"}},
  };
  for (const auto& peer : expected) {
    SCOPED_TRACE(peer.label);
    auto device = log_->added(peer.id);
    EXPECT_EQ(log_->find(kDeviceAddedNotification, peer.id).size(), 1u) << "added more than once";
    EXPECT_TRUE(inRegistry(peer.id));
    EXPECT_EQ(std::dynamic_pointer_cast<UPnPRenderer>(device) != nullptr, peer.renderer);
    EXPECT_EQ(std::dynamic_pointer_cast<UPnPServer>(device) != nullptr, !peer.renderer);
    auto record = recordOf(device);
    ASSERT_NE(record, nullptr);

    EXPECT_EQ(device->name(), peer.name);
    EXPECT_EQ(device->host(), peerAddress_);
    EXPECT_EQ(device->localAddress(), PeerNetwork::kAppAddress);
    EXPECT_THAT(record->properties.get("deviceType").value_or(""), StartsWith(peer.deviceType));
    EXPECT_EQ(record->properties.get("friendlyName"), peer.name);
    EXPECT_FALSE(record->properties.get("modelName").value_or("").empty());
    EXPECT_EQ(device->modelName(), record->properties.get("modelName"));
    EXPECT_EQ(lower(record->properties.get("UDN").value_or("")), peer.id);

    const std::string base = "http://" + peerAddress_ + ":" + std::to_string(peer.port) + "/";
    for (const auto& service : peer.services) {
      SCOPED_TRACE(service);
      auto url = record->controlURL(service);
      ASSERT_TRUE(url.has_value()) << "no control URL";
      EXPECT_THAT(*url, StartsWith(base));
      EXPECT_GT(url->size(), base.size());
    }
  }
}

// SOAP actions reach the peers and their answers, values and faults, come back as tables.
TEST_F(DiscoveryPeerTest, ActionsAnswerFromRendererAndMediaServer) {
  if (!PeerNetwork::insideApp()) return runWithPeers(kDefaultNotifyInterval);

  ASSERT_TRUE(discoverBoth());
  using Answer = SSDPDevice::ActionAnswer;
  const SSDPDevice::ActionArguments browseRoot = {{"ObjectID", "0"},        {"BrowseFlag", "BrowseDirectChildren"},
                                                  {"Filter", "*"},          {"StartingIndex", "0"},
                                                  {"RequestedCount", "10"}, {"SortCriteria", ""}};
  auto browseMissing = browseRoot;
  browseMissing[0].second = "bma-no-such-object";
  auto noError = [](const Answer& answer) {
    EXPECT_FALSE(answer.contains("error")) << entry(answer, "error").value_or("");
  };

  struct Case {
    const char* label;
    std::string deviceId;
    const char* service;
    const char* action;
    std::optional<SSDPDevice::ActionArguments> arguments;
    std::function<void(const Answer&)> check;
  };
  const std::vector<Case> cases = {
      {"renderer protocol info", rendererId_, "ConnectionManager", "GetProtocolInfo", std::nullopt,
       [&](const Answer& answer) {
         noError(answer);
         EXPECT_THAT(entry(answer, "Sink").value_or(""), HasSubstr("http-get:"));
       }},
      {"renderer volume", rendererId_, "RenderingControl", "GetVolume",
       SSDPDevice::ActionArguments{{"InstanceID", "0"}, {"Channel", "Master"}},
       [&](const Answer& answer) {
         noError(answer);
         auto volume = readInteger(entry(answer, "CurrentVolume"));
         ASSERT_TRUE(volume.has_value()) << entry(answer, "CurrentVolume").value_or("(none)");
         EXPECT_GE(*volume, 0);
         EXPECT_LE(*volume, 100);
       }},
      // gmediarender answers an action it does not know with 501 Action Failed, not 401.
      {"renderer unknown action", rendererId_, "AVTransport", "BmaNoSuchAction",
       SSDPDevice::ActionArguments{{"InstanceID", "0"}},
       [](const Answer& answer) {
         EXPECT_EQ(entry(answer, "error"), "UPnPError");
         EXPECT_EQ(entry(answer, "errorCode"), "501");
       }},
      {"server browse root", serverId_, "ContentDirectory", "Browse", browseRoot,
       [&](const Answer& answer) {
         noError(answer);
         auto result = entry(answer, "Result").value_or("");
         EXPECT_THAT(result, HasSubstr("<DIDL-Lite"));
         auto returned = readInteger(entry(answer, "NumberReturned"));
         ASSERT_TRUE(returned.has_value()) << entry(answer, "NumberReturned").value_or("(none)");
         EXPECT_GT(*returned, 0) << "the root always holds minidlna's top folders";
         EXPECT_EQ(static_cast<size_t>(*returned), occurrences(result, "<container ") + occurrences(result, "<item "));
         // minidlna reports 0 as TotalMatches for its root: only its presence is checked.
         EXPECT_TRUE(readInteger(entry(answer, "TotalMatches")).has_value());
       }},
      {"server browse missing object", serverId_, "ContentDirectory", "Browse", browseMissing,
       [](const Answer& answer) {
         EXPECT_EQ(entry(answer, "error"), "UPnPError");
         EXPECT_EQ(entry(answer, "errorCode"), "701");
       }},
  };

  for (const auto& action : cases) {
    SCOPED_TRACE(action.label);
    auto record = recordOf(log_->added(action.deviceId));
    ASSERT_NE(record, nullptr);
    std::optional<Answer> answer;
    int completions = 0;
    record->postAction(action.service, action.action, action.arguments, [&](const Answer& received) {
      answer = received;
      ++completions;
    });
    ASSERT_TRUE(dispatch::main().runUntil([&] { return answer.has_value(); }, kActionLimit)) << "no answer";
    EXPECT_EQ(completions, 1);
    action.check(*answer);
  }
}

// A renderer that says goodbye leaves the registry at once; the media server stays.
TEST_F(DiscoveryPeerTest, RendererLeavesOnItsByebye) {
  if (!PeerNetwork::insideApp()) return runWithPeers(kDefaultNotifyInterval);

  ASSERT_TRUE(discoverBoth());
  auto pid = readInteger(PeerNetwork::appValue("rendererPid"));
  ASSERT_TRUE(pid.has_value());
  ASSERT_EQ(::kill(static_cast<pid_t>(*pid), SIGTERM), 0);

  ASSERT_TRUE(dispatch::main().runUntil([&] { return log_->removed(rendererId_); }, kByebyeLimit))
      << "no deviceRemoved within " << kByebyeLimit << " s of SIGTERM";
  EXPECT_FALSE(inRegistry(rendererId_));
  EXPECT_TRUE(inRegistry(serverId_));
  EXPECT_FALSE(log_->removed(serverId_));
  // The record stays, so that the renderer's next alive brings it back.
  const auto& records = UPnPControlPoint::shared()->devices();
  EXPECT_TRUE(std::any_of(records.begin(), records.end(),
                          [&](const SSDPDevicePtr& record) { return lower(record->uuid()) == rendererId_; }));
}

// A media server that vanishes without a word is dropped by the expiry sweep once its max-age
// has passed, not before; the renderer, still answering searches, stays. The one slow test: the
// sweep runs on the 15 s tick.
TEST_F(DiscoveryPeerTest, SilentMediaServerExpiresAfterItsMaxAge) {
  if (!PeerNetwork::insideApp()) return runWithPeers(kShortNotifyInterval, kExpiryRunLimit);

  ASSERT_TRUE(discoverBoth());
  auto record = recordOf(log_->added(serverId_));
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->properties.get("cache-control"), "max-age=" + std::to_string(static_cast<int>(kShortMaxAge)));
  auto pid = readInteger(PeerNetwork::appValue("serverPid"));
  ASSERT_TRUE(pid.has_value());
  // The whole group: no announcement of any kind may follow.
  ASSERT_EQ(::kill(-static_cast<pid_t>(*pid), SIGKILL), 0);

  ASSERT_TRUE(dispatch::main().runUntil([&] { return log_->removed(serverId_); }, kExpiryLimit))
      << "no deviceRemoved within " << kExpiryLimit << " s of SIGKILL";
  auto lastHeard = std::stod(record->properties.get("aliveTime").value_or("0"));
  EXPECT_GT(SSDPDevice::now() - lastHeard, kShortMaxAge) << "removed before its max-age ran out";
  EXPECT_FALSE(inRegistry(serverId_));
  EXPECT_TRUE(inRegistry(rendererId_));
  EXPECT_FALSE(log_->removed(rendererId_));
}

// When this computer's address changes, the next tick drops every entry and stops the HTTP
// server; 1.0 s later discovery starts again and finds the peers from the new address.
TEST_F(DiscoveryPeerTest, AddressChangeClearsAndRediscoversFromTheNewAddress) {
  if (!PeerNetwork::insideApp()) return runWithPeers(kDefaultNotifyInterval);

  ASSERT_TRUE(discoverBoth());
  // An address change comes long after discovery: the renderer's GetProtocolInfo, sent when it was
  // added, has been answered and handled by then.
  auto renderer = recordOf(log_->added(rendererId_));
  ASSERT_NE(renderer, nullptr);
  ASSERT_TRUE(dispatch::main().runUntil(
      [&] { return renderer->properties.contains("Sink") || renderer->properties.contains("error"); }, kActionLimit));
  dispatch::main().runUntilIdle();
  renderer.reset();

  auto& controlPoint = UPnPControlPoint::shared();
  ASSERT_EQ(
      PeerNetwork::changeAddress(PeerNetwork::appValue("appInterface"), PeerNetwork::kAppAddress, kMovedAppAddress),
      "");

  const auto before = log_->size();
  const double tick = dispatch::main().now();
  controlPoint->onTimer();
  for (const auto& id : {rendererId_, serverId_}) {
    SCOPED_TRACE(id);
    EXPECT_EQ(log_->find(kDeviceRemovedNotification, id, before).size(), 1u);
  }
  EXPECT_TRUE(DataModel::shared().devices.empty());
  EXPECT_TRUE(controlPoint->devices().empty());
  EXPECT_FALSE(LocalHTTPServer::shared().isRunning());

  ASSERT_TRUE(dispatch::main().runUntil(
      [&] { return log_->added(rendererId_, before) && log_->added(serverId_, before); }, kFoundLimit))
      << "not found again after the address change";
  EXPECT_TRUE(LocalHTTPServer::shared().isRunning());
  for (const auto& id : {rendererId_, serverId_}) {
    SCOPED_TRACE(id);
    auto again = log_->find(kDeviceAddedNotification, id, before);
    ASSERT_EQ(again.size(), 1u);
    EXPECT_GE(again.front().at - tick, UPnPControlPoint::kStartDelay) << "discovery restarted before its delay";
    auto device = again.front().device.lock();
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(device->localAddress(), kMovedAppAddress);
    EXPECT_EQ(device->host(), peerAddress_);
  }
}

}  // namespace
