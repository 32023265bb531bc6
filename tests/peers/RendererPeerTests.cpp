#include "app/streaming/UPnPRenderer.h"

#include "app/localmedia/LocalHTTPServer.h"
#include "app/model/BARenderDelegate.h"
#include "app/model/DeviceNotifications.h"
#include "app/model/LocalFileItem.h"
#include "app/model/URLHelper.h"
#include "app/streaming/SSDPDevice.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/Url.h"
#include "platform/foundation/Uuid.h"
#include "tests/peers/PeerTestHelpers.h"
#include "tests/support/MediaFixtures.h"
#include "tests/support/PeerLimits.h"
#include "tests/support/PeerNetwork.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using peertest::CountingFileItem;
using peertest::lower;
using peertest::stateName;

using testsupport::PeerNetwork;
using Answer = SSDPDevice::ActionAnswer;

constexpr double kDescriptionLimit = peerlimits::seconds(peerlimits::kFound);
constexpr double kActionLimit = peerlimits::seconds(peerlimits::kAnswer);
// The renderer fetches the URL and builds its pipeline; the app learns of it at the next
// once-a-second poll, after up to six "STOPPED" answers while the pipeline starts.
constexpr double kPlayingLimit = peerlimits::seconds(peerlimits::kPlaying);
// A change the device made is seen at the next poll or the one after.
constexpr double kPollLimit = peerlimits::seconds(peerlimits::kState);
// The poll reads whole seconds while the sinks play in real time; a position read right after a
// seek may lag the target by one poll.
constexpr double kSeekTolerance = 2.5;
// Long enough that pause, play, seek and the volume steps all happen before it ends by itself.
constexpr double kToneSeconds = 30.0;

// The outer run starts gmediarender in a peer namespace; the copy inside the app namespace serves
// media from the app's HTTP server and drives the real renderer through UPnPRenderer. Peers answer
// in real time, so the copy runs the main queue on the real clock and pumps it with bounded waits.
class RendererPeerTest : public testsupport::AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    if (!PeerNetwork::insideApp()) return;
    dispatch::main().useRealClock();
    URLHelper::clearServedItems();
    auto& center = foundation::NotificationCenter::defaultCenter();
    for (const char* name : {kRendererPlayingNotification, kRendererStoppedNotification}) {
      center.addObserver(this, name, foundation::NotificationCenter::Delivery::postingThread,
                         [this](const foundation::Notification& notification) {
                           if (renderer_ && notification.object.get() == renderer_.get())
                             notifications_.push_back(notification.name);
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
    }
    AppTest::TearDown();
  }

  // Outer run: gmediarender, then the current test inside the app namespace.
  void runWithRenderer(std::chrono::milliseconds limit) {
    PeerNetwork network;
    if (!network.available()) GTEST_SKIP() << network.unavailableReason();
    auto renderer = network.startRenderer("Test TV", lower(foundation::makeUuid()));
    ASSERT_TRUE(renderer.ready) << "gmediarender did not start";
    network.runTestInApp(
        {{"uuid", renderer.uuid}, {"location", renderer.location}, {"peerAddress", PeerNetwork::peerAddress()}}, limit);
  }

  // Inside: the described record of the peer, the app's HTTP server and a renderer over the
  // record with a recording delegate. False (with a failure) when the peer gave no description.
  bool startRenderer() {
    LocalHTTPServer::shared().startServer();
    EXPECT_TRUE(LocalHTTPServer::shared().isRunning());
    device_ = SSDPDevice::make({{"location", PeerNetwork::appValue("location")},
                                {"usn", "uuid:" + PeerNetwork::appValue("uuid") + "::upnp:rootdevice"},
                                {"remoteHost", PeerNetwork::appValue("peerAddress")},
                                {"localHost", PeerNetwork::kAppAddress}});
    device_->getDescription(false);
    if (!dispatch::main().runUntil([&] { return device_->properties.contains("deviceType"); }, kDescriptionLimit)) {
      ADD_FAILURE() << "no description from " << PeerNetwork::appValue("location");
      return false;
    }
    renderer_ = std::make_shared<UPnPRenderer>(device_);
    delegate_ = std::make_shared<peertest::RenderRecorder>();
    renderer_->setDelegate(delegate_);
    EXPECT_EQ(renderer_->localBaseUrl().absoluteString(),
              "http://" + std::string(PeerNetwork::kAppAddress) + ":" + LocalHTTPServer::shared().port() + "/");
    return true;
  }

  // The answer of one action sent straight to the device, or absent when none came in time.
  std::optional<Answer> act(const std::string& service, const std::string& action,
                            const SSDPDevice::ActionArguments& arguments) {
    std::optional<Answer> answer;
    device_->postAction(service, action, arguments, [&](const Answer& result) { answer = result; });
    dispatch::main().runUntil([&] { return answer.has_value(); }, kActionLimit);
    return answer;
  }

  std::string field(const std::optional<Answer>& answer, const std::string& key) {
    if (!answer) return "(no answer)";
    auto found = answer->find(key);
    return found == answer->end() ? "(missing)" : found->second;
  }

  // The item the device was last given, looked up in the served-item table by the path of its
  // current URI.
  BAMediaItemPtr itemOnDevice() {
    auto uri = field(act("AVTransport", "GetMediaInfo", {{"InstanceID", "0"}}), "CurrentURI");
    auto url = foundation::Url::parse(uri);
    if (!url) return nullptr;
    auto entry = URLHelper::servedItem(std::string(url->path()));
    return entry ? entry->item : nullptr;
  }

  bool waitForReport(BARenderState state, size_t from, double limit) {
    return dispatch::main().runUntil([&] { return delegate_->reported(state, from); }, limit);
  }

  // Waits until the device itself says STOPPED, so that the next step starts from a stopped
  // pipeline.
  bool waitForDeviceStopped() {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(kPollLimit);
    while (std::chrono::steady_clock::now() < deadline) {
      if (field(act("AVTransport", "GetTransportInfo", {{"InstanceID", "0"}}), "CurrentTransportState") == "STOPPED")
        return true;
      bool waited = false;
      dispatch::main().after(0.2, [&] { waited = true; });
      dispatch::main().runUntil([&] { return waited; }, 1.0);
    }
    return false;
  }

  std::shared_ptr<CountingFileItem> makeItem(const std::filesystem::path& file) {
    return std::make_shared<CountingFileItem>(foundation::Url::fileUrl(file));
  }

  SSDPDevicePtr device_;
  UPnPRendererPtr renderer_;
  std::shared_ptr<peertest::RenderRecorder> delegate_;
  std::vector<std::string> notifications_;
};

