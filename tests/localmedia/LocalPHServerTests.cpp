/*
 * Builds a small tree of real photos, videos and songs on disk and checks what LocalPHServer lists
 * when its containers are browsed by item or by id. The media files are made once per suite, while
 * each test gets a new photo library, music library and server pointed at them. Browsing is
 * asynchronous: a request goes to the server, the main queue is run until the answer arrives, and
 * the answer is copied into a struct for the test to compare. Expected titles, orders and day
 * names follow from the dates and tags given to the files in LibraryFolders, so a change there
 * changes the lists the tests expect.
 */
#include "app/localmedia/LocalPHServer.h"

#include "app/localmedia/LocalPHAsset.h"
#include "app/model/FolderItem.h"
#include "app/model/LocalMusicItem.h"
#include "app/model/SharedDateFormatter.h"
#include "app/model/URLHelper.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/dispatch/SerialQueue.h"
#include "platform/media/MusicLibrary.h"
#include "platform/media/PhotoLibrary.h"
#include "tests/support/MediaFixtures.h"
#include "tests/support/PeerLimits.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono;

constexpr double kWait = peerlimits::seconds(peerlimits::kScreen);  // lists are built on the global queue

// The defaults differ from any good answer (index and count of -1, success false), so a browse
// that never answers fails the checks on these fields.
struct Answer {
  BAMediaItemPtr container;
  int firstIndex = -1;
  std::vector<BAMediaItemPtr> children;
  bool success = false;
  int returned = -1;
};

struct Entry {
  std::string id;
  std::string title;
  std::optional<std::string> itemClass;
  bool operator==(const Entry&) const = default;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of Entry.
// A missing class prints as a dash, though in comparisons it still differs from a class that is
// really a dash.
void PrintTo(const Entry& entry, std::ostream* out) {
  *out << "{" << entry.id << ", " << entry.title << ", " << entry.itemClass.value_or("-") << "}";
}

std::vector<Entry> entries(const std::vector<BAMediaItemPtr>& items) {
  std::vector<Entry> list;
  for (const auto& item : items) list.push_back({item->id(), item->title(), item->itemClass()});
  return list;
}

std::vector<std::string> titlesOf(const std::vector<BAMediaItemPtr>& items) {
  std::vector<std::string> list;
  for (const auto& item : items) list.push_back(item->title());
  return list;
}

// Noon UTC of a day, so that the local calendar day is that day in every time zone within 11 h.
fs::file_time_type noonOf(year_month_day day) {
  // Noon UTC is 23:00 of the same day at UTC+11 and 01:00 at UTC-11.
  auto time = time_point_cast<system_clock::duration>(sys_days{day} + hours{12});
  return fs::file_time_type::clock::from_sys(time);
}

// One folder of photos and videos and one of songs, made once for all tests of the suite.
class LibraryFolders {
 public:
  LibraryFolders() {
    auto pictures = dir_.path() / "Pictures";
    auto videos = dir_.path() / "Videos";
    photo(pictures / "Trip" / "a.jpg", year{2021} / March / 5);
    photo(pictures / "Trip" / "b.png", year{2021} / March / 5);
    photo(pictures / "Old" / "c.jpg", year{2019} / July / 1);
    // An album that holds only a video: it is listed on the video side only.
    clip(pictures / "Clips" / "v.mp4", year{2020} / January / 2);
    // Lies directly in Videos, so it shows up among all videos but in no album.
    clip(videos / "w.mp4", year{2022} / May / 9);

    auto music = dir_.path() / "Music";
    fs::create_directories(music);
    song(music / "one.mp3", {"title=One", "artist=Band", "album=First", "genre=Rock", "track=1"});
    song(music / "two.mp3", {"title=Two", "artist=Band", "album=First", "genre=Rock", "track=2"});
    // Without artist and album tags, this song is what fills the "Untitled" entry in both of those
    // lists.
    song(music / "three.mp3", {"title=Three", "genre=Jazz"});
    // The order is neither by title nor by track, so a playlist that got sorted on the way would
    // show.
    testsupport::writeFile(music / "Mix.m3u", "three.mp3\none.mp3\n");
    // Names a file that is never made, which leaves this playlist without a song.
    testsupport::writeFile(music / "Empty.m3u", "missing.mp3\n");
  }

