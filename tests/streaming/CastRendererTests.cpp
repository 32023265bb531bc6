/*
 * Plays media through CastRenderer against a fake receiver on loopback and follows the exchange
 * from both ends. A test sets an item on the renderer, the session manager opens a session to the
 * fake, the fake fetches the file from the shared LocalHTTPServer, and its status messages come
 * back to change the renderer's state, position and polling. Assertions read the renderer, the
 * fake's record of requests and fetches, the delegate's reports and the posted notifications.
 * Replies and reports arrive through the main dispatch queue, so a test has to run that queue
 * before it looks at them, and timeouts and polling are reached by advancing its clock.
 */
#include "app/streaming/CastRenderer.h"

#include "app/localmedia/LocalHTTPServer.h"
#include "app/model/DataModel.h"
#include "app/model/DeviceNotifications.h"
#include "app/model/LocalFileItem.h"
#include "app/model/URLHelper.h"
#include "app/services/AdvancedLogger.h"
#include "app/streaming/SSDPExplorer.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/NotificationCenter.h"
#include "tests/model/FakeDevices.h"
#include "tests/streaming/VideoContainerChecks.h"
#include "tests/support/FakeCastReceiver.h"
#include "tests/support/MediaFixtures.h"
#include "tests/support/PeerLimits.h"
#include "tests/support/TestSupport.h"
#include "tests/support/TwoNetworks.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using testsupport::FakeCastReceiver;
using Strings = std::vector<std::string>;

constexpr double kWait = peerlimits::seconds(peerlimits::kAnswer);  // every exchange is on loopback
constexpr const char* kMediaNamespace = "urn:x-cast:com.google.cast.media";

// The receiver is a fake on loopback, so the address it is given to fetch from must be loopback
// too; everything else is the renderer as the app makes it.
class LoopbackCastRenderer : public CastRenderer {
 public:
  using CastRenderer::CastRenderer;
  std::optional<std::string> localAddress() const override { return "127.0.0.1"; }
};

// Equality covers both fields, so a report for the right state but the wrong item fails the
// comparison.
struct StateReport {
  BARenderState state;
  std::optional<std::string> itemId;
  bool operator==(const StateReport&) const = default;
};

// Keeps the callbacks in order of arrival and checks the calling rules on every state report, so a
// test that uses it also verifies the thread, the renderer id and the code.
class RecordingDelegate : public BARenderDelegate {
 public:
  void positionChanged(double seconds) override { positions.push_back(seconds); }
  void stateUpdated(const std::string& rendererId, const std::optional<std::string>& itemId, BARenderState state,
                    int code) override {
    EXPECT_TRUE(dispatch::main().isCurrent());
    EXPECT_FALSE(rendererId.empty());
    // The code is -1 for failures as well: reports of the interrupted state pass through this same
    // check.
    EXPECT_EQ(code, -1);
    states.push_back({state, itemId});
  }
  void durationAvailable(double seconds) override { durations.push_back(seconds); }

  std::vector<double> positions;
  std::vector<StateReport> states;
  std::vector<double> durations;
};

// Copies the fake's identity together with the address and port it really listens on, so a
// renderer made from the record connects to that fake.
cast::DevicePtr deviceOf(const FakeCastReceiver& receiver) {
  auto device = std::make_shared<cast::Device>();
  device->deviceId = receiver.options().deviceId;
  device->friendlyName = receiver.options().friendlyName;
  device->modelName = receiver.options().modelName;
  device->type = cast::DeviceType::tv;
  device->address = receiver.address();
  device->port = receiver.port();
  return device;
}

class CastRendererTest : public testsupport::AppTest {
 protected:
  static void SetUpTestSuite() {
    media_ = std::make_unique<testsupport::MediaFolder>();
    // The length of 3 seconds is what the duration check in the end-to-end test relies on. Both
    // files are made once for the suite and the tests only read them.
    media_->add("clip.mp4", [](const std::filesystem::path& file) { testsupport::makeVideo(file, "64x48", 3); });
    media_->add("photo.jpg", [](const std::filesystem::path& file) { testsupport::makePicture(file, "64x48"); });
  }
  static void TearDownTestSuite() { media_.reset(); }

