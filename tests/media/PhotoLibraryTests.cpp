/*
 * Runs the photo library over real folders in a temporary root, covering listing, ids, albums,
 * days, details, thumbnails, requests and change reports. A listing walks folders without opening
 * files; reading details later finds empty, damaged or unreadable files, which then leave the
 * listing. Details and thumbnails are remembered by file version, so many tests overwrite a file
 * while keeping its size and time: a good answer afterwards can only come from the cache. Opening
 * a second library on the same cache folder stands for another run.
 */
#include "platform/media/PhotoLibrary.h"

#include "platform/dispatch/MainQueue.h"
#include "platform/dispatch/SerialQueue.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/UserDefaults.h"
#include "tests/media/PhotoTestMedia.h"
#include "tests/support/PeerLimits.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using media::PhotoAsset;
using media::PhotoAssetCollection;
using media::PhotoAssetKind;
using media::PhotoAssetList;
using media::PhotoAuthorizationStatus;
using media::PhotoContentMode;
using media::PhotoFetchOptions;
using media::PhotoLibrary;
using namespace phototest;

// Gives the same bytes for the same size, starting with 13 and never above 250, so the result
// cannot begin with a JPEG's 0xFF. It serves both as a damaged file and as the filling for
// overwriteInPlace.
std::string noise(size_t size) {
  std::string bytes;
  for (size_t i = 0; i < size; ++i) bytes.push_back(char((i * 7919 + 13) % 251));
  return bytes;
}

// Without an offset the date names no zone and is expected to be read as local time; with one, the
// instant is fixed and its local day may differ.
std::string jpegWithDate(const std::string& date, const std::string& offset = {}) {
  return withExif(testsupport::readFile(testFile("photo.jpg")), false, 1, date, offset);
}

std::vector<std::string> idsOf(const std::vector<PhotoAsset>& assets) {
  std::vector<std::string> ids;
  for (const auto& asset : assets) ids.push_back(asset.id);
  return ids;
}