// One item through its whole life on the real renderer: it loads and plays from the app's
// server, the polled position advances, pause and play, a seek, volume and mute read back from
// the device, and stop.
TEST_F(RendererPeerTest, PlaysPausesSeeksAndStopsALocalFile) {
  if (!PeerNetwork::insideApp()) return runWithRenderer(peerlimits::kTestCopy);
  ASSERT_TRUE(startRenderer());
  auto file = testsupport::makeAudio(root_ / "tone.mp3", kToneSeconds);
  ASSERT_FALSE(file.empty());
  auto item = makeItem(file);

  renderer_->setItem(item, std::make_shared<PreviewOption>());
  EXPECT_EQ(renderer_->state(), BARenderState::loading);
  ASSERT_TRUE(waitForReport(BARenderState::playing, 0, kPlayingLimit))
      << "states: " << delegate_->history() << ", now " << stateName(renderer_->state());
  {
    SCOPED_TRACE("start");
    ASSERT_FALSE(delegate_->states.empty());
    EXPECT_EQ(delegate_->states.front().state, BARenderState::loading);
    for (const auto& report : delegate_->states) {
      EXPECT_EQ(report.rendererId, renderer_->id());
      EXPECT_EQ(report.itemId, item->id());
      EXPECT_EQ(report.code, -1);
      EXPECT_NE(report.state, BARenderState::interrupted) << delegate_->history();
    }
    EXPECT_EQ(notifications_, std::vector<std::string>{kRendererPlayingNotification});
    // gmediarender says PLAYING before its pipeline's thread asks for the file: on a busy machine
    // the fetch may come a little after the report.
    EXPECT_TRUE(dispatch::main().runUntil([&] { return item->dataCalls.load() > 0; }, kPlayingLimit))
        << "the renderer never fetched the file from the app's server";
    EXPECT_EQ(itemOnDevice(), item);
    EXPECT_TRUE(renderer_->isPolling());
    ASSERT_EQ(delegate_->durations.size(), 1u);
    EXPECT_NEAR(delegate_->durations.front(), kToneSeconds, 1.0);
  }

  {
    SCOPED_TRACE("position advances");
    auto advanced = [&] { return delegate_->positions.size() >= 2 && delegate_->positions.back() >= 2.0; };
    ASSERT_TRUE(dispatch::main().runUntil(advanced, kPollLimit)) << "positions: " << delegate_->positions.size();
    EXPECT_TRUE(std::is_sorted(delegate_->positions.begin(), delegate_->positions.end()));
    EXPECT_EQ(renderer_->position(), delegate_->positions.back());
  }

  {
    SCOPED_TRACE("pause and play");
    auto from = delegate_->states.size();
    renderer_->pause();
    ASSERT_TRUE(waitForReport(BARenderState::paused, from, kPollLimit)) << delegate_->history();
    EXPECT_EQ(field(act("AVTransport", "GetTransportInfo", {{"InstanceID", "0"}}), "CurrentTransportState"),
              "PAUSED_PLAYBACK");
    EXPECT_TRUE(renderer_->isPolling()) << "pause keeps the poll running";
    from = delegate_->states.size();
    renderer_->play();
    ASSERT_TRUE(waitForReport(BARenderState::playing, from, kPollLimit)) << delegate_->history();
    EXPECT_EQ(renderer_->state(), BARenderState::playing);
  }

  {
    SCOPED_TRACE("seek");
    // gmediarender may answer a seek given while its player is still resuming from the pause, and
    // not carry it out (seen on a loaded machine, where the seek went out 2 ms after the play): the
    // seek waits for a position polled after the resume.
    const auto polled = delegate_->positions.size();
    ASSERT_TRUE(dispatch::main().runUntil([&] { return delegate_->positions.size() > polled; }, kPollLimit));
    // Forward, far enough that playing on alone could not get there within the wait.
    double target = std::floor(renderer_->position()) + 10.0;
    ASSERT_LT(target + kSeekTolerance, kToneSeconds);
    auto from = delegate_->positions.size();
    const auto seekSent = std::chrono::steady_clock::now();
    renderer_->seek(target, nullptr);
    auto arrived = [&] { return delegate_->positions.size() > from && delegate_->positions.back() >= target; };
    ASSERT_TRUE(dispatch::main().runUntil(arrived, kPollLimit))
        << "last position " << renderer_->position() << ", target " << target;
    // Past the target by no more than playing on since the seek went out: a poll that a loaded
    // machine answered late reads a position that far further on.
    const double playedSince = std::chrono::duration<double>(std::chrono::steady_clock::now() - seekSent).count();
    EXPECT_LE(delegate_->positions.back(), target + kSeekTolerance + playedSince);
    EXPECT_EQ(renderer_->state(), BARenderState::playing);
  }

  {
    SCOPED_TRACE("volume and mute");
    renderer_->setVolume(37);
    EXPECT_EQ(renderer_->volume(), 37);
    // The record sends actions in order: this GetVolume goes out after the SetVolume.
    EXPECT_EQ(
        field(act("RenderingControl", "GetVolume", {{"InstanceID", "0"}, {"Channel", "Master"}}), "CurrentVolume"),
        "37");
    renderer_->setMute(true);
    EXPECT_TRUE(renderer_->mute());
    auto mute = field(act("RenderingControl", "GetMute", {{"InstanceID", "0"}, {"Channel", "Master"}}), "CurrentMute");
    EXPECT_TRUE(mute == "1" || lower(mute) == "true") << mute;
    renderer_->setMute(false);
    EXPECT_FALSE(renderer_->mute());
  }

  {
    SCOPED_TRACE("stop");
    auto from = delegate_->states.size();
    notifications_.clear();
    renderer_->stop();
    EXPECT_EQ(renderer_->state(), BARenderState::stopped);
    EXPECT_FALSE(renderer_->isPolling());
    EXPECT_EQ(renderer_->position(), 0.0);
    EXPECT_EQ(notifications_, std::vector<std::string>{kRendererStoppedNotification});
    EXPECT_TRUE(waitForDeviceStopped()) << "the device did not stop";
    // stop() stores the state without a delegate report; the poll is off, so nothing follows.
    EXPECT_FALSE(waitForReport(BARenderState::playing, from, 1.5)) << delegate_->history();
    EXPECT_EQ(delegate_->states.size(), from);
    EXPECT_EQ(notifications_.size(), 1u);
  }
}