  void SetUp() override {
    AppTest::SetUp();
    advancedLogger.shutdown();
    foundation::setLogHandler([](foundation::LogLevel, std::string_view, std::string_view) {});
    DataModel::resetShared();
    URLHelper::clearServedItems();
    LocalHTTPServer::shared().startServer();
    // A failed assertion here makes gtest skip the test body but still run TearDown, so TearDown
    // has to cope with members that are still null.
    ASSERT_TRUE(LocalHTTPServer::shared().isRunning());
    manager_ = std::make_unique<cast::SessionManager>();
    receiver_ = std::make_unique<FakeCastReceiver>();
    // Comes after the manager and the fake, because makeRenderer reads the fake's address and port
    // and hands the renderer a raw pointer to the manager.
    renderer_ = makeRenderer(*receiver_, delegate_);
    auto& center = foundation::NotificationCenter::defaultCenter();
    for (const char* name : {kRendererPlayingNotification, kRendererStoppedNotification}) {
      center.addObserver(this, name, foundation::NotificationCenter::Delivery::postingThread,
                         [this, name](const foundation::Notification& note) {
                           // Compares with whatever renderer_ holds at the time of the post. Posts
                           // of a second renderer in the same test are left out, and a replaced
                           // renderer_ is followed without registering again.
                           if (note.object.get() == static_cast<void*>(renderer_.get())) notifications_.push_back(name);
                         });
    }
  }

  void TearDown() override {
    // Also runs for tests that never set up the two networks, so a test that ends early cannot
    // pass that setup on to the next one.
    testsupport::clearTwoNetworks();
    foundation::NotificationCenter::defaultCenter().removeObserver(this);
    // The renderer was built with a raw pointer to the manager, so it is released first. The fake
    // goes after both, which keeps the peer in place while the session ends.
    renderer_.reset();
    manager_.reset();
    // Work that ending the session posted may point into a test that stopped at a failed assertion.
    dispatch::main().useVirtualClock();
    receiver_.reset();
    LocalHTTPServer::shared().stopServer();
    URLHelper::clearServedItems();
    DataModel::resetShared();
    foundation::setLogHandler(nullptr);
    advancedLogger.shutdown();
    AppTest::TearDown();
  }

  // Every renderer made here shares manager_, which holds one current session. That is why a
  // second renderer's playback ends the first one's session.
  std::shared_ptr<CastRenderer> makeRenderer(const FakeCastReceiver& receiver,
                                             const std::shared_ptr<RecordingDelegate>& delegate) {
    auto renderer = std::make_shared<LoopbackCastRenderer>(deviceOf(receiver), manager_.get());
    renderer->setDelegate(delegate);
    return renderer;
  }

  // Each call makes a new item for the same file, so a test that compares items by identity has to
  // keep the pointer it passed in.
  static BAMediaItemPtr video() {
    return std::make_shared<LocalFileItem>(foundation::Url::fileUrl((*media_)("clip.mp4")));
  }
  static BAMediaItemPtr photo() {
    return std::make_shared<LocalFileItem>(foundation::Url::fileUrl((*media_)("photo.jpg")));
  }

  // Runs the main queue while it waits, so the condition may depend on work posted there. A false
  // result means that kWait passed first.
  static bool waitFor(const std::function<bool()>& done) { return dispatch::main().runUntil(done, kWait); }

  bool waitForState(BARenderState state) {
    return waitFor([&] { return renderer_->state() == state; });
  }

  // Starts the item and waits until the receiver fetched it and the renderer plays it.
  void playItem(const BAMediaItemPtr& item, PreviewOptionPtr option = std::make_shared<PreviewOption>(),
                const std::shared_ptr<CastRenderer>& renderer = nullptr, FakeCastReceiver* receiver = nullptr) {
    // A null renderer or receiver stands for the fixture's own. The two have to be given together,
    // or the wait would watch a fake that the renderer does not talk to.
    auto target = renderer ? renderer : renderer_;
    auto& peer = receiver ? *receiver : *receiver_;
    // Taken before setItem, so that fetches and PLAY requests of earlier items cannot satisfy the
    // wait. For a third item on the same fake the wait needs more than 2 fetches.
    const size_t fetched = peer.fetches().size();
    const size_t plays = peer.receivedCount("PLAY");
    target->setItem(item, std::move(option));
    // The state alone is not enough, since it may still be playing from the previous item. A
    // failed assertion returns from this helper only, and the calling test goes on.
    ASSERT_TRUE(waitFor([&] {
      return peer.fetches().size() > fetched && target->state() == BARenderState::playing &&
             peer.receivedCount("PLAY") > plays;
    })) << "state "
        << static_cast<int>(target->state());
    // Flushes messages still under way and then the queued reports, so that callers can take
    // counts from a settled state.
    roundTrip();
    dispatch::main().runUntilIdle();
  }

