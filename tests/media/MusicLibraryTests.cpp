/*
 * Builds music folders from small tagged songs and checks what the library makes of them: song
 * lists, groupings by tag, playlists, asset URLs and the choice of folder. ffmpeg makes the songs
 * once for the suite, and each test copies those it needs into its own temporary folder. The
 * library scans on the first query and answers from that scan until reload() or setFolder(), so
 * tests change the disk first and then ask again. Much of the evidence comes from the log, which
 * the fixture captures, because skipped files and repeated scans don't show in the results.
 */
#include "platform/foundation/AppFolders.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/media/MusicLibrary.h"
#include "platform/media/MusicTagCache.h"
#include "tests/support/MediaFixtures.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using media::MusicGrouping;
using media::MusicLibrary;
using testsupport::runFfmpeg;

// Writes a one-second tone. ffmpeg picks the container and codec from the file's extension, so the
// same call makes an mp3, an ogg or a wav.
void makeTagged(const fs::path& file, std::vector<std::string> tags) {
  std::vector<std::string> arguments{"-f", "lavfi", "-i", "sine=frequency=440:duration=1"};
  // ffmpeg applies options to the next file named, so the tags have to stand between the input and
  // the output.
  arguments.insert(arguments.end(), tags.begin(), tags.end());
  arguments.push_back(file.string());
  EXPECT_TRUE(runFfmpeg(arguments)) << file;
}

std::vector<std::string> tags(std::initializer_list<std::string> pairs) {
  // Keeps ffmpeg from copying the input's metadata. tags({"title=Alpha"}) gives four arguments,
  // these two and then "-metadata" and "title=Alpha"; an empty list gives just these two.
  std::vector<std::string> arguments{"-map_metadata", "-1"};
  for (const auto& pair : pairs) {
    arguments.push_back("-metadata");
    arguments.push_back(pair);
  }
  return arguments;
}

std::vector<std::string> titles(const std::vector<MusicLibrary::SongRef>& songs) {
  std::vector<std::string> out;
  for (const auto& song : songs) out.push_back(song->title.value_or("<none>"));
  return out;
}

std::vector<std::string> songTitles(MusicLibrary& library) {
  return titles(library.songs());
}

class MusicLibraryTest : public testsupport::AppTest {
 protected:
  // Songs are made once for the suite and copied into each test's music folder.
  static void SetUpTestSuite() {
    // Held by pointer so that TearDownTestSuite() can delete the folder when the suite ends, not
    // at process exit.
    media_ = std::make_unique<testsupport::MediaFolder>();
    auto& m = *media_;
    // Alpha and beta spell artist and album with different capitals, yet the grouping test expects
    // one album. "2/10" is a track number with a total, of which 2 is the track.
    m.add("alpha.mp3", [](const fs::path& f) {
      makeTagged(f, tags({"title=Alpha", "artist=Band", "album=First", "genre=Rock", "track=2/10"}));
    });
    m.add("beta.m4a", [](const fs::path& f) {
      makeTagged(f, tags({"title=beta", "artist=band", "album=first", "genre=Pop", "track=1"}));
    });
    // Gamma's command below takes this picture as its second input.
    m.add("cover.png", [](const fs::path& f) { testsupport::makePicture(f, "16x16"); });
    m.add("gamma.flac", [&m](const fs::path& f) {
      // makeTagged() has room for one input only, so this command is spelled out. Both inputs are
      // mapped, the picture is copied unchanged, and attached_pic marks it as the cover rather
      // than as video.
      EXPECT_TRUE(runFfmpeg({"-f",
                             "lavfi",
                             "-i",
                             "sine=duration=1",
                             "-i",
                             m("cover.png").string(),
                             "-map",
                             "0",
                             "-map",
                             "1",
                             "-c:v",
                             "copy",
                             "-disposition:v",
                             "attached_pic",
                             "-metadata",
                             "title=Gamma",
                             "-metadata",
                             "artist=Other",
                             "-metadata",
                             "album=Second",
                             "-metadata",
                             "genre=Jazz",
                             "-metadata",
                             "track=1",
                             f.string()}));
    });
    // Has no artist and no album, and a genre that differs from Alpha's only by its capital.
    m.add("delta.ogg", [](const fs::path& f) { makeTagged(f, tags({"title=Delta", "genre=rock"})); });
    // Without a title tag the library names the song after its file.
    m.add("untagged.opus", [](const fs::path& f) { makeTagged(f, tags({})); });
    m.add("zeta.wav", [](const fs::path& f) {
      makeTagged(f, tags({"title=Zeta", "artist=Other", "album=Second", "track=2"}));
    });
    // Hit X and Hit Y have different artists but share an album artist, which makes them one
    // album. Hit Z below has the same album title and no album artist, so it belongs to another.
    m.add("hits-x.mp3", [](const fs::path& f) {
      makeTagged(f, tags({"title=Hit X", "artist=X", "album=Hits", "album_artist=Various", "track=2"}));
    });
    m.add("hits-y.mp3", [](const fs::path& f) {
      makeTagged(f, tags({"title=Hit Y", "artist=Y", "album=Hits", "album_artist=Various", "track=1"}));
    });
    m.add("hits-z.mp3", [](const fs::path& f) { makeTagged(f, tags({"title=Hit Z", "artist=Z", "album=Hits"})); });
  }
  static void TearDownTestSuite() { media_.reset(); }

