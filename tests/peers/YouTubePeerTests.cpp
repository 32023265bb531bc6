#include "app/youtube/YouTubeHelper.h"

#include "app/localmedia/LocalHTTPServer.h"
#include "app/model/BARenderDelegate.h"
#include "app/model/DeviceNotifications.h"
#include "app/model/URLHelper.h"
#include "app/model/Util.h"
#include "app/streaming/SSDPDevice.h"
#include "app/streaming/UPnPRenderer.h"
#include "app/youtube/YouTubeAsset.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/ServiceConfiguration.h"
#include "platform/foundation/Url.h"
#include "platform/foundation/Uuid.h"
#include "tests/peers/PeerTestHelpers.h"
#include "tests/support/FakeStreamHost.h"
#include "tests/support/HttpFixtureServer.h"
#include "tests/support/MediaFixtures.h"
#include "tests/support/PeerNetwork.h"
#include "tests/support/PeerLimits.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using peertest::lower;
using peertest::stateName;
using testsupport::FakeStreamHost;
using testsupport::FixtureResponse;
using testsupport::HttpFixtureServer;
using testsupport::PeerNetwork;

constexpr const char* kPlayerPath = "/youtubei/v1/player";
constexpr const char* kVideoId = "Pr7cLip0x2A";
constexpr const char* kStreamTarget = "/videoplayback?itag=18&id=peer";
constexpr double kClipSeconds = 20.0;
// What the player answer says of the clip's length; only a decoded stream tells the real one.
constexpr const char* kClaimedSeconds = "213";
constexpr double kResolveLimit = peerlimits::seconds(peerlimits::kAnswer);
constexpr double kDescriptionLimit = peerlimits::seconds(peerlimits::kAnswer);
constexpr double kActionLimit = peerlimits::seconds(peerlimits::kAnswer);
// The renderer fetches through the relay, which first waits for the stream host's answer, then
// builds its pipeline; the app learns of it at the next once-a-second poll.
constexpr double kPlayingLimit = peerlimits::seconds(peerlimits::kPlaying);
constexpr double kPollLimit = peerlimits::seconds(peerlimits::kState);

class HelperDelegate : public YouTubeHelperDelegate {
 public:
  void youTubeHelperDidLoad(YouTubeHelper&, std::shared_ptr<YouTubeAsset> result,
                            std::optional<YouTubeHelperError> failure) override {
    ++reports;
    asset = std::move(result);
    error = std::move(failure);
  }

  int reports = 0;
  std::shared_ptr<YouTubeAsset> asset;
  std::optional<YouTubeHelperError> error;
};

// H.264 and AAC in MP4, as the site's progressive formats come, with its index at the end. The
// picture is noise so that the clip is megabytes, of the order of a real stream, rather than the
// few hundred KiB a test pattern compresses to.
std::filesystem::path makeClip(const std::filesystem::path& file) {
  auto seconds = std::to_string(int(kClipSeconds));
  bool made = testsupport::runFfmpeg({"-f", "lavfi", "-i", "color=c=gray:size=320x240:rate=25,noise=alls=60:allf=t+u",
                                      "-f", "lavfi", "-i", "sine=frequency=440", "-t", seconds, "-c:v", "libx264",
                                      "-preset", "ultrafast", "-b:v", "1500k", "-pix_fmt", "yuv420p", "-c:a", "aac",
                                      file.string()});
  if (!made) {
    ADD_FAILURE() << "ffmpeg could not make " << file;
    return {};
  }
  return file;
}

