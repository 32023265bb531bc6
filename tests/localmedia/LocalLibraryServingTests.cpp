#include "app/localmedia/AssetsRequestHandler.h"
#include "app/localmedia/LocalHTTPServer.h"
#include "app/localmedia/LocalPHAsset.h"
#include "app/localmedia/LocalPHServer.h"
#include "app/model/DeviceNotifications.h"
#include "app/model/FolderItem.h"
#include "app/model/URLHelper.h"
#include "app/services/AdvancedLogger.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/graphics/Image.h"
#include "platform/media/MusicLibrary.h"
#include "platform/media/PhotoLibrary.h"
#include "platform/net/HttpClient.h"
#include "tests/support/MediaFixtures.h"
#include "tests/support/PeerLimits.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// A damaged item must be answered before the server's own wait for an item runs out: that wait
// holds the connection queue, and every renderer would stall behind it. An answer held by the wait
// comes no sooner than its end, so an earlier one was not held, however busy the machine.
constexpr double kPromptSeconds = kServedItemWaitSeconds;
// The client outlasts the server's wait, so that a hang shows as a slow answer, not a client error.
constexpr double kClientTimeoutSeconds = kServedItemWaitSeconds + 5.0;
constexpr double kBrowseLimit = peerlimits::seconds(peerlimits::kScreen);

// Made once per test program, copied into each test's library.
testsupport::MediaFolder& media() {
  static testsupport::MediaFolder* folder = [] {
    auto* made = new testsupport::MediaFolder();
    made->add("photo.jpg", [](const fs::path& file) { testsupport::makePicture(file, "640x480"); });
    made->add("clip.mp4", [](const fs::path& file) { testsupport::makeVideo(file, "64x48", 1); });
    return made;
  }();
  return *folder;
}

std::string garbage(size_t size) {
  std::string bytes(size, '\0');
  uint32_t state = 0x2545f491u;
  for (auto& byte : bytes) {
    state = state * 1103515245u + 12345u;
    byte = static_cast<char>(state >> 23);
  }
  return bytes;
}

struct Fetched {
  net::HttpResponse response;
  double seconds = 0;
};

enum class Damage { none, emptied, deleted, garbled, locked };