  // Completes a request the receiver answers: everything it sent before has been handled.
  void roundTrip() {
    // Works only while a session is open, so it belongs after an item has started.
    auto session = manager_->currentSession();
    ASSERT_TRUE(session);
    bool done = false;
    // Sets the mute flag to the value it already has: the receiver must answer, but nothing about
    // it changes.
    session->setDeviceMuted(session->currentDeviceMuted(), [&](const auto&) { done = true; });
    ASSERT_TRUE(waitFor([&] { return done; }));
  }

  // The namespace has to match because GET_STATUS and STOP also exist as requests to the receiver
  // itself. Only the fixture's own fake is counted, not a second one made by a test.
  size_t mediaRequests(const std::string& type) const {
    size_t count = 0;
    for (const auto& message : receiver_->received())
      if (message.namespaceName == kMediaNamespace && message.type == type) ++count;
    return count;
  }

  std::vector<BARenderState> reportedStates(const RecordingDelegate& delegate) const {
    std::vector<BARenderState> states;
    for (const auto& report : delegate.states) states.push_back(report.state);
    return states;
  }

  static std::unique_ptr<testsupport::MediaFolder> media_;
  std::unique_ptr<cast::SessionManager> manager_;
  std::unique_ptr<FakeCastReceiver> receiver_;
  std::shared_ptr<RecordingDelegate> delegate_ = std::make_shared<RecordingDelegate>();
  std::shared_ptr<CastRenderer> renderer_;
  // Names in order of posting, limited to notifications whose object is renderer_.
  Strings notifications_;
};

std::unique_ptr<testsupport::MediaFolder> CastRendererTest::media_;

// MARK: The receiver as a device