// Keeps the contents' length and the modification time: the file looks unchanged to the library.
void overwriteInPlace(const fs::path& file, const std::string& bytes) {
  struct stat before {};
  // A failed ASSERT leaves only this helper, not the calling test, so the test would go on with
  // the file as it was.
  ASSERT_EQ(::stat(file.c_str(), &before), 0);
  // Size and modification time are what a version is judged by, so contents of another length
  // would make the file count as changed.
  ASSERT_EQ(bytes.size(), size_t(before.st_size));
  testsupport::writeFile(file, bytes);
  // Writing moved the modification time, so both times taken before the write are put back.
  timespec times[2] = {before.st_atim, before.st_mtim};
  ASSERT_EQ(utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
}

// Each test gets its own home and cache folders below root_, and the library's log lines are
// collected so that tests can check when a file was found wanting. Nothing creates the folders up
// front; the helpers that put files do.
class PhotoLibraryTest : public testsupport::AppTest {
 protected:
  fs::path pictures() const { return root_.path() / "home" / "Pictures"; }
  fs::path videos() const { return root_.path() / "home" / "Videos"; }
  fs::path cache() const { return root_.path() / "cache" / "photos"; }

  PhotoLibraryTest() {
    // Lines can come from the library's worker threads, hence the lock. Lines with another tag are
    // dropped, so logged() sees those of the media code alone.
    foundation::setLogHandler([this](foundation::LogLevel, std::string_view tag, std::string_view line) {
      if (tag != "media") return;
      std::lock_guard lock(logMutex_);
      log_.emplace_back(line);
    });
  }
  // The handler captures this, so it has to be taken out before log_ and its mutex are destroyed,
  // which happens right after this body.
  ~PhotoLibraryTest() override { foundation::setLogHandler(nullptr); }

  // Without an argument, all libraries of a test share one cache folder and so remember each
  // other's findings; passing another folder gives a library that knows nothing yet. The first
  // folder's files get ids starting with "pictures/", the second's with "videos/".
  std::shared_ptr<PhotoLibrary> open(fs::path cacheFolder = {}) {
    return PhotoLibrary::make({pictures(), videos()}, cacheFolder.empty() ? cache() : cacheFolder);
  }

  bool logged(const std::string& part) {
    std::lock_guard lock(logMutex_);
    return std::any_of(log_.begin(), log_.end(), [&](const std::string& l) { return l.find(part) != l.npos; });
  }

  // Photos and videos with known dates, in albums, with what a library must leave out beside them.
  void makeTree() {
    putBytes(jpegWithDate("2021:03:05 09:00:00"), pictures() / "a.jpg");
    putBytes(jpegWithDate("2021:03:05 22:30:00", "+00:00"), pictures() / "late.jpg");  // 01:30 on the 6th here
    putBytes(jpegWithDate("2021:06:01 10:00:00"), pictures() / "Trip" / "b.jpg");
    put("clip.mp4", pictures() / "Trip" / "c.mp4");  // created 10:00 UTC, 13:00 here
    // The expected listings date this picture by its modification time, so the time is set by
    // hand; the same goes for x.png below.
    touch(put("photo.png", pictures() / "Trip" / "Day2" / "d.png"), localTime(2022, 1, 1, 12, 0, 0));
    touch(put("photo.png", root_.path() / "elsewhere" / "x.png"), localTime(2020, 1, 1, 12, 0, 0));
    // A linked folder is followed and its files are listed under the link's name, as
    // pictures/linked/x.png, while the link to an ancestor on the next line must not send the walk
    // round in circles.
    fs::create_directory_symlink(root_.path() / "elsewhere", pictures() / "linked");
    fs::create_directory_symlink(pictures(), pictures() / "Trip" / "loop");
    put("photo.jpg", pictures() / ".hidden" / "e.jpg");
    put("photo.jpg", pictures() / ".f.jpg");
    putBytes("notes", pictures() / "notes.txt");
    putBytes("", pictures() / "empty.jpg");
    // The target never exists; the walk must log the link and carry on.
    fs::create_symlink(pictures() / "gone.jpg", pictures() / "dangling.jpg");
    put("clip.mp4", videos() / "v.mp4");
    putBytes(jpegWithDate("2019:07:07 07:07:07"), videos() / "Holiday" / "w.jpg");
  }

  // The zone runs three hours ahead of UTC, which is why 22:30 UTC falls on the next day. The
  // tests on days depend on it, and it keeps them from following the zone of the machine.
  FixedTimeZone zone_;
  std::mutex logMutex_;
  std::vector<std::string> log_;
};

// The ids are in byte order, where capitals come before small letters: Trip/Day2 precedes
// Trip/b.jpg, and Trip precedes a.jpg. Hidden files, the text file, the looping link and the
// dangling link are absent.
const std::vector<std::string> kTreeIds = {
    "pictures/Trip/Day2/d.png", "pictures/Trip/b.jpg",   "pictures/Trip/c.mp4",  "pictures/a.jpg",
    "pictures/late.jpg",        "pictures/linked/x.png", "videos/Holiday/w.jpg", "videos/v.mp4",
};

TEST_F(PhotoLibraryTest, ListsBothFoldersWithStableIdsAndSkipsWhatCannotBeShown) {
  makeTree();
  auto library = open();
  auto assets = library->fetchAssets();
  // The walk reads the folders alone: the empty file shows until its details are read.
  auto withEmpty = kTreeIds;
  // Index 4 lies between a.jpg and late.jpg, where "empty.jpg" sorts.
  withEmpty.insert(withEmpty.begin() + 4, "pictures/empty.jpg");
  EXPECT_EQ(idsOf(assets), withEmpty);
  EXPECT_TRUE(logged("dangling.jpg"));
  // The walk has already logged the dangling link but cannot have noticed the empty file, since it
  // has not looked at it.
  EXPECT_FALSE(logged("empty.jpg"));

  auto c =
      std::find_if(assets.begin(), assets.end(), [](const PhotoAsset& a) { return a.id == "pictures/Trip/c.mp4"; });
  // Must stop the test if the clip is missing, because the iterator is dereferenced below.
  ASSERT_NE(c, assets.end());
  EXPECT_EQ(c->kind, PhotoAssetKind::video);
  EXPECT_EQ(c->fileName, "c.mp4");
  EXPECT_EQ(c->path, pictures() / "Trip" / "c.mp4");
  EXPECT_FALSE(c->version) << "a listing looks at no file";

  // The braces fill the kind first and the order second; no kind means pictures and videos alike.
  EXPECT_EQ(idsOf(library->fetchAssets({PhotoAssetKind::video, PhotoFetchOptions::Sort::byName})),
            (std::vector<std::string>{"pictures/Trip/c.mp4", "videos/v.mp4"}));
  // late.jpg is 01:30 on 6 March local time, so it comes before the two clips of 13:00 on the 5th
  // and a.jpg of 09:00. The clips share one date, and the tie is settled by id in ascending order
  // although the dates descend.
  EXPECT_EQ(idsOf(library->fetchAssets({std::nullopt, PhotoFetchOptions::Sort::creationDateDescending})),
            (std::vector<std::string>{"pictures/Trip/Day2/d.png", "pictures/Trip/b.jpg", "pictures/late.jpg",
                                      "pictures/Trip/c.mp4", "videos/v.mp4", "pictures/a.jpg", "pictures/linked/x.png",
                                      "videos/Holiday/w.jpg"}));

  // The details, read for the sorted listing, found the empty file: it left, logged, and stays out.
  EXPECT_TRUE(logged("empty.jpg: empty file"));
  EXPECT_EQ(idsOf(library->fetchAssets()), kTreeIds);
  // A listing sorted by date hands out each file's version.
  for (const auto& asset : library->fetchAssets({std::nullopt, PhotoFetchOptions::Sort::creationDateAscending})) {
    SCOPED_TRACE(asset.id);
    ASSERT_TRUE(asset.version);
    EXPECT_EQ(asset.version->size, fs::file_size(asset.path));
  }

  // An id finds its asset again, looked at.
  auto found = library->asset("pictures/Trip/c.mp4");
  ASSERT_TRUE(found);
  ASSERT_TRUE(found->version);
  EXPECT_EQ(found->version->size, fs::file_size(testFile("clip.mp4")));
  // The listing's copy has no version, so it is removed here before the two are compared field by
  // field.
  found->version.reset();
  EXPECT_EQ(*found, *c);

  // Another run over the same folders hands out the same ids, the empty file remembered.
  library.reset();
  // The first library has to go before the next opens, because it saves its records when it is
  // destroyed.
  EXPECT_EQ(idsOf(open()->fetchAssets()), kTreeIds);
  // With an empty cache folder nothing is known of the empty file, so it shows again until its
  // details are read.
  EXPECT_EQ(idsOf(open(root_.path() / "other-cache")->fetchAssets()), withEmpty);
}

TEST_F(PhotoLibraryTest, UnreadableFilesAreSkipped) {
  // Permission bits do not stop root from reading, so nothing here would be refused.
  if (geteuid() == 0) GTEST_SKIP() << "root reads every file";
  put("photo.jpg", pictures() / "ok.jpg");
  auto locked = put("photo.jpg", pictures() / "locked.jpg");
  fs::permissions(locked, fs::perms::none);
  // The folder is closed only after the picture was put inside. The walk cannot enter it, so p.jpg
  // is never listed and the folder itself is logged.
  auto lockedFolder = put("photo.jpg", pictures() / "Private" / "p.jpg").parent_path();
  fs::permissions(lockedFolder, fs::perms::none);
  auto library = open();
  // Listed until its details are read, then out (logged) while it stays unreadable.
  EXPECT_EQ(idsOf(library->fetchAssets()), (std::vector<std::string>{"pictures/locked.jpg", "pictures/ok.jpg"}));
  EXPECT_TRUE(logged("Private"));
  EXPECT_FALSE(logged("locked.jpg"));
  // Sorting into days needs each file's details, so this call is what tries to open locked.jpg and
  // finds it closed. Only ok.jpg is left to form a day.
  EXPECT_EQ(library->fetchMoments().size(), 1u);
  EXPECT_TRUE(logged("locked.jpg"));
  EXPECT_EQ(idsOf(library->fetchAssets()), std::vector<std::string>{"pictures/ok.jpg"});
  // A lookup by id must agree with the listing and refuse the file as well.
  EXPECT_FALSE(library->asset("pictures/locked.jpg"));
  // Readable again (its version unchanged), it comes back at the next listing.
  fs::permissions(locked, fs::perms::owner_read);
  EXPECT_EQ(idsOf(library->fetchAssets()), (std::vector<std::string>{"pictures/locked.jpg", "pictures/ok.jpg"}));
  EXPECT_TRUE(library->details(*library->asset("pictures/locked.jpg")));
  // Opened again so that the temporary folder can be removed with its contents.
  fs::permissions(lockedFolder, fs::perms::owner_all);
}

// Readability of a file looked through a link comes from the mode bits its stat gave, with
// access() asked only where they refuse; a file the listing did not look at is judged by opening
// it for its details. Each row is a file and whether an unprivileged reader sees it listed, once
// through a link (at once) and once as itself (after its details were read).
TEST_F(PhotoLibraryTest, ReadabilityFollowsTheReadersIds) {
  // The child changes its ids and lists with worker threads: it must not be forked from this
  // process once the library's threads run (ThreadSanitizer refuses threads after such a fork).
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  if (geteuid() != 0) GTEST_SKIP() << "needs root to hand files to other users";
  constexpr uid_t kReader = 65534;
  constexpr gid_t kReaderGroup = 65534;
  constexpr gid_t kOtherGroup = 65533;  // one of the reader's supplementary groups
  struct Row {
    const char* name;
    mode_t mode;
    uid_t owner;
    gid_t group;
    bool listed;
  };
  // Only one class of bits applies to a reader: the owner's if the ids match, else the group's if
  // any of the groups match, else the others'. So mode 0044 refuses its own owner, although group
  // and others may read.
  const std::vector<Row> rows = {
      {"others-read.jpg", 0604, 0, 0, true},
      {"owner-reads.jpg", 0400, kReader, 0, true},
      {"owner-refused.jpg", 0044, kReader, 0, false},  // the owner's bits apply, not the others'
      {"group-reads.jpg", 0040, 0, kReaderGroup, true},
      {"supplementary-group-reads.jpg", 0040, 0, kOtherGroup, true},
      {"nobody-reads.jpg", 0600, 0, 0, false},
      {"no-bits.jpg", 0000, kReader, kReaderGroup, false},
  };
  std::vector<std::string> everything, listed, listedAtOnce;
  for (const auto& row : rows) {
    auto file = put("photo.jpg", pictures() / row.name);
    ASSERT_EQ(::chown(file.c_str(), row.owner, row.group), 0);
    ASSERT_EQ(::chmod(file.c_str(), row.mode), 0);
    fs::create_directories(pictures() / "links");
    fs::create_symlink(file, pictures() / "links" / row.name);
    // Each row gives two ids, the file itself and a link to it. Seven rows make 14 ids in all, of
    // which the four readable rows account for 8.
    for (std::string id : {std::string("pictures/") + row.name, std::string("pictures/links/") + row.name}) {
      everything.push_back(id);
      if (row.listed) listed.push_back(id);
    }
    // A direct file is listed before anyone has tried to open it, while a link is judged during
    // the walk. The first listing therefore has all 7 direct files but only the 4 readable links,
    // 11 ids.
    listedAtOnce.push_back(std::string("pictures/") + row.name);
    if (row.listed) listedAtOnce.push_back(std::string("pictures/links/") + row.name);
  }
  // Rows are in an order of their own, whereas listings come sorted by id, so the expected lists
  // are sorted to match.
  for (auto* ids : {&everything, &listed, &listedAtOnce}) std::sort(ids->begin(), ids->end());
  // The reader must reach the folder.
  for (fs::path folder = pictures(); folder != root_.path().parent_path(); folder = folder.parent_path()) {
    ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
  }
  ASSERT_EQ(::chmod((pictures() / "links").c_str(), 0755), 0);
  // Root reads them all, files without any read bit too: there access() has the last word.
  {
    // A cache folder of its own keeps what root could read from being remembered for the reader
    // below.
    auto library = open(root_.path() / "root-cache");
    EXPECT_EQ(idsOf(library->fetchAssets()), everything);
    // Called for its effect as much as its result: it reads the details of all files, so the next
    // line shows that none was dropped. The copies share one date and form one day.
    EXPECT_EQ(library->fetchMoments().size(), 1u);
    EXPECT_EQ(idsOf(library->fetchAssets()), everything);
  }
  // In the threadsafe style the child runs this test again from its start, so it builds the files
  // as root before giving up its ids. Groups go first, then the group id, then the user id, since
  // after setuid it may no longer change the others. Exit code 2 means that step failed, 1 that a
  // listing or the log was wrong. _Exit skips destructors, so the child does not clean up the
  // fixture.
  EXPECT_EXIT(
      {
        const gid_t groups[] = {kOtherGroup};
        if (::setgroups(1, groups) != 0 || ::setgid(kReaderGroup) != 0 || ::setuid(kReader) != 0) std::_Exit(2);
        auto library = open(root_.path() / "reader-cache");
        auto atOnce = idsOf(library->fetchAssets());
        for (const auto& id : atOnce) std::fprintf(stderr, "listed at once %s\n", id.c_str());
        bool linksLogged =
            logged("links/owner-refused.jpg") && logged("links/nobody-reads.jpg") && logged("links/no-bits.jpg");
        library->fetchMoments();
        auto ids = idsOf(library->fetchAssets());
        for (const auto& id : ids) std::fprintf(stderr, "listed %s\n", id.c_str());
        bool refusalsLogged = logged("Pictures/owner-refused.jpg") && logged("Pictures/nobody-reads.jpg") &&
                              logged("Pictures/no-bits.jpg");
        std::_Exit(atOnce == listedAtOnce && linksLogged && ids == listed && refusalsLogged ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(PhotoLibraryTest, AssetIdsOutsideTheLibraryFindNothing) {
  makeTree();
  auto library = open();
  // An id is no path to be resolved: the file behind "..", the hidden ones and the text file all
  // exist, and still are not found. Doubled or leading slashes are refused rather than tidied, and
  // empty.jpg is refused because a lookup checks the file's size.
  for (const char* id : {"pictures/../elsewhere/x.png", "pictures/.f.jpg", "pictures/.hidden/e.jpg", "music/a.jpg",
                         "pictures", "pictures/", "pictures/Trip", "pictures/notes.txt", "pictures/empty.jpg",
                         "/pictures/a.jpg", "pictures//a.jpg"}) {
    SCOPED_TRACE(id);
    EXPECT_FALSE(library->asset(id));
  }
  // The lookup must notice the removal at once, not answer from what was known before.
  fs::remove(pictures() / "a.jpg");
  EXPECT_FALSE(library->asset("pictures/a.jpg"));
}

TEST_F(PhotoLibraryTest, AlbumsAreFoldersAndMomentsAreLocalDaysNewestFirst) {
  makeTree();
  auto library = open();

  struct Expected {
    std::string id;
    std::optional<std::string> title;
    size_t images;
    size_t videos;
  };
  // The sizes are asserted first because the loop indexes both lists by the length of the wanted
  // one. That ASSERT returns from the lambda only.
  auto check = [](const std::vector<PhotoAssetCollection>& got, const std::vector<Expected>& want) {
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
      SCOPED_TRACE(want[i].id);
      EXPECT_EQ(got[i].id, want[i].id);
      EXPECT_EQ(got[i].title, want[i].title);
      EXPECT_EQ(got[i].imageCount, want[i].images);
      EXPECT_EQ(got[i].videoCount, want[i].videos);
      EXPECT_LE(got[i].startDate, got[i].endDate);
    }
  };
  auto albums = library->fetchAlbums();
  // An album counts only the files directly in its folder, so Trip has b.jpg and c.mp4 while d.png
  // belongs to Trip/Day2. Files lying directly in Pictures or Videos are in no album.
  check(albums, {{"album:pictures/Trip/Day2", "Trip/Day2", 1, 0},
                 {"album:pictures/Trip", "Trip", 1, 1},
                 {"album:pictures/linked", "linked", 1, 0},
                 {"album:videos/Holiday", "Holiday", 1, 0}});
  // The clip of 10:00 UTC opens the album's span and b.jpg closes it, although b.jpg comes first
  // by name.
  EXPECT_EQ(albums[1].startDate, utcTime(2021, 3, 5, 10, 0, 0));
  EXPECT_EQ(albums[1].endDate, localTime(2021, 6, 1, 10, 0, 0));

  // The fifth of March holds a.jpg and both clips; late.jpg, dated the 5th in UTC, makes the 6th
  // by itself.
  check(library->fetchMoments(), {{"moment:2022-01-01", std::nullopt, 1, 0},
                                  {"moment:2021-06-01", std::nullopt, 1, 0},
                                  {"moment:2021-03-06", std::nullopt, 1, 0},
                                  {"moment:2021-03-05", std::nullopt, 1, 2},
                                  {"moment:2020-01-01", std::nullopt, 1, 0},
                                  {"moment:2019-07-07", std::nullopt, 1, 0}});

  const PhotoFetchOptions byDate{std::nullopt, PhotoFetchOptions::Sort::creationDateAscending};
  // Empty options give name order and both kinds. Unknown albums and days, and an id without its
  // "album:" prefix, must give an empty list and not an error. In date order the two clips of the
  // same second fall back on their ids.
  const struct {
    std::string collection;
    PhotoFetchOptions options;
    std::vector<std::string> ids;
  } contents[] = {
      {"album:pictures/Trip", {}, {"pictures/Trip/b.jpg", "pictures/Trip/c.mp4"}},
      {"album:pictures/Trip", {PhotoAssetKind::image}, {"pictures/Trip/b.jpg"}},
      {"album:pictures/Trip", byDate, {"pictures/Trip/c.mp4", "pictures/Trip/b.jpg"}},
      {"moment:2021-03-05", byDate, {"pictures/a.jpg", "pictures/Trip/c.mp4", "videos/v.mp4"}},
      {"moment:2021-03-05", {PhotoAssetKind::video}, {"pictures/Trip/c.mp4", "videos/v.mp4"}},
      {"moment:2021-03-06", {}, {"pictures/late.jpg"}},
      {"album:pictures/Nowhere", {}, {}},
      {"album:pictures", {}, {}},  // a library folder itself is no album
      {"moment:1999-01-01", {}, {}},
      {"pictures/Trip", {}, {}},
  };
  for (const auto& c : contents) {
    SCOPED_TRACE(c.collection);
    EXPECT_EQ(idsOf(library->fetchAssets(c.collection, c.options)), c.ids);
  }
}

TEST_F(PhotoLibraryTest, AssetListsGiveWhatFetchesGiveAndOutliveTheirLibrary) {
  makeTree();
  auto library = open();
  const PhotoFetchOptions byDate{std::nullopt, PhotoFetchOptions::Sort::creationDateDescending};
  struct Case {
    std::optional<std::string> collection;  // none: the whole library
    PhotoFetchOptions options;
  };
  // Plain listings first, whose assets have a version only where a link was looked through.
  const std::vector<Case> cases = {
      {std::nullopt, {}},
      {std::nullopt, {PhotoAssetKind::video}},
      {"album:pictures/Trip", {}},
      {"album:pictures/linked", {}},
      {std::nullopt, byDate},
      {"moment:2021-03-05", byDate},
      {"moment:2021-03-05", {PhotoAssetKind::image}},
      {"album:pictures/Nowhere", {}},
      {"pictures/Trip", {}},
  };
  // Pairs each list with the assets fetched beside it, so that both can be compared again once the
  // library is gone.
  std::vector<std::pair<std::shared_ptr<const PhotoAssetList>, std::vector<PhotoAsset>>> kept;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.collection.value_or("everything"));
    // The list and the plain fetch are asked for one right after the other with nothing changed in
    // between, so they have to agree entry by entry.
    auto list = c.collection ? library->fetchAssetList(*c.collection, c.options) : library->fetchAssetList(c.options);
    auto assets = c.collection ? library->fetchAssets(*c.collection, c.options) : library->fetchAssets(c.options);
    ASSERT_TRUE(list);
    ASSERT_EQ(list->size(), assets.size());
    for (size_t i = 0; i < assets.size(); ++i) {
      SCOPED_TRACE(assets[i].id);
      // A whole asset is compared first, then the single-field accessors, which must give the same
      // without going through a full asset.
      EXPECT_EQ(list->asset(i), assets[i]);
      EXPECT_EQ(list->id(i), assets[i].id);
      EXPECT_EQ(list->fileName(i), assets[i].fileName);
      EXPECT_EQ(list->kind(i), assets[i].kind);
    }
    kept.emplace_back(std::move(list), std::move(assets));
  }
  // Listed with their details: each with the version it was read from.
  ASSERT_FALSE(kept[4].second.empty());
  for (const auto& asset : kept[4].second) EXPECT_TRUE(asset.version) << asset.id;

  // A list is what was listed when it was made: later changes and the library's end leave it so.
  fs::remove(pictures() / "a.jpg");
  put("photo.jpg", pictures() / "new.jpg");
  // The lists must hold all they need themselves, since from here on there is no library to ask
  // and the disk no longer matches them.
  library.reset();
  for (const auto& [list, assets] : kept) {
    ASSERT_EQ(list->size(), assets.size());
    for (size_t i = 0; i < assets.size(); ++i) EXPECT_EQ(list->asset(i), assets[i]);
  }

  // A list can also be built straight from assets, with no library and for a path that does not
  // exist.
  const PhotoAssetList given({{"pictures/x.jpg", PhotoAssetKind::image, "/p/x.jpg", "x.jpg", {}}});
  ASSERT_EQ(given.size(), 1u);
  EXPECT_EQ(given.id(0), "pictures/x.jpg");
  EXPECT_EQ(given.fileName(0), "x.jpg");
}

TEST_F(PhotoLibraryTest, DamagedFilesLeaveTheListingOnceFoundAndStayOut) {
  put("photo.jpg", pictures() / "good.jpg");
  auto badPicture = putBytes(noise(4096), pictures() / "noise.jpg");
  putBytes(noise(4096), videos() / "noise.mp4");
  auto library = open();
  // Listing does not open files, so it cannot know yet.
  EXPECT_EQ(library->fetchAssets().size(), 3u);

  // Finding an asset does not prove that it can be decoded: this file has a size and a known
  // extension, and that is enough here.
  auto bad = library->asset("pictures/noise.jpg");
  ASSERT_TRUE(bad);
  // Reading the details is what finds the damage. Only this file leaves the listing; the equally
  // broken video stays until its own details are read.
  EXPECT_FALSE(library->details(*bad));
  EXPECT_TRUE(logged("noise.jpg"));
  EXPECT_EQ(idsOf(library->fetchAssets()), (std::vector<std::string>{"pictures/good.jpg", "videos/noise.mp4"}));
  // Needs the details of all remaining files, so it finds the broken video too and counts only the
  // good picture's day.
  EXPECT_EQ(library->fetchMoments().size(), 1u);
  EXPECT_EQ(idsOf(library->fetchAssets()), std::vector<std::string>{"pictures/good.jpg"});
  library.reset();

  // The next run remembers them without opening them again.
  library = open();
  EXPECT_EQ(idsOf(library->fetchAssets()), std::vector<std::string>{"pictures/good.jpg"});
  EXPECT_FALSE(library->asset("pictures/noise.jpg"));

  // Replaced by a real picture, it comes back.
  put("photo.jpg", badPicture);
  // The new time makes this a new version for certain, even if the file was written within the
  // same clock tick. The record of damage belongs to the old version and no longer applies.
  touch(badPicture, localTime(2023, 1, 1, 0, 0, 0));
  auto repaired = library->asset("pictures/noise.jpg");
  ASSERT_TRUE(repaired);
  auto details = library->details(*repaired);
  ASSERT_TRUE(details);
  EXPECT_EQ(details->pixelWidth, 64);
}

TEST_F(PhotoLibraryTest, RecordsOfFilesGoneFromTheLibraryAreForgotten) {
  // Names that sort on either side of a folder's "/", and a damaged file.
  const std::vector<std::string> names = {"a b.jpg", "a.jpg", "a/b.jpg", "a/c/d.jpg", "ab.jpg", "Z/z.jpg"};
  for (const auto& name : names) put("photo.jpg", pictures() / name);
  const auto bad = putBytes(noise(4096), pictures() / "bad.jpg");
  // The records the library saved when it went, after a listing of every file's details: id and
  // whether the file could be read.
  auto recorded = [&] {
    // The library must be destroyed before the file is read, because the records are written as it
    // goes. Reading the details first ensures there is a record for each file still present.
    auto library = open();
    library->fetchMoments();
    library.reset();
    std::vector<std::string> records;
    std::istringstream lines(testsupport::readFile(cache() / "metadata.tsv"));
    std::string line;
    std::getline(lines, line);  // the header
    while (std::getline(lines, line)) {
      // The id is cut at the tab because it may hold spaces, as in "a b.jpg"; the fields after it
      // hold none and are split at white space. The size and time are read only to get past them.
      std::istringstream fields(line);
      std::string id, size, modified, state;
      std::getline(fields, id, '\t');
      fields >> size >> modified >> state;
      records.push_back(id + " " + state);
    }
    return records;
  };
  // In byte order a space comes before ".", which comes before "/", which comes before letters: "a
  // b.jpg", "a.jpg", "a/b.jpg", "ab.jpg". A folder's files thus do not sort where the folder's
  // bare name would.
  EXPECT_EQ(recorded(), (std::vector<std::string>{"pictures/Z/z.jpg ok", "pictures/a b.jpg ok", "pictures/a.jpg ok",
                                                  "pictures/a/b.jpg ok", "pictures/a/c/d.jpg ok",
                                                  "pictures/ab.jpg ok", "pictures/bad.jpg bad"}));

  // Unreadable now, but unchanged to the library: a record forgotten by mistake would be read
  // again, and found damaged.
  for (const auto& name : names) overwriteInPlace(pictures() / name, noise(fs::file_size(pictures() / name)));
  // The two removed files sort on either side of a/c/d.jpg, so dropping their records must leave
  // the one between them alone.
  fs::remove(pictures() / "a" / "b.jpg");
  fs::remove(pictures() / "ab.jpg");
  EXPECT_EQ(recorded(), (std::vector<std::string>{"pictures/Z/z.jpg ok", "pictures/a b.jpg ok", "pictures/a.jpg ok",
                                                  "pictures/a/c/d.jpg ok", "pictures/bad.jpg bad"}))
      << "the damaged file is still there, and still known as damaged";

  fs::remove(bad);
  EXPECT_EQ(recorded(), (std::vector<std::string>{"pictures/Z/z.jpg ok", "pictures/a b.jpg ok", "pictures/a.jpg ok",
                                                  "pictures/a/c/d.jpg ok"}));
}

TEST_F(PhotoLibraryTest, DetailsAreReadOncePerFileVersionAcrossRuns) {
  // Orientation 6 means a quarter turn, so the 64x48 picture counts as 48 wide. The remembered
  // details must hold the turned size.
  auto file = putBytes(withExif(testsupport::readFile(testFile("photo.jpg")), false, 6, "2021:03:05 14:22:10"),
                       pictures() / "turned.jpg");
  auto library = open();
  auto asset = library->asset("pictures/turned.jpg");
  ASSERT_TRUE(asset);
  auto first = library->details(*asset);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->pixelWidth, 48);
  library.reset();

  // Same length, same time: the cache answers without reading the (now useless) bytes.
  overwriteInPlace(file, noise(fs::file_size(file)));
  library = open();
  asset = library->asset("pictures/turned.jpg");
  ASSERT_TRUE(asset);
  // The comparison covers the whole record, so the cached copy must have lost nothing on its way
  // through the file.
  EXPECT_EQ(library->details(*asset), first);

  // A new version is read again.
  touch(file, localTime(2023, 1, 1, 0, 0, 0));
  // The asset is looked up again because the one held still names the old version. With the new
  // one the noise is really read, and fails.
  asset = library->asset("pictures/turned.jpg");
  ASSERT_TRUE(asset);
  EXPECT_FALSE(library->details(*asset));
}

TEST_F(PhotoLibraryTest, AuthorizedWhileAFolderExists) {
  const struct {
    const char* name;
    bool pictures;
    bool videos;
    PhotoAuthorizationStatus status;
  } cases[] = {
      {"both", true, true, PhotoAuthorizationStatus::authorized},
      {"pictures only", true, false, PhotoAuthorizationStatus::authorized},
      {"videos only", false, true, PhotoAuthorizationStatus::authorized},
      {"neither", false, false, PhotoAuthorizationStatus::denied},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Folders left by the previous case would authorize the next, so each starts from nothing.
    fs::remove_all(root_.path() / "home");
    if (c.pictures) fs::create_directories(pictures());
    if (c.videos) fs::create_directories(videos());
    auto library = open();
    EXPECT_EQ(library->authorizationStatus(), c.status);
    // Being unset shows that the callback has not run yet, which a plain status could not tell
    // apart from an answer.
    std::optional<PhotoAuthorizationStatus> reported;
    library->requestAuthorization([&](PhotoAuthorizationStatus s) { reported = s; });
    EXPECT_FALSE(reported);  // on the main queue, not inside the call
    dispatch::main().runUntilIdle();
    EXPECT_EQ(reported, c.status);
    // An existing but empty folder is enough for access, and a missing one must give an empty
    // listing rather than an error.
    EXPECT_TRUE(library->fetchAssets().empty());
  }
  // No folders configured at all counts as denied, the same as folders that do not exist.
  EXPECT_EQ(PhotoLibrary::make({}, cache())->authorizationStatus(), PhotoAuthorizationStatus::denied);
}

TEST_F(PhotoLibraryTest, PicturesAreUprightAndScaledDownByContentMode) {
  put("photo.jpg", pictures() / "plain.jpg");
  putBytes(withExif(testsupport::readFile(testFile("photo.jpg")), false, 6, ""), pictures() / "turned.jpg");
  put("clip.mp4", pictures() / "clip.mp4");
  put("turned.mp4", pictures() / "turned.mp4");
  // Cutting the file at 400 bytes leaves the start of a JPEG without its picture: it can still be
  // found by id, but not decoded.
  putBytes(jpegWithDate("2021:01:01 00:00:00").substr(0, 400), pictures() / "cut.jpg");
  auto library = open();
  const auto maximum = PhotoLibrary::kMaximumSize;
  // Fit takes the smaller ratio and fill the larger. For 64x48 in 32x32 these are 1/2 and 2/3,
  // giving 32x24 and 42.67 rounded to 43x32. For 200x200 the ratio exceeds 1 and is held at 1.
  // Turned files are measured after turning: 48x64 in 24x24 scales by 0.375 to 18x24.
  const struct {
    const char* id;
    graphics::Size target;
    PhotoContentMode mode;
    graphics::Size expected;
  } cases[] = {
      {"pictures/plain.jpg", maximum, PhotoContentMode::aspectFit, {64, 48}},
      {"pictures/plain.jpg", {32, 32}, PhotoContentMode::aspectFit, {32, 24}},
      {"pictures/plain.jpg", {32, 32}, PhotoContentMode::aspectFill, {43, 32}},
      {"pictures/plain.jpg", {200, 200}, PhotoContentMode::aspectFill, {64, 48}},  // never enlarged
      {"pictures/turned.jpg", maximum, PhotoContentMode::aspectFit, {48, 64}},
      {"pictures/turned.jpg", {24, 24}, PhotoContentMode::aspectFit, {18, 24}},
      {"pictures/clip.mp4", maximum, PhotoContentMode::aspectFit, {64, 48}},
      {"pictures/turned.mp4", {32, 32}, PhotoContentMode::aspectFit, {24, 32}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.id) + " " + std::to_string(c.target.width));
    auto asset = library->asset(c.id);
    ASSERT_TRUE(asset);
    auto image = library->image(*asset, c.target, c.mode);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->pixelSize(), c.expected);
  }
  auto cut = library->asset("pictures/cut.jpg");
  ASSERT_TRUE(cut);
  // A picture that cannot be decoded gives no image and a log line, not a partial picture.
  EXPECT_FALSE(library->image(*cut, {32, 32}, PhotoContentMode::aspectFit));
  EXPECT_TRUE(logged("cut.jpg"));
}

