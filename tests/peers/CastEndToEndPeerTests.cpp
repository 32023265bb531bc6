#include "app/streaming/CastRenderer.h"

#include "app/localmedia/LocalHTTPServer.h"
#include "app/model/BARenderDelegate.h"
#include "app/model/DataModel.h"
#include "app/model/DeviceNotifications.h"
#include "app/model/LocalFileItem.h"
#include "app/model/URLHelper.h"
#include "app/streaming/CastDeviceFinder.h"
#include "platform/cast/Context.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/foundation/NotificationCenter.h"
#include "tests/peers/PeerCopies.h"
#include "tests/peers/PeerTestHelpers.h"
#include "tests/support/FakeCastReceiver.h"
#include "tests/support/MediaFixtures.h"
#include "tests/support/PeerNetwork.h"
#include "tests/support/PeerLimits.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

using peertest::CountingFileItem;
using peertest::stateName;

using testsupport::PeerNetwork;

// Set in the copy of this binary that plays the receiver inside the peer namespace; the value
// says how it behaves.
constexpr const char* kReceiverRole = "BMA_CAST_E2E_RECEIVER";
constexpr const char* kServe = "serve";
constexpr const char* kRefuseLaunch = "refuseLaunch";
constexpr const char* kReady = "fake receiver ready";
constexpr const char* kDeviceId = "0a1b2c3d4e5f60718293a4b5c6d7e8f9";
constexpr const char* kFriendlyName = "Namespace TV";
// Short, so that a vanished receiver leaves the registry within the test (a real receiver's
// records live minutes); long enough that an answer to the sender's queries, from 80 % of a
// record's life on, arrives in time on a busy machine: a fifth of 4 s did not always, nor a fifth of
// 10 s at a load of five times the processors.
constexpr uint32_t kRecordTtl = 30;
// The copy that plays the receiver ends by itself after this, in case nobody kills it.
constexpr double kReceiverLifetime = peerlimits::seconds(peerlimits::kTestCopy);

// Discovery asks at once and the receiver answers at once; generous for a loaded machine.
constexpr double kFoundLimit = peerlimits::seconds(peerlimits::kFound);
// Connect, TLS, launch and the receiver's own fetch of a small file.
constexpr double kPlayingLimit = peerlimits::seconds(peerlimits::kPlaying);
// One request and its answer in the receiver's status.
constexpr double kAnswerLimit = peerlimits::seconds(peerlimits::kAnswer);
// The sender checks the heartbeat every interval, so silence is noticed up to one interval late.
constexpr double kSilenceLimit = cast::Session::kHeartbeatTimeout + cast::Session::kHeartbeatInterval + peerlimits::seconds(peerlimits::kState);
// Records expire after their TTL; the sweep runs at the expiry.
constexpr double kGoneLimit = kRecordTtl + peerlimits::seconds(peerlimits::kState);
// The fake receiver reads at most 256 KiB of what it loads, as a receiver buffers only the start;
// a clip below that is read whole, so the bytes it reports can be checked against the file.
constexpr uintmax_t kReceiverReadLimit = 256 * 1024;
constexpr double kClipSeconds = 20.0;
constexpr double kSeekTarget = 12.0;

// How the receiver leaves in the middle of playback.
struct Vanishing {
  const char* name;
  int signal;
  cast::ErrorCode sessionError;
  // Bounds of the time from the signal until the session is given up.
  double noticedAfter;
  double noticedWithin;
};

const Vanishing kVanishings[] = {
    // Killed: its kernel closes the connection, and the sender sees it at once.
    {"killed", SIGKILL, cast::ErrorCode::network, 0.0, cast::Session::kHeartbeatInterval},
    // Frozen (a receiver that hangs or drops off the network): the connection stays open and only
    // the heartbeat tells. The status poll heard from it at most a second before.
    {"frozen", SIGSTOP, cast::ErrorCode::heartbeatLost, cast::Session::kHeartbeatTimeout - 2.0, kSilenceLimit},
};

void PrintTo(const Vanishing& vanishing, std::ostream* out) {
  *out << vanishing.name;
}

// --- The receiver's side ---

