#include "app/streaming/UPnPServer.h"

#include "app/localmedia/LocalHTTPServer.h"
#include "app/model/BARenderDelegate.h"
#include "app/model/UPnPItem.h"
#include "app/model/URLHelper.h"
#include "app/streaming/SSDPDevice.h"
#include "app/streaming/UPnPRenderer.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/foundation/Uuid.h"
#include "tests/peers/PeerTestHelpers.h"
#include "tests/support/MediaFixtures.h"
#include "tests/support/PeerNetwork.h"
#include "tests/support/PeerLimits.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

using peertest::lower;

using testsupport::PeerNetwork;
using Answer = SSDPDevice::ActionAnswer;

constexpr double kDescriptionLimit = peerlimits::seconds(peerlimits::kAnswer);
constexpr double kBrowseLimit = peerlimits::seconds(peerlimits::kAnswer);
constexpr double kActionLimit = peerlimits::seconds(peerlimits::kAnswer);
// The renderer fetches from the media server and builds its pipeline; the app learns of it at
// the next once-a-second poll.
constexpr double kPlayingLimit = peerlimits::seconds(peerlimits::kPlaying);
constexpr int kPageSize = 50;
// More copies of each kind than one page holds, so that paging is needed in any sort order.
constexpr int kSongs = 25;
constexpr int kClips = 25;
constexpr int kPhotos = 20;
constexpr const char* kSpecialTitle = "Tom & Jerry <live>";
constexpr const char* kFolder = "clips";
// Bounds the paging loop: a server that keeps answering full pages must not keep the test going.
constexpr int kMaxPages = 10;

constexpr int kRendererPeer = 1;

// The media folder minidlna serves: copies of one song, one clip and one photo under many names
// in one folder (ffmpeg runs three times, not seventy), one of them with markup characters in its
// name. The expected titles are the file names without extension, with their kinds.
std::map<std::string, BAItemType> makeMediaFolder(const std::filesystem::path& media,
                                                  const std::filesystem::path& scratch) {
  auto song = testsupport::makeAudio(scratch / "song.mp3", 20.0);
  auto clip = testsupport::makeVideo(scratch / "clip.mp4", "64x48", 2.0);
  auto photo = testsupport::makePicture(scratch / "photo.jpg", "64x48");
  if (song.empty() || clip.empty() || photo.empty()) return {};
  auto folder = media / kFolder;
  std::filesystem::create_directories(folder);
  std::map<std::string, BAItemType> titles;
  auto copy = [&](const std::filesystem::path& from, const std::string& title, BAItemType type) {
    std::filesystem::copy_file(from, folder / (title + from.extension().string()));
    titles[title] = type;
  };
  for (int i = 1; i <= kSongs; ++i) copy(song, fmt::format("Song {:02}", i), BAItemType::audioItem);
  for (int i = 1; i <= kClips; ++i) copy(clip, fmt::format("Clip {:02}", i), BAItemType::videoItem);
  for (int i = 1; i <= kPhotos; ++i) copy(photo, fmt::format("Photo {:02}", i), BAItemType::imageItem);
  copy(song, kSpecialTitle, BAItemType::audioItem);
  return titles;
}