// A new item given while the previous one is still loading replaces it: the renderer ends up
// playing the new one and never reports the old one as playing, whether the old one's answers
// were still on their way or its Play had already been answered.
TEST_F(RendererPeerTest, ALaterItemReplacesOneStillLoading) {
  if (!PeerNetwork::insideApp()) return runWithRenderer(peerlimits::kTestCopy);
  ASSERT_TRUE(startRenderer());
  auto firstFile = testsupport::makeAudio(root_ / "first.mp3", kToneSeconds);
  auto secondFile = testsupport::makeVideo(root_ / "second.mp4", "64x48", kToneSeconds);
  ASSERT_FALSE(firstFile.empty());
  ASSERT_FALSE(secondFile.empty());

  struct Case {
    const char* name;
    // Replace once the first item's Play was answered (its duration report) rather than at once.
    bool afterFirstPlay;
  };
  for (const Case& test : {Case{"same turn", false}, Case{"after the first Play", true}}) {
    SCOPED_TRACE(test.name);
    auto first = makeItem(firstFile);
    auto second = makeItem(secondFile);
    auto from = delegate_->states.size();
    auto durationsBefore = delegate_->durations.size();
    notifications_.clear();

    renderer_->setItem(first, std::make_shared<PreviewOption>());
    if (test.afterFirstPlay) {
      ASSERT_TRUE(
          dispatch::main().runUntil([&] { return delegate_->durations.size() > durationsBefore; }, kPlayingLimit))
          << "the first item's Play was never answered; states: " << delegate_->history();
      ASSERT_EQ(renderer_->state(), BARenderState::loading) << "the poll had not run yet";
    }
    const size_t durationsAtReplace = delegate_->durations.size();
    renderer_->setItem(second, std::make_shared<PreviewOption>());
    // The report's item id is read when it is delivered, so it names the second item even for a
    // stale poll of the first. A device answers one action at a time, in order, and the second
    // item's Play answer is reported (its duration) before the poll that follows it: a playing
    // report that came before it is about the first item.
    std::optional<bool> secondPlayAnsweredAtPlaying;
    delegate_->onState = [&](BARenderState state) {
      if (state == BARenderState::playing && !secondPlayAnsweredAtPlaying)
        secondPlayAnsweredAtPlaying = delegate_->durations.size() > durationsAtReplace;
    };
    ASSERT_TRUE(waitForReport(BARenderState::playing, from, kPlayingLimit))
        << "states: " << delegate_->history() << ", now " << stateName(renderer_->state());
    delegate_->onState = nullptr;
    ASSERT_TRUE(secondPlayAnsweredAtPlaying);
    EXPECT_TRUE(*secondPlayAnsweredAtPlaying) << "playing was reported before the device was told to play the second item";
    // The device plays what it fetched: it fetches the second item, on a busy machine maybe only a
    // moment after it says PLAYING (its pipeline starts on a thread of its own).
    EXPECT_TRUE(dispatch::main().runUntil([&] { return second->dataCalls.load() > 0; }, kPlayingLimit))
        << "the device never fetched the second item";

    EXPECT_EQ(itemOnDevice(), second) << "the device holds another URI than the second item's";
    for (size_t i = from; i < delegate_->states.size(); ++i) {
      const auto& report = delegate_->states[i];
      if (report.state == BARenderState::playing) {
        EXPECT_EQ(report.itemId, second->id());
      }
      EXPECT_NE(report.state, BARenderState::interrupted) << delegate_->history();
    }
    EXPECT_EQ(renderer_->item(), second);
    EXPECT_EQ(notifications_, std::vector<std::string>{kRendererPlayingNotification});

    // A poll or two later the device still plays the second item.
    bool waited = false;
    dispatch::main().after(2.0, [&] { waited = true; });
    dispatch::main().runUntil([&] { return waited; }, 3.0);
    EXPECT_EQ(renderer_->state(), BARenderState::playing);
    EXPECT_EQ(itemOnDevice(), second);

    renderer_->stop();
    ASSERT_TRUE(waitForDeviceStopped());
  }
}

}  // namespace