// The player answer of the stand-in API: one progressive format whose URL is the stream host's.
std::string playerAnswer(const FakeStreamHost& host) {
  return R"({"videoDetails": {"title": "Peer clip", "lengthSeconds": ")" + std::string(kClaimedSeconds) +
         R"("}, "streamingData": {"formats": [{"url": ")" + host.url(kStreamTarget) +
         R"(", "mimeType": "video/mp4; codecs=\"avc1.42001E, mp4a.40.2\"", "width": 320, "height": 240, )"
         R"("contentLength": ")" + std::to_string(host.size()) + R"(", "audioChannels": 1}]}})";
}

// The outer run starts gmediarender in a peer namespace; the copy inside the app namespace plays
// the part of the video site on its loopback (player API and stream host), resolves a page URL
// with the app's helper and hands the asset to the real renderer, which fetches the stream
// through the app's relay. Peers answer in real time, so the copy runs the main queue on the real
// clock with bounded waits.
class YouTubePeerTest : public testsupport::AppTest {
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
      foundation::ServiceConfiguration::shared().setOverrideForTesting({});
    }
    AppTest::TearDown();
  }

  void runWithRenderer(std::chrono::milliseconds limit) {
    PeerNetwork network;
    if (!network.available()) GTEST_SKIP() << network.unavailableReason();
    auto renderer = network.startRenderer("Test TV", lower(foundation::makeUuid()));
    ASSERT_TRUE(renderer.ready) << "gmediarender did not start";
    network.runTestInApp(
        {{"uuid", renderer.uuid}, {"location", renderer.location}, {"peerAddress", PeerNetwork::peerAddress()}},
        limit);
  }

  // The app's HTTP server and a renderer over the described record of the peer.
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
    return true;
  }

  std::string field(const std::string& service, const std::string& action, const std::string& key) {
    std::optional<SSDPDevice::ActionAnswer> answer;
    device_->postAction(service, action, SSDPDevice::ActionArguments{{"InstanceID", "0"}},
                        [&](const SSDPDevice::ActionAnswer& result) { answer = result; });
    dispatch::main().runUntil([&] { return answer.has_value(); }, kActionLimit);
    if (!answer) return "(no answer)";
    auto found = answer->find(key);
    return found == answer->end() ? "(missing)" : found->second;
  }

  bool waitForDeviceStopped() {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(kPollLimit);
    while (std::chrono::steady_clock::now() < deadline) {
      if (field("AVTransport", "GetTransportInfo", "CurrentTransportState") == "STOPPED") return true;
      bool waited = false;
      dispatch::main().after(0.2, [&] { waited = true; });
      dispatch::main().runUntil([&] { return waited; }, 1.0);
    }
    return false;
  }

  SSDPDevicePtr device_;
  UPnPRendererPtr renderer_;
  std::shared_ptr<peertest::RenderRecorder> delegate_;
  std::vector<std::string> notifications_;
};