  fs::path path(const std::string& name) const { return dir_.path() / name; }

 private:
  // ASSERT macros return from the function they stand in and need it to be void, which a
  // constructor can't provide. A failure therefore ends only this helper, and the constructor goes
  // on to the next file.
  static void photo(const fs::path& file, year_month_day day) {
    fs::create_directories(file.parent_path());
    ASSERT_FALSE(testsupport::makePicture(file, "32x24").empty());
    // Has to come after the file is written, since writing sets the time to now. Days and album
    // order in the tests rest on this date.
    fs::last_write_time(file, noonOf(day));
  }
  static void clip(const fs::path& file, year_month_day day) {
    fs::create_directories(file.parent_path());
    ASSERT_FALSE(testsupport::makeVideo(file, "32x24", 0.5).empty());
    fs::last_write_time(file, noonOf(day));
  }
  static void song(const fs::path& file, const std::vector<std::string>& tags) {
    ASSERT_FALSE(testsupport::makeSong(file, tags, 0.5).empty());
  }

  testsupport::TempDir dir_;
};

class LocalPHServerTest : public testsupport::AppTest {
 protected:
  // All tests share these files, so none may change them; a test that needs missing folders points
  // its library at paths that don't exist instead.
  static void SetUpTestSuite() { folders_ = new LibraryFolders(); }
  static void TearDownTestSuite() {
    delete folders_;
    folders_ = nullptr;
  }

  void SetUp() override {
    AppTest::SetUp();
    // A new library for each test lets walkCount be compared with an exact number.
    photos_ = media::PhotoLibrary::make({folders_->path("Pictures"), folders_->path("Videos")}, root_ / "photo-cache");
    music_.setFolder(folders_->path("Music"));
    server_ = std::make_shared<LocalPHServer>(photos_, music_);
  }

  void TearDown() override {
    server_.reset();
    photos_.reset();
    // The id list is reached through static calls and outlives the server, so it is cleared here
    // to keep one test's ids from the next.
    URLHelper::setTimelapseAssetIds({});
    AppTest::TearDown();
  }

  // Runs one request to its end and returns its answer. On a timeout it records a failure and
  // returns a default Answer, so callers must not index into children without checking the size or
  // using at().
  Answer browse(const BAMediaItemPtr& container, int firstIndex = 0) {
    std::vector<Answer> answers;
    server_->browser(
        container, firstIndex, 50,
        [&](const BAMediaItemPtr& c, int index, const std::vector<BAMediaItemPtr>& children, bool ok, int returned) {
          EXPECT_TRUE(dispatch::main().isCurrent());
          answers.push_back({c, index, children, ok, returned});
        });
    EXPECT_TRUE(dispatch::main().runUntil([&] { return !answers.empty(); }, kWait)) << container->id();
    // The wait above stops at the first answer; draining the queue lets a second one already
    // posted there arrive and be counted.
    dispatch::main().runUntilIdle();
    EXPECT_EQ(answers.size(), 1u) << "one answer per browse";
    return answers.empty() ? Answer{} : answers.front();
  }

  // Wraps a bare id in a folder item, so a test can open any list directly without first browsing
  // its parents.
  Answer browse(const std::string& id) { return browse(std::make_shared<FolderItem>(id, id)); }

