#include "app/localmedia/LocalHTTPServer.h"
#include "app/localmedia/LocalPHAsset.h"
#include "app/model/BARenderDelegate.h"
#include "app/model/URLHelper.h"
#include "app/services/AdvancedLogger.h"
#include "app/streaming/SSDPDevice.h"
#include "app/streaming/UPnPRenderer.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/foundation/Url.h"
#include "platform/foundation/Uuid.h"
#include "platform/media/MediaProbe.h"
#include "platform/media/PhotoLibrary.h"
#include "platform/net/HttpClient.h"
#include "tests/peers/PeerTestHelpers.h"
#include "tests/support/MediaFixtures.h"
#include "tests/support/PeerLimits.h"
#include "tests/support/PeerNetwork.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using peertest::lower;

namespace fs = std::filesystem;
using testsupport::PeerNetwork;
using Answer = SSDPDevice::ActionAnswer;

constexpr double kDescriptionLimit = peerlimits::seconds(peerlimits::kAnswer);
constexpr double kActionLimit = peerlimits::seconds(peerlimits::kAnswer);
constexpr double kConversionLimit = peerlimits::seconds(peerlimits::kPlaying);
// The renderer fetches the URL and builds its pipeline; the app learns of it at the next
// once-a-second poll, after up to six "STOPPED" answers while the pipeline starts.
constexpr double kPlayingLimit = peerlimits::seconds(peerlimits::kPlaying);
constexpr double kFetchLimit = peerlimits::seconds(peerlimits::kPlaying);
// Long enough to be still playing when the app polls for the first time.
constexpr double kVideoSeconds = 20.0;

// A real renderer plays a converted video: the outer run starts gmediarender in a peer namespace;
// the copy inside the app namespace converts a library video through its preparation and plays it
// through UPnPRenderer from the app's HTTP server. Peers answer in real time, so the copy runs the
// main queue on the real clock with bounded waits.
class ExportPeerTest : public testsupport::AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    if (!PeerNetwork::insideApp()) return;
    dispatch::main().useRealClock();
    advancedLogger.shutdown();  // a fresh log under this test's folders: it shows the server's requests
    URLHelper::clearServedItems();
  }

  void TearDown() override {
    if (PeerNetwork::insideApp()) {
      if (renderer_) renderer_->stop();
      renderer_.reset();
      LocalHTTPServer::shared().stopServer();
      URLHelper::clearServedItems();
      advancedLogger.shutdown();
    }
    AppTest::TearDown();
  }

  std::optional<Answer> act(const std::string& action) {
    std::optional<Answer> answer;
    device_->postAction("AVTransport", action, SSDPDevice::ActionArguments{{"InstanceID", "0"}},
                        [&](const Answer& result) { answer = result; });
    dispatch::main().runUntil([&] { return answer.has_value(); }, kActionLimit);
    return answer;
  }

  // A GET of `url` from another thread while this one runs the main queue.
  net::HttpResponse fetch(const std::string& url) {
    std::atomic<bool> done{false};
    net::HttpResponse response;
    std::thread client([&] {
      net::HttpRequest request("GET", url);
      request.timeoutSeconds = kFetchLimit;
      response = net::HttpClient::send(request);
      done = true;
    });
    dispatch::main().runUntil([&] { return done.load(); }, kFetchLimit + 5.0);
    client.join();
    return response;
  }

  std::string appLog() { return testsupport::readFile(advancedLogger.logFilePath()); }

  SSDPDevicePtr device_;
  UPnPRendererPtr renderer_;
};

TEST_F(ExportPeerTest, RendererPlaysAConvertedVideo) {
  if (!PeerNetwork::insideApp()) {
    PeerNetwork network;
    if (!network.available()) GTEST_SKIP() << network.unavailableReason();
    auto renderer = network.startRenderer("Test TV", lower(foundation::makeUuid()));
    ASSERT_TRUE(renderer.ready) << "gmediarender did not start";
    network.runTestInApp(
        {{"uuid", renderer.uuid}, {"location", renderer.location}, {"peerAddress", PeerNetwork::peerAddress()}},
        peerlimits::kTestCopy);
    return;
  }

  auto videos = root_ / "Videos";
  fs::create_directories(videos);
  ASSERT_FALSE(testsupport::makeVideo(videos / "clip.mov", "160x120", kVideoSeconds).empty());
  auto library = media::PhotoLibrary::make({root_ / "Pictures", videos}, root_ / "photo-cache");
  auto asset = library->asset("videos/clip.mov");
  ASSERT_TRUE(asset);
  auto item = std::make_shared<LocalPHAsset>(*asset, library);

  // As a screen does before it plays: the conversion is asked for and runs to its end.
  auto option = std::make_shared<PreviewOption>();
  option->transcoding = Transcoding::on;
  option->quality = Quality::low;
  std::optional<bool> prepared;
  item->prepare(option, nullptr, [&](bool ok) { prepared = ok; });
  ASSERT_TRUE(dispatch::main().runUntil([&] { return prepared.has_value(); }, kConversionLimit));
  ASSERT_TRUE(*prepared);
  const auto converted = item->convertedFile(*option);
  ASSERT_TRUE(converted) << "no converted file";
  auto info = media::probe(*converted);
  ASSERT_TRUE(info) << "no converted file";
  EXPECT_EQ(info->videoCodec, "h264");
  EXPECT_EQ(info->width, 160) << "the clip's own width: never scaled up";

  LocalHTTPServer::shared().startServer();
  ASSERT_TRUE(LocalHTTPServer::shared().isRunning());
  device_ = SSDPDevice::make({{"location", PeerNetwork::appValue("location")},
                              {"usn", "uuid:" + PeerNetwork::appValue("uuid") + "::upnp:rootdevice"},
                              {"remoteHost", PeerNetwork::appValue("peerAddress")},
                              {"localHost", PeerNetwork::kAppAddress}});
  device_->getDescription(false);
  ASSERT_TRUE(dispatch::main().runUntil([&] { return device_->properties.contains("deviceType"); }, kDescriptionLimit))
      << "no description from " << PeerNetwork::appValue("location");
  renderer_ = std::make_shared<UPnPRenderer>(device_);
  auto recorder = std::make_shared<peertest::RenderRecorder>();
  renderer_->setDelegate(recorder);

  renderer_->setItem(item, option);
  auto playing = [&] { return recorder->reported(BARenderState::playing); };
  ASSERT_TRUE(dispatch::main().runUntil(playing, kPlayingLimit))
      << "the renderer never reported playing; now " << int(renderer_->state());

  // The device fetched the converted file from the app's server.
  auto uri = act("GetMediaInfo").value_or(Answer{})["CurrentURI"];
  auto url = foundation::Url::parse(uri);
  ASSERT_TRUE(url) << uri;
  const std::string path(url->path());
  // The log reaches its file a little after the request.
  EXPECT_TRUE(dispatch::main().runUntil(
      [&] { return appLog().find("HTTP REQUEST GET : " + path) != std::string::npos; }, kPlayingLimit))
      << "the renderer never fetched " << uri << " from the app's server";
  auto served = fetch(uri);
  ASSERT_EQ(served.statusCode, 200) << (served.error ? served.error->message : "");
  EXPECT_EQ(served.headers.value("Content-Type"), "video/mp4");
  const auto expected = testsupport::readFile(*converted);
  EXPECT_TRUE(std::string(served.body.begin(), served.body.end()) == expected)
      << "served " << served.body.size() << " bytes for a file of " << expected.size();
}

}  // namespace