// A video page resolved through the player API plays on the real renderer: the renderer fetches
// the app's served .mp4 path, the relay fetches the site's stream for it, the H.264/AAC clip
// decodes and plays on, and stop ends both the playback and the relay's downloads.
TEST_F(YouTubePeerTest, RendererPlaysTheRelayedStreamOfAResolvedPage) {
  if (!PeerNetwork::insideApp()) return runWithRenderer(peerlimits::kTestCopy);

  auto clip = makeClip(root_ / "clip.mp4");
  ASSERT_FALSE(clip.empty());
  FakeStreamHost host(clip);
  ASSERT_EQ(host.size(), std::filesystem::file_size(clip));
  HttpFixtureServer api;
  api.route("POST", kPlayerPath, FixtureResponse::text(200, playerAnswer(host), "application/json"));
  foundation::ServiceConfiguration::shared().setOverrideForTesting(
      {{"youtube.playerBaseURL", "http://127.0.0.1:" + std::to_string(api.port())}});

  std::shared_ptr<YouTubeAsset> asset;
  {
    SCOPED_TRACE("resolve");
    auto helperDelegate = std::make_shared<HelperDelegate>();
    auto page = foundation::Url::parse(std::string("https://m.example.test/watch?v=") + kVideoId);
    auto helper = YouTubeHelper::make(*page, helperDelegate);
    helper->start();
    ASSERT_TRUE(dispatch::main().runUntil([&] { return helperDelegate->reports > 0; }, kResolveLimit));
    ASSERT_TRUE(helperDelegate->asset) << helperDelegate->error->description();
    asset = helperDelegate->asset;
    EXPECT_EQ(asset->id(), kVideoId);
    EXPECT_EQ(asset->streamingUrl().absoluteString(), host.url(kStreamTarget));
    EXPECT_EQ(asset->contentLength(), host.size());
    EXPECT_EQ(asset->duration(), kClaimedSeconds);
    EXPECT_TRUE(host.requests().empty()) << "resolving fetched the stream";
  }

  ASSERT_TRUE(startRenderer());
  renderer_->setItem(asset, std::make_shared<PreviewOption>());
  ASSERT_TRUE(dispatch::main().runUntil([&] { return delegate_->reported(BARenderState::playing); }, kPlayingLimit))
      << "states: " << delegate_->history() << ", now " << stateName(renderer_->state())
      << ", stream host requests: " << host.requests().size();
  {
    SCOPED_TRACE("playing");
    for (const auto& report : delegate_->states) {
      EXPECT_EQ(report.itemId, asset->id());
      EXPECT_EQ(report.code, -1);
      EXPECT_NE(report.state, BARenderState::interrupted) << delegate_->history();
      EXPECT_NE(report.state, BARenderState::fileError) << delegate_->history();
    }
    EXPECT_EQ(notifications_, std::vector<std::string>{kRendererPlayingNotification});

    // The device holds the app's relay path, never the site's own URL.
    auto uri = field("AVTransport", "GetMediaInfo", "CurrentURI");
    auto url = foundation::Url::parse(uri);
    ASSERT_TRUE(url) << uri;
    EXPECT_EQ(url->host(), PeerNetwork::kAppAddress);
    EXPECT_EQ(std::to_string(url->port().value_or(0)), LocalHTTPServer::shared().port());
    EXPECT_TRUE(std::string(url->path()).ends_with(".mp4")) << uri;
    auto entry = URLHelper::servedItem(std::string(url->path()));
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->item, asset);

    // gmediarender says PLAYING before its pipeline's thread fetches the stream through the relay:
    // on a busy machine the relay's first request may come a little after the report.
    ASSERT_TRUE(dispatch::main().runUntil([&] { return !host.requests().empty(); }, kPlayingLimit))
        << "the stream host was never asked";
    auto requests = host.requests();
    for (const auto& request : requests) {
      SCOPED_TRACE(request.range.value_or("(no range)"));
      EXPECT_EQ(request.target, kStreamTarget);
      EXPECT_FALSE(request.cookie) << "a cookie went to a host outside the site's domain";
    }
    // The device says PLAYING as soon as it took Play, even when its fetch failed; only a
    // decoded stream gives it a track duration, the clip's own rather than the length the
    // answer claimed (which is what the app reports).
    EXPECT_EQ(delegate_->durations, std::vector<double>{std::stod(kClaimedSeconds)});
    // The device learns the track's length once its pipeline has prerolled, which under load can
    // come a little after it says PLAYING.
    std::string trackDuration;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(kPollLimit);
    do {
      trackDuration = field("AVTransport", "GetPositionInfo", "TrackDuration");
      if (Util::parseDuration(trackDuration) > 0) break;
      bool waited = false;
      dispatch::main().after(0.2, [&] { waited = true; });
      dispatch::main().runUntil([&] { return waited; }, 1.0);
    } while (std::chrono::steady_clock::now() < deadline);
    EXPECT_NEAR(Util::parseDuration(trackDuration), kClipSeconds, 1.0) << trackDuration;
  }

  {
    SCOPED_TRACE("position advances");
    auto advanced = [&] { return !delegate_->positions.empty() && delegate_->positions.back() >= 2.0; };
    ASSERT_TRUE(dispatch::main().runUntil(advanced, kPollLimit)) << "positions: " << delegate_->positions.size();
    EXPECT_EQ(renderer_->state(), BARenderState::playing);
  }

  {
    SCOPED_TRACE("stop");
    notifications_.clear();
    renderer_->stop();
    EXPECT_EQ(renderer_->state(), BARenderState::stopped);
    EXPECT_EQ(notifications_, std::vector<std::string>{kRendererStoppedNotification});
    EXPECT_TRUE(waitForDeviceStopped()) << "the device did not stop";
    // Whether the renderer had read the whole stream or not, no download outlives the playback.
    EXPECT_TRUE(dispatch::main().runUntil([&] { return host.openConnections() == 0; }, kPollLimit))
        << host.openConnections() << " stream host connections still open";
  }
}

}  // namespace