TEST_F(CastRendererTest, DeviceFieldsComeFromTheReceiverRecord) {
  struct Case {
    const char* name;
    std::optional<std::string> friendlyName;
    std::string address;
    std::vector<cast::DeviceIcon> icons;
    const char* shownName;
    std::optional<std::string> host;
    std::optional<std::string> icon;
  };
  // The rows fix the fallbacks: the first of several icons is taken, an empty address gives no
  // host, and a missing name leaves just the prefix. An icon needs a web scheme, which is
  // recognised in capitals too, and its text is returned unchanged.
  const Case cases[] = {
      {"full record",
       "Living Room",
       "192.0.2.7",
       {{"http://192.0.2.7:8008/setup/icon.png", 98, 98}, {"http://192.0.2.7:8008/other.png"}},
       "ChromeCast - Living Room",
       "192.0.2.7",
       "http://192.0.2.7:8008/setup/icon.png"},
      {"no name, address or icons", std::nullopt, "", {}, "ChromeCast - ", std::nullopt, std::nullopt},
      {"icon address in capitals",
       "Hall",
       "192.0.2.9",
       {{"HTTP://192.0.2.9:8008/setup/icon.png"}},
       "ChromeCast - Hall",
       "192.0.2.9",
       "HTTP://192.0.2.9:8008/setup/icon.png"},
      {"icon that is not a web URL",
       "Den",
       "192.0.2.8",
       {{"file:///etc/passwd"}},
       "ChromeCast - Den",
       "192.0.2.8",
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto device = std::make_shared<cast::Device>();
    device->deviceId = "id-" + std::string(c.name);
    device->friendlyName = c.friendlyName;
    device->modelName = "Chromecast Ultra";
    device->deviceVersion = "12";
    device->address = c.address;
    device->icons = c.icons;
    // A plain CastRenderer instead of the loopback subclass, so that the address and base URL
    // checks below exercise the real lookup.
    CastRenderer renderer(device, manager_.get());
    EXPECT_EQ(renderer.id(), device->deviceId);
    EXPECT_EQ(renderer.name(), c.shownName);
    EXPECT_EQ(renderer.manufacture(), "Google Inc.");
    EXPECT_EQ(renderer.modelName(), "Chromecast Ultra");
    EXPECT_EQ(renderer.modelNumber(), "12");
    EXPECT_EQ(renderer.host(), c.host);
    EXPECT_EQ(renderer.icon(), c.icon);
    EXPECT_TRUE(renderer.isReady());
    EXPECT_FALSE(renderer.isLocal());
    EXPECT_EQ(renderer.maxVolume(), 100);
    EXPECT_EQ(renderer.resolution(), graphics::Size{});
    EXPECT_EQ(renderer.state(), BARenderState::stopped);
    // Pins the exact length of the string, so adding or dropping an entry means updating this
    // number. The next check rules out a trailing separator.
    EXPECT_EQ(renderer.protocolInfo().size(), 308u);
    EXPECT_NE(renderer.protocolInfo().back(), ',');
    EXPECT_EQ(renderer.localAddress(), SSDPExplorer::localAddress(std::nullopt));
    // On a computer without a usable address the URL falls back to localhost, so the expectation
    // is built the same way.
    EXPECT_EQ(renderer.localBaseUrl().absoluteString(),
              "http://" + renderer.localAddress().value_or("localhost") + ":" + LocalHTTPServer::shared().port() + "/");
  }
}

// A computer on two networks, the LAN with the default route second: a receiver is handed URLs on
// the address of the network that reaches it.
TEST_F(CastRendererTest, BaseUrlNamesTheAddressOnTheReceiversNetwork) {
  testsupport::useTwoNetworks();
  const struct {
    const char* receiver;
    const char* host;
  } cases[] = {
      {"198.18.7.20", "198.18.7.1"},
      {"198.18.0.30", "198.18.0.1"},
      {"203.0.113.5", "198.18.0.1"},
      {"", "198.18.0.1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.receiver);
    auto device = std::make_shared<cast::Device>();
    device->deviceId = "two-networks";
    device->address = c.receiver;
    CastRenderer renderer(device, manager_.get());
    EXPECT_EQ(renderer.localBaseUrl().absoluteString(),
              std::string("http://") + c.host + ":" + LocalHTTPServer::shared().port() + "/");
  }
  testsupport::clearTwoNetworks();
}

// The same television found both by SSDP and by the cast library.
TEST(SameTelevision, CastIdInsideTheUuidWithoutHyphens) {
  struct Case {
    const char* castId;
    const char* uuid;
    bool same;
  };
  // Hyphens are dropped from the uuid only. In the second row 1a2b3c4d-5e6f becomes 1a2b3c4d5e6f
  // and contains the id, while an id that has a hyphen itself can no longer be found. The empty id
  // needs a rule of its own, because an empty string is found inside any text.
  const Case cases[] = {
      {"f1e2d3c4", "uuid:0a1b-f1e2d3c4-99", true},
      {"1a2b3c4d5e6f", "uuid:1a2b3c4d-5e6f-7081-92a3-b4c5d6e7f801", true},  // spans a hyphen
      {"F1E2D3C4", "uuid:0a1b-f1e2d3c4-99", false},                         // case counts
      {"f1e2-d3c4", "uuid:0a1b-f1e2d3c4-99", false},                        // ids have no hyphens
      {"55667788", "uuid:0a1b-f1e2d3c4-99", false},
      {"", "uuid:0a1b-f1e2d3c4-99", false},  // an empty id names no television
      {"f1e2d3c4", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.castId) + " in " + c.uuid);
    EXPECT_EQ(isSameTelevision(c.castId, c.uuid), c.same);
  }
}

TEST_F(CastRendererTest, TheRegistrysFirstCastRendererOfTheSameTelevisionMatches) {
  auto receiver = [this](const std::string& id) {
    auto device = std::make_shared<cast::Device>();
    device->deviceId = id;
    return std::make_shared<CastRenderer>(device, manager_.get());
  };
  auto nameless = receiver("");
  auto bedroom = receiver("f1e2d3c4");
  auto again = receiver("d3c4");
  // Without hyphens the first uuid below reads uuid:0a1bf1e2d3c499. The fake has a matching id but
  // is no CastRenderer, and the nameless one matches nothing. Both f1e2d3c4 and d3c4 are contained
  // in it, so the order of the list decides for bedroom.
  DataModel::shared().devices = {fakes::device<fakes::FakeRenderer>("f1e2d3c4"), nameless, bedroom, again};
  EXPECT_EQ(castRendererMatching("uuid:0a1b-f1e2d3c4-99"), bedroom) << "the first in the registry's order";
  EXPECT_EQ(castRendererMatching("uuid:5566-7788"), nullptr);
  EXPECT_EQ(castRendererMatching(""), nullptr);
  // These renderers hold a raw pointer to the manager, and TearDown destroys the manager before it
  // resets the model, so the list lets go of them here.
  DataModel::shared().devices.clear();
}

TEST_F(CastRendererTest, VideoViewIsOneClearContainer) {
  auto device = std::make_shared<cast::Device>();
  device->deviceId = "video-view";
  CastRenderer renderer(device, manager_.get());
  expectOneClearVideoContainer(renderer);
}

// MARK: Without a session

TEST_F(CastRendererTest, WithoutASessionControlsInterruptAndVolumeReadsZero) {
  // Each control must fail by changing the state, not by calling back: the seek completion reports
  // a test failure if it ever runs.
  const std::vector<std::pair<const char*, std::function<void(CastRenderer&)>>> controls = {
      {"play", [](CastRenderer& r) { r.play(); }},
      {"pause", [](CastRenderer& r) { r.pause(); }},
      {"seek", [](CastRenderer& r) { r.seek(10, [] { ADD_FAILURE() << "the seek completion is never called"; }); }},
  };
  for (const auto& [name, control] : controls) {
    SCOPED_TRACE(name);
    // Starting from paused makes the change to interrupted visible for each control. Setting the
    // state queues a report of its own, which is delivered and cleared before the control runs.
    renderer_->setState(BARenderState::paused);
    dispatch::main().runUntilIdle();
    delegate_->states.clear();
    control(*renderer_);
    EXPECT_EQ(renderer_->state(), BARenderState::interrupted);
    EXPECT_TRUE(delegate_->states.empty()) << "reports come on a later turn";
    dispatch::main().runUntilIdle();
    EXPECT_EQ(reportedStates(*delegate_), std::vector{BARenderState::interrupted});
  }
  renderer_->setVolume(50);
  renderer_->setMute(true);
  // With no session there is nothing to read from, so the 50 and the mute set above are not
  // remembered.
  EXPECT_EQ(renderer_->volume(), 0);
  EXPECT_FALSE(renderer_->mute());
  EXPECT_EQ(receiver_->openConnections(), 0) << "nothing reached the receiver";

  // Brings the renderer to stopped first and clears the list, so that only the post made by stop()
  // itself is counted. Stopping during playback posts twice, as the end-to-end test expects.
  renderer_->setState(BARenderState::stopped);
  notifications_.clear();
  renderer_->stop();
  EXPECT_EQ(notifications_, Strings{kRendererStoppedNotification}) << "a stopped renderer posts once";
}

// MARK: Playing end to end

TEST_F(CastRendererTest, PlaysALocalVideoPausesSeeksAndStops) {
  auto item = video();
  auto option = std::make_shared<PreviewOption>();
  // The renderer replaces original by HD, and does so in a copy of its own. The checks below need
  // both halves: the new value in the copy and the old one in the caller's object.
  option->outResolution = TVResolution::original;
  playItem(item, option);

  EXPECT_EQ(option->outResolution, TVResolution::original) << "the caller's option is left alone";
  EXPECT_EQ(renderer_->option()->outResolution, TVResolution::HD);
  EXPECT_NE(renderer_->option(), option);
  auto fetches = receiver_->fetches();
  ASSERT_EQ(fetches.size(), 1u);
  // Searching backwards from position 0 can only match at the very start, so this tests for a
  // prefix.
  EXPECT_EQ(fetches[0].url.rfind("http://127.0.0.1:" + LocalHTTPServer::shared().port() + "/", 0), 0u)
      << fetches[0].url;
  // Any 2xx status will do, which covers a full answer (200) as well as a partial one (206).
  EXPECT_GE(fetches[0].status, 200);
  EXPECT_LT(fetches[0].status, 300);
  EXPECT_GT(fetches[0].bytes, 0u);
  EXPECT_EQ(receiver_->receivedCount("LAUNCH"), 1u);
  EXPECT_EQ(receiver_->media().currentTime, 0.0) << "no start position";
  EXPECT_EQ(DataModel::shared().playingItem, item);
  EXPECT_EQ(notifications_, Strings{kRendererPlayingNotification});
  ASSERT_FALSE(delegate_->states.empty());
  // Only the first and last reports are fixed, so others may come between them. Both must name the
  // item.
  EXPECT_EQ(delegate_->states.front(), (StateReport{BARenderState::loading, item->id()}));
  EXPECT_EQ(delegate_->states.back(), (StateReport{BARenderState::playing, item->id()}));
  ASSERT_EQ(delegate_->durations.size(), 1u);
  EXPECT_NEAR(delegate_->durations[0], 3.0, 1.0);

  // While it plays the status is asked for every second, and the receiver's time shows.
  EXPECT_TRUE(renderer_->isPolling());
  // Counted before the clock moves, so that one interval has to bring one more request.
  const size_t asked = mediaRequests("GET_STATUS");
  dispatch::main().advance(CastRenderer::kStatusInterval);
  EXPECT_TRUE(waitFor([&] { return mediaRequests("GET_STATUS") == asked + 1; }));
  // The media stood at 0, so the fake now reports 1.5. Binary floating point holds that value
  // exactly, which allows the comparison without a tolerance.
  receiver_->advanceMedia(1.5);
  EXPECT_TRUE(waitFor([&] { return renderer_->position() == 1.5; }));
  dispatch::main().runUntilIdle();
  EXPECT_EQ(delegate_->positions.back(), 1.5);

  renderer_->pause();
  ASSERT_TRUE(waitForState(BARenderState::paused));
  EXPECT_FALSE(renderer_->isPolling());
  // Three intervals would bring three more requests if the timer were still running, yet the count
  // has to stay at asked + 1.
  dispatch::main().advance(3 * CastRenderer::kStatusInterval);
  dispatch::main().runUntilIdle();
  EXPECT_EQ(mediaRequests("GET_STATUS"), asked + 1) << "no status requests while paused";

  // A null completion is accepted. The seek is sent while paused, and the fake's own time shows
  // that it arrived.
  renderer_->seek(0.5, nullptr);
  EXPECT_TRUE(waitFor([&] { return receiver_->media().currentTime == 0.5; }));
  renderer_->play();
  ASSERT_TRUE(waitForState(BARenderState::playing));

  notifications_.clear();
  renderer_->stop();
  // Stopping takes effect in the renderer at once. The state, the polling and both notifications
  // are checked before the queue runs, and only the receiver's side has to be waited for.
  EXPECT_EQ(renderer_->state(), BARenderState::stopped);
  EXPECT_FALSE(renderer_->isPolling());
  EXPECT_EQ(notifications_, (Strings{kRendererStoppedNotification, kRendererStoppedNotification}));
  EXPECT_TRUE(waitFor([&] { return mediaRequests("STOP") == 1; }));
  EXPECT_TRUE(waitFor([&] { return receiver_->media().playerState == "IDLE"; }));
  dispatch::main().runUntilIdle();
  EXPECT_EQ(delegate_->states.back().state, BARenderState::stopped);
}

TEST_F(CastRendererTest, LoadsFromTheStartPositionAndReusesTheSessionForTheNextItem) {
  struct Case {
    const char* name;
    double startPosition;
    double loadedAt;
  };
  // A negative start position means none was given and loads from 0, the same as an explicit 0.
  // Only the 42 reaches the receiver as an offset.
  const Case cases[] = {{"start at 42 s", 42.0, 42.0}, {"default start", -1.0, 0.0}, {"start at 0", 0.0, 0.0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto option = std::make_shared<PreviewOption>();
    option->startPosition = c.startPosition;
    playItem(video(), option);
    EXPECT_EQ(receiver_->media().currentTime, c.loadedAt);
    EXPECT_EQ(renderer_->position(), c.loadedAt);
  }
  // Three items are played, but the application is launched for the first one only.
  EXPECT_EQ(receiver_->receivedCount("LAUNCH"), 1u) << "one session for every item";
  EXPECT_EQ(receiver_->fetches().size(), 3u);
}

// A shown photo is reported paused by receivers: the first paused status after playing pauses
// it, the next one (with the renderer not playing) makes it play again. A video stays paused.
TEST_F(CastRendererTest, APausedPhotoTogglesWhereAVideoStaysPaused) {
  struct Case {
    const char* name;
    BAMediaItemPtr item;
    BARenderState afterSecondPausedStatus;
  };
  const Case cases[] = {{"video", video(), BARenderState::paused}, {"photo", photo(), BARenderState::playing}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    playItem(c.item);
    renderer_->pause();
    ASSERT_TRUE(waitForState(BARenderState::paused));
    // Both rows use the same fake, so the photo's wait must not be satisfied by the SEEK already
    // sent for the video.
    const size_t seeks = mediaRequests("SEEK");
    renderer_->seek(0, nullptr);  // answered with another paused status
    ASSERT_TRUE(waitFor([&] { return mediaRequests("SEEK") == seeks + 1; }));
    EXPECT_TRUE(waitForState(c.afterSecondPausedStatus));
  }
}

// The receiver's player states as the renderer takes them, fed through the live session's client.
TEST_F(CastRendererTest, MediaStatusesSetStatePositionAndPolling) {
  struct Case {
    const char* name;
    std::optional<cast::PlayerState> playerState;  // absent: a status without media session
    double streamPosition;
    BARenderState from;
    BARenderState to;
    std::optional<double> position;  // expected when the status carries one
    std::optional<bool> polling;
  };
  // A value outside the named states, to show that such a status leaves the renderer as it was.
  const auto outOfRange = static_cast<cast::PlayerState>(9);
  // Position is taken only from playing and buffering, and without its sign: -3.5 is stored as
  // 3.5. The other rows carry 9, which must not show up. An empty polling column means that
  // polling is not checked, as those statuses change nothing.
  const Case cases[] = {
      {"loading", cast::PlayerState::loading, 9, BARenderState::playing, BARenderState::loading, std::nullopt, false},
      {"playing", cast::PlayerState::playing, 7.5, BARenderState::loading, BARenderState::playing, 7.5, true},
      {"paused", cast::PlayerState::paused, 9, BARenderState::playing, BARenderState::paused, std::nullopt, false},
      {"buffering counts as playing", cast::PlayerState::buffering, -3.5, BARenderState::paused, BARenderState::playing,
       3.5, true},
      {"idle", cast::PlayerState::idle, 9, BARenderState::playing, BARenderState::stopped, std::nullopt, false},
      {"unknown", cast::PlayerState::unknown, 9, BARenderState::playing, BARenderState::interrupted, std::nullopt,
       false},
      {"no media session", std::nullopt, 9, BARenderState::paused, BARenderState::paused, std::nullopt, std::nullopt},
      {"a state nobody knows", outOfRange, 9, BARenderState::paused, BARenderState::paused, std::nullopt, std::nullopt},
  };
  playItem(video());
  // The client has to be the one of the renderer's own session, because statuses from another
  // session's client are ignored.
  auto client = manager_->currentSession()->remoteMediaClient();
  ASSERT_TRUE(client);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The starting state differs from the expected one wherever a change is due, and equals it in
    // the two rows where the status must have no effect.
    renderer_->setState(c.from);
    const double positionBefore = renderer_->position();
    std::optional<cast::MediaStatus> status;
    if (c.playerState) {
      status.emplace();
      status->mediaSessionId = 1;
      status->playerState = *c.playerState;
      status->streamPosition = c.streamPosition;
    }
    renderer_->didUpdateMediaStatus(*client, status);
    EXPECT_EQ(renderer_->state(), c.to);
    // After the playing row the position is 7.5, and the paused row that follows must leave it
    // there although its status says 9.
    EXPECT_EQ(renderer_->position(), c.position.value_or(positionBefore));
    if (c.polling) {
      EXPECT_EQ(renderer_->isPolling(), *c.polling);
    }
  }
}

TEST_F(CastRendererTest, VolumeAndMuteGoToTheReceiver) {
  struct Case {
    int volume;
    double level;
    int readBack;
  };
  // Values are limited to 0 to 100 before they are sent as a level from 0 to 1, so 150 becomes 1.0
  // and -5 becomes 0.0. The 29 is there for the way back: 0.29 * 100 is slightly below 29 in
  // binary floating point, and cutting off the fraction would read 28.
  const Case cases[] = {{150, 1.0, 100}, {-5, 0.0, 0}, {37, 0.37, 37}, {29, 0.29, 29}, {100, 1.0, 100}};
  playItem(video());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.volume);
    renderer_->setVolume(c.volume);
    // Waits for both ends: the receiver has taken the level, and its report has come back to the
    // renderer.
    EXPECT_TRUE(waitFor([&] {
      return std::fabs(receiver_->volume() - c.level) < 1e-6 && renderer_->volume() == c.readBack;
    })) << "receiver "
        << receiver_->volume() << ", renderer " << renderer_->volume();
  }
  for (bool mute : {true, false}) {
    SCOPED_TRACE(mute);
    renderer_->setMute(mute);
    EXPECT_TRUE(waitFor([&] { return receiver_->muted() == mute && renderer_->mute() == mute; }));
  }
}