// Publishes itself over multicast DNS and serves until killed. Media time never moves on its own:
// every status the test waits for is the receiver's answer to a command.
void playReceiver(const std::string& role) {
  testsupport::FakeCastReceiverOptions options;
  options.deviceId = kDeviceId;
  options.friendlyName = kFriendlyName;
  options.listenAddress = PeerNetwork::peerAddress();
  options.multicastDns = true;
  options.multicastInterfaceAddress = PeerNetwork::peerAddress();
  options.recordTtl = kRecordTtl;
  testsupport::FakeCastReceiver receiver(options);
  receiver.setRefuseLaunch(role == kRefuseLaunch);
  std::cout << kReady << " on port " << receiver.port() << std::endl;

  peertest::CastReceiverJournal journal(receiver);
  auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(kReceiverLifetime);
  while (std::chrono::steady_clock::now() < end) {
    receiver.waitFor([&] { return journal.changed(); }, 1.0);
    journal.write(std::cout);
  }
}

// --- The app's side ---

// How sessions with the receiver ended, as the shared session manager tells its listeners.
class SessionOutcomes : public cast::SessionManagerListener {
 public:
  void didFailToStartSession(cast::SessionManager&, const cast::SessionPtr&, const cast::Error& error) override {
    failures.push_back(error);
  }
  void didEndSession(cast::SessionManager&, const cast::SessionPtr&, const std::optional<cast::Error>& error) override {
    ends.push_back(error);
  }
  std::vector<cast::Error> failures;
  std::vector<std::optional<cast::Error>> ends;
};