TEST_F(PhotoLibraryTest, ThumbnailsAreMadeOnceThenServedFromTheCache) {
  auto file = put("photo.jpg", pictures() / "a.jpg");
  auto library = open();
  auto asset = library->asset("pictures/a.jpg");
  ASSERT_TRUE(asset);
  auto first = library->image(*asset, {32, 32}, PhotoContentMode::aspectFill);
  ASSERT_TRUE(first);

  // From here on the file holds no picture, yet still looks unchanged, so any image returned must
  // be the stored thumbnail.
  overwriteInPlace(file, noise(fs::file_size(file)));
  auto again = library->image(*asset, {32, 32}, PhotoContentMode::aspectFill);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->pixelSize(), first->pixelSize());
  EXPECT_FALSE(library->image(*asset, PhotoLibrary::kMaximumSize, PhotoContentMode::aspectFit));  // not cached
  EXPECT_FALSE(library->image(*asset, {20, 20}, PhotoContentMode::aspectFill));  // another size is made anew
  // A second library on the same cache folder finds the thumbnail on disk, so it is not merely
  // held in the first one's memory.
  EXPECT_TRUE(open()->image(*asset, {32, 32}, PhotoContentMode::aspectFill));    // kept across runs

  touch(file, localTime(2023, 1, 1, 0, 0, 0));
  // A fresh lookup carries the new version. The old thumbnail must not be served for it, and the
  // noise offers nothing to make a new one from.
  auto changed = library->asset("pictures/a.jpg");
  ASSERT_TRUE(changed);
  EXPECT_FALSE(library->image(*changed, {32, 32}, PhotoContentMode::aspectFill));
}