// MARK: Failures

// Every way the receiver can fail the renderer ends in interrupted; none leaves it loading.
TEST_F(CastRendererTest, FailuresEndInInterrupted) {
  struct Case {
    const char* name;
    bool playFirst;                                 // reach playing before `trigger`
    std::function<void(FakeCastReceiver&)> script;  // before setItem
    std::function<BAMediaItemPtr()> item;
    std::function<void()> trigger;  // after setItem (or playing)
  };
  auto nothing = [](FakeCastReceiver&) {};
  // Stops the fake's heartbeat and media answers, then moves the clock one second at a time for at
  // most 20 seconds. Running the queue after each step lets the work of that second finish before
  // the next begins, and the loop ends as soon as the renderer gives up.
  auto silence = [this] {
    receiver_->setAnswerHeartbeats(false);
    receiver_->setAnswerMedia(false);
    for (int second = 0; second < 20 && renderer_->state() != BARenderState::interrupted; ++second) {
      dispatch::main().advance(1.0);
      dispatch::main().runUntilIdle();
    }
  };
  const Case cases[] = {
      {"receiver refuses the launch", false, [](FakeCastReceiver& r) { r.setRefuseLaunch(true); }, video, [] {}},
      {"item without media information", false, nothing, [] { return fakes::container("folder-1"); }, [] {}},
      {"load never answered", false, [](FakeCastReceiver& r) { r.setAnswerMedia(false); }, video,
       [this] {
         // The request has to be out before the clock moves, because only a request already sent
         // can run into its timeout.
         ASSERT_TRUE(waitFor([&] { return receiver_->receivedCount("LOAD") == 1; }));
         dispatch::main().advance(cast::Session::kRequestTimeout);
       }},
      {"receiver goes silent while playing", true, nothing, video, silence},
      {"another sender stops the application", true, nothing, video, [this] { receiver_->stopApplication(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a new manager, fake and renderer, since a script leaves the fake changed and
    // the failure ends the session. The renderer goes first because it points to the old manager.
    // The triggers read the members when they are called and so act on the new objects.
    renderer_.reset();
    manager_ = std::make_unique<cast::SessionManager>();
    receiver_ = std::make_unique<FakeCastReceiver>();
    // A delegate of its own keeps reports of earlier cases out of the check on the last state.
    auto delegate = std::make_shared<RecordingDelegate>();
    renderer_ = makeRenderer(*receiver_, delegate);
    // Has to come before the item is set, as setting it starts the launch that the script may
    // refuse.
    c.script(*receiver_);
    if (c.playFirst) {
      playItem(c.item());
    } else {
      renderer_->setItem(c.item(), std::make_shared<PreviewOption>());
    }
    c.trigger();
    EXPECT_TRUE(waitForState(BARenderState::interrupted)) << "state " << static_cast<int>(renderer_->state());
    dispatch::main().runUntilIdle();
    ASSERT_FALSE(delegate->states.empty());
    EXPECT_EQ(delegate->states.back().state, BARenderState::interrupted);
    EXPECT_FALSE(renderer_->isPreparing());
    EXPECT_FALSE(renderer_->isPolling());
    if (!c.playFirst) {
      // These cases fail before any media is loaded, so the fake must not have asked the HTTP
      // server for anything.
      EXPECT_TRUE(receiver_->fetches().empty());
    }
  }
}

// MARK: Two receivers

// Choosing another receiver ends the first one's session with casting stopped; the first
// renderer hears nothing of the second session and its statuses.
TEST_F(CastRendererTest, AnotherReceiverTakesOverWithoutDisturbingTheFirstRenderer) {
  testsupport::FakeCastReceiverOptions options;
  // Has to differ from the first fake's id: it is what tells below whose session is the current
  // one.
  options.deviceId = "1a2b3c4d5e6f708192a3b4c5d6e7f801";
  options.friendlyName = "Bedroom TV";
  FakeCastReceiver other(options);
  auto otherDelegate = std::make_shared<RecordingDelegate>();
  auto otherRenderer = makeRenderer(other, otherDelegate);

  playItem(video());
  // playItem has emptied the queue by now, so any later growth in the reports would come from the
  // second session.
  const auto reportsBefore = delegate_->states.size();
  const double positionBefore = renderer_->position();

  playItem(photo(), std::make_shared<PreviewOption>(), otherRenderer, &other);
  EXPECT_TRUE(waitFor([&] { return !receiver_->applicationRunning(); })) << "casting stopped on the first receiver";
  EXPECT_EQ(other.receivedCount("LAUNCH"), 1u);
  EXPECT_EQ(manager_->currentSession()->device()->deviceId, options.deviceId);

  other.advanceMedia(2.0);
  EXPECT_TRUE(waitFor([&] { return otherRenderer->position() == 2.0; }));
  auto otherClient = manager_->currentSession()->remoteMediaClient();
  // An idle status would put a renderer into stopped if it came from its own session. Passing it
  // with the other session's client shows that the first renderer checks where a status comes
  // from.
  cast::MediaStatus idle;
  idle.mediaSessionId = 1;
  idle.playerState = cast::PlayerState::idle;
  renderer_->didUpdateMediaStatus(*otherClient, idle);
  dispatch::main().runUntilIdle();

  EXPECT_EQ(renderer_->state(), BARenderState::playing) << "ended by the sender, not by the receiver";
  EXPECT_FALSE(renderer_->isPolling());
  EXPECT_EQ(renderer_->position(), positionBefore);
  EXPECT_EQ(delegate_->states.size(), reportsBefore);
  EXPECT_EQ(reportedStates(*otherDelegate).back(), BARenderState::playing);

  // The first renderer still says playing, but its next control finds no session of its own and
  // interrupts it. The pause must not reach the second receiver, whose renderer keeps playing.
  renderer_->pause();
  EXPECT_EQ(renderer_->state(), BARenderState::interrupted) << "its session is gone";
  EXPECT_EQ(otherRenderer->state(), BARenderState::playing);
}

}  // namespace