  void SetUp() override {
    AppTest::SetUp();
    // Installed before the folder is set, so no line of a scan is missed. The lock is needed
    // because scans can run on a test's own threads.
    foundation::setLogHandler([this](foundation::LogLevel, std::string_view tag, std::string_view line) {
      if (tag != "media") return;
      std::lock_guard lock(logMutex_);
      // Copies the text, since the view is only lent for the call.
      log_.emplace_back(line);
    });
    library_.setFolder(music_.path());
  }
  void TearDown() override {
    // The handler writes to this fixture's members, so it has to go before they do.
    foundation::setLogHandler(nullptr);
    AppTest::TearDown();
  }

  // Copies a suite song to `name` under the music folder.
  fs::path put(const std::string& song, const std::string& name) {
    // The name may contain folders, which are made as needed, and may even climb out of the music
    // folder with "..".
    auto target = music_ / name;
    fs::create_directories(target.parent_path());
    fs::copy_file((*media_)(song), target, fs::copy_options::overwrite_existing);
    return target;
  }

  // Nine songs in five folders. For the Hits pair the file names run against the track numbers, x
  // being track 2 and y track 1, so an order taken from file names would fail the album check.
  void putLibrary() {
    put("alpha.mp3", "Band/First/02 Alpha.mp3");
    put("beta.m4a", "Band/First/01 beta.m4a");
    put("gamma.flac", "Other/Second/01.flac");
    put("zeta.wav", "Other/Second/02.wav");
    put("delta.ogg", "Loose/delta.ogg");
    put("untagged.opus", "Loose/Untitled Track.opus");
    put("hits-x.mp3", "Hits/x.mp3");
    put("hits-y.mp3", "Hits/y.mp3");
    put("hits-z.mp3", "Hits Z/z.mp3");
  }

  std::vector<std::string> logLines() {
    // Returns a copy, so that callers can walk the lines without holding the lock.
    std::lock_guard lock(logMutex_);
    return log_;
  }
  bool logged(const std::string& text) {
    auto lines = logLines();
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(text) != l.npos; });
  }
  void clearLog() {
    std::lock_guard lock(logMutex_);
    log_.clear();
  }

  static std::unique_ptr<testsupport::MediaFolder> media_;
  // Declared before library_, so the folder is removed only after the library is gone.
  testsupport::TempDir music_;
  MusicLibrary library_;
  std::mutex logMutex_;
  std::vector<std::string> log_;
};

std::unique_ptr<testsupport::MediaFolder> MusicLibraryTest::media_;