// A requested thumbnail is answered as soon as it is made and kept in the cache afterwards; a
// picture larger than a thumbnail is never kept.
TEST_F(PhotoLibraryTest, RequestedThumbnailsAreKeptAfterTheyAreAnswered) {
  struct Case {
    const char* name;
    graphics::Size target;
    bool kept;
  };
  const Case cases[] = {
      {"thumbnail", {32, 32}, true},
      {"full size", PhotoLibrary::kMaximumSize, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto file = put("photo.jpg", pictures() / (std::string(c.name) + ".jpg"));
    auto library = open();
    auto asset = library->asset("pictures/" + std::string(c.name) + ".jpg");
    ASSERT_TRUE(asset);
    // The outer optional tells whether the callback has run, the inner one whether it brought an
    // image.
    std::optional<std::optional<graphics::Image>> answer;
    library->requestImage(*asset, c.target, PhotoContentMode::aspectFill, [&](auto image) { answer = image; });
    ASSERT_TRUE(dispatch::main().runUntil([&] { return answer.has_value(); }, peerlimits::seconds(peerlimits::kState)));
    ASSERT_TRUE(*answer);
    // Storing happens on the low-priority queue after the answer. Overwriting the file before that
    // queue is idle would not show whether the picture is kept.
    ASSERT_TRUE(dispatch::global(dispatch::Priority::low).waitUntilIdle(peerlimits::seconds(peerlimits::kState)));

    // The same size and time, other bytes: only a kept picture (the cache's JPEG copy) is still there.
    overwriteInPlace(file, noise(fs::file_size(file)));
    auto again = library->image(*asset, c.target, PhotoContentMode::aspectFill);
    EXPECT_EQ(again.has_value(), c.kept);
    if (again) {
      EXPECT_EQ(again->pixelSize(), (*answer)->pixelSize());
    }
  }
}

// Thumbnails made for requests are stored after they are answered, once no request waits: none is
// lost, whether it found many waiting and was stored at once, or was left waiting by requests
// answered from the cache (asked first, so that they run last, newest first).
TEST_F(PhotoLibraryTest, RequestedThumbnailsAreAllKept) {
  struct Case {
    const char* name;
    int cached;
    int made;
  };
  const Case cases[] = {
      {"more made than wait to be stored", 0, 48},
      {"cache answers last", 96, 8},
  };
  // The first case makes 48 thumbnails at once; the second asks for 96 that are already cached and
  // 8 that are not, 104 requests in all. Each case has its own folder, so nothing cached in one
  // can help the other.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string folder = c.name;
    auto name = [&](int i) { return folder + "/p" + std::to_string(i) + ".jpg"; };
    const int count = c.cached + c.made;
    for (int i = 0; i < count; ++i) put("photo.jpg", pictures() / name(i));
    auto library = open();
    std::vector<media::PhotoAsset> assets;
    for (int i = 0; i < count; ++i) {
      auto asset = library->asset("pictures/" + name(i));
      ASSERT_TRUE(asset);
      assets.push_back(*asset);
    }
    // Puts the first thumbnails into the cache beforehand, so that their requests below need no
    // decoding.
    for (int i = 0; i < c.cached; ++i) {
      ASSERT_TRUE(library->image(assets[size_t(i)], {32, 32}, PhotoContentMode::aspectFill));
    }

    int answered = 0;
    for (const auto& asset : assets) {
      // Only answers with an image are counted, so a failed request makes the wait below run out.
      // The callbacks run on the main queue, which this thread drives, so the plain int needs no
      // lock.
      library->requestImage(asset, {32, 32}, PhotoContentMode::aspectFill,
                            [&](auto image) { answered += image ? 1 : 0; });
    }
    ASSERT_TRUE(dispatch::main().runUntil([&] { return answered == count; }, peerlimits::seconds(peerlimits::kState)));
    ASSERT_TRUE(dispatch::global(dispatch::Priority::low).waitUntilIdle(peerlimits::seconds(peerlimits::kState)));

    int kept = 0;
    // Looks only at thumbnails made by requests; the ones cached beforehand would say nothing
    // about storing after an answer.
    for (int i = c.cached; i < count; ++i) {
      const auto file = pictures() / name(i);
      overwriteInPlace(file, noise(fs::file_size(file)));
      kept += library->image(assets[size_t(i)], {32, 32}, PhotoContentMode::aspectFill) ? 1 : 0;
    }
    EXPECT_EQ(kept, c.made);
  }
}