// The outer run starts the fake receiver in a peer namespace; the copy inside the app namespace
// runs the app's own discovery, registry, HTTP server and cast renderer against it, on the real
// clock, pumping the main queue with bounded waits.
class CastEndToEndPeerTest : public testsupport::AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    if (!PeerNetwork::insideApp()) return;
    dispatch::main().useRealClock();
    DataModel::resetShared();
    URLHelper::clearServedItems();
    auto& center = foundation::NotificationCenter::defaultCenter();
    for (const char* name : {kDeviceAddedNotification, kDeviceRemovedNotification, kRendererPlayingNotification,
                             kRendererStoppedNotification}) {
      center.addObserver(this, name, foundation::NotificationCenter::Delivery::postingThread,
                         [this](const foundation::Notification& notification) {
                           notifications_.push_back({notification.name, notification.object});
                         });
    }
  }

  void TearDown() override {
    if (PeerNetwork::insideApp()) {
      foundation::NotificationCenter::defaultCenter().removeObserver(this);
      if (renderer_) renderer_->stop();
      renderer_.reset();
      LocalHTTPServer::shared().stopServer();
      URLHelper::clearServedItems();
      DataModel::resetShared();
    }
    AppTest::TearDown();
  }

  // Outer run: the receiver in the peer namespace, then the current test in the app namespace.
  void runWithReceiver(const std::string& role) {
    PeerNetwork network;
    if (!network.available()) GTEST_SKIP() << network.unavailableReason();
    auto receiver = peertest::startTestCopyInPeer(network, kReceiverRole, role, kReady);
    ASSERT_TRUE(receiver) << "the fake receiver did not start";
    network.runTestInApp(
        {{"receiverPid", std::to_string(receiver->pid())}, {"receiverLog", receiver->logFile().string()}},
        peerlimits::kTestCopy);
  }

  // Inside: the cast context as the app configures it at launch, the finder registered with its
  // discovery, and a wait until the receiver is in the registry. Sets renderer_.
  void discoverReceiver() {
    cast::Context::setSharedInstance(cast::CastOptions{});
    auto& context = cast::Context::shared();
    EXPECT_TRUE(context.discoveryManager().discoveryActive()) << "configuring the context starts discovery";
    context.discoveryManager().addListener(finder_);
    context.sessionManager().addListener(sessions_);

    auto& model = DataModel::shared();
    ASSERT_TRUE(dispatch::main().runUntil([&] { return !model.devices.empty(); }, kFoundLimit))
        << "the receiver never reached the registry";
    ASSERT_EQ(model.devices.size(), 1u);
    renderer_ = std::dynamic_pointer_cast<CastRenderer>(model.devices.front());
    ASSERT_TRUE(renderer_) << "the registry entry is not a cast renderer";
    EXPECT_EQ(renderer_->id(), kDeviceId);
    EXPECT_EQ(renderer_->name(), std::string("ChromeCast - ") + kFriendlyName);
    EXPECT_EQ(renderer_->host(), PeerNetwork::peerAddress());
    EXPECT_EQ(renderer_->modelName(), "Chromecast");
    EXPECT_EQ(notified(kDeviceAddedNotification), 1);
    EXPECT_EQ(firstObject(kDeviceAddedNotification), renderer_.get());

    delegate_ = std::make_shared<peertest::RenderRecorder>();
    renderer_->setDelegate(delegate_);
    notifications_.clear();
  }

  std::shared_ptr<CountingFileItem> makeClip() {
    auto file = testsupport::makeVideo(root_ / "clip.mp4", "64x48", kClipSeconds);
    if (file.empty()) return nullptr;
    clipBytes_ = std::filesystem::file_size(file);
    EXPECT_LT(clipBytes_, kReceiverReadLimit) << "the receiver would read only part of the clip";
    return std::make_shared<CountingFileItem>(foundation::Url::fileUrl(file));
  }

  int notified(const std::string& name) const {
    return static_cast<int>(std::count_if(notifications_.begin(), notifications_.end(),
                                          [&](const auto& entry) { return entry.first == name; }));
  }
  const void* firstObject(const std::string& name) const {
    for (const auto& [entry, object] : notifications_)
      if (entry == name) return object.get();
    return nullptr;
  }

  // The receiver's journal lines that start with `prefix`.
  std::vector<std::string> receiverLines(const std::string& prefix) const {
    std::istringstream log(testsupport::readFile(PeerNetwork::appValue("receiverLog")));
    std::vector<std::string> lines;
    for (std::string line; std::getline(log, line);)
      if (line.rfind(prefix, 0) == 0) lines.push_back(line);
    return lines;
  }
  // Waits until the receiver's latest journal line with the first word of `line` is `line`.
  bool receiverSays(const std::string& line, double limit = kAnswerLimit) const {
    auto prefix = line.substr(0, line.find(' ') + 1);
    return dispatch::main().runUntil(
        [&] {
          auto lines = receiverLines(prefix);
          return !lines.empty() && lines.back() == line;
        },
        limit);
  }
  // The receiver's journal trails its answers a little: waits until it lists `count` fetches.
  std::vector<std::string> receiverFetches(size_t count) const {
    dispatch::main().runUntil([&] { return receiverLines("fetched ").size() >= count; }, kAnswerLimit);
    return receiverLines("fetched ");
  }
  std::string lastReceiverLine(const std::string& prefix) const {
    auto lines = receiverLines(prefix);
    return lines.empty() ? "(none)" : lines.back();
  }

  bool waitForReport(BARenderState state, size_t from, double limit) {
    return dispatch::main().runUntil([&] { return delegate_->reported(state, from); }, limit);
  }

  std::shared_ptr<CastDeviceFinder> finder_ = std::make_shared<CastDeviceFinder>();
  std::shared_ptr<SessionOutcomes> sessions_ = std::make_shared<SessionOutcomes>();
  CastRendererPtr renderer_;
  std::shared_ptr<peertest::RenderRecorder> delegate_;
  std::vector<std::pair<std::string, std::shared_ptr<void>>> notifications_;
  uintmax_t clipBytes_ = 0;
};

class CastReceiverLifeTest : public CastEndToEndPeerTest, public ::testing::WithParamInterface<Vanishing> {};