TEST_F(MusicLibraryTest, ListsEverySongByTitleWithItsTags) {
  putLibrary();
  // The order ignores case: by bytes "beta" would come last, after "Zeta". "Untitled Track" comes
  // from the file name.
  EXPECT_EQ(songTitles(library_), (std::vector<std::string>{"Alpha", "beta", "Delta", "Gamma", "Hit X", "Hit Y",
                                                            "Hit Z", "Untitled Track", "Zeta"}));

  auto songs = library_.songs();
  auto gamma = *std::find_if(songs.begin(), songs.end(), [](auto& s) { return s->title == "Gamma"; });
  EXPECT_EQ(gamma->file, music_ / "Other/Second/01.flac");
  EXPECT_EQ(gamma->albumTitle, "Second");
  EXPECT_EQ(gamma->artist, "Other");
  // The artist doesn't stand in for a missing album artist in the song's own data.
  EXPECT_EQ(gamma->albumArtist, std::nullopt);
  EXPECT_EQ(gamma->genre, "Jazz");
  EXPECT_EQ(gamma->albumTrackNumber, 1);
  EXPECT_NEAR(gamma->playbackDuration, 1.0, 0.1);
  EXPECT_TRUE(gamma->artwork());
  // The URL carries the file's extension and the id, and no part of its path.
  EXPECT_EQ(gamma->assetUrl, "ipod-library://item/item.flac?id=" + std::to_string(gamma->persistentId));
  EXPECT_EQ(library_.song(gamma->persistentId), gamma);

  // Ids are distinct, never 0, and the same for a library opened afresh (the next run).
  std::set<uint64_t> ids;
  for (const auto& song : songs) ids.insert(song->persistentId);
  // A set drops duplicates, so equal sizes mean that no two songs share an id.
  EXPECT_EQ(ids.size(), songs.size());
  EXPECT_FALSE(ids.count(0));
  MusicLibrary reopened;
  reopened.setFolder(music_.path());
  std::set<uint64_t> again;
  for (const auto& song : reopened.songs()) again.insert(song->persistentId);
  EXPECT_EQ(again, ids);
  EXPECT_EQ(reopened.collections(MusicGrouping::album).front()->persistentId,
            library_.collections(MusicGrouping::album).front()->persistentId);
}

TEST_F(MusicLibraryTest, GroupsSongsByTagWithOneCollectionForSongsWithoutIt) {
  putLibrary();
  struct Expected {
    std::string name;  // "<none>" for the songs without the tag
    std::vector<std::string> songs;
  };
  struct Case {
    MusicGrouping grouping;
    std::string label;
    std::vector<Expected> collections;
  };
  // Collections are sorted by name without regard to case, with the untagged group last. Where
  // spellings differ, the name shown is that of the first song listed: "first" as in beta, which
  // is track 1, and "Rock" as in Alpha, not "rock" as in Delta.
  const Case cases[] = {
      // One album despite the spelling; a title by two album artists is two albums; tracks in order.
      {MusicGrouping::album,
       "albums",
       {{"first", {"beta", "Alpha"}},
        {"Hits", {"Hit Y", "Hit X"}},
        {"Hits", {"Hit Z"}},
        {"Second", {"Gamma", "Zeta"}},
        {"<none>", {"Delta", "Untitled Track"}}}},
      {MusicGrouping::artist,
       "artists",
       {{"band", {"beta", "Alpha"}},
        {"Other", {"Gamma", "Zeta"}},
        {"X", {"Hit X"}},
        {"Y", {"Hit Y"}},
        {"Z", {"Hit Z"}},
        {"<none>", {"Delta", "Untitled Track"}}}},
      {MusicGrouping::genre,
       "genres",
       {{"Jazz", {"Gamma"}},
        {"Pop", {"beta"}},
        {"Rock", {"Alpha", "Delta"}},
        {"<none>", {"Hit Y", "Hit X", "Hit Z", "Zeta", "Untitled Track"}}}},  // by album, then track
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto collections = library_.collections(c.grouping);
    std::vector<Expected> actual;
    std::set<uint64_t> ids;
    for (const auto& collection : collections) {
      actual.push_back({collection->name.value_or("<none>"), titles(collection->items)});
      EXPECT_EQ(collection->grouping, c.grouping);
      EXPECT_EQ(collection->representativeItem(), collection->items.front());
      // The two albums called "Hits" need different ids, so an id can't depend on the title alone.
      ids.insert(collection->persistentId);
    }
    EXPECT_EQ(ids.size(), collections.size());
    // Stops here on a mismatch, as the loop below indexes both lists with the same i.
    ASSERT_EQ(actual.size(), c.collections.size());
    for (size_t i = 0; i < actual.size(); ++i) {
      EXPECT_EQ(actual[i].name, c.collections[i].name) << "collection " << i;
      EXPECT_EQ(actual[i].songs, c.collections[i].songs) << "collection " << i;
    }
  }
}