TEST_F(PhotoLibraryTest, RequestsCompleteOnTheMainQueue) {
  put("photo.jpg", pictures() / "a.jpg");
  put("clip.mp4", videos() / "v.mp4");
  auto library = open();
  auto photo = library->asset("pictures/a.jpg");
  auto clip = library->asset("videos/v.mp4");
  ASSERT_TRUE(photo && clip);

  std::optional<std::optional<graphics::Image>> image;
  std::optional<std::optional<media::PhotoVideo>> video, notAVideo;
  bool allOnMain = true;
  // The callbacks write to locals of this test by reference, so it waits for all three answers
  // below before using them.
  library->requestImage(*photo, {16, 16}, PhotoContentMode::aspectFit, [&](auto result) {
    allOnMain &= dispatch::main().isCurrent();
    image = result;
  });
  library->requestVideo(*clip, [&](auto result) {
    allOnMain &= dispatch::main().isCurrent();
    video = result;
  });
  // Asking for the video of a picture must still call back, with nothing in it, or the caller
  // would wait forever.
  library->requestVideo(*photo, [&](auto result) { notAVideo = result; });
  ASSERT_TRUE(
      dispatch::main().runUntil([&] { return image && video && notAVideo; }, peerlimits::seconds(peerlimits::kState)));
  EXPECT_TRUE(allOnMain);
  ASSERT_TRUE(*image);
  // 64x48 fitted into 16x16 scales by 1/4 to 16x12.
  EXPECT_EQ((*image)->pixelSize(), (graphics::Size{16, 12}));
  ASSERT_TRUE(*video);
  const auto& v = **video;
  EXPECT_TRUE(v.url.isFileUrl());
  EXPECT_EQ(v.url.filePath(), videos() / "v.mp4");
  EXPECT_EQ(v.file, videos() / "v.mp4");
  EXPECT_NEAR(v.info.duration, 1.0, 0.05);
  EXPECT_EQ(v.info.width, 64);
  EXPECT_EQ(v.info.videoCodec, "h264");
  EXPECT_FALSE(*notAVideo);
}