// A library of good photos and videos, some of which are damaged after the library listed them;
// each is served from the app's HTTP server on loopback as the renderers get them (720p pictures,
// videos as their files).
class LocalLibraryServingTest : public testsupport::AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    advancedLogger.shutdown();  // a fresh log under this test's folders
    URLHelper::clearServedItems();
    LocalHTTPServer::shared().startServer();
    ASSERT_TRUE(LocalHTTPServer::shared().isRunning());
    port_ = LocalHTTPServer::shared().port();

    auto pictures = root_ / "Pictures";
    auto videos = root_ / "Videos";
    for (const char* name : {"good.jpg", "emptied.jpg", "deleted.jpg", "locked.jpg"}) {
      put("photo.jpg", pictures / "Trip" / name);
    }
    // Listing never opens files: garbage with a picture's name is listed and fails when served.
    testsupport::writeFile(pictures / "Trip" / "corrupt.jpg", garbage(4096));
    testsupport::writeFile(pictures / "Trip" / "empty.jpg", "");
    fs::create_directory_symlink(pictures, pictures / "Trip" / "loop");
    for (const char* name : {"good.mp4", "deleted.mp4", "emptied.mp4", "garbled.mp4"}) put("clip.mp4", videos / name);

    photos_ = media::PhotoLibrary::make({pictures, videos}, root_ / "photo-cache");
    foundation::setLogHandler([this](foundation::LogLevel, std::string_view tag, std::string_view line) {
      if (tag != "media") return;
      std::lock_guard lock(logMutex_);
      log_.emplace_back(line);
    });
    music_.setFolder(root_ / "Music");
    server_ = std::make_shared<LocalPHServer>(photos_, music_);
    for (const char* id : {"1#LimitedPhotoLibrary", "2#LimitedPhotoLibrary"}) {
      for (const auto& child : browse(id)) items_[child->id()] = child;
    }
  }

  void TearDown() override {
    LocalHTTPServer::shared().stopServer();
    URLHelper::clearServedItems();
    server_.reset();
    photos_.reset();
    foundation::setLogHandler(nullptr);
    advancedLogger.shutdown();
    AppTest::TearDown();
  }

  static void put(const std::string& name, const fs::path& to) {
    fs::create_directories(to.parent_path());
    fs::copy_file(media()(name), to);
  }

  std::vector<BAMediaItemPtr> browse(const std::string& id) {
    std::optional<std::vector<BAMediaItemPtr>> answer;
    server_->browser(
        std::make_shared<FolderItem>(id, id), 0, 50,
        [&](const BAMediaItemPtr&, int, const std::vector<BAMediaItemPtr>& children, bool, int) { answer = children; });
    EXPECT_TRUE(dispatch::main().runUntil([&] { return answer.has_value(); }, kBrowseLimit)) << "no list for " << id;
    return answer.value_or(std::vector<BAMediaItemPtr>{});
  }

  // The served path of a listed item, for a 720p picture or a video file as it is.
  std::string served(const std::string& id) {
    auto found = items_.find(id);
    if (found == items_.end()) {
      ADD_FAILURE() << id << " was not listed";
      return "/missing";
    }
    PreviewOption option;
    option.outResolution = TVResolution::HD;
    option.transcoding = Transcoding::off;  // what preparing an MP4 file decides
    return URLHelper::registerServedItem(found->second, option);
  }

  // A GET from another thread while this thread runs the main queue, where a picture's bytes are
  // delivered. Bounded by the client's time-out.
  Fetched fetch(const std::string& path) {
    std::atomic<bool> done{false};
    Fetched fetched;
    auto started = Clock::now();
    std::thread client([&] {
      net::HttpRequest request("GET", "http://127.0.0.1:" + port_ + path);
      request.timeoutSeconds = kClientTimeoutSeconds;
      fetched.response = net::HttpClient::send(request);
      fetched.seconds = std::chrono::duration<double>(Clock::now() - started).count();
      done = true;
    });
    dispatch::main().runUntil([&] { return done.load(); }, kClientTimeoutSeconds + 5.0);
    client.join();
    return fetched;
  }

  bool logged(const std::string& text) {
    std::lock_guard lock(logMutex_);
    return std::any_of(log_.begin(), log_.end(),
                       [&](const std::string& line) { return line.find(text) != std::string::npos; });
  }

  std::string logText() {
    std::lock_guard lock(logMutex_);
    std::string text;
    for (const auto& line : log_) text += "\n  " + line;
    return text.empty() ? " (empty)" : text;
  }

  // The good picture and video still come whole after a damaged request.
  void expectServerStillServes() {
    auto picture = fetch(served("pictures/Trip/good.jpg"));
    ASSERT_TRUE(picture.response.hasAnswer()) << (picture.response.error ? picture.response.error->message : "");
    EXPECT_EQ(picture.response.statusCode, 200);
    auto decoded = graphics::Image::decode(picture.response.body);
    ASSERT_TRUE(decoded) << "the good picture was not served as an image";
    EXPECT_EQ(decoded->pixelSize(), (graphics::Size{640, 480})) << "smaller than the TV: never enlarged";
    auto video = fetch(served("videos/good.mp4"));
    EXPECT_EQ(video.response.statusCode, 200);
    EXPECT_EQ(video.response.body.size(), fs::file_size(root_ / "Videos" / "good.mp4"));
  }

  std::string port_;
  std::shared_ptr<media::PhotoLibrary> photos_;
  media::MusicLibrary music_;
  std::shared_ptr<LocalPHServer> server_;
  std::map<std::string, BAMediaItemPtr> items_;
  std::mutex logMutex_;
  std::vector<std::string> log_;
};

TEST_F(LocalLibraryServingTest, ListingSkipsEmptyFilesAndLinkLoopsWithALogLine) {
  std::vector<std::string> ids;
  for (const auto& [id, item] : items_) {
    ids.push_back(id);
    EXPECT_TRUE(std::dynamic_pointer_cast<LocalPHAsset>(item)) << id;
  }
  const std::vector<std::string> expected{
      "pictures/Trip/corrupt.jpg", "pictures/Trip/deleted.jpg", "pictures/Trip/emptied.jpg",
      "pictures/Trip/good.jpg",    "pictures/Trip/locked.jpg",  "videos/deleted.mp4",
      "videos/emptied.mp4",        "videos/garbled.mp4",        "videos/good.mp4"};
  // The listing reads the folders alone: the empty file is listed until its details are read.
  auto withEmpty = expected;
  withEmpty.insert(withEmpty.begin() + 3, "pictures/Trip/empty.jpg");
  EXPECT_EQ(ids, withEmpty);
  ASSERT_TRUE(items_.count("pictures/Trip/empty.jpg"));
  EXPECT_FALSE(items_["pictures/Trip/empty.jpg"]->resolution());
  EXPECT_TRUE(logged((root_ / "Pictures" / "Trip" / "empty.jpg").string() + ": empty file")) << logText();
  ids.clear();
  for (const char* id : {"1#LimitedPhotoLibrary", "2#LimitedPhotoLibrary"}) {
    for (const auto& child : browse(id)) ids.push_back(child->id());
  }
  EXPECT_EQ(ids, expected);
}