  static LibraryFolders* folders_;
  std::shared_ptr<media::PhotoLibrary> photos_;
  media::MusicLibrary music_;
  std::shared_ptr<LocalPHServer> server_;
};

LibraryFolders* LocalPHServerTest::folders_ = nullptr;

TEST_F(LocalPHServerTest, DeviceFieldsAndTheRoot) {
  EXPECT_EQ(server_->id(), "Local Gallery");
  EXPECT_EQ(server_->name(), "Local Gallery");
  EXPECT_FALSE(server_->manufacture());
  EXPECT_EQ(server_->modelName(), "kelo");
  EXPECT_FALSE(server_->isHearthbox() || server_->isDLNAServer());
  EXPECT_EQ(sharedDateFormatter().dateFormat(), "MMMM dd, yyyy");

  // Start index 7 lies past the three root entries, so an answer that honoured it would be empty.
  auto answer = browse(server_->rootItem(), 7);
  EXPECT_EQ(answer.container, server_->rootItem());
  EXPECT_EQ(answer.firstIndex, 0) << "every answer is the whole list";
  EXPECT_TRUE(answer.success);
  EXPECT_EQ(answer.returned, 3);
  EXPECT_EQ(
      entries(answer.children),
      (std::vector<Entry>{{"1", "Photos", std::nullopt}, {"2", "Videos", std::nullopt}, {"3", "Music", std::nullopt}}));
}

TEST_F(LocalPHServerTest, PhotoAndVideoSidesListAlbumsNewestFirst) {
  auto photos = browse("1");
  EXPECT_EQ(entries(photos.children), (std::vector<Entry>{{"1#", "Photos", "Photos"},
                                                          {"1#album:pictures/Trip", "Trip", "Photos"},
                                                          {"1#album:pictures/Old", "Old", "Photos"}}));

  // Planted beforehand so that the empty list checked below proves a refill; without it the list
  // could simply have been empty all along.
  URLHelper::setTimelapseAssetIds({"stale"});
  auto videos = browse("2");
  EXPECT_EQ(entries(videos.children),
            (std::vector<Entry>{{"2#", "Videos", "Videos"}, {"2#album:pictures/Clips", "Clips", "Videos"}}))
      << "all videos first, named so; an album of videos only is listed on the video side; files directly in a "
         "library folder belong to no album";
  EXPECT_TRUE(URLHelper::timelapseAssetIds().empty()) << "browsing the videos refills the time-lapse list";
}

TEST_F(LocalPHServerTest, AlbumsAndDaysHoldTheirPhotosOrVideos) {
  auto trip = browse("1#album:pictures/Trip");
  EXPECT_EQ(titlesOf(trip.children), (std::vector<std::string>{"a.jpg", "b.png"}));
  for (const auto& child : trip.children) {
    EXPECT_TRUE(std::dynamic_pointer_cast<LocalPHAsset>(child));
    EXPECT_EQ(child->type(), BAItemType::imageItem);
  }
  // The album exists but holds photos only, so its video side is empty.
  EXPECT_TRUE(browse("2#album:pictures/Trip").children.empty());
  EXPECT_EQ(titlesOf(browse("2#album:pictures/Clips").children), std::vector<std::string>{"v.mp4"});
  EXPECT_TRUE(browse("1#album:pictures/Gone").children.empty()) << "an album that no longer exists";

  // "1#" groups all photos by day, newest first. The two Trip photos share 5 March 2021 and fold
  // into one entry, so three photos give two days.
  auto days = browse("1#");
  EXPECT_EQ(entries(days.children), (std::vector<Entry>{{"1:moment:2021-03-05", "March 05, 2021", "Photos"},
                                                        {"1:moment:2019-07-01", "July 01, 2019", "Photos"}}));
  EXPECT_EQ(titlesOf(browse("1:moment:2021-03-05").children), (std::vector<std::string>{"a.jpg", "b.png"}));
  // Two entries because the clips fall on different days, 2 January 2020 and 9 May 2022.
  EXPECT_EQ(browse("2#").children.size(), 2u);
  EXPECT_EQ(titlesOf(browse("2#LimitedPhotoLibrary").children), (std::vector<std::string>{"v.mp4", "w.mp4"}));
}

TEST_F(LocalPHServerTest, TheRootPreparesThePhotoSideItIsFollowedBy) {
  browse("0");
  // The root's answer can arrive before the work it starts in the background has ended, so the
  // count is read only once the global queue is idle.
  dispatch::global().waitUntilIdle(kWait);
  EXPECT_EQ(photos_->walkCount(), 1u) << "the root's browse worked out the photo side's albums";
  EXPECT_EQ(browse("1").children.size(), 3u);
  EXPECT_EQ(photos_->walkCount(), 1u) << "the photo side found them made";
}

TEST_F(LocalPHServerTest, ItemsOfABrowseLiveAsLongAsAnyOfThemIsKept) {
  auto trip = browse("1#album:pictures/Trip");
  ASSERT_EQ(trip.children.size(), 2u);
  BAMediaItemPtr kept = trip.children.back();
  const std::weak_ptr<BAMediaItem> other = trip.children.front();
  // Drops the answer's own references, leaving kept as the test's only strong one; other is weak
  // and merely observes its neighbour.
  trip = {};
  server_.reset();
  photos_.reset();
  dispatch::global().waitUntilIdle(kWait);

  // The browse, its source and the library are gone; the item still reads its asset.
  ASSERT_FALSE(other.expired()) << "the items of one answer go together";
  EXPECT_EQ(kept->title(), "b.png");
  EXPECT_EQ(kept->id(), "pictures/Trip/b.png");
  auto asset = std::dynamic_pointer_cast<LocalPHAsset>(kept);
  ASSERT_TRUE(asset);
  EXPECT_EQ(asset->asset().path, (folders_->path("Pictures") / "Trip" / "b.png").string());
  // The outer optional tells whether the callback has run, the inner one whether it brought a
  // text. With a single level, a callback without a text would look like none at all and the wait
  // would time out.
  std::optional<std::optional<std::string>> duration;
  asset->loadDuration([&](std::optional<std::string> text) { duration = text; });
  EXPECT_TRUE(dispatch::main().runUntil([&] { return duration.has_value(); }, kWait));
  EXPECT_EQ(*duration, "00:00");

  // asset is a second strong reference to the same item as kept, so both must go before the items
  // can expire.
  asset.reset();
  kept.reset();
  dispatch::main().runUntilIdle();
  EXPECT_TRUE(other.expired()) << "nothing keeps the items once the last one is let go";
}

TEST_F(LocalPHServerTest, WithoutTheFoldersThePhotoSidesAreEmpty) {
  // Changes the folders after the server was built, so the server has to work with the library's
  // current folders. Missing folders still count as a successful answer with no children.
  photos_->setFolders({root_ / "no-pictures", root_ / "no-videos"});
  for (const char* id : {"1", "2", "1#", "1#album:pictures/Trip", "1#LimitedPhotoLibrary"}) {
    SCOPED_TRACE(id);
    auto answer = browse(id);
    EXPECT_TRUE(answer.success);
    EXPECT_TRUE(answer.children.empty());
  }
}

TEST_F(LocalPHServerTest, MusicCategoriesCollectionsAndSongs) {
  auto categories = browse("3");
  EXPECT_EQ(entries(categories.children), (std::vector<Entry>{{"7", "Titles", std::nullopt},
                                                              {"4", "Album", std::nullopt},
                                                              {"5", "Artist", "Artists"},
                                                              {"6", "Genres", "Artists"},
                                                              {"8", "Playlists", std::nullopt}}));
  EXPECT_EQ(titlesOf(browse("7").children), (std::vector<std::string>{"One", "Three", "Two"}));
  // First holds One and Two, and the song without an album falls under Untitled. The genres below
  // have no such entry because every song has a genre tag.
  EXPECT_EQ(titlesOf(browse("4").children), (std::vector<std::string>{"First", "Untitled"}));
  EXPECT_EQ(titlesOf(browse("5").children), (std::vector<std::string>{"Band", "Untitled"}));
  EXPECT_EQ(titlesOf(browse("6").children), (std::vector<std::string>{"Jazz", "Rock"}));
  auto playlists = browse("8");
  EXPECT_EQ(titlesOf(playlists.children), std::vector<std::string>{"Mix"}) << "a list of no readable song is left out";

  // Browses the item the server itself returned, so the test needs no knowledge of how playlist
  // ids are formed.
  auto mix = browse(playlists.children.at(0));
  EXPECT_EQ(titlesOf(mix.children), (std::vector<std::string>{"Three", "One"}));
  for (const auto& child : mix.children) EXPECT_TRUE(std::dynamic_pointer_cast<LocalMusicItem>(child));
  EXPECT_TRUE(browse("999").children.empty()) << "an id that names nothing";
}

TEST_F(LocalPHServerTest, WithoutTheMusicFolderTheMusicSideIsEmpty) {
  music_.setFolder(root_ / "no-music");
  for (const char* id : {"3", "4", "7", "8"}) {
    SCOPED_TRACE(id);
    EXPECT_TRUE(browse(id).children.empty());
  }
}

}  // namespace