TEST_F(PhotoLibraryTest, ObserversHearOfChangesOnTheMainQueue) {
  // Both folders exist before the library opens, so the first report must come from the new file
  // and not from a folder appearing.
  fs::create_directories(pictures());
  fs::create_directories(videos());
  auto library = open();
  int heard = 0;
  bool onMain = true;
  auto id = library->addChangeObserver([&] {
    onMain &= dispatch::main().isCurrent();
    ++heard;
  });
  // Waits for a total, not for one more report, and accepts a higher count. Waiting after each
  // change keeps that change from being told together with the next.
  auto waitFor = [&](int count) {
    return dispatch::main().runUntil([&] { return heard >= count; }, peerlimits::seconds(peerlimits::kState));
  };

  put("photo.jpg", pictures() / "new.jpg");
  ASSERT_TRUE(waitFor(1));
  // A folder made after watching began is watched too.
  fs::create_directories(videos() / "Later");
  ASSERT_TRUE(waitFor(2));
  // Can only be heard if the folder made a moment ago is itself being watched.
  put("clip.mp4", videos() / "Later" / "v.mp4");
  ASSERT_TRUE(waitFor(3));
  fs::remove(pictures() / "new.jpg");
  ASSERT_TRUE(waitFor(4));
  EXPECT_TRUE(onMain);

  int before = heard;
  // Changing the folders is a change in itself and must be told exactly once. An empty path
  // switches the videos off, so the clip in Later drops out, and new.jpg is already gone.
  library->setFolders({pictures(), {}});
  dispatch::main().runUntilIdle();
  EXPECT_EQ(heard, before + 1);
  EXPECT_EQ(idsOf(library->fetchAssets()), std::vector<std::string>{});

  // After removal the next change of folders must leave the count as it was.
  library->removeChangeObserver(id);
  library->setFolders({pictures(), videos()});
  dispatch::main().runUntilIdle();
  EXPECT_EQ(heard, before + 1);
}