// Each damaged file is answered 404 at once with a log line naming it, and the server goes on
// serving: no request waits for an answer that never comes.
TEST_F(LocalLibraryServingTest, DamagedFilesAre404PromptlyAndTheServerGoesOn) {
  struct Case {
    const char* name;
    const char* id;
    Damage damage;
    const char* logLine;  // what the library's line says before the file's path
  };
  const Case cases[] = {
      {"garbage with a picture's name", "pictures/Trip/corrupt.jpg", Damage::none, "cannot decode a picture of "},
      {"picture emptied after listing", "pictures/Trip/emptied.jpg", Damage::emptied, "cannot decode a picture of "},
      {"picture deleted after listing", "pictures/Trip/deleted.jpg", Damage::deleted, "cannot decode a picture of "},
      {"picture made unreadable", "pictures/Trip/locked.jpg", Damage::locked, "cannot decode a picture of "},
      {"video deleted after listing", "videos/deleted.mp4", Damage::deleted, "cannot read the video "},
      {"video emptied after listing", "videos/emptied.mp4", Damage::emptied, "cannot read the video "},
      {"video overwritten with garbage", "videos/garbled.mp4", Damage::garbled, "cannot read the video "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Root reads every file whatever its mode.
    if (c.damage == Damage::locked && ::geteuid() == 0) continue;
    auto item = std::dynamic_pointer_cast<LocalPHAsset>(items_[c.id]);
    ASSERT_TRUE(item) << c.id << " was not listed";
    const fs::path file = item->asset().path;
    switch (c.damage) {
      case Damage::none:
        break;
      case Damage::emptied:
        fs::resize_file(file, 0);
        break;
      case Damage::deleted:
        fs::remove(file);
        break;
      case Damage::garbled:
        testsupport::writeFile(file, garbage(fs::file_size(file)));
        break;
      case Damage::locked:
        fs::permissions(file, fs::perms::none);
        break;
    }

    std::vector<const void*> unavailable;
    auto& center = foundation::NotificationCenter::defaultCenter();
    center.addObserver(this, kServedItemUnavailableNotification,
                       foundation::NotificationCenter::Delivery::postingThread,
                       [&](const foundation::Notification& note) { unavailable.push_back(note.object.get()); });
    auto answer = fetch(served(c.id));
    dispatch::main().runUntilIdle();
    EXPECT_EQ(unavailable, std::vector<const void*>{item.get()}) << "the renderer fetching it is told";
    ASSERT_TRUE(answer.response.hasAnswer()) << (answer.response.error ? answer.response.error->message : "");
    EXPECT_EQ(answer.response.statusCode, 404);
    EXPECT_TRUE(answer.response.body.empty());
    EXPECT_LT(answer.seconds, kPromptSeconds) << "the answer waited for the server's bound";
    EXPECT_TRUE(logged(c.logLine + file.string())) << "log:" << logText();
    expectServerStillServes();
    dispatch::main().runUntilIdle();
    EXPECT_EQ(unavailable.size(), 1u) << "what the server hands out is not reported";
    center.removeObserver(this);
  }
}

// Damaged and good items asked for at the same time: every request gets its answer promptly and
// the good ones get their bytes.
TEST_F(LocalLibraryServingTest, DamagedFilesAmongConcurrentRequestsHoldNothingUp) {
  fs::remove(root_ / "Pictures" / "Trip" / "deleted.jpg");
  fs::remove(root_ / "Videos" / "deleted.mp4");
  fs::resize_file(root_ / "Pictures" / "Trip" / "emptied.jpg", 0);
  const std::map<std::string, int> expected{
      {"pictures/Trip/corrupt.jpg", 404}, {"pictures/Trip/deleted.jpg", 404}, {"pictures/Trip/emptied.jpg", 404},
      {"videos/deleted.mp4", 404},        {"pictures/Trip/good.jpg", 200},    {"videos/good.mp4", 200},
  };
  std::map<std::string, std::string> paths;
  for (const auto& [id, status] : expected) paths[id] = served(id);

  std::mutex mutex;
  std::map<std::string, Fetched> answers;
  std::vector<std::thread> clients;
  auto started = Clock::now();
  for (const auto& [id, path] : paths) {
    clients.emplace_back([&, id, path] {
      Fetched fetched;
      net::HttpRequest request("GET", "http://127.0.0.1:" + port_ + path);
      request.timeoutSeconds = kClientTimeoutSeconds;
      fetched.response = net::HttpClient::send(request);
      fetched.seconds = std::chrono::duration<double>(Clock::now() - started).count();
      std::lock_guard lock(mutex);
      answers[id] = std::move(fetched);
    });
  }
  dispatch::main().runUntil(
      [&] {
        std::lock_guard lock(mutex);
        return answers.size() == paths.size();
      },
      kClientTimeoutSeconds + 5.0);
  for (auto& client : clients) client.join();

  for (const auto& [id, status] : expected) {
    SCOPED_TRACE(id);
    const auto& answer = answers[id];
    EXPECT_EQ(answer.response.statusCode, status) << (answer.response.error ? answer.response.error->message : "");
    EXPECT_LT(answer.seconds, kPromptSeconds);
    if (status == 200) {
      EXPECT_FALSE(answer.response.body.empty());
    }
  }
}

}  // namespace