TEST_F(MusicLibraryTest, PlaylistsListTheSongsTheyNameInTheirOrder) {
  putLibrary();
  testsupport::TempDir outside;
  // Climbs from the music folder to its sibling, which works because both temporary folders lie in
  // the same parent folder.
  put("alpha.mp3", "../" + outside.path().filename().string() + "/stray.mp3");  // a song, but not in the library
  auto gammaUrl = "file://" + (music_ / "Other/Second/01.flac").string();
  // Relative entries are resolved from the playlist's own folder, Lists, so "../Band" is the Band
  // folder of the library. Of the eight entries four remain: a relative path, an absolute path, a
  // file URL and the last relative path. The missing file, the radio stream, the garbage and the
  // song outside the library drop out, and lines starting with "#" don't count as entries.
  testsupport::writeFile(music_ / "Lists/Mixed.m3u",
                         "#EXTM3U\n#EXTINF:1,Band - Alpha\n../Band/First/02 Alpha.mp3\n" +
                             (music_ / "Hits/y.mp3").string() + "\n" + gammaUrl +
                             "\n../Band/First/gone.mp3\nhttp://radio/stream.mp3\n\x01\x02garbage\n" +
                             (outside / "stray.mp3").string() + "\n../Loose/delta.ogg\n");
  // Starts with a UTF-8 byte order mark and ends its lines with CR LF, and neither may end up in a
  // path. The song is named twice and listed twice.
  testsupport::writeFile(music_ / "Lists/abc.m3u8", "\xEF\xBB\xBF../Loose/delta.ogg\r\n../Loose/delta.ogg\r\n");
  testsupport::writeFile(music_ / "empty.m3u", "");
  // The length is given because the text contains zero bytes, and the first of them would
  // otherwise end the string at once.
  testsupport::writeFile(music_ / "binary.m3u", std::string("\0\xff\xfe\x10\0\n\0", 7));

  auto playlists = library_.collections(MusicGrouping::playlist);
  struct Expected {
    std::string name;
    std::vector<std::string> songs;
  };
  // Named after the files without their extensions, again ignoring case: by bytes "Mixed" would
  // come first. A playlist with nothing usable in it is still listed, with no songs.
  const Expected expected[] = {
      {"abc", {"Delta", "Delta"}},
      {"binary", {}},
      {"empty", {}},
      {"Mixed", {"Alpha", "Hit Y", "Gamma", "Delta"}},
  };
  ASSERT_EQ(playlists.size(), std::size(expected));
  for (size_t i = 0; i < playlists.size(); ++i) {
    SCOPED_TRACE(expected[i].name);
    EXPECT_EQ(playlists[i]->name, expected[i].name);
    EXPECT_EQ(playlists[i]->grouping, MusicGrouping::playlist);
    EXPECT_EQ(titles(playlists[i]->items), expected[i].songs);
  }
  // The line gives the playlist's path within the music folder and counts the entries kept, not
  // those written in the file.
  EXPECT_TRUE(logged("Lists/Mixed.m3u: 4 entries")) << "log: " << ::testing::PrintToString(logLines());
  // The playlist's songs are the library's own objects.
  EXPECT_EQ(playlists[3]->items[2], library_.song(playlists[3]->items[2]->persistentId));
}

