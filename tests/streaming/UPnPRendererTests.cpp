#include "app/streaming/UPnPRenderer.h"

#include "app/localmedia/LocalHTTPServer.h"
#include "app/model/DataModel.h"
#include "app/model/DeviceNotifications.h"
#include "app/model/URLHelper.h"
#include "app/services/AdvancedLogger.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/foundation/Application.h"
#include "platform/foundation/NotificationCenter.h"
#include "tests/model/FakeDevices.h"
#include "tests/streaming/ScriptedTv.h"
#include "tests/streaming/ScriptedUPnPDevice.h"
#include "tests/streaming/VideoContainerChecks.h"
#include "tests/streaming/VirtualTvs.h"
#include "tests/support/PeerLimits.h"
#include "tests/support/TestSupport.h"
#include "tests/support/TwoNetworks.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <cstdio>
#include <iostream>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using testsupport::FixtureResponse;
using testsupport::ScriptedUPnPDevice;
using Strings = std::vector<std::string>;

constexpr double kWait = peerlimits::seconds(peerlimits::kAnswer);  // every exchange is on loopback

// An item that hands the renderer a fixed URL and metadata, and remembers the base URL it got.
class PlayableItem : public fakes::FakeItem {
 public:
  PlayableItem(std::string id, BAItemType type, std::string url, std::optional<std::string> duration = std::nullopt)
      : FakeItem(id, "title " + id, type, std::nullopt, std::move(duration)), url_(std::move(url)) {}

  UPnPMediaInfoPtr makeUPnPMediaInfo(const PreviewOptionPtr&, const foundation::Url& localBaseUrl) override {
    baseUrl = localBaseUrl.absoluteString();
    return std::make_shared<UPnPMediaInfo>(url_, "<DIDL-Lite><item id=\"" + id() + "\"/></DIDL-Lite>");
  }

  std::string baseUrl;

 private:
  std::string url_;
};

struct StateReport {
  BARenderState state;
  int code;
  std::optional<std::string> itemId;
  bool operator==(const StateReport&) const = default;
};

class RecordingDelegate : public BARenderDelegate {
 public:
  void positionChanged(double seconds) override { positions.push_back(seconds); }
  void stateUpdated(const std::string& rendererId, const std::optional<std::string>& itemId, BARenderState state,
                    int code) override {
    EXPECT_FALSE(rendererId.empty());
    states.push_back({state, code, itemId});
  }
  void durationAvailable(double seconds) override { durations.push_back(seconds); }

  std::vector<double> positions;
  std::vector<StateReport> states;
  std::vector<double> durations;
};

std::shared_ptr<PlayableItem> video(const std::string& id = "v1",
                                    const std::string& url = "http://127.0.0.1:1/v1.mp4") {
  return std::make_shared<PlayableItem>(id, BAItemType::videoItem, url, "0:01:40");
}

std::shared_ptr<PlayableItem> photo(const std::string& id = "p1") {
  return std::make_shared<PlayableItem>(id, BAItemType::imageItem, "http://127.0.0.1:1/p1.jpg");
}

FixtureResponse transportState(const std::string& state, const std::string& status = "OK") {
  return ScriptedUPnPDevice::success("GetTransportInfo",
                                     {{"CurrentTransportState", state}, {"CurrentTransportStatus", status}});
}

class UPnPRendererTest : public testsupport::AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    advancedLogger.shutdown();
    DataModel::resetShared();
    URLHelper::setTimelapseAssetIds({});
    makeRenderer({{"friendlyName", "Living Room TV"}, {"Sink", "http-get:*:video/mp4:*"}, {"localHost", "127.0.0.1"}});
    auto& center = foundation::NotificationCenter::defaultCenter();
    for (const char* name : {kRendererPlayingNotification, kRendererStoppedNotification}) {
      center.addObserver(this, name, foundation::NotificationCenter::Delivery::postingThread,
                         [this, name](const foundation::Notification& note) {
                           EXPECT_EQ(note.object.get(), static_cast<void*>(renderer_.get()));
                           notifications_.push_back(name);
                         });
    }
  }

  void TearDown() override {
    if (lateTv_) lateTv_->stop();
    virtualTvs_.reset();
    testsupport::clearTwoNetworks();
    foundation::NotificationCenter::defaultCenter().removeObserver(this);
    renderer_.reset();
    DataModel::resetShared();
    URLHelper::setTimelapseAssetIds({});
    advancedLogger.shutdown();
    AppTest::TearDown();
  }

  // A TV of its own: nothing learned of another is kept for it.
  void makeRenderer(const std::map<std::string, std::string>& properties) {
    DeviceManners::forgetAll();
    record_ = device_.makeRecord(properties);
    renderer_ = std::make_shared<UPnPRenderer>(record_);
    renderer_->setDelegate(delegate_);
  }

  // Lets every action asked for so far reach the device and every answer reach the renderer,
  // including the actions those answers send. An answer a late TV holds back until its clock has
  // moved on is left waiting.
  void settle() {
    if (virtualTvs_) {
      // The TV answers on the main queue: what is due now runs, later answers wait for the clock.
      dispatch::main().runUntilIdle();
      return;
    }
    for (int round = 0; round < 100000; ++round) {
      if (!record_->waitForPendingActions(lateTv_ ? 0.002 : kWait)) {
        ASSERT_TRUE(lateTv_) << "the device did not answer every action";
        ASSERT_LT(round, 20000) << "the device did not answer every action";
        if (!lateTv_->holding()) continue;
      }
      if (dispatch::main().runUntilIdle() == 0) return;
    }
    FAIL() << "the renderer kept sending";
  }

  void start(const BAMediaItemPtr& item, PreviewOptionPtr option = std::make_shared<PreviewOption>()) {
    renderer_->setItem(item, option);
    settle();
  }

  // One poll interval: the poll goes out and its answers come back.
  void tick(int times = 1) {
    for (int i = 0; i < times; ++i) {
      dispatch::main().advance(UPnPRenderer::kPollInterval);
      settle();
    }
  }

  // A TV's answers held back until its clock reaches their time: the answering thread waits, and
  // the test's steps move the clock.
  class LateAnswers {
   public:
    void wait(const std::atomic<double>& clock, double until) {
      std::unique_lock lock(mutex_);
      ++holding_;
      moved_.wait(lock, [&] { return stopped_ || clock.load() >= until - 1e-9; });
      --holding_;
    }
    void clockMoved() {
      std::lock_guard lock(mutex_);
      moved_.notify_all();
    }
    void stop() {
      std::lock_guard lock(mutex_);
      stopped_ = true;
      moved_.notify_all();
    }
    bool holding() {
      std::lock_guard lock(mutex_);
      return holding_ > 0;
    }

   private:
    std::mutex mutex_;
    std::condition_variable moved_;
    int holding_ = 0;
    bool stopped_ = false;
  };

  // No answer at all, as the record reads a request that timed out: the connection gives no status.
  static FixtureResponse noAnswer() { return FixtureResponse::text(0, ""); }

  // From now on a TV that plays by the virtual clock answers every AVTransport action.
  std::shared_ptr<testsupport::ScriptedTv> useScriptedTv(const testsupport::ScriptedTv::Manners& manners) {
    auto tv = std::make_shared<testsupport::ScriptedTv>(manners);
    tvClock_->store(dispatch::main().now());
    if (manners.answerLate > 0) lateTv_ = std::make_shared<LateAnswers>();
    for (const char* action : kTvActions) {
      device_.respond(action, [tv, clock = tvClock_, late = lateTv_, lateness = manners.answerLate,
                               frozen = tvFrozenUntil_, action = std::string(action)](const ScriptedUPnPDevice::Action& a) {
        // A frozen TV reads the request once it thaws, and answers as it stands then.
        if (late && clock->load() < frozen->load()) late->wait(*clock, frozen->load());
        const double arrived = clock->load();
        auto reply = tv->answer(action, a.arguments, arrived);
        if (late) late->wait(*clock, arrived + lateness);
        if (reply.lost) return noAnswer();
        return reply.fault ? ScriptedUPnPDevice::fault(reply.fault) : ScriptedUPnPDevice::success(action, reply.values);
      });
    }
    return tv;
  }
  // The same TV answering in-process on the main queue (see VirtualTvs): its answers come
  // `answerLate` virtual seconds after it read the request, and a frozen TV reads a request when it
  // thaws. Nothing waits for real time. A lost request is answered as a timed-out one, at the
  // record's deadline.
  std::shared_ptr<testsupport::ScriptedTv> useVirtualTv(const testsupport::ScriptedTv::Manners& manners) {
    virtualTvs_ = std::make_unique<testsupport::VirtualTvs>();
    virtualTv_ = std::make_shared<testsupport::VirtualTvs::Tv>(manners);
    virtualTvs_->place(testsupport::VirtualTvs::addressOf(*record_->controlURL("AVTransport")), virtualTv_);
    tvClock_->store(dispatch::main().now());
    return virtualTv_->tv;
  }
  void dropScriptedTv() {
    if (virtualTvs_) {
      // What the TV still has to answer comes first, on its clock.
      for (int i = 0; i < 400 && record_->pendingActions() > 0; ++i) {
        dispatch::main().advance(0.1);
        dispatch::main().runUntilIdle();
      }
      virtualTvs_.reset();
      virtualTv_.reset();
    }
    if (lateTv_) std::exchange(lateTv_, nullptr)->stop();
    for (const char* action : kTvActions) device_.respond(action, nullptr);
  }
  // Moves the virtual clock on, and the TV's with it (the TV answers at the step's end), and lets
  // every answer come.
  void stepTv(double seconds) {
    if (virtualTv_) virtualTv_->frozenUntil = tvFrozenUntil_->load();
    tvClock_->store(dispatch::main().now() + seconds);
    if (lateTv_) lateTv_->clockMoved();
    dispatch::main().advance(seconds);
    settle();
  }
  double tvNow() const { return tvClock_->load(); }

  static constexpr const char* kTvActions[] = {
      "SetAVTransportURI", "Play", "Pause", "Stop", "Seek", "GetTransportInfo", "GetPositionInfo", "GetMediaInfo"};

  Strings transport() const { return device_.names("AVTransport"); }
  std::optional<std::string> lastArgument(const std::string& action, const std::string& name) const {
    std::optional<std::string> value;
    for (const auto& a : device_.actions()) {
      if (a.name != action) continue;
      auto found = a.arguments.find(name);
      value = found == a.arguments.end() ? std::nullopt : std::optional(found->second);
    }
    return value;
  }

  ScriptedUPnPDevice device_;
  SSDPDevicePtr record_;
  std::shared_ptr<RecordingDelegate> delegate_ = std::make_shared<RecordingDelegate>();
  std::shared_ptr<UPnPRenderer> renderer_;
  Strings notifications_;
  // The scripted TV's clock: read on the device's answering threads.
  std::shared_ptr<std::atomic<double>> tvClock_ = std::make_shared<std::atomic<double>>(0);
  std::shared_ptr<LateAnswers> lateTv_;
  std::unique_ptr<testsupport::VirtualTvs> virtualTvs_;
  std::shared_ptr<testsupport::VirtualTvs::Tv> virtualTv_;
  // Until then the TV (one with late answers) is frozen: it plays on by its clock and answers nothing.
  std::shared_ptr<std::atomic<double>> tvFrozenUntil_ = std::make_shared<std::atomic<double>>(0);
};

// --- Starting an item ---

TEST_F(UPnPRendererTest, VideoGoesFromLoadingToPlayingAndReportsItsPosition) {
  device_.script("GetTransportInfo", {transportState("TRANSITIONING"), transportState("PLAYING")});
  device_.script("GetPositionInfo", {ScriptedUPnPDevice::success(
                                        "GetPositionInfo", {{"AbsTime", "0:00:05.500"}, {"RelTime", "0:00:05"}})});
  auto item = video();
  start(item);

  EXPECT_EQ(transport(), (Strings{"Stop", "SetAVTransportURI", "Play"}));
  EXPECT_EQ(device_.names("RenderingControl"), (Strings{"GetVolume", "GetMute"}));
  EXPECT_EQ(device_.count("GetProtocolInfo"), 0u) << "the record knows the sink list already";
  EXPECT_EQ(lastArgument("SetAVTransportURI", "CurrentURI"), "http://127.0.0.1:1/v1.mp4");
  EXPECT_EQ(lastArgument("SetAVTransportURI", "CurrentURIMetaData"), "<DIDL-Lite><item id=\"v1\"/></DIDL-Lite>");
  EXPECT_EQ(lastArgument("Play", "Speed"), "1");
  EXPECT_EQ(item->baseUrl, "http://127.0.0.1:" + LocalHTTPServer::shared().port() + "/");
  EXPECT_EQ(DataModel::shared().playingItem, item);
  EXPECT_EQ(renderer_->state(), BARenderState::loading);
  EXPECT_EQ(delegate_->states, (std::vector<StateReport>{{BARenderState::loading, -1, "v1"}}));
  EXPECT_EQ(delegate_->durations, std::vector<double>{100});
  EXPECT_TRUE(renderer_->isPolling());
  EXPECT_TRUE(notifications_.empty());

  tick();  // TRANSITIONING
  EXPECT_EQ(renderer_->state(), BARenderState::loading);
  EXPECT_EQ(device_.count("GetPositionInfo"), 0u);
  tick();  // PLAYING
  EXPECT_EQ(renderer_->state(), BARenderState::playing);
  EXPECT_EQ(renderer_->position(), 5.5);
  EXPECT_EQ(delegate_->positions, std::vector<double>{5.5});
  EXPECT_EQ(notifications_, Strings{kRendererPlayingNotification});
  tick();  // the same answers again report nothing new
  EXPECT_EQ(delegate_->positions.size(), 1u);
  EXPECT_EQ(delegate_->states.size(), 2u);
  EXPECT_EQ(device_.count("GetPositionInfo"), 2u);
}