// The whole life of a receiver in the app: found over multicast DNS and listed, a local video
// fetched by the receiver from the app's server and played, paused, resumed, sought, its volume
// and mute set, stopped, played again in the same session, and finally the receiver vanishing
// while it plays: the session ends with the matching error, the renderer is interrupted and the
// registry drops the receiver when its records expire.
TEST_P(CastReceiverLifeTest, DiscoversPlaysControlsAndLosesAReceiver) {
  if (const char* role = std::getenv(kReceiverRole)) return playReceiver(role);
  if (!PeerNetwork::insideApp()) return runWithReceiver(kServe);

  ASSERT_NO_FATAL_FAILURE(discoverReceiver());
  LocalHTTPServer::shared().startServer();
  ASSERT_TRUE(LocalHTTPServer::shared().isRunning());
  const std::string base =
      "http://" + std::string(PeerNetwork::kAppAddress) + ":" + LocalHTTPServer::shared().port() + "/";
  EXPECT_EQ(renderer_->localBaseUrl().absoluteString(), base);
  auto item = makeClip();
  ASSERT_TRUE(item);

  {
    SCOPED_TRACE("load and play");
    renderer_->setItem(item, std::make_shared<PreviewOption>());
    EXPECT_EQ(renderer_->state(), BARenderState::loading);
    ASSERT_TRUE(waitForReport(BARenderState::playing, 0, kPlayingLimit))
        << "states: " << delegate_->history() << ", now " << stateName(renderer_->state())
        << "; receiver: " << lastReceiverLine("media ") << ", " << lastReceiverLine("fetched ");
    EXPECT_EQ(delegate_->states.front().state, BARenderState::loading);
    EXPECT_FALSE(delegate_->reported(BARenderState::interrupted)) << delegate_->history();
    EXPECT_TRUE(std::all_of(delegate_->states.begin(), delegate_->states.end(),
                            [](const auto& report) { return report.code == -1; }));
    EXPECT_EQ(notified(kRendererPlayingNotification), 1);
    EXPECT_TRUE(renderer_->isPolling());
    ASSERT_EQ(delegate_->durations.size(), 1u);
    EXPECT_NEAR(delegate_->durations.front(), kClipSeconds, 1.0);

    EXPECT_GT(item->dataCalls.load(), 0) << "the app's server never served the file";
    auto fetched = receiverFetches(1);
    ASSERT_EQ(fetched.size(), 1u);
    EXPECT_EQ(fetched.front().rfind("fetched " + base, 0), 0u) << fetched.front();
    EXPECT_NE(fetched.front().find(" status 200 bytes " + std::to_string(clipBytes_)), std::string::npos)
        << fetched.front() << "; the file has " << clipBytes_ << " bytes";
    EXPECT_TRUE(receiverSays("launch requests 1")) << lastReceiverLine("launch ");
    EXPECT_TRUE(receiverSays("media PLAYING at 0"));
  }

  {
    SCOPED_TRACE("pause and play");
    auto from = delegate_->states.size();
    renderer_->pause();
    ASSERT_TRUE(waitForReport(BARenderState::paused, from, kAnswerLimit)) << delegate_->history();
    EXPECT_TRUE(receiverSays("media PAUSED at 0")) << lastReceiverLine("media ");
    EXPECT_FALSE(renderer_->isPolling()) << "nothing moves while paused";
    from = delegate_->states.size();
    renderer_->play();
    ASSERT_TRUE(waitForReport(BARenderState::playing, from, kAnswerLimit)) << delegate_->history();
    EXPECT_TRUE(receiverSays("media PLAYING at 0")) << lastReceiverLine("media ");
    EXPECT_TRUE(renderer_->isPolling());
  }

  {
    SCOPED_TRACE("seek");
    renderer_->seek(kSeekTarget, nullptr);
    std::ostringstream line;
    line << "media PLAYING at " << kSeekTarget;
    EXPECT_TRUE(receiverSays(line.str())) << lastReceiverLine("media ");
    ASSERT_TRUE(dispatch::main().runUntil(
        [&] { return !delegate_->positions.empty() && delegate_->positions.back() == kSeekTarget; }, kAnswerLimit))
        << "position " << renderer_->position();
    EXPECT_EQ(renderer_->position(), kSeekTarget);
    EXPECT_EQ(renderer_->state(), BARenderState::playing);
  }

  {
    SCOPED_TRACE("volume and mute");
    renderer_->setVolume(37);
    // The session shows the level the receiver confirmed, not the one asked for.
    EXPECT_TRUE(dispatch::main().runUntil([&] { return renderer_->volume() == 37; }, kAnswerLimit))
        << renderer_->volume();
    EXPECT_TRUE(receiverSays("volume 0.37 muted 0")) << lastReceiverLine("volume ");
    renderer_->setMute(true);
    EXPECT_TRUE(dispatch::main().runUntil([&] { return renderer_->mute(); }, kAnswerLimit));
    EXPECT_TRUE(receiverSays("volume 0.37 muted 1")) << lastReceiverLine("volume ");
    renderer_->setMute(false);
    EXPECT_TRUE(dispatch::main().runUntil([&] { return !renderer_->mute(); }, kAnswerLimit));
  }

  {
    SCOPED_TRACE("stop");
    notifications_.clear();
    renderer_->stop();
    EXPECT_EQ(renderer_->state(), BARenderState::stopped);
    EXPECT_FALSE(renderer_->isPolling());
    // One for the change and one more that every stop posts.
    EXPECT_EQ(notified(kRendererStoppedNotification), 2);
    EXPECT_EQ(firstObject(kRendererStoppedNotification), renderer_.get());
    std::ostringstream line;
    line << "media IDLE at " << kSeekTarget;
    EXPECT_TRUE(receiverSays(line.str())) << lastReceiverLine("media ");
  }

  {
    SCOPED_TRACE("again in the same session");
    auto from = delegate_->states.size();
    auto calls = item->dataCalls.load();
    renderer_->setItem(item, std::make_shared<PreviewOption>());
    ASSERT_TRUE(waitForReport(BARenderState::playing, from, kPlayingLimit)) << delegate_->history();
    EXPECT_GT(item->dataCalls.load(), calls);
    EXPECT_EQ(receiverFetches(2).size(), 2u);
    EXPECT_EQ(lastReceiverLine("launch "), "launch requests 1") << "the running session was not reused";
    EXPECT_TRUE(sessions_->ends.empty());
  }

  {
    const Vanishing& vanishing = GetParam();
    SCOPED_TRACE(vanishing.name);
    ASSERT_EQ(::kill(-std::stoi(PeerNetwork::appValue("receiverPid")), vanishing.signal), 0);
    auto vanished = std::chrono::steady_clock::now();
    auto from = delegate_->states.size();
    ASSERT_TRUE(waitForReport(BARenderState::interrupted, from, vanishing.noticedWithin))
        << delegate_->history() << ", now " << stateName(renderer_->state());
    auto noticed = std::chrono::duration<double>(std::chrono::steady_clock::now() - vanished).count();
    ASSERT_EQ(sessions_->ends.size(), 1u);
    ASSERT_TRUE(sessions_->ends.front()) << "the session ended as if the sender had ended it";
    const cast::Error& error = *sessions_->ends.front();
    EXPECT_EQ(error.code, vanishing.sessionError) << cast::toString(error.code) << ": " << error.message;
    EXPECT_GE(noticed, vanishing.noticedAfter) << error.message;
    EXPECT_FALSE(renderer_->isPolling());

    auto& model = DataModel::shared();
    ASSERT_TRUE(dispatch::main().runUntil([&] { return model.devices.empty(); }, kGoneLimit))
        << "the receiver stayed in the registry after its records expired";
    EXPECT_EQ(notified(kDeviceRemovedNotification), 1);
    EXPECT_EQ(firstObject(kDeviceRemovedNotification), renderer_.get());
    EXPECT_EQ(cast::Context::shared().discoveryManager().deviceCount(), 0u);
  }
}