TEST_F(MusicLibraryTest, SkipsFilesThatAreNoSongsWithALogLineAndNeverHangs) {
  put("alpha.mp3", "Band/alpha.mp3");
  // A good song in a hidden folder is passed over, and without a log line, as checked below.
  put("beta.m4a", ".hidden/beta.m4a");
  testsupport::writeFile(music_ / "noise.mp3", std::string(4096, '\x5a'));
  testsupport::writeFile(music_ / "empty.flac", "");
  testsupport::writeFile(music_ / "notes.ogg", "just text\n");
  testsupport::writeFile(music_ / "cover.jpg", "not audio either, and not looked at");
  // The first link points to nothing and the second to itself, so neither can be followed to a
  // file.
  fs::create_symlink(music_ / "gone.mp3", music_ / "dangling.mp3");
  fs::create_symlink(music_ / "self.mp3", music_ / "self.mp3");
  fs::create_symlink(music_.path(), music_ / "Band/up");  // a loop back to the root
  // A second way into the Band folder. The song list still has to show Alpha just once.
  fs::create_directory_symlink(music_ / "Band", music_ / "Band again");
  ASSERT_EQ(::mkfifo((music_ / "pipe.mp3").c_str(), 0600), 0);  // opening it would block
  // File permissions don't hold root back: the locked song would be read and listed, so this part
  // is left out for root.
  const bool root = ::geteuid() == 0;
  if (!root) {
    put("beta.m4a", "locked.m4a");
    fs::permissions(music_ / "locked.m4a", fs::perms::none);
  }

  auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(songTitles(library_), std::vector<std::string>{"Alpha"});
  // A generous limit that turns an endless walk through the links into a failure, provided the
  // scan does come back.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
  // Paths are logged relative to the music folder. The linked folder "Band again" and the pipe are
  // left out of this list, so the test makes no demand on their log lines.
  std::vector<std::string> skipped{"noise.mp3", "empty.flac", "notes.ogg", "dangling.mp3", "self.mp3", "Band/up"};
  if (!root) skipped.push_back("locked.m4a");
  for (const auto& name : skipped) EXPECT_TRUE(logged("skipped " + name)) << name;
  // A file whose extension isn't one for music is ignored quietly.
  EXPECT_FALSE(logged("cover.jpg"));
  EXPECT_FALSE(logged("hidden"));
  // Each line names the library once, in front.
  for (const auto& line : logLines()) {
    // The second search starts at position 1, so it finds the name only if it occurs again after
    // the one in front.
    EXPECT_TRUE(line.starts_with("music library: ") && line.find("music library:", 1) == std::string::npos) << line;
  }

  // Files known to be no songs are not read (nor logged) again.
  clearLog();
  library_.reload();
  EXPECT_EQ(songTitles(library_), std::vector<std::string>{"Alpha"});
  // The two checks belong together: the line about the broken link proves that the folder was
  // scanned again, so the silence about noise.mp3 means that its earlier result was remembered.
  EXPECT_FALSE(logged("noise.mp3"));
  EXPECT_TRUE(logged("dangling.mp3"));
}

TEST_F(MusicLibraryTest, ReopeningReadsOnlyFilesThatChanged) {
  auto alpha = put("alpha.mp3", "alpha.mp3");
  put("zeta.wav", "zeta.wav");
  // This first query reads both files and fills the tag cache that the reopened library uses.
  EXPECT_EQ(songTitles(library_), (std::vector<std::string>{"Alpha", "Zeta"}));

  // Same size and time, other bytes: a library opened afresh still takes the cached tags, which
  // shows that it did not read the file.
  auto original = fs::last_write_time(alpha);
  // Size and time are taken before the file is overwritten, because writing changes the time and
  // both have to match for the cached tags to be used.
  auto size = fs::file_size(alpha);
  testsupport::writeFile(alpha, std::string(size, '\0'));
  fs::last_write_time(alpha, original);
  {
    MusicLibrary reopened;
    reopened.setFolder(music_.path());
    EXPECT_EQ(songTitles(reopened), (std::vector<std::string>{"Alpha", "Zeta"}));
  }
  // A new time: read again, and now it is no song.
  fs::last_write_time(alpha, original + std::chrono::seconds(5));
  // Only the time differs now, five seconds later at the same size, and that is enough for the
  // file to be read again.
  library_.reload();
  EXPECT_EQ(songTitles(library_), std::vector<std::string>{"Zeta"});
  EXPECT_TRUE(logged("skipped alpha.mp3"));

  // A damaged cache costs a full read, nothing else, and is written whole again.
  auto cacheFile = foundation::AppFolders::caches() / "music-library-tags.json";
  // Cuts the JSON off in the middle, as an interrupted write would leave it.
  testsupport::writeFile(cacheFile, "{\"version\":1,\"files\":{\"zz\":");
  library_.reload();
  EXPECT_EQ(songTitles(library_), std::vector<std::string>{"Zeta"});
  EXPECT_TRUE(logged("unreadable"));
  // Opens the file on its own, apart from the library, to see that the reload left a readable
  // cache behind.
  media::MusicTagCache cache(cacheFile);
  EXPECT_FALSE(cache.damaged());
}

