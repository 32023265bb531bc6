#include "app/localmedia/LocalHTTPServer.h"
#include "app/localmedia/LocalPHAsset.h"
#include "app/localmedia/LocalPHServer.h"
#include "app/model/BARenderDelegate.h"
#include "app/model/FolderItem.h"
#include "app/model/URLHelper.h"
#include "app/services/AdvancedLogger.h"
#include "app/streaming/SSDPDevice.h"
#include "app/streaming/UPnPRenderer.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/foundation/Url.h"
#include "platform/foundation/Uuid.h"
#include "platform/graphics/Image.h"
#include "platform/media/MusicLibrary.h"
#include "platform/media/PhotoLibrary.h"
#include "platform/net/HttpClient.h"
#include "tests/peers/PeerTestHelpers.h"
#include "tests/support/MediaFixtures.h"
#include "tests/support/PeerNetwork.h"
#include "tests/support/PeerLimits.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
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
constexpr double kBrowseLimit = peerlimits::seconds(peerlimits::kAnswer);
// The renderer fetches the URL and builds its pipeline; the app learns of it at the next
// once-a-second poll, after up to six "STOPPED" answers while the pipeline starts.
constexpr double kPlayingLimit = peerlimits::seconds(peerlimits::kPlaying);
constexpr double kStoppedLimit = peerlimits::seconds(peerlimits::kState);
constexpr double kFetchLimit = peerlimits::seconds(peerlimits::kPlaying);
// Long enough to be still playing when the app polls for the first time.
constexpr int kVideoSeconds = 20;
constexpr double kPeerLogPoll = 0.1;

// A real renderer plays this computer's photos and videos: the outer run starts gmediarender in a
// peer namespace; the copy inside the app namespace makes a photo library, lists it through the
// Local Gallery source and plays its items through UPnPRenderer from the app's HTTP server. Peers
// answer in real time, so the copy runs the main queue on the real clock with bounded waits.
class LocalLibraryPeerTest : public testsupport::AppTest {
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
      source_.reset();
      LocalHTTPServer::shared().stopServer();
      URLHelper::clearServedItems();
      advancedLogger.shutdown();
    }
    AppTest::TearDown();
  }

  std::vector<BAMediaItemPtr> browse(const std::string& id) {
    std::optional<std::vector<BAMediaItemPtr>> answer;
    source_->browser(
        std::make_shared<FolderItem>(id, id), 0, 50,
        [&](const BAMediaItemPtr&, int, const std::vector<BAMediaItemPtr>& children, bool, int) { answer = children; });
    EXPECT_TRUE(dispatch::main().runUntil([&] { return answer.has_value(); }, kBrowseLimit)) << "no list for " << id;
    return answer.value_or(std::vector<BAMediaItemPtr>{});
  }

  std::optional<Answer> act(const std::string& action) {
    std::optional<Answer> answer;
    device_->postAction("AVTransport", action, SSDPDevice::ActionArguments{{"InstanceID", "0"}},
                        [&](const Answer& result) { answer = result; });
    dispatch::main().runUntil([&] { return answer.has_value(); }, kActionLimit);
    return answer;
  }

  std::string field(const std::optional<Answer>& answer, const std::string& key) {
    if (!answer) return "(no answer)";
    auto found = answer->find(key);
    return found == answer->end() ? "(missing)" : found->second;
  }

  bool waitForDeviceStopped() {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(kStoppedLimit);
    while (std::chrono::steady_clock::now() < deadline) {
      if (field(act("GetTransportInfo"), "CurrentTransportState") == "STOPPED") return true;
      bool waited = false;
      dispatch::main().after(0.2, [&] { waited = true; });
      dispatch::main().runUntil([&] { return waited; }, 1.0);
    }
    return false;
  }

  // A GET of `url` from another thread while this one runs the main queue, where a photo's bytes
  // are made ready.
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
  // The renderer's log, written by the peer process into the network's work folder.
  std::string peerLog() { return testsupport::readFile(PeerNetwork::appValue("rendererLog")); }

  // The lines of `log` after `offset` that `wanted` picks, cut short, for failure messages.
  static std::string pickLines(const std::string& log, size_t offset,
                               const std::function<bool(const std::string&)>& wanted) {
    constexpr size_t kMaxBytes = 1500;
    constexpr size_t kMaxLineBytes = 300;
    std::istringstream lines(log.substr(std::min(offset, log.size())));
    std::string text;
    for (std::string line; std::getline(lines, line) && text.size() < kMaxBytes;) {
      if (wanted(line)) text += line.substr(0, kMaxLineBytes) + "\n";
    }
    return text.empty() ? "(none)" : text;
  }
  // The renderer's error lines after `offset`.
  std::string peerErrors(size_t offset) {
    return pickLines(peerLog(), offset, [](const std::string& line) { return line.starts_with("ERROR"); });
  }
  // The app's lines that tell of an action or a request that failed.
  std::string appErrors() {
    return "the app's errors:\n" + pickLines(appLog(), 0, [](const std::string& line) {
             return line.find(" error") != std::string::npos || line.find(" failed") != std::string::npos;
           });
  }

  // Whether `text` shows up in the renderer's log after `offset` within `limit`; the main queue
  // runs meanwhile.
  bool waitForPeerLog(size_t offset, const std::string& text, double limit) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(limit);
    while (peerLog().find(text, offset) == std::string::npos) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      bool waited = false;
      dispatch::main().after(kPeerLogPoll, [&] { waited = true; });
      dispatch::main().runUntil([&] { return waited; }, kPeerLogPoll + 1.0);
    }
    return true;
  }

  std::shared_ptr<media::PhotoLibrary> photos_;
  media::MusicLibrary music_;
  std::shared_ptr<LocalPHServer> source_;
  SSDPDevicePtr device_;
  UPnPRendererPtr renderer_;
};