// The listing is kept while nothing changes: every day and album after the first listing is a
// lookup. Any change shows in the very next call, before observers have been told of it.
TEST_F(PhotoLibraryTest, ListingsAreReusedUntilTheFoldersChange) {
  makeTree();
  auto library = open();
  auto withEmpty = kTreeIds;
  withEmpty.insert(withEmpty.begin() + 4, "pictures/empty.jpg");
  ASSERT_EQ(idsOf(library->fetchAssets()), withEmpty);
  // The first listing's walk watches every folder it reads: its listing is kept from then on.
  const auto walks = library->walkCount();
  EXPECT_EQ(walks, 1u);
  library->fetchAssets();
  library->fetchMoments();
  // The details found the empty file: out of the listing, still without a walk.
  EXPECT_EQ(idsOf(library->fetchAssets()), kTreeIds);
  library->fetchAlbums();
  // Days, albums and sorted listings are asked for repeatedly because all of them must be drawn
  // from the one kept listing.
  for (int i = 0; i < 3; ++i) {
    library->fetchAssets("moment:2021-03-05");
    library->fetchAssets("album:pictures/Trip", {PhotoAssetKind::image});
    library->fetchAssets({std::nullopt, PhotoFetchOptions::Sort::creationDateDescending});
  }
  EXPECT_EQ(library->walkCount(), walks);

  // Builds the expected ids from the previous ones: removed ids go out, added ones come in, and
  // the result is sorted the way a listing is.
  auto with = [](std::vector<std::string> ids, const std::vector<std::string>& added,
                 const std::vector<std::string>& removed) {
    for (const auto& id : removed) std::erase(ids, id);
    ids.insert(ids.end(), added.begin(), added.end());
    std::sort(ids.begin(), ids.end());
    return ids;
  };
  // The rows build on each other: each change starts from the tree the row before it left, and the
  // expected ids are carried along in the same way. Their order therefore matters.
  const struct {
    const char* change;
    std::function<void()> make;
    std::vector<std::string> added;
    std::vector<std::string> removed;
    std::string album;  // listed after the change with this content
    std::vector<std::string> albumIds;
  } changes[] = {
      {"file added",
       [&] { put("photo.jpg", pictures() / "Trip" / "e.jpg"); },
       {"pictures/Trip/e.jpg"},
       {},
       "album:pictures/Trip",
       {"pictures/Trip/b.jpg", "pictures/Trip/c.mp4", "pictures/Trip/e.jpg"}},
      {"file removed",
       [&] { fs::remove(pictures() / "Trip" / "e.jpg"); },
       {},
       {"pictures/Trip/e.jpg"},
       "album:pictures/Trip",
       {"pictures/Trip/b.jpg", "pictures/Trip/c.mp4"}},
      {"file renamed",
       [&] { fs::rename(pictures() / "a.jpg", pictures() / "Trip" / "a.jpg"); },
       {"pictures/Trip/a.jpg"},
       {"pictures/a.jpg"},
       "album:pictures/Trip",
       {"pictures/Trip/a.jpg", "pictures/Trip/b.jpg", "pictures/Trip/c.mp4"}},
      {"folder with a file made",
       [&] { put("photo.jpg", videos() / "New" / "Deeper" / "n.jpg"); },
       {"videos/New/Deeper/n.jpg"},
       {},
       "album:videos/New/Deeper",
       {"videos/New/Deeper/n.jpg"}},
      {"folder renamed, then a file in a new folder below it",
       [&] {
         // After the rename, events below the folder must be credited to its new path. With the
         // old path kept, the file made in Sub would be missed or given an id under New.
         fs::rename(videos() / "New", videos() / "Renamed");
         put("photo.jpg", videos() / "Renamed" / "Sub" / "s.jpg");
       },
       {"videos/Renamed/Deeper/n.jpg", "videos/Renamed/Sub/s.jpg"},
       {"videos/New/Deeper/n.jpg"},
       "album:videos/Renamed/Sub",
       {"videos/Renamed/Sub/s.jpg"}},
  };
  // Starts without empty.jpg, which the details read above have already taken out.
  std::vector<std::string> ids = kTreeIds;
  for (const auto& c : changes) {
    SCOPED_TRACE(c.change);
    c.make();
    ids = with(ids, c.added, c.removed);
    // No main-queue turn in between: nothing has been reported yet.
    EXPECT_EQ(idsOf(library->fetchAssets()), ids);
    // The album is asked for as well, since groups derived from the old listing must be dropped
    // together with it.
    EXPECT_EQ(idsOf(library->fetchAssets(c.album)), c.albumIds);
  }

  // A rewritten file is read again, and its day follows its new contents.
  EXPECT_EQ(idsOf(library->fetchAssets("moment:2019-07-07")), std::vector<std::string>{"videos/Holiday/w.jpg"});
  // The name stays, so no folder entry appears or disappears; only the contents change. Both the
  // remembered date and the grouping by day have to be renewed, which the empty old day and the
  // filled new one show.
  putBytes(jpegWithDate("2019:07:08 07:07:07"), videos() / "Holiday" / "w.jpg");
  EXPECT_EQ(idsOf(library->fetchAssets("moment:2019-07-07")), std::vector<std::string>{});
  EXPECT_EQ(idsOf(library->fetchAssets("moment:2019-07-08")), std::vector<std::string>{"videos/Holiday/w.jpg"});

  // A library folder made after the first listing is watched from then on.
  library->setFolders({pictures(), root_.path() / "home" / "Later"});
  // The second folder does not exist yet, so the only video is the one in Trip.
  EXPECT_EQ(library->fetchAssets({PhotoAssetKind::video}).size(), 1u);
  put("clip.mp4", root_.path() / "home" / "Later" / "l.mp4");
  // The id starts with "videos/" although the folder is called Later: the prefix comes from the
  // folder's role and not from its name.
  EXPECT_EQ(idsOf(library->fetchAssets({PhotoAssetKind::video})),
            (std::vector<std::string>{"pictures/Trip/c.mp4", "videos/l.mp4"}));
}