// minidlna serves a folder made in the test and gmediarender plays from it, each in its own peer
// namespace; the copy inside the app namespace browses with UPnPServer and plays a browsed item
// with UPnPRenderer. Real clock, bounded waits.
class MediaServerPeerTest : public testsupport::AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    if (!PeerNetwork::insideApp()) return;
    dispatch::main().useRealClock();
    URLHelper::clearServedItems();
  }

  void TearDown() override {
    if (PeerNetwork::insideApp()) {
      LocalHTTPServer::shared().stopServer();
      URLHelper::clearServedItems();
    }
    AppTest::TearDown();
  }

  static SSDPDevicePtr describedRecord(const std::string& prefix) {
    auto device = SSDPDevice::make({{"location", PeerNetwork::appValue(prefix + "Location")},
                                    {"usn", "uuid:" + PeerNetwork::appValue(prefix + "Uuid") + "::upnp:rootdevice"},
                                    {"remoteHost", PeerNetwork::appValue(prefix + "Address")},
                                    {"localHost", PeerNetwork::kAppAddress}});
    device->getDescription(false);
    if (!dispatch::main().runUntil([&] { return device->properties.contains("deviceType"); }, kDescriptionLimit)) {
      ADD_FAILURE() << "no description from " << PeerNetwork::appValue(prefix + "Location");
      return nullptr;
    }
    return device;
  }

  struct Page {
    bool answered = false;
    int firstIndex = -1;
    std::vector<BAMediaItemPtr> children;
    bool success = false;
    int returned = -1;
  };

  static Page browse(UPnPServer& server, const BAMediaItemPtr& container, int firstIndex) {
    Page page;
    server.browser(container, firstIndex, kPageSize,
                   [&](const BAMediaItemPtr& answered, int first, const std::vector<BAMediaItemPtr>& children,
                       bool success, int returned) {
                     EXPECT_EQ(answered, container);
                     page = {true, first, children, success, returned};
                   });
    EXPECT_TRUE(dispatch::main().runUntil([&] { return page.answered; }, kBrowseLimit))
        << "no answer to Browse of " << container->id() << " from " << firstIndex;
    return page;
  }

  static BAMediaItemPtr childTitled(const Page& page, const std::string& title) {
    auto found = std::find_if(page.children.begin(), page.children.end(),
                              [&](const BAMediaItemPtr& child) { return child->title() == title; });
    return found == page.children.end() ? nullptr : *found;
  }

  static std::string titles(const Page& page) {
    std::string text;
    for (const auto& child : page.children) text += (text.empty() ? "" : ", ") + child->title();
    return text;
  }
};