INSTANTIATE_TEST_SUITE_P(CastEndToEnd, CastReceiverLifeTest, ::testing::ValuesIn(kVanishings),
                         [](const auto& info) { return std::string(info.param.name); });

// A receiver that refuses to launch the media application: the item never loads, the renderer
// reports interrupted instead of waiting for a status, and nothing is fetched.
TEST_F(CastEndToEndPeerTest, AReceiverThatRefusesTheLaunchInterruptsTheItem) {
  if (const char* role = std::getenv(kReceiverRole)) return playReceiver(role);
  if (!PeerNetwork::insideApp()) return runWithReceiver(kRefuseLaunch);

  ASSERT_NO_FATAL_FAILURE(discoverReceiver());
  LocalHTTPServer::shared().startServer();
  auto item = makeClip();
  ASSERT_TRUE(item);

  renderer_->setItem(item, std::make_shared<PreviewOption>());
  ASSERT_TRUE(waitForReport(BARenderState::interrupted, 0, kPlayingLimit))
      << delegate_->history() << ", now " << stateName(renderer_->state());
  EXPECT_EQ(delegate_->history(), "loading interrupted");
  ASSERT_EQ(sessions_->failures.size(), 1u);
  EXPECT_EQ(sessions_->failures.front().code, cast::ErrorCode::launchFailed) << sessions_->failures.front().message;
  EXPECT_TRUE(receiverSays("launch requests 1")) << lastReceiverLine("launch ");
  // Fetches are written before the state lines they come with.
  EXPECT_TRUE(receiverLines("fetched ").empty());
  EXPECT_EQ(item->dataCalls.load(), 0);
  EXPECT_EQ(notified(kRendererPlayingNotification), 0);
  EXPECT_EQ(renderer_->volume(), 0) << "no session, no volume";
}

}  // namespace