TEST_F(MusicLibraryTest, ReloadAndAnotherFolderShowChangesOnDisk) {
  put("alpha.mp3", "alpha.mp3");
  EXPECT_EQ(songTitles(library_), std::vector<std::string>{"Alpha"});
  put("zeta.wav", "zeta.wav");
  fs::remove(music_ / "alpha.mp3");
  EXPECT_EQ(songTitles(library_), std::vector<std::string>{"Alpha"}) << "answers from the last scan";
  library_.reload();
  EXPECT_EQ(songTitles(library_), std::vector<std::string>{"Zeta"});

  testsupport::TempDir other;
  fs::copy_file((*media_)("delta.ogg"), other / "delta.ogg");
  // Choosing another folder drops the old scan by itself, with no reload() needed.
  library_.setFolder(other.path());
  EXPECT_EQ(songTitles(library_), std::vector<std::string>{"Delta"});
}

TEST_F(MusicLibraryTest, AssetUrlsLeadBackToTheSongFile) {
  auto file = put("alpha.mp3", "Band/alpha.mp3");
  auto song = library_.songs().at(0);
  auto id = std::to_string(song->persistentId);
  struct Case {
    std::string url;
    bool found;
  };
  // Scheme capitals, the extension, other query fields and a fragment make no difference; the id
  // decides. Adding "0" makes it another number, which no song has, and adding "x" makes it no
  // number at all, so neither may fall back to the shorter id. A file URL is refused even when it
  // carries a valid id.
  const Case cases[] = {
      {song->assetUrl, true},
      {"IPOD-LIBRARY://item/item.mp3?id=" + id, true},
      {"ipod-library://item/item.m4a?x=1&id=" + id + "#frag", true},
      {"ipod-library://item/item.mp3?id=" + id + "0", false},
      {"ipod-library://item/item.mp3?id=" + id + "x", false},
      {"ipod-library://item/item.mp3", false},
      {"file://" + file.string() + "?id=" + id, false},
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto resolved = library_.fileForAssetUrl(c.url);
    // Checks the presence of a value first, so that a miss is compared with the table before the
    // path is looked at.
    ASSERT_EQ(resolved.has_value(), c.found);
    if (resolved) {
      EXPECT_EQ(*resolved, file);
    }
  }

  // A song deleted after the scan keeps its entry; its cover and bytes are simply gone.
  fs::remove(file);
  // Resolved from the last scan, without asking whether the file is still there.
  EXPECT_EQ(library_.fileForAssetUrl(song->assetUrl), file);
  EXPECT_FALSE(song->artwork());
}

TEST_F(MusicLibraryTest, AuthorizedWhileTheFolderExists) {
  put("alpha.mp3", "alpha.mp3");
  // Empty until the callback runs. It is checked straight after the request, so the answer has to
  // arrive before requestAuthorization() returns.
  std::optional<media::MusicAuthorizationStatus> reported;
  library_.requestAuthorization([&](media::MusicAuthorizationStatus status) { reported = status; });
  EXPECT_EQ(reported, media::MusicAuthorizationStatus::authorized);
  EXPECT_EQ(library_.songs().size(), 1u);

  // Setting a folder that doesn't exist is not an error in itself: the status becomes denied,
  // every query answers with an empty list, and the log names the folder.
  library_.setFolder(music_ / "missing");
  EXPECT_EQ(library_.authorizationStatus(), media::MusicAuthorizationStatus::denied);
  EXPECT_TRUE(library_.songs().empty());
  for (auto grouping : {MusicGrouping::album, MusicGrouping::artist, MusicGrouping::genre, MusicGrouping::playlist}) {
    EXPECT_TRUE(library_.collections(grouping).empty());
  }
  EXPECT_TRUE(logged("missing"));
}