TEST_F(UPnPRendererTest, URLIsEscapedExactlyOnceOnTheWire) {
  start(video("v1", "http://127.0.0.1:1/a.mp4?x=1&y=<2>&q=\"'"));
  auto actions = device_.actions();
  std::string body;
  for (const auto& a : actions) {
    if (a.name == "SetAVTransportURI") body = a.body;
  }
  EXPECT_NE(body.find("<CurrentURI>http://127.0.0.1:1/a.mp4?x=1&amp;y=&lt;2&gt;&amp;q="), std::string::npos) << body;
  EXPECT_EQ(body.find("&amp;amp;"), std::string::npos) << body;
  EXPECT_EQ(lastArgument("SetAVTransportURI", "CurrentURI"), "http://127.0.0.1:1/a.mp4?x=1&y=<2>&q=\"'");
}

TEST_F(UPnPRendererTest, PhotosOnTelevisionsOfThatMakeGetNoStopBeforeTheirURL) {
  struct Case {
    const char* name;
    BAItemType type;
    bool stopFirst;
  };
  const Case cases[] = {
      {"KD-55X BRAVIA", BAItemType::imageItem, false},
      {"KD-55X BRAVIA", BAItemType::videoItem, true},
      {"Bravia living room", BAItemType::imageItem, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    makeRenderer({{"friendlyName", c.name}, {"Sink", "x"}, {"localHost", "127.0.0.1"}});
    size_t before = device_.actions().size();
    start(std::make_shared<PlayableItem>("i", c.type, "http://127.0.0.1:1/i"));
    Strings sent;
    auto actions = device_.actions();
    for (size_t i = before; i < actions.size(); ++i) {
      if (actions[i].service == "AVTransport") sent.push_back(actions[i].name);
    }
    Strings expected =
        c.stopFirst ? Strings{"Stop", "SetAVTransportURI", "Play"} : Strings{"SetAVTransportURI", "Play"};
    EXPECT_EQ(sent, expected);
  }
}

TEST_F(UPnPRendererTest, AnswersToSetAVTransportURI) {
  using F = FixtureResponse;
  struct Case {
    const char* name;
    std::vector<F> uriAnswers;
    std::vector<F> playAnswers;
    Strings expectedTransport;
    BARenderState expectedState;
    std::vector<StateReport> expectedReports;
    bool polling;
  };
  auto ok = ScriptedUPnPDevice::success("SetAVTransportURI");
  auto fault = [](int code) { return ScriptedUPnPDevice::fault(code); };
  const StateReport loading{BARenderState::loading, -1, "v1"};
  const StateReport interrupted{BARenderState::interrupted, -1, "v1"};
  const Case cases[] = {
      {"705 twice, then taken",
       {fault(705), fault(705), ok},
       {},
       {"Stop", "SetAVTransportURI", "Stop", "SetAVTransportURI", "Stop", "SetAVTransportURI", "Play"},
       BARenderState::loading,
       {loading},
       true},
      {"705 for ever gives up after three more tries",
       {fault(705)},
       {},
       {"Stop", "SetAVTransportURI", "Stop", "SetAVTransportURI", "Stop", "SetAVTransportURI", "Stop",
        "SetAVTransportURI"},
       BARenderState::interrupted,
       {loading, interrupted},
       false},
      {"403 reaches the screen with its code",
       {fault(403)},
       {},
       {"Stop", "SetAVTransportURI"},
       BARenderState::interrupted,
       {loading, {BARenderState::interrupted, 403, "v1"}},
       false},
      {"the device refuses the item's type: said so, no network fault",
       {fault(714)},
       {},
       {"Stop", "SetAVTransportURI"},
       BARenderState::interrupted,
       {loading, {BARenderState::interrupted, kRenderCodeTypeRefused, "v1"}},
       false},
      {"the device cannot find the resource: the same",
       {fault(716)},
       {},
       {"Stop", "SetAVTransportURI"},
       BARenderState::interrupted,
       {loading, {BARenderState::interrupted, kRenderCodeTypeRefused, "v1"}},
       false},
      {"another fault",
       {fault(501)},
       {},
       {"Stop", "SetAVTransportURI"},
       BARenderState::interrupted,
       {loading, interrupted},
       false},
      {"an answer that is not XML",
       {F::text(200, "busy")},
       {},
       {"Stop", "SetAVTransportURI"},
       BARenderState::interrupted,
       {loading, interrupted},
       false},
      {"the Play after it fails",
       {ok},
       {fault(701)},
       {"Stop", "SetAVTransportURI", "Play"},
       BARenderState::interrupted,
       {loading, interrupted},
       false},
      // A TV that drops requests now and then: the item plays, and nothing is said.
      {"lost twice, then taken",
       {noAnswer(), noAnswer(), ok},
       {},
       {"Stop", "SetAVTransportURI", "SetAVTransportURI", "SetAVTransportURI", "Play"},
       BARenderState::loading,
       {loading},
       true},
      {"its Play lost twice, then taken",
       {ok},
       {noAnswer(), noAnswer(), ScriptedUPnPDevice::success("Play")},
       {"Stop", "SetAVTransportURI", "Play", "Play", "Play"},
       BARenderState::loading,
       {loading},
       true},
      // A TV that answers other requests but never this one: it is the TV that does not answer,
      // not the network.
      {"lost every time by a TV that answers",
       {noAnswer()},
       {},
       {"Stop", "SetAVTransportURI", "SetAVTransportURI", "SetAVTransportURI"},
       BARenderState::interrupted,
       {loading, {BARenderState::interrupted, kRenderCodeNotAnswering, "v1"}},
       false},
      {"an HTTP 403 status reaches the screen as the fault does",
       {F::text(403, "")},
       {},
       {"Stop", "SetAVTransportURI"},
       BARenderState::interrupted,
       {loading, {BARenderState::interrupted, 403, "v1"}},
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedUPnPDevice device;
    record_ = device.makeRecord({{"friendlyName", "TV"}, {"Sink", "x"}, {"localHost", "127.0.0.1"}});
    renderer_ = std::make_shared<UPnPRenderer>(record_);
    delegate_ = std::make_shared<RecordingDelegate>();
    renderer_->setDelegate(delegate_);
    notifications_.clear();
    device.script("SetAVTransportURI", c.uriAnswers);
    if (!c.playAnswers.empty()) device.script("Play", c.playAnswers);
    start(video());
    EXPECT_EQ(device.names("AVTransport"), c.expectedTransport);
    EXPECT_EQ(renderer_->state(), c.expectedState);
    EXPECT_EQ(delegate_->states, c.expectedReports);
    EXPECT_EQ(renderer_->isPolling(), c.polling);
    EXPECT_TRUE(notifications_.empty()) << "neither loading nor interrupted is announced";
  }
}

// A TV that answers nothing at all, every request sent again: only then is the network named
// (the screens' words for an interrupted item without a code).
TEST_F(UPnPRendererTest, ATvThatAnswersNothingAtAllIsTheNetworks) {
  for (const char* action : {"GetVolume", "GetMute", "Stop", "SetAVTransportURI"}) device_.script(action, {noAnswer()});
  start(video());
  EXPECT_EQ(device_.count("SetAVTransportURI"), 1u + TvConversation::kLostRetries);
  EXPECT_EQ(device_.count("Stop"), 1u + TvConversation::kLostRetries);
  EXPECT_EQ(device_.count("Play"), 0u);
  EXPECT_EQ(renderer_->state(), BARenderState::interrupted);
  EXPECT_EQ(delegate_->states, (std::vector<StateReport>{{BARenderState::loading, -1, "v1"},
                                                         {BARenderState::interrupted, -1, "v1"}}));
}

// Every request of the user's or the item's that gets no answer goes again, a bounded number of
// times, before anything is said; one the TV takes on the third try is as if taken at once.
TEST_F(UPnPRendererTest, EveryLostRequestIsSentAgainBounded) {
  struct Case {
    const char* name;
    const char* action;
    std::function<void(UPnPRenderer&)> ask;
    BARenderState takenState;  // once the third try is taken
  };
  const Case cases[] = {
      {"the user's Play", "Play", [](UPnPRenderer& r) { r.play(); }, BARenderState::playing},
      {"the user's Pause", "Pause", [](UPnPRenderer& r) { r.pause(); }, BARenderState::paused},
      {"the user's Seek", "Seek", [](UPnPRenderer& r) { r.seek(30, nullptr); }, BARenderState::playing},
      {"the user's Stop", "Stop", [](UPnPRenderer& r) { r.stop(); }, BARenderState::stopped},
      {"the volume", "SetVolume", [](UPnPRenderer& r) { r.setVolume(20); }, BARenderState::playing},
      {"the mute", "SetMute", [](UPnPRenderer& r) { r.setMute(true); }, BARenderState::playing},
  };
  const size_t most = 1 + TvConversation::kLostRetries;
  for (const auto& c : cases) {
    for (const bool lostForEver : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (lostForEver ? ", lost for ever" : ", lost twice"));
      makeRenderer({{"friendlyName", "TV"}, {"Sink", "x"}, {"localHost", "127.0.0.1"}});
      device_.script("GetTransportInfo", {transportState("PLAYING")});
      device_.script(c.action, {ScriptedUPnPDevice::success(c.action)});
      start(video());
      tick();
      ASSERT_EQ(renderer_->state(), BARenderState::playing);
      const size_t before = device_.count(c.action);
      if (lostForEver) {
        device_.script(c.action, {noAnswer()});
      } else {
        device_.script(c.action, {noAnswer(), noAnswer(), ScriptedUPnPDevice::success(c.action)});
      }
      delegate_->states.clear();
      // The poll tells what the TV does once it has taken the request.
      if (c.takenState == BARenderState::paused) device_.script("GetTransportInfo", {transportState("PAUSED_PLAYBACK")});
      c.ask(*renderer_);
      settle();
      // A lost seek goes after a moment (the TV may be taking the one before).
      for (int i = 0; i < 8; ++i) {
        dispatch::main().advance(UPnPRenderer::kNotNowRetry);
        settle();
      }
      const size_t sent = device_.count(c.action) - before;
      if (lostForEver) {
        EXPECT_EQ(sent, most) << "bounded";
      } else {
        EXPECT_EQ(sent, most) << "sent until taken";
        EXPECT_EQ(renderer_->state(), c.takenState);
        for (const auto& report : delegate_->states) EXPECT_EQ(report.code, -1) << "nothing is said";
      }
      renderer_->stop();
      settle();
      device_.script(c.action, {ScriptedUPnPDevice::success(c.action)});
      device_.script("Stop", {ScriptedUPnPDevice::success("Stop")});
    }
  }
}

TEST_F(UPnPRendererTest, ItemWithoutMediaInfoIsInterruptedWithoutTransportActions) {
  makeRenderer({{"friendlyName", "TV"}, {"localHost", "127.0.0.1"}});  // no sink list yet
  start(fakes::container("folder"));
  EXPECT_EQ(renderer_->state(), BARenderState::interrupted);
  EXPECT_TRUE(transport().empty());
  EXPECT_EQ(device_.names(), Strings{"GetProtocolInfo"}) << "a folder asks neither volume nor mute";
  EXPECT_EQ(record_->properties.get("updateInfo"), "protocolInfo");
}

TEST_F(UPnPRendererTest, EmptyURLIsInterrupted) {
  start(video("v1", ""));
  EXPECT_EQ(renderer_->state(), BARenderState::interrupted);
  EXPECT_TRUE(transport().empty());
}

// --- The poll ---

TEST_F(UPnPRendererTest, TransportStatesMoveTheRenderer) {
  struct Case {
    const char* name;
    std::vector<std::string> states;  // one per poll, after the item started
    BARenderState expected;
    bool polling;
    Strings expectedNotifications;
  };
  const Case cases[] = {
      {"five STOPPED while loading keep it loading",
       {"STOPPED", "STOPPED", "TRANSITIONING", "STOPPED", "STOPPED", "NO_MEDIA_PRESENT"},
       BARenderState::loading,
       true,
       {}},
      {"the sixth turns it stopped",
       {"STOPPED", "STOPPED", "STOPPED", "TRANSITIONING", "STOPPED", "STOPPED", "STOPPED"},
       BARenderState::stopped,
       false,
       {kRendererStoppedNotification}},
      {"STOPPED while paused stops at once",
       {"PAUSED_PLAYBACK", "STOPPED"},
       BARenderState::stopped,
       false,
       {kRendererStoppedNotification}},
      {"STOPPED after playing stops at once",
       {"PLAYING", "STOPPED"},
       BARenderState::stopped,
       false,
       {kRendererPlayingNotification, kRendererStoppedNotification}},
      {"an unknown state changes nothing", {"RECORDING"}, BARenderState::loading, true, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<FixtureResponse> answers;
    for (const auto& state : c.states) answers.push_back(transportState(state));
    device_.script("GetTransportInfo", answers);
    notifications_.clear();
    start(video());
    tick(static_cast<int>(c.states.size()));
    EXPECT_EQ(renderer_->state(), c.expected);
    EXPECT_EQ(renderer_->isPolling(), c.polling);
    EXPECT_EQ(notifications_, c.expectedNotifications);
  }
}

// What the device says, poll after poll, decides what the renderer reports: the item's end only
// when the device stops near it; another controller's file, nothing after a restart, or a stop from
// outside well before the end let the device go (it stops asking, reads stopped, reports
// interrupted with the code that says why, and sends nothing more until it is given an item); a
// device silent for 10 s as it plays reads interrupted but is still asked, and is followed again
// when it answers. Time counts as played only while the device answers.
TEST_F(UPnPRendererTest, WhatTheDeviceSaysDecidesTheReport) {
  const std::string ours = "http://127.0.0.1:1/v1.mp4";
  const std::string theirs = "http://198.18.0.9:8000/other.mp4";
  const std::string down = "-";  // a poll the device does not answer
  const auto silent = [&](int polls) { return std::vector<std::string>(polls, down); };
  const auto concat = [](std::vector<std::vector<std::string>> parts) {
    std::vector<std::string> all;
    for (auto& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
  };
  struct Track {
    std::string uri;
    std::string relTime;
  };
  struct Case {
    const char* name;
    std::vector<std::string> states;        // GetTransportInfo, one per poll ("-": no answer)
    std::vector<Track> tracks;              // GetPositionInfo while playing, one per answer
    std::optional<std::string> currentUri;  // GetMediaInfo once stopped (none: no answer)
    std::string itemLength;                 // "" : the item names none
    std::string deviceLength;               // TrackDuration; "" : the device names none
    StateReport last;                       // the last report
    bool letGo;
    bool polling;
    std::optional<double> position{};  // the renderer's position at the end, when it matters
    bool saidSilent = false;           // reported not answering on the way
  };
  const std::string l100 = "0:01:40";
  const Case cases[] = {
      // What the device plays while it plays.
      {"another track while playing",
       {"PLAYING"},
       {{theirs, "0:00:10"}},
       std::nullopt,
       l100,
       l100,
       {BARenderState::interrupted, kRenderCodeOtherMedia, "v1"},
       true,
       false},
      {"our track named with another host",
       {"PLAYING"},
       {{"http://10.1.1.1:1/v1.mp4", "0:00:10"}},
       std::nullopt,
       l100,
       l100,
       {BARenderState::playing, -1, "v1"},
       false,
       true,
       10},
      {"the previous track named once, then ours",
       {"PLAYING"},
       {{theirs, "0:00:03"}, {ours, "0:00:10"}},
       std::nullopt,
       l100,
       l100,
       {BARenderState::playing, -1, "v1"},
       false,
       true,
       10},
      {"a device that names no track",
       {"PLAYING"},
       {{"NOT_IMPLEMENTED", "0:00:10"}},
       std::nullopt,
       l100,
       l100,
       {BARenderState::playing, -1, "v1"},
       false,
       true,
       10},
      {"another controller's file carries no position",
       {"PLAYING"},
       {{ours, "0:00:38"}, {theirs, "0:00:00"}},
       std::nullopt,
       l100,
       l100,
       {BARenderState::interrupted, kRenderCodeOtherMedia, "v1"},
       true,
       false,
       38},
      // A stop: the item's end, a stop from outside, other media, none.
      {"stopped holding our media at the end",
       {"PLAYING", "PLAYING", "STOPPED"},
       {{ours, "0:01:38"}},
       ours,
       l100,
       l100,
       {BARenderState::stopped, -1, "v1"},
       false,
       false},
      {"stopped holding our media well before the end",
       {"PLAYING", "PLAYING", "STOPPED"},
       {{ours, "0:00:10"}},
       ours,
       l100,
       l100,
       {BARenderState::interrupted, kRenderCodeStoppedElsewhere, "v1"},
       true,
       false,
       10},
      {"stopped from outside, the length the device's",
       {"PLAYING", "PLAYING", "STOPPED"},
       {{ours, "0:00:10"}},
       ours,
       "",
       l100,
       {BARenderState::interrupted, kRenderCodeStoppedElsewhere, "v1"},
       true,
       false},
      {"stopped holding our media, no length anywhere: the end",
       {"PLAYING", "PLAYING", "STOPPED"},
       {{ours, "0:00:10"}},
       ours,
       "",
       "",
       {BARenderState::stopped, -1, "v1"},
       false,
       false},
      {"paused, then stopped from outside",
       {"PLAYING", "PAUSED_PLAYBACK", "STOPPED"},
       {{ours, "0:00:10"}},
       ours,
       l100,
       l100,
       {BARenderState::interrupted, kRenderCodeStoppedElsewhere, "v1"},
       true,
       false},
      {"a device that cannot say, well before the end",
       {"PLAYING", "PLAYING", "STOPPED"},
       {{ours, "0:00:10"}},
       std::nullopt,
       l100,
       l100,
       {BARenderState::interrupted, kRenderCodeStoppedElsewhere, "v1"},
       true,
       false},
      {"a device that cannot say, at the end",
       {"PLAYING", "PLAYING", "STOPPED"},
       {{ours, "0:01:37"}},
       std::nullopt,
       l100,
       l100,
       {BARenderState::stopped, -1, "v1"},
       false,
       false},
      {"stopped holding another file",
       {"PLAYING", "PLAYING", "STOPPED"},
       {{ours, "0:00:10"}},
       theirs,
       l100,
       l100,
       {BARenderState::interrupted, kRenderCodeOtherMedia, "v1"},
       true,
       false},
      // A restart shows as a poll the device was not there for.
      {"no media after a restart",
       {"PLAYING", "PLAYING", down, "NO_MEDIA_PRESENT"},
       {{ours, "0:00:10"}},
       "",
       l100,
       l100,
       {BARenderState::interrupted, kRenderCodeMediaGone, "v1"},
       true,
       false},
      {"no media once played out: the end",
       {"PLAYING", "PLAYING", "STOPPED"},
       {{ours, "0:01:38"}},
       "",
       l100,
       l100,
       {BARenderState::stopped, -1, "v1"},
       false,
       false},
      {"no media once played out, the length the device's",
       {"PLAYING", "PLAYING", "STOPPED"},
       {{ours, "0:01:38"}},
       "",
       "",
       l100,
       {BARenderState::stopped, -1, "v1"},
       false,
       false},
      {"no media well before the device's length",
       {"PLAYING", "PLAYING", down, "STOPPED"},
       {{ours, "0:00:10"}},
       "",
       "",
       l100,
       {BARenderState::interrupted, kRenderCodeMediaGone, "v1"},
       true,
       false},
      // A TV that forgets its media on a Stop, stopped by another controller while it answered
      // every poll: stopped elsewhere, not interrupted.
      {"stopped from outside on a TV that forgets its media on Stop",
       {"PLAYING", "PLAYING", "STOPPED"},
       {{ours, "0:00:10"}},
       "",
       l100,
       l100,
       {BARenderState::interrupted, kRenderCodeStoppedElsewhere, "v1"},
       true,
       false},
      {"the same, reading NO_MEDIA_PRESENT",
       {"PLAYING", "PAUSED_PLAYBACK", "NO_MEDIA_PRESENT"},
       {{ours, "0:00:10"}},
       "",
       l100,
       l100,
       {BARenderState::interrupted, kRenderCodeStoppedElsewhere, "v1"},
       true,
       false},
      // A device that does not answer.
      {"silent for 8 s as it plays, then answering",
       concat({{"PLAYING"}, silent(8), {"PLAYING"}}),
       {{ours, "0:00:10"}},
       std::nullopt,
       l100,
       l100,
       {BARenderState::playing, -1, "v1"},
       false,
       true},
      {"silent for 10 s as it plays",
       concat({{"PLAYING"}, silent(11)}),
       {{ours, "0:00:10"}},
       std::nullopt,
       l100,
       l100,
       {BARenderState::interrupted, kRenderCodeNotAnswering, "v1"},
       false,
       true},
      {"silent for 10 s as it is paused",
       concat({{"PLAYING", "PAUSED_PLAYBACK"}, silent(11)}),
       {{ours, "0:00:10"}},
       std::nullopt,
       l100,
       l100,
       {BARenderState::interrupted, kRenderCodeNotAnswering, "v1"},
       false,
       true},
      {"silent, then playing our item again",
       concat({{"PLAYING"}, silent(12), {"PLAYING"}}),
       {{ours, "0:00:10"}, {ours, "0:00:23"}},
       std::nullopt,
       l100,
       l100,
       {BARenderState::playing, -1, "v1"},
       false,
       true,
       23,
       true},
      {"silent, then another controller's file",
       concat({{"PLAYING"}, silent(12), {"PLAYING"}}),
       {{ours, "0:00:10"}, {theirs, "0:00:01"}},
       std::nullopt,
       l100,
       l100,
       {BARenderState::interrupted, kRenderCodeOtherMedia, "v1"},
       true,
       false,
       10,
       true},
      // A 40-s song at 0:11 whose device was away for 33 s: the time away is no time played.
      {"away 33 s, then no media",
       concat({{"PLAYING"}, silent(33), {"STOPPED"}}),
       {{ours, "0:00:11"}},
       "",
       "0:00:40",
       "0:00:40",
       {BARenderState::interrupted, kRenderCodeMediaGone, "v1"},
       true,
       false,
       std::nullopt,
       true},
      {"away 33 s, then stopped holding our media",
       concat({{"PLAYING"}, silent(33), {"STOPPED"}}),
       {{ours, "0:00:11"}},
       ours,
       "0:00:40",
       "0:00:40",
       {BARenderState::interrupted, kRenderCodeStoppedElsewhere, "v1"},
       true,
       false,
       std::nullopt,
       true},
      {"silent while loading: six polls interrupt",
       concat({silent(6)}),
       {},
       std::nullopt,
       l100,
       l100,
       {BARenderState::interrupted, -1, "v1"},
       false,
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<FixtureResponse> states;
    for (const auto& state : c.states) {
      states.push_back(state == down ? FixtureResponse::text(500, "down") : transportState(state));
    }
    device_.script("GetTransportInfo", states);
    std::vector<FixtureResponse> positions;
    for (const auto& track : c.tracks) {
      std::map<std::string, std::string> values{
          {"AbsTime", track.relTime}, {"RelTime", track.relTime}, {"TrackURI", track.uri}};
      if (!c.deviceLength.empty()) values["TrackDuration"] = c.deviceLength;
      positions.push_back(ScriptedUPnPDevice::success("GetPositionInfo", values));
    }
    device_.script("GetPositionInfo", positions);
    // A device leaves an empty CurrentURI out, and says how many tracks it holds.
    std::map<std::string, std::string> media;
    if (c.currentUri) media = {{"NrTracks", c.currentUri->empty() ? "0" : "1"}, {"CurrentURI", *c.currentUri}};
    device_.script("GetMediaInfo", {c.currentUri ? ScriptedUPnPDevice::success("GetMediaInfo", media)
                                                 : FixtureResponse::text(500, "down")});
    std::optional<std::string> itemLength;
    if (!c.itemLength.empty()) itemLength = c.itemLength;
    start(std::make_shared<PlayableItem>("v1", BAItemType::videoItem, ours, itemLength));
    delegate_->states.clear();
    tick(static_cast<int>(std::max(c.states.size(), c.tracks.size())) + 1);
    ASSERT_FALSE(delegate_->states.empty());
    EXPECT_EQ(delegate_->states.back(), c.last);
    EXPECT_EQ(renderer_->isLetGo(), c.letGo);
    EXPECT_EQ(renderer_->isPolling(), c.polling);
    if (c.position) {
      // The shown time may turn once with its clock between the last answer and this look.
      EXPECT_GE(renderer_->position(), *c.position);
      EXPECT_LE(renderer_->position(), *c.position + 1);
    }
    bool saidSilent = false;
    for (const auto& report : delegate_->states) {
      saidSilent = saidSilent || report.code == kRenderCodeNotAnswering;
      if (c.last.state != BARenderState::stopped) {
        EXPECT_NE(report.state, BARenderState::stopped) << "no end";
      }
    }
    EXPECT_EQ(saidSilent, c.saidSilent || c.last.code == kRenderCodeNotAnswering);
    if (!c.letGo) continue;
    EXPECT_EQ(renderer_->state(), BARenderState::stopped);
    const auto sent = device_.actions().size();
    renderer_->play();
    renderer_->pause();
    renderer_->seek(30, nullptr);
    renderer_->stop();
    tick(2);
    EXPECT_EQ(device_.actions().size(), sent) << "the device is left to the other controller";
  }
}

// A device that freezes between the two questions of a poll (its transport state answered, its
// position never): the poll stays out, and after 10 s the device reads not answering. When it
// thaws and answers, it is followed again.
TEST_F(UPnPRendererTest, ADeviceFrozenInTheMiddleOfAPollReadsNotAnsweringUntilItAnswers) {
  device_.script("GetTransportInfo", {transportState("PLAYING")});
  device_.script("GetPositionInfo", {ScriptedUPnPDevice::success("GetPositionInfo", {{"RelTime", "0:00:10"}})});
  start(video("v1"));
  tick();
  ASSERT_EQ(renderer_->state(), BARenderState::playing);
  delegate_->states.clear();
  device_.hold("GetPositionInfo");
  dispatch::main().advance(UPnPRenderer::kPollInterval);
  // The state's answer comes back over loopback; the position question then goes out and is held.
  for (int round = 0; round < 100 && device_.count("GetPositionInfo") < 2; ++round) {
    dispatch::main().runUntilIdle();
    device_.waitFor("GetPositionInfo", 2, kWait / 100);
  }
  ASSERT_EQ(device_.count("GetPositionInfo"), 2u) << "the position question went out";
  for (int second = 0; second < 11; ++second) {
    dispatch::main().advance(UPnPRenderer::kPollInterval);
    dispatch::main().runUntilIdle();
  }
  EXPECT_EQ(delegate_->states, (std::vector<StateReport>{{BARenderState::interrupted, kRenderCodeNotAnswering, "v1"}}));
  EXPECT_TRUE(renderer_->isNotAnswering());
  EXPECT_EQ(device_.count("GetTransportInfo"), 2u) << "one poll at a time";
  device_.release("GetPositionInfo");
  settle();
  tick();
  EXPECT_EQ(renderer_->state(), BARenderState::playing);
  EXPECT_FALSE(renderer_->isNotAnswering());
  EXPECT_EQ(delegate_->states.back(), (StateReport{BARenderState::playing, -1, "v1"}));
}

// A busy machine's polls come late: the device named 1:25 of 1:40, forgot the URL at the end, and
// the next poll came 12 s later. The time played since the last position counts: that is the end.
TEST_F(UPnPRendererTest, AStopAfterLatePollsNearTheEndIsTheItemsEnd) {
  const std::string ours = "http://127.0.0.1:1/v1.mp4";
  device_.script("GetTransportInfo", {transportState("PLAYING"), transportState("STOPPED")});
  device_.script(
      "GetPositionInfo",
      {ScriptedUPnPDevice::success(
          "GetPositionInfo",
          {{"AbsTime", "0:01:25"}, {"RelTime", "0:01:25"}, {"TrackURI", ours}, {"TrackDuration", "0:01:40"}})});
  device_.script("GetMediaInfo", {ScriptedUPnPDevice::success("GetMediaInfo", {{"NrTracks", "0"}})});
  start(video("v1", ours));
  tick();
  ASSERT_EQ(renderer_->position(), 85);
  delegate_->states.clear();
  // The main queue was held up: the next poll goes out 12 s later.
  renderer_->stopTimer();
  dispatch::main().advance(12);
  renderer_->onTimer();
  settle();
  EXPECT_EQ(renderer_->state(), BARenderState::stopped);
  EXPECT_FALSE(renderer_->isLetGo());
  EXPECT_EQ(delegate_->states, (std::vector<StateReport>{{BARenderState::stopped, -1, "v1"}}));
}

// This computer's server could not hand out the item the TV fetches (its file is gone): the TV
// cannot play it, and the renderer says so instead of waiting for what never comes.
TEST_F(UPnPRendererTest, AnItemThisComputerCannotHandOutIsAFileError) {
  device_.script("GetTransportInfo", {transportState("TRANSITIONING")});
  auto item = video("v1");
  start(item);
  auto& center = foundation::NotificationCenter::defaultCenter();
  center.post(kServedItemUnavailableNotification, video("v2"));
  settle();
  EXPECT_EQ(renderer_->state(), BARenderState::loading) << "another item's failure is not this one's";
  center.post(kServedItemUnavailableNotification, item);
  settle();
  EXPECT_EQ(renderer_->state(), BARenderState::fileError);
  EXPECT_FALSE(renderer_->isPolling());
  EXPECT_EQ(delegate_->states.back(), (StateReport{BARenderState::fileError, -1, "v1"}));
}

TEST_F(UPnPRendererTest, ErrorStatusInterruptsUnlessTheItemIsATimelapseVideo) {
  device_.script("GetTransportInfo", {transportState("PLAYING", "ERROR_OCCURRED")});
  start(video("v1"));
  tick();
  EXPECT_EQ(renderer_->state(), BARenderState::interrupted);
  EXPECT_FALSE(renderer_->isPolling());
  EXPECT_EQ(device_.count("GetPositionInfo"), 0u) << "the status wins over the state";

  URLHelper::setTimelapseAssetIds({"t1"});
  start(video("t1"));
  tick(2);
  EXPECT_EQ(renderer_->state(), BARenderState::loading);
  EXPECT_TRUE(renderer_->isPolling());
}

// Some devices report an error as the stream runs out instead of stopping: at the item's end that
// is its end (nothing is tried again); before it, an interruption.
TEST_F(UPnPRendererTest, AnErrorStatusAtTheItemsEndIsItsEnd) {
  struct Case {
    const char* name;
    const char* reached;
    BARenderState expected;
  };
  const Case cases[] = {
      {"two seconds before the end", "0:01:38", BARenderState::stopped},
      {"well before the end", "0:00:30", BARenderState::interrupted},
  };
  const std::string ours = "http://127.0.0.1:1/v1.mp4";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    device_.script("GetTransportInfo", {transportState("PLAYING"), transportState("STOPPED", "ERROR_OCCURRED")});
    device_.script("GetPositionInfo",
                   {ScriptedUPnPDevice::success("GetPositionInfo", {{"AbsTime", c.reached},
                                                                    {"RelTime", c.reached},
                                                                    {"TrackURI", ours},
                                                                    {"TrackDuration", "0:01:40"}})});
    start(video("v1", ours));
    tick();
    ASSERT_EQ(renderer_->state(), BARenderState::playing);
    delegate_->states.clear();
    tick();
    EXPECT_EQ(renderer_->state(), c.expected);
    EXPECT_FALSE(renderer_->isPolling());
    EXPECT_EQ(delegate_->states, (std::vector<StateReport>{{c.expected, -1, "v1"}}));
  }
}

// A move to this computer waits until the TV has taken its Stop (a slow TV answers the question
// already out first), and no longer than the wait's bound when the Stop goes unanswered.
TEST_F(UPnPRendererTest, WhenStoppedWaitsForTheStopsAnswerWithinItsBound) {
  for (const bool answered : {true, false}) {
    SCOPED_TRACE(answered ? "the TV answers the Stop" : "the Stop goes unanswered");
    device_.script("GetTransportInfo", {transportState("PLAYING")});
    start(video("v1"));
    tick();
    ASSERT_EQ(renderer_->state(), BARenderState::playing);
    int done = 0;
    renderer_->whenStopped([&] { ++done; });
    EXPECT_EQ(done, 1) << "no Stop on its way: at once";
    done = 0;
    device_.hold("Stop");
    const size_t stops = device_.count("Stop");
    renderer_->stop();
    renderer_->whenStopped([&] { ++done; });
    ASSERT_TRUE(device_.waitFor("Stop", stops + 1, kWait));
    dispatch::main().runUntilIdle();
    EXPECT_EQ(done, 0) << "the Stop has not been answered";
    if (answered) {
      device_.release("Stop");
      settle();
      EXPECT_EQ(done, 1);
    } else {
      dispatch::main().advance(UPnPRenderer::kStopWait - 0.5);
      EXPECT_EQ(done, 0);
      dispatch::main().advance(1);
      EXPECT_EQ(done, 1);
      device_.release("Stop");
      settle();
      EXPECT_EQ(done, 1) << "once only";
    }
  }
}

TEST_F(UPnPRendererTest, PositionTexts) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> values;
    double expected;
  };
  const Case cases[] = {
      {"absolute time", {{"AbsTime", "0:00:05.500"}, {"RelTime", "0:00:01"}}, 5.5},
      {"relative time when absolute is not implemented", {{"AbsTime", "NOT_IMPLEMENTED"}, {"RelTime", "0:01:30"}}, 90},
      {"nothing without an absolute time", {{"RelTime", "0:01:30"}}, 0},
      {"nothing from a fault", {}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    device_.script("GetTransportInfo", {transportState("PLAYING")});
    device_.script("GetPositionInfo", {c.values.empty() ? ScriptedUPnPDevice::fault(501)
                                                        : ScriptedUPnPDevice::success("GetPositionInfo", c.values)});
    start(video());
    tick();
    EXPECT_EQ(renderer_->position(), c.expected);
  }
}

TEST_F(UPnPRendererTest, PhotoStopsThePollAtItsFirstPlaying) {
  device_.script("GetTransportInfo", {transportState("PLAYING")});
  start(photo());
  EXPECT_EQ(device_.names("RenderingControl"), Strings{}) << "a photo asks neither volume nor mute";
  tick(3);
  EXPECT_EQ(renderer_->state(), BARenderState::playing);
  EXPECT_FALSE(renderer_->isPolling());
  EXPECT_EQ(device_.count("GetTransportInfo"), 1u);
  EXPECT_EQ(device_.count("GetPositionInfo"), 0u);
  EXPECT_TRUE(delegate_->durations.empty());
}

TEST_F(UPnPRendererTest, DeviceThatStopsAnsweringWhileLoadingEndsInterrupted) {
  device_.script("GetTransportInfo", {FixtureResponse::text(503, "overloaded")});
  start(video());
  tick(UPnPRenderer::kMaxFailedPollsWhileLoading - 1);
  EXPECT_EQ(renderer_->state(), BARenderState::loading);
  tick();
  EXPECT_EQ(renderer_->state(), BARenderState::interrupted);
  EXPECT_FALSE(renderer_->isPolling());
}

TEST_F(UPnPRendererTest, SlowDeviceNeverHasMoreThanOnePollAndAStopGoesNext) {
  device_.script("GetTransportInfo", {transportState("PLAYING")});
  start(video());
  device_.hold("GetTransportInfo");
  for (int i = 0; i < 5; ++i) {
    dispatch::main().advance(UPnPRenderer::kPollInterval);
    dispatch::main().runUntilIdle();
  }
  ASSERT_TRUE(device_.waitFor("GetTransportInfo", 1, kWait));
  EXPECT_EQ(device_.count("GetTransportInfo"), 1u);

  renderer_->stop();
  device_.release("GetTransportInfo");
  settle();
  EXPECT_EQ(transport(), (Strings{"Stop", "SetAVTransportURI", "Play", "GetTransportInfo", "Stop"}));
  EXPECT_EQ(renderer_->state(), BARenderState::stopped) << "the late PLAYING belongs to what was stopped";
  tick(3);
  EXPECT_EQ(device_.count("GetTransportInfo"), 1u);
}

// --- Generations ---

TEST_F(UPnPRendererTest, SecondItemWhileTheFirstIsLoadingPlaysOnlyTheSecond) {
  device_.hold("SetAVTransportURI");
  renderer_->setItem(video("first", "http://127.0.0.1:1/first"), std::make_shared<PreviewOption>());
  dispatch::main().runUntilIdle();
  ASSERT_TRUE(device_.waitFor("SetAVTransportURI", 1, kWait));
  renderer_->setItem(video("second", "http://127.0.0.1:1/second"), std::make_shared<PreviewOption>());
  device_.release("SetAVTransportURI");
  settle();

  EXPECT_EQ(transport(), (Strings{"Stop", "SetAVTransportURI", "Stop", "SetAVTransportURI", "Play"}));
  EXPECT_EQ(lastArgument("SetAVTransportURI", "CurrentURI"), "http://127.0.0.1:1/second");
  EXPECT_EQ(renderer_->item()->id(), "second");
  EXPECT_EQ(delegate_->durations.size(), 1u);
}

TEST_F(UPnPRendererTest, StopWhileLoadingKeepsALateAnswerFromStartingPlayback) {
  device_.hold("SetAVTransportURI");
  renderer_->setItem(video(), std::make_shared<PreviewOption>());
  dispatch::main().runUntilIdle();
  ASSERT_TRUE(device_.waitFor("SetAVTransportURI", 1, kWait));
  renderer_->stop();
  device_.release("SetAVTransportURI");
  settle();
  EXPECT_EQ(transport(), (Strings{"Stop", "SetAVTransportURI", "Stop"}));
  EXPECT_EQ(renderer_->state(), BARenderState::stopped);
  EXPECT_FALSE(renderer_->isPolling());
}

// --- Controls ---

TEST_F(UPnPRendererTest, StopSendsStopOnceAndAnnouncesIt) {
  device_.script("GetTransportInfo", {transportState("PLAYING")});
  device_.script("GetPositionInfo", {ScriptedUPnPDevice::success("GetPositionInfo", {{"AbsTime", "0:00:07"}})});
  start(video());
  tick();
  notifications_.clear();
  delegate_->positions.clear();

  renderer_->stop();
  renderer_->stop();
  settle();
  EXPECT_EQ(device_.count("Stop"), 2u) << "one from starting, one from the first stop()";
  EXPECT_EQ(notifications_, Strings{kRendererStoppedNotification});
  EXPECT_EQ(renderer_->state(), BARenderState::stopped);
  EXPECT_EQ(delegate_->positions, std::vector<double>{0});
  EXPECT_EQ(delegate_->states.back().state, BARenderState::playing) << "stop() stores the state without a report";
  tick(2);
  EXPECT_EQ(device_.count("GetTransportInfo"), 1u);
}

// A successful Pause or Play answer is the renderer's known state at once, so that a play tapped
// right after a pause is not lost; the poll then confirms it.
TEST_F(UPnPRendererTest, PauseAndPlayAnswersSetTheStateAtOnce) {
  struct Case {
    const char* name;
    Strings controls;                     // "pause" / "play", sent one after the other at once
    std::optional<int> pauseFault;        // the device refuses Pause with this code
    std::optional<int> playFault;         // the device refuses Play with this code
    std::string polled;                   // what the device reports afterwards
    BARenderState expected;               // after the answers
    std::vector<BARenderState> reported;  // reports after playing, answers and one poll
  };
  using S = BARenderState;
  const Case cases[] = {
      {"pause answered", {"pause"}, {}, {}, "PAUSED_PLAYBACK", S::paused, {S::paused}},
      {"pause then play within a second", {"pause", "play"}, {}, {}, "PLAYING", S::playing, {S::paused, S::playing}},
      {"pause refused: the poll decides", {"pause"}, 701, {}, "PLAYING", S::playing, {}},
      {"play refused interrupts",
       {"pause", "play"},
       {},
       701,
       "PAUSED_PLAYBACK",
       S::interrupted,
       {S::paused, S::interrupted}},
      {"the poll overrules an answer the device did not follow",
       {"pause"},
       {},
       {},
       "PLAYING",
       S::paused,
       {S::paused, S::playing}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    device_.script("GetTransportInfo", {transportState("PLAYING")});
    device_.script("Pause",
                   {c.pauseFault ? ScriptedUPnPDevice::fault(*c.pauseFault) : ScriptedUPnPDevice::success("Pause")});
    device_.script("Play", {ScriptedUPnPDevice::success("Play")});
    start(video());
    tick();
    ASSERT_EQ(renderer_->state(), S::playing);
    if (c.playFault) device_.script("Play", {ScriptedUPnPDevice::fault(*c.playFault)});
    const size_t before = delegate_->states.size();
    const size_t pausesBefore = device_.count("Pause");
    for (const auto& control : c.controls) control == "pause" ? renderer_->pause() : renderer_->play();
    settle();
    EXPECT_EQ(renderer_->state(), c.expected) << "known from the answers, before any poll";
    EXPECT_EQ(device_.count("Pause") - pausesBefore, 1u);

    device_.script("GetTransportInfo", {transportState(c.polled)});
    if (c.expected != S::interrupted) tick();
    std::vector<BARenderState> reported;
    for (size_t i = before; i < delegate_->states.size(); ++i) reported.push_back(delegate_->states[i].state);
    EXPECT_EQ(reported, c.reported);
    renderer_->stop();
    settle();
  }
}

TEST_F(UPnPRendererTest, AControlAnswerForAStoppedItemIsDropped) {
  device_.script("GetTransportInfo", {transportState("PLAYING")});
  start(video());
  tick();
  for (const char* action : {"Pause", "Play"}) {
    SCOPED_TRACE(action);
    const size_t sent = device_.count(action) + 1;
    device_.hold(action);
    std::string(action) == "Pause" ? renderer_->pause() : renderer_->play();
    dispatch::main().runUntilIdle();
    ASSERT_TRUE(device_.waitFor(action, sent, kWait));
    renderer_->stop();
    device_.release(action);
    settle();
    EXPECT_EQ(renderer_->state(), BARenderState::stopped);
    start(video());
    tick();
  }
}

TEST_F(UPnPRendererTest, SeekTargets) {
  struct Case {
    double seconds;
    std::optional<std::string> target;
  };
  const Case cases[] = {
      // The nearest whole second: the place the time shown names.
      {3725.9, "01:02:06"},
      {3725.4, "01:02:05"},
      {0, "00:00:00"},
      {59.94, "00:01:00"},
      {59.4, "00:00:59"},
      {360000, "100:00:00"},
      {-1, std::nullopt},
      {std::numeric_limits<double>::quiet_NaN(), std::nullopt},
      {std::numeric_limits<double>::infinity(), std::nullopt},
      {1e300, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.seconds);
    EXPECT_EQ(UPnPRenderer::seekTarget(c.seconds), c.target);
  }
}

TEST_F(UPnPRendererTest, SeekFaultIsRetriedOnceWithAbsoluteTime) {
  device_.script("Seek", {ScriptedUPnPDevice::fault(710)});
  start(video());
  renderer_->seek(3725.4, nullptr);
  settle();
  std::vector<std::pair<std::string, std::string>> seeks;
  for (const auto& a : device_.actions()) {
    if (a.name == "Seek") seeks.emplace_back(a.arguments.at("Unit"), a.arguments.at("Target"));
  }
  EXPECT_EQ(seeks,
            (std::vector<std::pair<std::string, std::string>>{{"REL_TIME", "01:02:05"}, {"ABS_TIME", "01:02:05"}}));

  device_.script("Seek", {ScriptedUPnPDevice::success("Seek")});
  renderer_->seek(10, nullptr);
  renderer_->seek(std::numeric_limits<double>::quiet_NaN(), nullptr);
  settle();
  EXPECT_EQ(device_.count("Seek"), 3u);
}

TEST_F(UPnPRendererTest, StartPositionOfTheOptionSeeksRightAfterPlay) {
  auto option = std::make_shared<PreviewOption>();
  option->startPosition = 42.0;
  start(video(), option);
  // Then the device is asked where it plays (the start position's checks).
  const auto sent = transport();
  ASSERT_GE(sent.size(), 4u);
  EXPECT_EQ(Strings(sent.begin(), sent.begin() + 4), (Strings{"Stop", "SetAVTransportURI", "Play", "Seek"}));
  EXPECT_EQ(lastArgument("Seek", "Target"), "00:00:42");

  start(video(), std::make_shared<PreviewOption>());  // -1: from the start
  EXPECT_EQ(device_.count("Seek"), 1u);
}

// A start at a position on TVs with their own manners, each a ScriptedTv on the virtual clock: the
// TV's own log says how many Seeks it got, how long it was paused, when it first played at the
// place and how much of the start it played before. Things that happen during the start (the
// user's hand, another controller's, a quit) come at their time.
enum class During {
  nothing,
  userPauses,
  userSeeks,
  otherItem,
  userStops,
  quit,
  recordGone,
  otherPauses,
  otherSeeks,
  otherStops,
};

enum class Ends { playing, paused, stopped };

struct StartCase {
  const char* name;
  testsupport::ScriptedTv::Manners tv;
  During during = During::nothing;
  double at = 0;  // when it happens, seconds after the item was set
  // The Seeks the app sent, "unit target" in order; or at most `mostSeeks` of them when empty.
  Strings seeks = {};
  size_t mostSeeks = 0;
  // When the TV first plays at the place (seconds after its first Play), at most; negative: it
  // never plays there.
  double toThePlace = 0;
  double mostHeld = 0;      // seconds paused, at most
  double mostShort = 0.25;  // seconds played short of the place, at most
  Ends ends = Ends::playing;
  // What the screens heard: a position short of the start, at least once.
  bool shortReported = false;
  // The place judged (the user's, when the user sought before the TV played).
  double place = 60;
  // A code the screens heard once with a state report (-1: none).
  int code = -1;
};

// Every row plays a song from 1:00 (as when it moves from this computer at that place).
constexpr double kStartAt = 60;
const std::string kRel = "REL_TIME 00:01:00";
const std::string kAbs = "ABS_TIME 00:01:00";

using Manners = testsupport::ScriptedTv::Manners;
// A TV that buffers after Play, loses a seek meanwhile and lands one late (reading its old place).
constexpr Manners kLateTv{.bufferAfterPlay = 1.5, .seekLag = 1.2, .losesSeeksWhileBusy = true};
// One that refuses Seek and Pause while it buffers (after Play, and for a second after each seek)
// and takes only REL_TIME.
constexpr Manners kBusyTv{
    .bufferAfterPlay = 1.5, .bufferAfterSeek = 1.0, .refusesWhileBusy = true, .takesAbsTime = false};
// gmediarender: PLAYING at once, and a seek in its first moments (still loading) is lost.
constexpr Manners kGmediarender{.loadsFor = 0.3};

const StartCase kStartCases[] = {
    {.name = "takes the first seek", .tv = {}, .seeks = {kRel}, .toThePlace = 0.05},
    {.name = "lands a little early: near enough", .tv = {.landsEarly = 4}, .seeks = {kRel}, .toThePlace = 0.05},
    {.name = "lands a seek 1.2 s late, lost while it buffers: held once, sought once more",
     .tv = kLateTv,
     .seeks = {kRel, kRel},
     .toThePlace = 1.5 + 1.2 + 0.3,
     .mostHeld = 1.5},
    {.name = "lands a seek 1.2 s late, taken while it buffers",
     .tv = {.bufferAfterPlay = 1.5, .seekLag = 1.2},
     .seeks = {kRel},
     .toThePlace = 1.55},
    // Showing nothing while it loads, it is taken for a TV still loading: a few seeks more.
    {.name = "lands a seek 1.2 s late without buffering",
     .tv = {.seekLag = 1.2},
     .mostSeeks = 6,
     .toThePlace = 3.0,
     .mostHeld = 3.0},
    {.name = "every seek restarts a 1-s buffering",
     .tv = {.bufferAfterPlay = 1.5, .bufferAfterSeek = 1.0, .seekLag = 0.3, .losesSeeksWhileBusy = true},
     .seeks = {kRel, kRel},
     .toThePlace = 1.5 + 1.3 + 0.3,
     .mostHeld = 1.6},
    {.name = "refuses Seek and Pause while it buffers, takes REL_TIME only",
     .tv = kBusyTv,
     .seeks = {kRel, kRel},
     .toThePlace = 1.5 + 1.0 + 0.3,
     .mostHeld = 1.3},
    {.name = "refuses a seek while paused: plays on while sought",
     .tv = {.seekLag = 0.5, .loadsFor = 0.3, .refusesSeekWhilePaused = true},
     .mostSeeks = 5,
     .toThePlace = 2.0,
     .mostHeld = 0.8,
     .mostShort = 1.6},
    {.name = "refuses ABS_TIME with 710: REL_TIME does",
     .tv = {.takesAbsTime = false},
     .seeks = {kRel},
     .toThePlace = 0.05},
    {.name = "refuses REL_TIME with 710: ABS_TIME does",
     .tv = {.takesRelTime = false},
     .seeks = {kRel, kAbs},
     .toThePlace = 0.05},
    {.name = "refuses both units: plays from the start",
     .tv = {.takesRelTime = false, .takesAbsTime = false},
     .seeks = {kRel, kAbs},
     .toThePlace = -1,
     .mostShort = 100,
     .shortReported = true},
    {.name = "refuses Pause: plays on while sought",
     .tv = {.bufferAfterPlay = 1.5, .seekLag = 1.2, .losesSeeksWhileBusy = true, .pauseFault = 401},
     .seeks = {kRel, kRel},
     .toThePlace = 1.5 + 1.2 + 0.3,
     .mostShort = 1.4},
    // The start is heard, but the screens hear of no position short of it meanwhile.
    {.name = "refuses Pause and lands a seek 2.5 s late: plays the start meanwhile",
     .tv = {.seekLag = 2.5, .pauseFault = 401},
     .mostSeeks = 3,
     .toThePlace = 3.2,
     .mostShort = 3.2},
    {.name = "gmediarender: PLAYING at once, loses a seek while loading",
     .tv = kGmediarender,
     .seeks = {kRel, kRel},
     .toThePlace = 0.5,
     .mostHeld = 0.5},
    {.name = "gmediarender on a busy machine: loads for 2 s, sought again ever less often meanwhile",
     .tv = {.loadsFor = 2.0},
     .mostSeeks = 6,
     .toThePlace = 2.5,
     .mostHeld = 2.5},
    {.name = "gmediarender: reads the target while paused, then plays from where it was",
     .tv = {.loadsFor = 0.3, .forgetsPausedSeekOnce = true},
     .seeks = {kRel, kRel, kRel},
     .toThePlace = 0.8,
     .mostHeld = 0.8},
    // The same on a loaded machine: "is at the start position: it plays on" was read while it stood
    // paused at the target, and it then played from 0:00.
    {.name = "gmediarender on a busy machine: loads for 2 s, reads the target while paused, then plays from where it was",
     .tv = {.loadsFor = 2.0, .forgetsPausedSeekOnce = true},
     .mostSeeks = 6,
     .toThePlace = 3.0,
     .mostHeld = 3.0},
    {.name = "never takes a seek: sought for a bounded time, then it plays on where it is and the screens hear so",
     .tv = {.ignoresSeeks = true},
     .mostSeeks = 6,
     .toThePlace = -1,
     .mostHeld = 6.3,
     .mostShort = 100,
     .shortReported = true,
     .code = kRenderCodeCannotSeek},
    {.name = "buffers beyond the start's wait: the poll seeks once more when it plays well before",
     .tv = {.bufferAfterPlay = UPnPRenderer::kStartLoadLimit + 1, .losesSeeksWhileBusy = true},
     .seeks = {kRel, kRel},
     .toThePlace = UPnPRenderer::kStartLoadLimit + 2.2,
     .mostShort = 1.2},
    // The user's hand, the program's end and other controllers during the hold of a late TV.
    {.name = "the user pauses during the hold: paused at the place",
     .tv = kLateTv,
     .during = During::userPauses,
     .at = 2.0,
     .seeks = {kRel, kRel},
     .toThePlace = -1,
     .mostHeld = 100,
     .ends = Ends::paused},
    {.name = "the user seeks during the hold: it plays from there",
     .tv = kLateTv,
     .during = During::userSeeks,
     .at = 2.0,
     .seeks = {kRel, kRel, "REL_TIME 00:00:30"},
     .toThePlace = -1,
     .mostHeld = 1.6,
     .mostShort = 100,
     .shortReported = true},
    // The positions the screens hear are the other item's own, from its start.
    {.name = "another item during the hold: it plays that one",
     .tv = kLateTv,
     .during = During::otherItem,
     .at = 2.0,
     .seeks = {kRel, kRel},
     .toThePlace = -1,
     .mostHeld = 1.6,
     .mostShort = 100,
     .shortReported = true},
    {.name = "the user stops during the hold: stopped",
     .tv = kLateTv,
     .during = During::userStops,
     .at = 2.0,
     .seeks = {kRel, kRel},
     .toThePlace = -1,
     .mostHeld = 1.6,
     .ends = Ends::stopped},
    {.name = "the program quits during the hold: it plays on",
     .tv = kLateTv,
     .during = During::quit,
     .at = 2.0,
     .seeks = {kRel, kRel},
     .toThePlace = -1,
     .mostHeld = 1.6,
     .mostShort = 100},
    {.name = "the TV's record goes during the hold: it plays on",
     .tv = kLateTv,
     .during = During::recordGone,
     .at = 2.0,
     .seeks = {kRel, kRel},
     .toThePlace = -1,
     .mostHeld = 1.6,
     .mostShort = 100},
    {.name = "another controller pauses early in the start: it stays paused",
     .tv = kLateTv,
     .during = During::otherPauses,
     .at = 0.2,
     .seeks = {kRel},
     .toThePlace = -1,
     .mostHeld = 100,
     .ends = Ends::paused},
    {.name = "another controller seeks early in the start: it plays from there",
     .tv = {.bufferAfterPlay = 1.5},
     .during = During::otherSeeks,
     .at = 0.2,
     .seeks = {kRel},
     .toThePlace = -1,
     .mostShort = 100,
     .shortReported = true},
    // Every TV's manners.
    {.name = "AbsTime stands at 0:00:00, RelTime is right", .tv = {.absTimeZero = true}, .seeks = {kRel},
     .toThePlace = 0.05},
    {.name = "AbsTime stands at 0:00:00 on a late TV",
     .tv = {.bufferAfterPlay = 1.5, .seekLag = 1.2, .losesSeeksWhileBusy = true, .absTimeZero = true},
     .seeks = {kRel, kRel},
     .toThePlace = 3.0,
     .mostHeld = 1.5},
    // Held while the TV shows that it names no time (3 s of 0:00:00); then the app's clock.
    {.name = "names no time at all: the app's clock from the seek it took",
     .tv = {.noTime = true},
     .mostSeeks = 5,
     .toThePlace = 5.0,
     .mostHeld = 5.0},
    {.name = "refuses Pause with 602: plays on while sought",
     .tv = {.bufferAfterPlay = 1.5, .seekLag = 1.2, .losesSeeksWhileBusy = true, .pauseFault = 602},
     .seeks = {kRel, kRel},
     .toThePlace = 3.0,
     .mostShort = 1.4},
    {.name = "answers 701 to every Pause: plays on while sought",
     .tv = {.bufferAfterPlay = 1.5, .seekLag = 1.2, .losesSeeksWhileBusy = true, .pauseFault = 701},
     .seeks = {kRel, kRel},
     .toThePlace = 3.0,
     .mostShort = 1.4},
    // Kodi answers 501 to a Seek (and a Pause) 3-14 ms after Play's answer, and takes the same
    // seek 0.7 s later: its player was not open yet.
    {.name = "refuses Seek and Pause with 501 for 0.7 s after Play: sought again once it plays",
     .tv = {.notReadyAfterPlay = 0.7},
     .mostSeeks = 4,
     .toThePlace = 1.2,
     .mostHeld = 1.0,
     .mostShort = 1.2},
    {.name = "refuses the item's type: nothing plays, the screens hear why",
     .tv = {.transportUriFault = 714},
     .toThePlace = -1,
     .ends = Ends::stopped,
     .code = kRenderCodeTypeRefused},
    {.name = "one request in four unanswered: the lost seek goes again", .tv = {.loseEvery = 4}, .seeks = {"lost", kRel},
     .toThePlace = 0.05},
    // One action at a time: the Seek goes once the Play is answered, an answer's time after the TV
    // began to play (and a step of the test's clock, on which an answer may be read).
    {.name = "every answer 2 s late",
     .tv = {.answerLate = 2},
     .seeks = {kRel},
     .toThePlace = 2.3,
     .mostShort = 2.3},
    {.name = "every answer 2 s late on a late TV",
     .tv = {.bufferAfterPlay = 1.5, .seekLag = 1.2, .losesSeeksWhileBusy = true, .answerLate = 2},
     .mostSeeks = 3,
     .toThePlace = 1.5 + 1.2 + 1,
     .mostHeld = 1.0,
     .mostShort = 2.3},
    {.name = "RelTime 2 s behind, answers 0.5 s late",
     .tv = {.timeBehind = 2, .answerLate = 0.5},
     .seeks = {kRel},
     .toThePlace = 0.8,
     .mostShort = 0.8},
    // The lost Seek is known only when its answer's time is over, and a question may have gone out
    // meanwhile: three or four answer times.
    {.name = "the first answer 2 s late, after a lost seek",
     .tv = {.loseEvery = 4, .answerLate = 2},
     .seeks = {"lost", kRel},
     .toThePlace = 8.5,
     .mostShort = 8.5},
    {.name = "names the item before and its time for two answers",
     .tv = {.previousTrackAnswers = 2, .previousTrackTime = 30},
     .seeks = {kRel},
     .toThePlace = 0.05},
    {.name = "names the item before and its time for two answers, on a late TV",
     .tv = {.bufferAfterPlay = 1.5, .seekLag = 1.2, .losesSeeksWhileBusy = true, .previousTrackAnswers = 2,
            .previousTrackTime = 30},
     .seeks = {kRel, kRel},
     .toThePlace = 3.0,
     .mostHeld = 1.5},
    // The start's own Play.
    {.name = "refuses the start's own Play (701) while it takes the hold: sent again once it can",
     .tv = {.bufferAfterPlay = 1.5, .seekLag = 1.2, .losesSeeksWhileBusy = true, .playNotNowAfterPause = 3.0},
     .seeks = {kRel, kRel},
     .toThePlace = 1.5 + 3.0 + 0.3,
     .mostHeld = 3.0 + 0.3},
    {.name = "still reads PAUSED_PLAYBACK for a moment after the start's own Play: no other controller's pause",
     .tv = {.bufferAfterPlay = 1.5, .seekLag = 1.2, .losesSeeksWhileBusy = true, .pausedReadAfterPlay = 0.6},
     .seeks = {kRel, kRel},
     .toThePlace = 1.5 + 1.2 + 0.3,
     .mostHeld = 1.5},
    {.name = "another controller stops it during the hold: it stays stopped",
     .tv = kLateTv,
     .during = During::otherStops,
     .at = 2.0,
     .seeks = {kRel, kRel},
     .toThePlace = -1,
     .mostHeld = 1.6,
     .ends = Ends::stopped,
     .code = kRenderCodeStoppedElsewhere},
    {.name = "another controller seeks during the hold: it plays from there",
     .tv = kLateTv,
     .during = During::otherSeeks,
     .at = 2.0,
     .seeks = {kRel, kRel},
     .toThePlace = -1,
     .mostHeld = 2.8,
     .mostShort = 100,
     .shortReported = true},
    {.name = "the user pauses while it buffers: none of the start is heard",
     .tv = kBusyTv,
     .during = During::userPauses,
     .at = 0.5,
     .mostSeeks = 3,
     .toThePlace = -1,
     .mostHeld = 100,
     .ends = Ends::paused},
    {.name = "the user seeks in the start's first second: none of the start is heard",
     .tv = kLateTv,
     .during = During::userSeeks,
     .at = 0.5,
     .mostSeeks = 3,
     .toThePlace = 1.5 + 1.2 + 0.5,
     .mostHeld = 1.6,
     .shortReported = true,
     .place = 30},
    // A TV answering 2 s late has not answered the item's Play a second after the tap: the user's
    // bar click then is the start's place (it was lost: refused while the TV stood stopped).
    {.name = "answers 2 s late, the user seeks before the item's Play is answered: the start goes there",
     .tv = {.answerLate = 2},
     .during = During::userSeeks,
     .at = 1.0,
     .mostSeeks = 2,
     .toThePlace = 2.3,
     .mostShort = 2.3,
     .shortReported = true,
     .place = 30},
};

TEST_F(UPnPRendererTest, AStartAtAPositionOnEveryTvsManners) {
  for (const auto& c : kStartCases) {
    SCOPED_TRACE(c.name);
    // A device of its own: the unit a device takes is kept for it.
    makeRenderer({{"friendlyName", "Living Room TV"}, {"Sink", "http-get:*:video/mp4:*"}, {"localHost", "127.0.0.1"}});
    auto tv = useScriptedTv(c.tv);
    delegate_->positions.clear();
    delegate_->states.clear();
    const double began = dispatch::main().now();
    auto option = std::make_shared<PreviewOption>();
    option->startPosition = kStartAt;
    start(video(), option);
    bool happened = c.during == During::nothing;
    while (dispatch::main().now() - began < 30) {
      const double elapsed = dispatch::main().now() - began;
      if (!happened && elapsed >= c.at) {
        happened = true;
        switch (c.during) {
          case During::userPauses:
            renderer_->pause();
            break;
          case During::userSeeks:
            renderer_->seek(30, nullptr);
            break;
          case During::otherItem:
            renderer_->setItem(video("v2", "http://127.0.0.1:1/v2.mp4"), std::make_shared<PreviewOption>());
            break;
          case During::userStops:
            renderer_->stop();
            break;
          case During::quit:
            foundation::NotificationCenter::defaultCenter().post(foundation::kApplicationWillTerminateNotification);
            break;
          case During::recordGone:
            renderer_.reset();
            break;
          case During::otherPauses:
            tv->answer("Pause", {}, tvNow(), "another controller");
            break;
          case During::otherSeeks:
            tv->answer("Seek", {{"Unit", "REL_TIME"}, {"Target", "00:00:05"}}, tvNow(), "another controller");
            break;
          case During::otherStops:
            tv->answer("Stop", {}, tvNow(), "another controller");
            break;
          case During::nothing:
            break;
        }
        if (!renderer_) {
          ASSERT_TRUE(record_->waitForPendingActions(kWait));
          break;
        }
        settle();
      }
      stepTv(elapsed < 20 ? UPnPRenderer::kStartCheckInterval / 2 : 0.5);
    }
    const double now = tvNow();
    Strings seeks;
    for (const auto& request : tv->requests()) {
      if (request.action == "Seek" && request.by.empty()) seeks.push_back(request.detail);
    }
    const size_t pauses = tv->count("Pause");
    const size_t plays = tv->count("Play");
    std::string account;
    for (const auto& request : tv->requests()) {
      account += fmt::format("{:.2f} {} {} {} {}\n", request.at - began, request.action, request.detail, request.answer,
                             request.by);
    }
    SCOPED_TRACE("the TV's account:\n" + account);
    if (!c.seeks.empty()) {
      EXPECT_EQ(seeks, c.seeks);
    } else {
      EXPECT_LE(seeks.size(), c.mostSeeks);
    }
    const auto there = tv->toThePlace(c.place, UPnPRenderer::kStartPositionTolerance, now);
    if (c.toThePlace >= 0) {
      ASSERT_TRUE(there) << "never played at the place";
      EXPECT_LE(*there, c.toThePlace);
    }
    EXPECT_LE(tv->pausedFor(now), c.mostHeld);
    EXPECT_LE(tv->playedShort(c.place, UPnPRenderer::kStartPositionTolerance, now), c.mostShort);
    const std::string state = tv->state(now);
    EXPECT_EQ(state, c.ends == Ends::playing ? "PLAYING" : c.ends == Ends::paused ? "PAUSED_PLAYBACK" : "STOPPED");
    std::cout << "[ SCRIPTED ] " << c.name
              << fmt::format(
                     ": {} seeks, {} pauses, {} plays, held {:.2f} s, at the place {:.2f} s after Play, {:.2f} s "
                     "of the start played",
                     seeks.size(), pauses, plays, tv->pausedFor(now), there.value_or(-1),
                     tv->playedShort(c.place, UPnPRenderer::kStartPositionTolerance, now))
              << std::endl;
    if (renderer_) {
      const bool shortReported =
          std::any_of(delegate_->positions.begin(), delegate_->positions.end(),
                      [&](double seconds) { return seconds < kStartAt - UPnPRenderer::kStartPositionTolerance; });
      EXPECT_EQ(shortReported, c.shortReported) << "what the screens heard of positions short of the start";
      // Where it plays at the place, the screens hear it.
      if (c.toThePlace >= 0 && c.ends == Ends::playing) {
        ASSERT_FALSE(delegate_->positions.empty());
        EXPECT_GE(delegate_->positions.back(), c.place);
      }
      // The hold is no pause: the screens hear of one only from the user or another controller.
      const bool pausedReported = std::any_of(delegate_->states.begin(), delegate_->states.end(),
                                              [](const StateReport& r) { return r.state == BARenderState::paused; });
      EXPECT_EQ(pausedReported, c.ends == Ends::paused);
      const auto coded = std::count_if(delegate_->states.begin(), delegate_->states.end(),
                                       [](const StateReport& r) { return r.code != -1; });
      EXPECT_EQ(coded, c.code == -1 ? 0 : 1) << "reports with a code";
      if (c.code != -1) {
        EXPECT_TRUE(std::any_of(delegate_->states.begin(), delegate_->states.end(),
                                [&](const StateReport& r) { return r.code == c.code; }));
      }
      renderer_->stop();
      settle();
    }
    dropScriptedTv();
    // What a late TV still held back reaches the device now, not the next row's TV.
    if (renderer_) settle();
  }
}

// The unit a device takes is kept for the item: once it refused REL_TIME, the user's seeks go as
// ABS_TIME at once; and a 701 is no reason to change the unit.
TEST_F(UPnPRendererTest, ASeekGoesInTheUnitTheDeviceTakes) {
  device_.script("Seek", {ScriptedUPnPDevice::fault(701), ScriptedUPnPDevice::success("Seek")});
  start(video());
  renderer_->seek(10, nullptr);
  settle();
  dispatch::main().advance(UPnPRenderer::kNotNowRetry);
  settle();
  std::vector<std::string> seeks;
  const auto sought = [&] {
    seeks.clear();
    for (const auto& a : device_.actions()) {
      if (a.name == "Seek") seeks.push_back(a.arguments.at("Unit") + " " + a.arguments.at("Target"));
    }
    return seeks;
  };
  EXPECT_EQ(sought(), (Strings{"REL_TIME 00:00:10", "REL_TIME 00:00:10"})) << "701 is not now, in the same unit";

  device_.script("Seek", {ScriptedUPnPDevice::fault(710), ScriptedUPnPDevice::success("Seek")});
  renderer_->seek(20, nullptr);
  settle();
  renderer_->seek(30, nullptr);
  settle();
  EXPECT_EQ(sought(), (Strings{"REL_TIME 00:00:10", "REL_TIME 00:00:10", "REL_TIME 00:00:20", "ABS_TIME 00:00:20",
                               "ABS_TIME 00:00:30"}));

  device_.script("Seek", {ScriptedUPnPDevice::fault(402)});
  renderer_->seek(40, nullptr);
  settle();
  dispatch::main().advance(UPnPRenderer::kSeekShowTime);
  settle();
  EXPECT_EQ(sought().size(), 6u) << "a refusal for good is not sent again";

  // The unit is the item's: a TV may refuse REL_TIME for one kind of stream and take it for the next.
  device_.script("Seek", {ScriptedUPnPDevice::success("Seek")});
  start(video("v2", "http://127.0.0.1:1/v2.mp4"));
  renderer_->seek(50, nullptr);
  settle();
  EXPECT_EQ(sought().back(), "REL_TIME 00:00:50");
}

// The start's hold is a pause of the renderer's own: a stop ends it for good, so that nothing that
// comes later (the program's end) plays the TV again.
TEST_F(UPnPRendererTest, AStopEndsTheStartsHoldForGood) {
  auto tv = useScriptedTv(kLateTv);
  auto option = std::make_shared<PreviewOption>();
  option->startPosition = kStartAt;
  start(video(), option);
  for (int i = 0; i < 40 && tv->count("Pause") == 0; ++i) stepTv(UPnPRenderer::kStartCheckInterval);
  ASSERT_EQ(tv->count("Pause"), 1u) << "the TV was not held";
  renderer_->stop();
  settle();
  foundation::NotificationCenter::defaultCenter().post(foundation::kApplicationWillTerminateNotification);
  renderer_.reset();
  ASSERT_TRUE(record_->waitForPendingActions(kWait));
  const auto requests = tv->requests();
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests.back().action, "Stop") << "the TV was played again after the user's stop";
  EXPECT_EQ(tv->state(tvNow()), "STOPPED");
}

// A start position that the TV takes at once costs one question: no second seek, and the checks
// end there.
TEST_F(UPnPRendererTest, AStartTakenAtOnceIsAskedAboutOnce) {
  device_.script("GetTransportInfo", {transportState("PLAYING")});
  device_.script("GetPositionInfo",
                 {ScriptedUPnPDevice::success("GetPositionInfo", {{"AbsTime", "0:00:42"}, {"RelTime", "0:00:42"}})});
  auto option = std::make_shared<PreviewOption>();
  option->startPosition = 42.0;
  start(video(), option);
  EXPECT_EQ(transport(), (Strings{"Stop", "SetAVTransportURI", "Play", "Seek", "GetTransportInfo", "GetPositionInfo"}));
  dispatch::main().advance(UPnPRenderer::kStartCheckInterval * 5);
  settle();
  EXPECT_EQ(transport().size(), 6u) << "asked again after the TV played there";
}

// --- Every TV's manners as an item plays ---

// A 40-s song plays out on TVs that name their time in different fields: each ends (the next song
// may follow), and the time shown keeps to the TV's.
TEST_F(UPnPRendererTest, ASongEndsWhicheverTimeFieldMoves) {
  struct Case {
    const char* name;
    Manners tv;
    double mostBehind;  // the time shown against the TV's, whole seconds, at most (either way)
  };
  const Case cases[] = {
      {"both fields move", {.length = 40}, 1.0},
      {"AbsTime stands at 0:00:00, RelTime is right", {.absTimeZero = true, .length = 40}, 1.0},
      // The app's clock from the TV's PLAYING stands in for a time it never names.
      {"names no time at all", {.noTime = true, .length = 40}, 1.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    makeRenderer({{"friendlyName", "Living Room TV"}, {"Sink", "http-get:*:audio/mpeg:*"}, {"localHost", "127.0.0.1"}});
    auto tv = useScriptedTv(c.tv);
    delegate_->states.clear();
    const double began = dispatch::main().now();
    start(std::make_shared<PlayableItem>("s1", BAItemType::audioItem, "http://127.0.0.1:1/s1.mp3", "0:00:40"));
    double behind = 0;
    while (dispatch::main().now() - began < 50) {
      stepTv(0.1);
      const double at = tvNow();
      if (tv->state(at) == "PLAYING" && renderer_->state() == BARenderState::playing && at - began > 4) {
        // In whole seconds, as the page and the TV show it.
        behind = std::max(behind, std::abs(std::floor(renderer_->position()) - std::floor(tv->position(at))));
      }
    }
    std::cout << "[ SCRIPTED ] " << c.name << fmt::format(": the time shown at most {:.2f} s from the TV's", behind)
              << std::endl;
    EXPECT_EQ(tv->state(tvNow()), "STOPPED");
    ASSERT_FALSE(delegate_->states.empty());
    EXPECT_EQ(delegate_->states.back(), (StateReport{BARenderState::stopped, -1, "s1"})) << "the song's end";
    EXPECT_FALSE(renderer_->isLetGo());
    EXPECT_LE(behind, c.mostBehind);
    dropScriptedTv();
    settle();
  }
}

// A TV that freezes for 20 s while a 30-s song plays, and thaws near its end: it played on, and
// the stop that follows is the song's end, not a stop from outside.
TEST_F(UPnPRendererTest, ASongThatEndsSoonAfterTheTvThawsHasEnded) {
  makeRenderer({{"friendlyName", "Living Room TV"}, {"Sink", "http-get:*:audio/mpeg:*"}, {"localHost", "127.0.0.1"}});
  auto tv = useVirtualTv({.answerLate = 0.5, .length = 30});
  start(std::make_shared<PlayableItem>("s1", BAItemType::audioItem, "http://127.0.0.1:1/s1.mp3", "0:00:30"));
  while (tv->position(tvNow()) < 8) stepTv(0.1);
  ASSERT_EQ(renderer_->state(), BARenderState::playing);
  delegate_->states.clear();
  tvFrozenUntil_->store(tvNow() + 20);
  for (int i = 0; i < 400; ++i) stepTv(0.1);
  EXPECT_EQ(tv->state(tvNow()), "STOPPED");
  EXPECT_FALSE(renderer_->isLetGo());
  ASSERT_FALSE(delegate_->states.empty());
  EXPECT_EQ(delegate_->states.back(), (StateReport{BARenderState::stopped, -1, "s1"})) << "the song's end";
  dropScriptedTv();
  settle();
}

// The time shown against a TV whose answers come 0.5 s late (and one whose RelTime is 2 s behind
// besides, which the app cannot know): a figure, in whole seconds as both show it.
TEST_F(UPnPRendererTest, TheTimeShownKeepsToALateTvs) {
  struct Case {
    const char* name;
    Manners tv;
    double mostBehind;
    // On average: the shown time turns when its clock reaches a whole second, not only when the
    // next answer comes (a poll of a slow TV takes two of its answer times).
    double mostOnAverage;
  };
  // The shown time moves once a second, from whole seconds the TV named: a moment before it turns,
  // two whole seconds may lie between (three when an answer is read a step of the test's clock
  // late). The figure is the printed one; the bound catches a time that stands still.
  const Case cases[] = {{"answers 0.5 s late", {.answerLate = 0.5}, 3.0, 0.45},
                        {"answers 0.5 s late, RelTime 2 s behind", {.timeBehind = 2, .answerLate = 0.5}, 5.0, 2.45}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    makeRenderer({{"friendlyName", "Living Room TV"}, {"Sink", "http-get:*:video/mp4:*"}, {"localHost", "127.0.0.1"}});
    auto tv = useVirtualTv(c.tv);
    const double began = dispatch::main().now();
    start(video());
    double behind = 0;
    double sum = 0;
    int reads = 0;
    while (dispatch::main().now() - began < 30) {
      stepTv(0.1);
      const double at = tvNow();
      if (at - began < 5) {
        delegate_->positions.clear();
        continue;
      }
      const double gap = std::abs(std::floor(renderer_->position()) - std::floor(tv->position(at)));
      behind = std::max(behind, gap);
      sum += gap;
      ++reads;
    }
    std::cout << "[ SCRIPTED ] " << c.name
              << fmt::format(": the time shown at most {:.0f} s from the TV's, {:.2f} s on average", behind,
                             sum / std::max(reads, 1))
              << std::endl;
    EXPECT_LE(behind, c.mostBehind);
    EXPECT_LE(sum / std::max(reads, 1), c.mostOnAverage);
    // The clock runs between answers, and a late answer names a moment behind it: the screens never
    // see the time step back while the TV plays on.
    EXPECT_TRUE(std::is_sorted(delegate_->positions.begin(), delegate_->positions.end()));
    renderer_->stop();
    dropScriptedTv();
    settle();
  }
}

// A TV that does not pause: the page hears so once, with the state the TV really has, and the item
// is never started again to get a pause.
TEST_F(UPnPRendererTest, ATvThatCannotPauseIsToldNeverRestarted) {
  struct Case {
    const char* name;
    int pauseFault;
    bool forTheRun;
  };
  // 602 and 401 are the TV's for the run; 701 for as long as it plays is this item's.
  const Case cases[] = {{"the action is not there (602)", 602, true}, {"an older TV's word for it (401)", 401, true},
                        {"not now (701), for as long as it plays", 701, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    makeRenderer({{"friendlyName", "Living Room TV"}, {"Sink", "http-get:*:video/mp4:*"}, {"localHost", "127.0.0.1"}});
    auto tv = useScriptedTv({.pauseFault = c.pauseFault});
    start(video());
    stepTv(2.0);
    ASSERT_EQ(renderer_->state(), BARenderState::playing);
    delegate_->states.clear();
    renderer_->pause();
    for (int i = 0; i < 80; ++i) stepTv(0.1);
    EXPECT_EQ(delegate_->states, (std::vector<StateReport>{{BARenderState::playing, kRenderCodeCannotPause, "v1"}}));
    const size_t pauses = tv->count("Pause");
    renderer_->pause();
    stepTv(0.5);
    // The page showed the tap at once: it hears that the TV plays on, every time.
    ASSERT_FALSE(delegate_->states.empty());
    EXPECT_EQ(delegate_->states.back().state, BARenderState::playing);
    EXPECT_EQ(delegate_->states.size(), 2u);
    renderer_->play();
    stepTv(2.0);
    EXPECT_EQ(tv->count("Pause"), pauses) << "known now: no Pause goes";
    EXPECT_EQ(tv->count("SetAVTransportURI"), 1u) << "never started again";
    EXPECT_EQ(tv->count("Stop"), 1u);
    EXPECT_EQ(tv->state(tvNow()), "PLAYING");
    EXPECT_EQ(std::count_if(delegate_->states.begin(), delegate_->states.end(),
                            [](const StateReport& r) { return r.code == kRenderCodeCannotPause; }),
              1)
        << "said once";
    // A renderer made again for the same TV knows it.
    renderer_->stop();
    settle();
    renderer_ = std::make_shared<UPnPRenderer>(record_);
    delegate_->states.clear();
    renderer_->setDelegate(delegate_);
    start(video());
    stepTv(2.0);
    renderer_->pause();
    stepTv(1.0);
    if (c.forTheRun) {
      EXPECT_EQ(tv->count("Pause"), pauses) << "kept for the TV's UUID";
      EXPECT_TRUE(std::any_of(delegate_->states.begin(), delegate_->states.end(),
                              [](const StateReport& r) { return r.code == kRenderCodeCannotPause; }));
    } else {
      EXPECT_GT(tv->count("Pause"), pauses) << "the item's 701s are not the next item's";
      for (int i = 0; i < 60; ++i) stepTv(0.1);
      EXPECT_EQ(std::count_if(delegate_->states.begin(), delegate_->states.end(),
                              [](const StateReport& r) { return r.code == kRenderCodeCannotPause; }),
                1)
          << "told again for the new item, once";
    }
    renderer_->stop();
    settle();
    dropScriptedTv();
  }
}

// The user's own seeks are judged too: a TV that answers a seek and shows nothing of it in its
// show time cannot seek the item, and the screens hear so once for the item (three bar clicks, one
// word); a TV that lands its seeks late is slow, not unable.
TEST_F(UPnPRendererTest, AUsersSeekThatShowsNothingIsToldOncePerItem) {
  struct Case {
    const char* name;
    Manners tv;
    int told;
  };
  const Case cases[] = {
      {"ignores every seek: told once", {.ignoresSeeks = true}, 1},
      {"lands a seek 4.5 s late: slow, not unable", {.seekLag = 4.5}, 0},
      {"takes it at once", {}, 0},
  };
  const auto told = [this] {
    return std::count_if(delegate_->states.begin(), delegate_->states.end(),
                         [](const StateReport& r) { return r.code == kRenderCodeCannotSeek; });
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    makeRenderer({{"friendlyName", "Living Room TV"}, {"Sink", "http-get:*:video/mp4:*"}, {"localHost", "127.0.0.1"}});
    auto tv = useScriptedTv(c.tv);
    start(video());
    stepTv(2.0);
    ASSERT_EQ(renderer_->state(), BARenderState::playing);
    delegate_->states.clear();
    for (double place : {20.0, 40.0, 60.0}) {
      renderer_->seek(place, nullptr);
      for (int i = 0; i < 100; ++i) stepTv(0.1);
      if (c.told == 0) {
        EXPECT_NEAR(tv->position(tvNow()), place + 10, 5.5) << "it went there";
      }
    }
    EXPECT_EQ(told(), c.told);
    if (c.told > 0) {
      // The next item: its own judgement.
      start(video("v2", "http://127.0.0.1:1/v2.mp4"));
      stepTv(2.0);
      renderer_->seek(30, nullptr);
      for (int i = 0; i < 100; ++i) stepTv(0.1);
      EXPECT_EQ(told(), c.told + 1);
    }
    renderer_->stop();
    settle();
    dropScriptedTv();
  }
}

// An HTTP 401 (a TV's web server asking for a login, a proxy) is no UPnP 401: the TV is not taken
// for one without Pause, and the next tap sends Pause again.
TEST_F(UPnPRendererTest, AnHttpStatusToPauseIsNoMissingAction) {
  device_.script("GetTransportInfo", {transportState("PLAYING")});
  device_.script("Pause", {FixtureResponse::text(401, "Unauthorized")});
  start(video());
  tick();
  delegate_->states.clear();
  renderer_->pause();
  settle();
  renderer_->pause();
  settle();
  EXPECT_EQ(device_.count("Pause"), 2u);
  EXPECT_TRUE(renderer_->manners().pauses());
  for (const auto& report : delegate_->states) EXPECT_NE(report.code, kRenderCodeCannotPause);
}

// The user's command goes before the TV's questions: on a TV that answers 2 s late, a pause reaches
// it within one answer time (the question already out) and a second of the tap.
TEST_F(UPnPRendererTest, TheUsersCommandGoesBeforeTheQuestions) {
  auto tv = useVirtualTv({.answerLate = 2});
  start(video());
  for (int i = 0; i < 80; ++i) stepTv(0.1);
  ASSERT_EQ(tv->state(tvNow()), "PLAYING");
  const double tapped = tvNow();
  delegate_->states.clear();
  renderer_->pause();
  renderer_->setVolume(20);
  for (int i = 0; i < 60 && tv->count("Pause") == 0; ++i) stepTv(0.1);
  double pausedAt = -1;
  for (const auto& request : tv->requests()) {
    if (request.action == "Pause") pausedAt = request.at;
  }
  ASSERT_GE(pausedAt, 0) << "the Pause never reached the TV";
  std::cout << "[ SCRIPTED ] the Pause reached the TV " << pausedAt - tapped << " s after the tap" << std::endl;
  EXPECT_LE(pausedAt - tapped, 2.0 + 1.0);
  for (int i = 0; i < 60; ++i) stepTv(0.1);
  // A poll asked before the pause reached the TV does not show it playing again.
  EXPECT_EQ(delegate_->states, (std::vector<StateReport>{{BARenderState::paused, -1, "v1"}}));
  dropScriptedTv();
}

// Quitting while the start holds the TV paused and a read is on its way: the TV gets its Play before
// the quit's notification is over (the network stops next).
TEST_F(UPnPRendererTest, TheQuitsPlayReachesAHeldTvBehindARead) {
  auto tv = useScriptedTv(kLateTv);
  auto option = std::make_shared<PreviewOption>();
  option->startPosition = kStartAt;
  start(video(), option);
  for (int i = 0; i < 40 && tv->count("Pause") == 0; ++i) stepTv(UPnPRenderer::kStartCheckInterval);
  ASSERT_EQ(tv->count("Pause"), 1u) << "the TV was not held";
  settle();
  device_.hold("GetTransportInfo");
  const size_t asked = device_.count("GetTransportInfo");
  dispatch::main().advance(UPnPRenderer::kStartCheckInterval);
  dispatch::main().runUntilIdle();
  ASSERT_TRUE(device_.waitFor("GetTransportInfo", asked + 1, kWait)) << "no read in flight";
  // The read is answered a moment later, while the quit waits.
  std::thread thaw([this] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    device_.release("GetTransportInfo");
  });
  foundation::NotificationCenter::defaultCenter().post(foundation::kApplicationWillTerminateNotification);
  const size_t playsAtQuit = tv->count("Play");
  thaw.join();
  renderer_.reset();
  ASSERT_TRUE(record_->waitForPendingActions(kWait));
  EXPECT_EQ(playsAtQuit, 2u) << "the Play had not reached the TV when the network would stop";
  EXPECT_EQ(tv->state(tvNow()), "PLAYING");
  dropScriptedTv();
}

// The app itself stood still for 60 s (a stopped process, a blocked main thread) while the TV played on:
// the TV was neither silent nor restarted. Its next answers are read as they come: the place is where
// the TV stands, and a song it ended meanwhile has ended. A question that was out when the app stood
// still may come back without an answer (its deadline passed meanwhile): that is the app's, not the
// TV's.
TEST_F(UPnPRendererTest, AfterTheAppStoodStillTheTvsNextAnswerIsRead) {
  struct Case {
    const char* name;
    Manners tv;
    const char* questionOut;  // the poll's question out while the app stands still
    bool lost;                // it comes back without an answer
  };
  const Case cases[] = {
      {"the TV plays on", {}, nullptr, false},
      {"the TV plays on; the state's question out is lost", {}, "GetTransportInfo", true},
      {"the TV plays on; the position's question is answered after", {}, "GetPositionInfo", false},
      {"the song ended; the TV forgot it", {.length = 53, .forgetsAtEnd = true}, nullptr, false},
      {"the song ended; the TV forgot it; the question out is lost",
       {.length = 53, .forgetsAtEnd = true},
       "GetTransportInfo",
       true},
      {"the song ended; the TV still names it; the question out is lost", {.length = 53}, "GetTransportInfo", true},
      {"the song ended; the TV forgot it; the position's question is lost",
       {.length = 53, .forgetsAtEnd = true},
       "GetPositionInfo",
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    makeRenderer({{"friendlyName", "Living Room TV"}, {"Sink", "http-get:*:audio/mpeg:*"}, {"localHost", "127.0.0.1"}});
    auto tv = useScriptedTv(c.tv);
    const bool ends = c.tv.length > 0;
    start(std::make_shared<PlayableItem>("s1", BAItemType::audioItem, "http://127.0.0.1:1/s1.mp3",
                                         ends ? "0:00:53" : "0:05:00"));
    for (int i = 0; i < 300 && tv->position(tvNow()) < 19; ++i) stepTv(0.1);
    ASSERT_EQ(renderer_->state(), BARenderState::playing);
    delegate_->states.clear();
    if (c.questionOut) {
      const std::string question = c.questionOut;
      const size_t asked = device_.count(question);
      device_.hold(question);
      dispatch::main().advance(UPnPRenderer::kPollInterval);
      // The state's answer comes back over loopback before the position's question goes out.
      for (int round = 0; round < 100 && device_.count(question) <= asked; ++round) {
        dispatch::main().runUntilIdle();
        device_.waitFor(question, asked + 1, kWait / 100);
      }
      ASSERT_EQ(device_.count(question), asked + 1) << "no question out";
    }
    // The app stands still; the TV plays on.
    tvClock_->store(tvNow() + 60);
    dispatch::main().standStill(60);
    if (c.questionOut) {
      const std::string question = c.questionOut;
      auto lost = std::make_shared<bool>(c.lost);
      device_.respond(question, [tv, clock = tvClock_, lost, question](const ScriptedUPnPDevice::Action& a) {
        if (std::exchange(*lost, false)) return noAnswer();
        return ScriptedUPnPDevice::success(question, tv->answer(question, a.arguments, clock->load()).values);
      });
      device_.release(question);
    }
    for (int i = 0; i < 40; ++i) stepTv(0.1);

    const std::string log = testsupport::readFile(advancedLogger.logFilePath());
    EXPECT_EQ(log.find("it was restarted"), std::string::npos);
    EXPECT_EQ(log.find("before the item's end"), std::string::npos);
    EXPECT_FALSE(renderer_->isLetGo());
    EXPECT_TRUE(std::none_of(delegate_->states.begin(), delegate_->states.end(),
                             [](const StateReport& r) { return r.code == kRenderCodeNotAnswering; }))
        << "the TV answered as soon as the app asked";
    if (ends) {
      EXPECT_EQ(tv->state(tvNow()), "STOPPED");
      EXPECT_EQ(renderer_->state(), BARenderState::stopped);
      ASSERT_FALSE(delegate_->states.empty());
      EXPECT_EQ(delegate_->states.back(), (StateReport{BARenderState::stopped, -1, "s1"})) << "the song's end";
    } else {
      EXPECT_EQ(renderer_->state(), BARenderState::playing);
      EXPECT_LE(std::abs(std::floor(renderer_->position()) - std::floor(tv->position(tvNow()))), 1.0)
          << "shown " << renderer_->position() << ", the TV at " << tv->position(tvNow());
    }
    renderer_->stop();
    dropScriptedTv();
    settle();
    advancedLogger.shutdown();
  }
}

// A TV that freezes at the very start of an item (its Play answered, then nothing): after the
// silence time the page hears that it does not answer, not a spinner for ever.
TEST_F(UPnPRendererTest, ATvFrozenAtTheVeryStartReadsNotAnswering) {
  start(video());
  device_.hold("GetTransportInfo");
  for (int second = 0; second < 11; ++second) {
    dispatch::main().advance(UPnPRenderer::kPollInterval);
    dispatch::main().runUntilIdle();
  }
  EXPECT_EQ(delegate_->states.back(), (StateReport{BARenderState::interrupted, kRenderCodeNotAnswering, "v1"}));
  device_.release("GetTransportInfo");
  settle();
}

TEST_F(UPnPRendererTest, VolumeAndMuteAnswers) {
  struct Case {
    const char* volume;
    const char* mute;
    int expectedVolume;
    bool expectedMute;
    bool askedAgain;  // the next item asks for the mute state again
  };
  const Case cases[] = {
      {"42", "1", 42, true, false},
      {" 17 ", "0", 17, false, false},
      {"30.0", "TRUE", 30, true, false},
      {"loud", "yes", -1, false, true},
      {"99999999999999999999", "", -1, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.volume);
    makeRenderer({{"friendlyName", "TV"}, {"Sink", "x"}, {"localHost", "127.0.0.1"}});
    device_.script("GetVolume", {ScriptedUPnPDevice::success("GetVolume", {{"CurrentVolume", c.volume}})});
    device_.script("GetMute", {ScriptedUPnPDevice::success("GetMute", {{"CurrentMute", c.mute}})});
    EXPECT_EQ(renderer_->volume(), -1);
    EXPECT_EQ(renderer_->maxVolume(), 100);
    start(video());
    EXPECT_EQ(renderer_->volume(), c.expectedVolume);
    EXPECT_EQ(renderer_->mute(), c.expectedMute);
    size_t mutes = device_.count("GetMute");
    start(video());
    EXPECT_EQ(device_.count("GetMute"), mutes + (c.askedAgain ? 1 : 0));
  }
}

// Asked again (the volume pop-up opens), the device's own volume wins over what the app knew: a
// volume another controller set shows. What the user set here stays when the device reads it back
// a step lower, and a read asked before the user's SetVolume does not undo it.
TEST_F(UPnPRendererTest, RefreshedVolumeIsTheDevicesOwn) {
  struct Case {
    const char* name;
    std::optional<int> userSet;  // SetVolume before the refresh
    bool setWhileAsking;         // the user's SetVolume goes out while the read is under way
    const char* read;
    int expected;
  };
  const Case cases[] = {
      {"set elsewhere", std::nullopt, false, "30", 30},
      {"set elsewhere after the user", 98, false, "30", 30},
      {"the user's, read a step lower", 37, false, "36", 37},
      {"read before the user's set", std::nullopt, true, "12", 55},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    makeRenderer({{"friendlyName", "TV"}, {"Sink", "x"}, {"localHost", "127.0.0.1"}});
    device_.script("GetVolume", {ScriptedUPnPDevice::success("GetVolume", {{"CurrentVolume", "98"}}),
                                 ScriptedUPnPDevice::success("GetVolume", {{"CurrentVolume", c.read}})});
    device_.script("GetMute", {ScriptedUPnPDevice::success("GetMute", {{"CurrentMute", "0"}}),
                               ScriptedUPnPDevice::success("GetMute", {{"CurrentMute", "1"}})});
    start(video());
    ASSERT_EQ(renderer_->volume(), 98);
    if (c.userSet) renderer_->setVolume(*c.userSet);
    settle();
    bool done = false;
    renderer_->refreshVolume([&] { done = true; });
    if (c.setWhileAsking) renderer_->setVolume(55);
    settle();
    EXPECT_TRUE(done);
    EXPECT_EQ(renderer_->volume(), c.expected);
    EXPECT_TRUE(renderer_->mute()) << "muted elsewhere";
  }
}

TEST_F(UPnPRendererTest, SettingVolumeAndMuteStoresAndSends) {
  renderer_->setVolume(30);
  renderer_->setMute(true);
  renderer_->setMute(false);
  settle();
  EXPECT_EQ(renderer_->volume(), 30);
  EXPECT_FALSE(renderer_->mute());
  EXPECT_EQ(device_.names("RenderingControl"), (Strings{"SetVolume", "SetMute", "SetMute"}));
  EXPECT_EQ(lastArgument("SetVolume", "DesiredVolume"), "30");
  EXPECT_EQ(lastArgument("SetVolume", "Channel"), "Master");
  EXPECT_EQ(lastArgument("SetMute", "DesiredMute"), "0");

  start(video());
  EXPECT_EQ(device_.count("GetVolume") + device_.count("GetMute"), 0u) << "both are known";
}

TEST_F(UPnPRendererTest, DeviceFieldsComeFromTheRecord) {
  makeRenderer({{"friendlyName", "TV"},
                {"manufacturer", "Maker"},
                {"modelName", "M1"},
                {"remoteHost", "10.0.0.7"},
                {"localHost", "10.0.0.2"}});
  EXPECT_EQ(renderer_->id(), "uuid:scripted");
  EXPECT_EQ(renderer_->name(), "TV");
  EXPECT_EQ(renderer_->manufacture(), "Maker");
  EXPECT_EQ(renderer_->host(), "10.0.0.7");
  EXPECT_EQ(renderer_->protocolInfo(), "");
  EXPECT_FALSE(renderer_->isLocal());
  EXPECT_EQ(renderer_->localBaseUrl().absoluteString(), "http://10.0.0.2:" + LocalHTTPServer::shared().port() + "/");
}

// A computer on two networks, the LAN with the default route second: a record that carries no
// address of this computer toward the device gets the one of the network that reaches it.
TEST_F(UPnPRendererTest, BaseUrlNamesTheAddressOnTheDevicesNetwork) {
  testsupport::useTwoNetworks();
  const struct {
    std::map<std::string, std::string> record;
    const char* host;
  } cases[] = {
      {{{"remoteHost", "198.18.7.20"}}, "198.18.7.1"},
      {{{"remoteHost", "198.18.0.30"}}, "198.18.0.1"},
      {{{"remoteHost", "203.0.113.5"}}, "198.18.0.1"},
      {{}, "198.18.0.1"},
      {{{"remoteHost", "198.18.7.20"}, {"localHost", "198.18.7.1"}}, "198.18.7.1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.record.count("remoteHost") ? c.record.at("remoteHost") : "no sender");
    makeRenderer(c.record);
    EXPECT_EQ(renderer_->localBaseUrl().absoluteString(),
              std::string("http://") + c.host + ":" + LocalHTTPServer::shared().port() + "/");
  }
  testsupport::clearTwoNetworks();
}

TEST_F(UPnPRendererTest, AnswersForARendererThatIsGoneAreDropped) {
  device_.hold("SetAVTransportURI");
  renderer_->setItem(video(), std::make_shared<PreviewOption>());
  dispatch::main().runUntilIdle();
  ASSERT_TRUE(device_.waitFor("SetAVTransportURI", 1, kWait));
  renderer_.reset();
  device_.release("SetAVTransportURI");
  settle();
  EXPECT_EQ(device_.count("Play"), 0u);
}

TEST_F(UPnPRendererTest, VideoViewIsOneClearContainer) {
  expectOneClearVideoContainer(*renderer_);
}

}  // namespace