// A large photo reaches the renderer as a JPEG made for 720p, and a video as its file; the
// renderer fetches both from the app's server and reports playing for each.
TEST_F(LocalLibraryPeerTest, RendererPlaysAScaledPhotoAndAVideoOfTheLibrary) {
  if (!PeerNetwork::insideApp()) {
    PeerNetwork network;
    if (!network.available()) GTEST_SKIP() << network.unavailableReason();
    auto renderer = network.startRenderer("Test TV", lower(foundation::makeUuid()));
    ASSERT_TRUE(renderer.ready) << "gmediarender did not start";
    network.runTestInApp({{"uuid", renderer.uuid},
                          {"location", renderer.location},
                          {"peerAddress", PeerNetwork::peerAddress()},
                          {"rendererLog", renderer.process->logFile().string()}},
                         peerlimits::kTestCopy);
    return;
  }

  const std::string seconds = std::to_string(kVideoSeconds);
  auto pictures = root_ / "Pictures";
  auto videos = root_ / "Videos";
  fs::create_directories(pictures / "Trip");
  fs::create_directories(videos);
  // 4:3, so that 720p makes it 960 x 720.
  ASSERT_FALSE(testsupport::makePicture(pictures / "Trip" / "IMG_0001.JPG", "3200x2400").empty());
  // H.264 with 8-bit 4:2:0 pixels, which Auto sends to a TV as it is.
  ASSERT_TRUE(testsupport::runFfmpeg({"-f", "lavfi", "-i", "testsrc=size=160x120:rate=10:duration=" + seconds, "-f",
                                      "lavfi", "-i", "sine=frequency=440:duration=" + seconds, "-shortest", "-c:v",
                                      "libx264", "-pix_fmt", "yuv420p", "-c:a", "libmp3lame",
                                      (videos / "clip.mp4").string()}));
  photos_ = media::PhotoLibrary::make({pictures, videos}, root_ / "photo-cache");
  music_.setFolder(root_ / "Music");
  source_ = std::make_shared<LocalPHServer>(photos_, music_);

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

  struct Case {
    const char* container;
    BAItemType type;
    const char* contentType;
    // With fake sinks the renderer ends a still picture within a fraction of a second, between two
    // of the app's once-a-second polls: only the device's log sees it playing.
    bool appSeesPlaying;
  };
  const Case cases[] = {
      {"1#LimitedPhotoLibrary", BAItemType::imageItem, "image/jpeg", false},
      {"2#LimitedPhotoLibrary", BAItemType::videoItem, "video/mp4", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.container);
    auto children = browse(c.container);
    ASSERT_EQ(children.size(), 1u);
    auto item = std::dynamic_pointer_cast<LocalPHAsset>(children.front());
    ASSERT_TRUE(item) << "not a library item: " << children.front()->id();
    ASSERT_EQ(item->type(), c.type);

    auto option = std::make_shared<PreviewOption>();
    option->outResolution = TVResolution::HD;
    // As a screen does before it plays: a video is checked and its conversion decided (an MP4
    // plays as it is).
    std::optional<bool> prepared;
    item->prepare(option, nullptr, [&](bool ok) { prepared = ok; });
    ASSERT_TRUE(dispatch::main().runUntil([&] { return prepared.has_value(); }, kActionLimit));
    ASSERT_TRUE(*prepared);

    auto from = recorder->states.size();
    const size_t peerLogStart = peerLog().size();
    renderer_->setItem(item, option);
    // The device's own word: the URL it was given, and that it started playing it.
    std::string uri;
    ASSERT_TRUE(waitForPeerLog(peerLogStart, "Set uri to '", kActionLimit)) << "the renderer was given no URL";
    {
      auto log = peerLog();
      auto at = log.find("Set uri to '", peerLogStart) + std::strlen("Set uri to '");
      uri = log.substr(at, log.find('\'', at) - at);
    }
    EXPECT_TRUE(waitForPeerLog(peerLogStart, "TransportState: PLAYING", kPlayingLimit))
        << "the renderer never played " << uri << "; the app's reports: " << recorder->history(from)
        << "; the renderer's errors:\n"
        << peerErrors(peerLogStart);
    if (c.appSeesPlaying) {
      EXPECT_TRUE(
          dispatch::main().runUntil([&] { return recorder->reported(BARenderState::playing, from); }, kPlayingLimit))
          << "the app never reported playing; its reports: " << recorder->history(from) << "; the renderer's errors:\n"
          << peerErrors(peerLogStart);
    }
    for (size_t i = from; i < recorder->states.size(); ++i) {
      EXPECT_NE(recorder->states[i].state, BARenderState::interrupted) << appErrors();
      EXPECT_NE(recorder->states[i].state, BARenderState::fileError) << appErrors();
    }

    // A URL of the app's server that names this item in the served-item table, fetched by the
    // renderer.
    auto url = foundation::Url::parse(uri);
    ASSERT_TRUE(url) << uri;
    EXPECT_EQ(uri.rfind(renderer_->localBaseUrl().absoluteString(), 0), 0u) << uri;
    const std::string path(url->path());
    auto entry = URLHelper::servedItem(path);
    ASSERT_TRUE(entry) << path;
    EXPECT_EQ(entry->item, item);
    // The log reaches its file a little after the request (the renderer may play before it).
    EXPECT_TRUE(dispatch::main().runUntil(
        [&] { return appLog().find("HTTP REQUEST GET : " + path) != std::string::npos; }, kPlayingLimit))
        << "the renderer never fetched " << uri << " from the app's server; the renderer's errors:\n"
        << peerErrors(peerLogStart);

    // What was served, fetched again the same way.
    auto served = fetch(uri);
    ASSERT_EQ(served.statusCode, 200) << (served.error ? served.error->message : "");
    EXPECT_EQ(served.headers.value("Content-Type"), c.contentType);
    if (c.type == BAItemType::imageItem) {
      ASSERT_GE(served.body.size(), 2u);
      EXPECT_TRUE(served.body[0] == 0xFF && served.body[1] == 0xD8) << "not a JPEG";
      auto decoded = graphics::Image::decode(served.body);
      ASSERT_TRUE(decoded) << "the served photo does not decode";
      EXPECT_EQ(decoded->pixelSize(), (graphics::Size{960, 720}));
    } else {
      EXPECT_EQ(served.body.size(), fs::file_size(item->asset().path));
    }

    renderer_->stop();
    EXPECT_TRUE(waitForDeviceStopped()) << "the device did not stop";
  }
}

}  // namespace