// Sets environment variables for one test and puts the old values back.
class ScopedEnvironment {
 public:
  void set(const char* name, const std::string& value) {
    // The text belongs to the environment and may change with the next setenv, so it is copied
    // before the new value is set.
    const char* old = std::getenv(name);
    // nullopt records that the variable wasn't set, which differs from being set to an empty text.
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    ::setenv(name, value.c_str(), 1);
  }
  ~ScopedEnvironment() {
    // Goes backwards because a name can be set twice. The test below sets XDG_CONFIG_HOME to its
    // conf folder and later to "relative": undoing the second puts conf back, and undoing the
    // first then restores what was there before the test.
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->second) {
        ::setenv(it->first.c_str(), it->second->c_str(), 1);
      } else {
        ::unsetenv(it->first.c_str());
      }
    }
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST_F(MusicLibraryTest, FindsTheDesktopMusicFolder) {
  testsupport::TempDir home;
  // Declared after home, so the variables are restored before the folder they point to is removed.
  ScopedEnvironment environment;
  environment.set("HOME", home.path().string());
  environment.set("XDG_CONFIG_HOME", (home / "conf").string());
  const fs::path h = home.path();
  struct Case {
    std::string name;
    std::optional<std::string> userDirs;  // absent: no file
    fs::path expected;
  };
  // Both ways of getting no folder from the file are covered. A value that is the home folder
  // itself means that there is none, and gives an empty path. A line that can't be used, being
  // relative, unclosed or naming another variable, counts as absent and falls back to Music under
  // home.
  const Case cases[] = {
      {"no file", std::nullopt, h / "Music"},
      {"under home", "XDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_MUSIC_DIR=\"$HOME/Musik\"\n", h / "Musik"},
      {"absolute, escaped quote", "XDG_MUSIC_DIR=\"/srv/my \\\"tunes\\\"\"\n", "/srv/my \"tunes\""},
      {"the last line wins", "XDG_MUSIC_DIR=\"$HOME/A\"\nXDG_MUSIC_DIR=\"$HOME/B\"\n", h / "B"},
      {"comments and padding", "# XDG_MUSIC_DIR=\"/no\"\n  XDG_MUSIC_DIR=\"$HOME/Tunes\"  \n", h / "Tunes"},
      {"turned off", "XDG_MUSIC_DIR=\"$HOME/\"\n", fs::path()},
      {"relative is not allowed", "XDG_MUSIC_DIR=\"Music2\"\n", h / "Music"},
      {"unclosed quote", "XDG_MUSIC_DIR=\"$HOME/Open\n", h / "Music"},
      {"not $HOME but a longer name", "XDG_MUSIC_DIR=\"$HOMEDIR/x\"\n", h / "Music"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Removes the previous case's file, so that "no file" really means none and no case inherits a
    // setting.
    fs::remove_all(home / "conf");
    if (c.userDirs) testsupport::writeFile(home / "conf/user-dirs.dirs", *c.userDirs);
    // Looks at the environment and the file again on each call; an answer kept from the first case
    // would fail the later ones.
    EXPECT_EQ(MusicLibrary::desktopMusicFolder(), c.expected);
  }

  // A relative XDG_CONFIG_HOME is ignored in favour of ~/.config.
  environment.set("XDG_CONFIG_HOME", "relative");
  testsupport::writeFile(home / ".config/user-dirs.dirs", "XDG_MUSIC_DIR=\"$HOME/Dot\"\n");
  EXPECT_EQ(MusicLibrary::desktopMusicFolder(), h / "Dot");

  // The explicit folder first, then the user-defaults text, then the desktop's folder.
  MusicLibrary library;
  // A library of its own, since the fixture's library_ already has an explicit folder, which would
  // win over the other two sources.
  EXPECT_EQ(library.folder(), h / "Dot");
  foundation::UserDefaults::standard().set(std::string(MusicLibrary::kFolderKey), std::string("/data/music"));
  EXPECT_EQ(library.folder(), "/data/music");
  library.setFolder(music_.path());
  EXPECT_EQ(library.folder(), music_.path());
  // An empty path takes the explicit choice back, and the user-defaults text applies again, still
  // ahead of the desktop's folder.
  library.setFolder({});
  EXPECT_EQ(library.folder(), "/data/music");
}

TEST_F(MusicLibraryTest, ConcurrentQueriesShareOneScan) {
  putLibrary();
  fs::create_symlink(music_ / "gone.mp3", music_ / "dangling.mp3");  // logged by every scan
  // One slot for each thread, made beforehand: the vector doesn't grow while they run, so each can
  // write to its own slot without a lock.
  std::vector<std::vector<std::string>> seen(4);
  {
    // The jthreads join at the end of this block, so the results are complete before they are read
    // below.
    std::vector<std::jthread> threads;
    for (auto& result : seen) threads.emplace_back([&] { result = songTitles(library_); });
  }
  for (const auto& result : seen) EXPECT_EQ(result.size(), 9u);
  auto lines = logLines();
  // Four threads that each scanned would log the broken link four times. The song counts alone
  // couldn't tell, as every scan would find the same nine.
  EXPECT_EQ(
      std::count_if(lines.begin(), lines.end(), [](const std::string& l) { return l.find("dangling.mp3") != l.npos; }),
      1)
      << "one scan, not one per thread";
}

}  // namespace