// Browsing a real server from its root to a folder of more than one page: each page starts where
// the previous one's count says, every file arrives exactly once with its title and kind, and a
// browsed song plays on a real renderer from the server's own URL.
TEST_F(MediaServerPeerTest, BrowsesPagesOfAFolderAndPlaysABrowsedItem) {
  if (!PeerNetwork::insideApp()) {
    PeerNetwork network(2);
    if (!network.available()) GTEST_SKIP() << network.unavailableReason();
    auto media = network.workDir() / "media";
    auto titles = makeMediaFolder(media, network.workDir());
    ASSERT_FALSE(titles.empty());
    std::string expected;
    for (const auto& [title, type] : titles) expected += title + "\n";
    testsupport::writeFile(network.workDir() / "titles.txt", expected);
    auto server = network.startMediaServer(media, 30, 0);
    auto renderer = network.startRenderer("Test TV", lower(foundation::makeUuid()), kRendererPeer);
    ASSERT_TRUE(server.ready) << "minidlnad did not start";
    ASSERT_TRUE(renderer.ready) << "gmediarender did not start";
    network.runTestInApp({{"serverLocation", server.location},
                          {"serverUuid", server.uuid},
                          {"serverAddress", PeerNetwork::peerAddress(0)},
                          {"rendererLocation", renderer.location},
                          {"rendererUuid", renderer.uuid},
                          {"rendererAddress", PeerNetwork::peerAddress(kRendererPeer)},
                          {"titles", (network.workDir() / "titles.txt").string()}},
                         peerlimits::kTestCopy);
    return;
  }

  std::vector<std::string> expectedTitles;
  {
    std::istringstream lines(testsupport::readFile(PeerNetwork::appValue("titles")));
    for (std::string line; std::getline(lines, line);) expectedTitles.push_back(line);
  }
  ASSERT_EQ(expectedTitles.size(), static_cast<size_t>(kSongs + kClips + kPhotos + 1));

  auto serverRecord = describedRecord("server");
  ASSERT_TRUE(serverRecord);
  auto server = std::make_shared<UPnPServer>(serverRecord);
  EXPECT_TRUE(server->isDLNAServer());
  EXPECT_FALSE(server->isHearthbox());

  // minidlna's root holds its views by kind and the folder view, which mirrors the media folder.
  auto root = browse(*server, server->rootItem(), 0);
  ASSERT_TRUE(root.success);
  auto folders = childTitled(root, "Browse Folders");
  ASSERT_TRUE(folders) << "root: " << titles(root);
  EXPECT_EQ(folders->type(), BAItemType::container);
  auto top = browse(*server, folders, 0);
  ASSERT_TRUE(top.success);
  auto folder = childTitled(top, kFolder);
  ASSERT_TRUE(folder) << "Browse Folders: " << titles(top);
  ASSERT_EQ(folder->type(), BAItemType::container);

  std::map<std::string, int> seen;
  std::map<std::string, BAItemType> types;
  BAMediaItemPtr special;
  std::vector<int> pageSizes;
  int firstIndex = 0;
  for (int pageNumber = 0; pageNumber < kMaxPages; ++pageNumber) {
    SCOPED_TRACE(fmt::format("page from {}", firstIndex));
    auto page = browse(*server, folder, firstIndex);
    ASSERT_TRUE(page.answered);
    ASSERT_TRUE(page.success);
    EXPECT_EQ(page.firstIndex, firstIndex);
    EXPECT_LE(page.returned, kPageSize);
    EXPECT_EQ(page.returned, static_cast<int>(page.children.size())) << "every file here is one the app shows";
    if (page.returned == 0) break;
    pageSizes.push_back(page.returned);
    for (const auto& child : page.children) {
      ++seen[child->title()];
      types[child->title()] = child->type();
      if (child->title() == kSpecialTitle) special = child;
    }
    firstIndex += page.returned;
    if (page.returned < kPageSize) break;
  }
  EXPECT_EQ(pageSizes, (std::vector<int>{kPageSize, static_cast<int>(expectedTitles.size()) - kPageSize}));
  for (const auto& title : expectedTitles) {
    SCOPED_TRACE(title);
    EXPECT_EQ(seen[title], 1) << "arrivals of this file";
  }
  EXPECT_EQ(seen.size(), expectedTitles.size()) << "titles that were not made by the test arrived";
  for (const auto& [title, type] : types) {
    auto expected = title.rfind("Song", 0) == 0 || title == kSpecialTitle ? BAItemType::audioItem
                    : title.rfind("Clip", 0) == 0                         ? BAItemType::videoItem
                                                                          : BAItemType::imageItem;
    EXPECT_EQ(type, expected) << title;
  }

  // The song with markup characters in its title, from the server straight to the renderer.
  ASSERT_TRUE(special) << "no item titled " << kSpecialTitle;
  auto upnpItem = std::dynamic_pointer_cast<UPnPItem>(special);
  ASSERT_TRUE(upnpItem);
  ASSERT_FALSE(upnpItem->resources.empty());
  auto resourceUrl = upnpItem->resources.front()->mediaUrl.absoluteString();
  EXPECT_EQ(resourceUrl.rfind("http://" + PeerNetwork::appValue("serverAddress") + ":", 0), 0u) << resourceUrl;

  LocalHTTPServer::shared().startServer();
  auto rendererRecord = describedRecord("renderer");
  ASSERT_TRUE(rendererRecord);
  auto renderer = std::make_shared<UPnPRenderer>(rendererRecord);
  auto delegate = std::make_shared<peertest::RenderRecorder>();
  renderer->setDelegate(delegate);
  renderer->setItem(special, std::make_shared<PreviewOption>());
  auto playing = [&] {
    return delegate->reported(BARenderState::playing);
  };
  EXPECT_TRUE(dispatch::main().runUntil(playing, kPlayingLimit)) << "state " << static_cast<int>(renderer->state());
  EXPECT_EQ(URLHelper::servedItemCount(), 0u) << "a song from a media server is not served by the app";
  for (const auto& report : delegate->states) {
    EXPECT_EQ(report.itemId, special->id());
    EXPECT_NE(report.state, BARenderState::interrupted);
  }

  std::optional<Answer> media;
  rendererRecord->postAction("AVTransport", "GetMediaInfo", SSDPDevice::ActionArguments{{"InstanceID", "0"}},
                             [&](const Answer& answer) { media = answer; });
  ASSERT_TRUE(dispatch::main().runUntil([&] { return media.has_value(); }, kActionLimit));
  ASSERT_TRUE(media->contains("CurrentURI"));
  EXPECT_EQ(media->at("CurrentURI"), resourceUrl) << "the URL reached the renderer changed";
  ASSERT_TRUE(media->contains("CurrentURIMetaData"));
  EXPECT_NE(media->at("CurrentURIMetaData").find("Tom &amp; Jerry &lt;live&gt;"), std::string::npos)
      << media->at("CurrentURIMetaData");
  renderer->stop();
}

}  // namespace