// Details a grid needs for a tile (a clip's length) come without the caller reading the file.
TEST_F(PhotoLibraryTest, DetailsAreRequestedOffTheCallersThread) {
  put("clip.mp4", videos() / "v.mp4");
  auto library = open();
  auto asset = library->asset("videos/v.mp4");
  ASSERT_TRUE(asset);
  // Looking an asset up must not read its details as a side effect, or the request below would
  // prove nothing.
  EXPECT_FALSE(library->cachedDetails(*asset));
  std::optional<std::optional<media::PhotoAssetDetails>> answer;
  bool onMain = false;
  library->requestDetails(*asset, [&](auto details) {
    onMain = dispatch::main().isCurrent();
    answer = details;
  });
  ASSERT_TRUE(dispatch::main().runUntil([&] { return answer.has_value(); }, peerlimits::seconds(peerlimits::kState)));
  EXPECT_TRUE(onMain);
  ASSERT_TRUE(*answer);
  EXPECT_GT((*answer)->duration, 0.5);
  // Once answered, the details can be had at once and without a request, and are the same ones.
  EXPECT_EQ(library->cachedDetails(*asset), *answer);
}

TEST_F(PhotoLibraryTest, LargeLibraryListsWithoutOpeningItsFiles) {
  // Contents that no reader accepts: a listing that opened them would drop them.
  const std::string bytes = noise(64);
  // Ten folders of 500 files make 5000, with capital extensions as cameras write them, which must
  // be accepted too.
  for (int folder = 0; folder < 10; ++folder) {
    for (int i = 0; i < 500; ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "IMG_%04d.JPG", i);
      putBytes(bytes, pictures() / ("Roll " + std::to_string(folder)) / name);
    }
  }
  auto library = open();
  auto assets = library->fetchAssets();
  ASSERT_EQ(assets.size(), 5000u);
  // Each failed read takes one file out, so 5000 - 50 = 4950 remain; the files not looked at must
  // stay.
  for (size_t i = 0; i < 50; ++i) EXPECT_FALSE(library->details(assets[i]));
  EXPECT_EQ(library->fetchAssets().size(), 4950u);
}

TEST(PhotoLibraryFoldersTest, XdgUserDirsNameTheFolders) {
  const fs::path home = "/home/ana";
  // A folder set to the home folder itself, with or without a slash, means there is none and gives
  // an empty path. Values must be absolute or start with "$HOME/": "Pictures" and "$HOMEVideos"
  // are neither, so the default stays. A trailing slash is dropped, and a key that is absent keeps
  // its default.
  const struct {
    const char* name;
    const char* file;  // user-dirs.dirs; null: no file
    fs::path pictures;
    fs::path videos;
  } cases[] = {
      {"no file", nullptr, home / "Pictures", home / "Videos"},
      {"localized", "XDG_PICTURES_DIR=\"$HOME/Bilder\"\nXDG_VIDEOS_DIR=\"$HOME/Filme\"\n", home / "Bilder",
       home / "Filme"},
      {"absolute and commented", "# written by xdg-user-dirs-update\nXDG_VIDEOS_DIR=\"/media/films/\"\n",
       home / "Pictures", "/media/films"},
      {"switched off", "XDG_PICTURES_DIR=\"$HOME/\"\nXDG_VIDEOS_DIR=\"$HOME\"\n", {}, {}},
      {"invalid values keep the default", "XDG_PICTURES_DIR=\"Pictures\"\nXDG_VIDEOS_DIR=\"$HOMEVideos\"\n",
       home / "Pictures", home / "Videos"},
      {"other keys", "XDG_MUSIC_DIR=\"$HOME/Musik\"\n", home / "Pictures", home / "Videos"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::TempDir config;
    // Without this file the configuration folder is there but empty, which must give the defaults.
    if (c.file) testsupport::writeFile(config / "user-dirs.dirs", c.file);
    auto folders = PhotoLibrary::xdgFolders(home, config.path());
    EXPECT_EQ(folders.pictures, c.pictures);
    EXPECT_EQ(folders.videos, c.videos);
  }
}

// Points HOME and XDG_CONFIG_HOME into the test's own root. The environment belongs to the whole
// process, so the old values have to be put back or later tests would see these.
class PhotoLibraryUserFoldersTest : public testsupport::AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    for (const char* name : {"HOME", "XDG_CONFIG_HOME"}) {
      // The value is copied into a string at once, because setenv below may invalidate the
      // pointer. A variable that was not set is kept as nullopt, which differs from one set to an
      // empty text.
      if (const char* value = std::getenv(name))
        saved_.emplace_back(name, value);
      else
        saved_.emplace_back(name, std::nullopt);
    }
    setenv("HOME", (root_.path() / "home").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (root_.path() / "xdg").c_str(), 1);
  }
  void TearDown() override {
    // Restores the value, or unsets a variable that was not there before; setting it to an empty
    // text instead would not be the same state.
    for (const auto& [name, value] : saved_) {
      if (value)
        setenv(name.c_str(), value->c_str(), 1);
      else
        unsetenv(name.c_str());
    }
    AppTest::TearDown();
  }
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST_F(PhotoLibraryUserFoldersTest, SettingsOverrideTheXdgFolders) {
  testsupport::writeFile(root_.path() / "xdg" / "user-dirs.dirs", "XDG_PICTURES_DIR=\"$HOME/Fotos\"\n");
  // Only the pictures folder is named in the file, so the videos folder falls back to its default
  // below HOME.
  EXPECT_EQ(PhotoLibrary::userFolders(),
            (PhotoLibrary::Folders{root_.path() / "home" / "Fotos", root_.path() / "home" / "Videos"}));
  foundation::UserDefaults::standard().set(PhotoLibrary::kVideosFolderKey, "/srv/clips");
  // The setting replaces the videos folder alone; the pictures folder still comes from the XDG
  // file.
  EXPECT_EQ(PhotoLibrary::userFolders(), (PhotoLibrary::Folders{root_.path() / "home" / "Fotos", "/srv/clips"}));
}

}  // namespace
