/*
 * Checks how a library song reaches a renderer: as its own file when the renderer lists its type,
 * as an exported copy, or decoded to LPCM. prepare makes the bytes ready, a UPnP or cast
 * description registers an entry in URLHelper's table, and getData hands out the bytes for that
 * entry's option. The option steers these steps through its sink list, transcoding mode and LPCM
 * flag, and prepare may change its mode. Delayed work runs on the main queue's virtual clock,
 * which tests must move on themselves, while an export runs on a real thread and is awaited with a
 * real deadline.
 */
#include "app/model/LocalMusicItem.h"

#include "app/model/MusicLibraryImport.h"
#include "app/model/URLHelper.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/foundation/AppFolders.h"
#include "platform/media/MediaProbe.h"
#include "platform/media/MusicLibrary.h"
#include "platform/media/MusicTags.h"
#include "tests/support/MediaFixtures.h"
#include "tests/support/PeerLimits.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Builds a song that no library lists and whose file does not exist, so a test that needs real
// bytes has to replace the file. The id also goes into the asset URL's query, which names the
// export: id 9 with "mp3" gives "id=9.mp3". The default of 205 seconds is 3:25.
std::shared_ptr<media::MusicSong> song(uint64_t id, const std::string& extension, double seconds = 205) {
  auto s = std::make_shared<media::MusicSong>();
  s->persistentId = id;
  s->file = "/nowhere/song." + extension;
  s->assetUrl = "ipod-library://item/item." + extension + "?id=" + std::to_string(id);
  s->title = "Song " + std::to_string(id);
  s->albumTitle = "Album";
  s->artist = "Artist";
  s->genre = "Rock";
  s->playbackDuration = seconds;
  return s;
}

class LocalMusicItemTest : public testsupport::AppTest {
 protected:
  // Tests below count served entries, and the table is not part of the fixture, so it is cleared
  // before and after each one.
  void SetUp() override {
    AppTest::SetUp();
    URLHelper::clearServedItems();
  }
  void TearDown() override {
    URLHelper::clearServedItems();
    AppTest::TearDown();
  }

  // A song file with a 64 x 48 cover, made once per test that needs it.
  std::shared_ptr<media::MusicSong> songWithCover() {
    auto cover = testsupport::makePicture(root_ / "cover.png", "64x48");
    auto file = testsupport::makeSongWithCover(root_ / "covered.mp3", cover);
    auto s = song(77, "mp3");
    s->file = file;
    // Set by hand, because no library has read this file's tags.
    s->hasArtwork = true;
    return s;
  }

  // Puts a file where the item looks for its export, so the item behaves as if an export had
  // finished. The name must be "id=", the song's id and its extension; the content need not be
  // audio, as these tests just compare bytes and sizes.
  fs::path exportFile(const std::string& name, const std::string& content) {
    auto path = foundation::AppFolders::documents() / "audios" / name;
    fs::create_directories(path.parent_path());
    testsupport::writeFile(path, content);
    return path;
  }

  foundation::Url base_ = *foundation::Url::parse("http://10.0.0.2:8080/");
};

TEST_F(LocalMusicItemTest, FieldsComeFromTheSong) {
  // This id is 2^64 - 1, the largest the type holds: passing through a signed integer or a double
  // would change its digits. 3599 seconds is the last value below an hour, 59:59.
  auto s = song(18446744073709551615ull, "mp3", 3599);
  s->title = std::nullopt;
  auto item = std::make_shared<LocalMusicItem>(s);
  EXPECT_EQ(item->id(), "18446744073709551615");
  EXPECT_EQ(item->title(), "unname");
  EXPECT_EQ(item->type(), BAItemType::audioItem);
  EXPECT_EQ(item->duration(), "59:59");
  EXPECT_EQ(item->album(), "Album");
  EXPECT_EQ(item->artist(), "Artist");
  EXPECT_EQ(item->genre(), "Rock");
  EXPECT_FALSE(item->resolution());
  std::optional<foundation::Url> url;
  // No option is given, and the URL must arrive before the call returns.
  item->getPreviewUrl(nullptr, [&](std::optional<foundation::Url> u, auto) { url = std::move(u); });
  ASSERT_TRUE(url);
  EXPECT_EQ(url->absoluteString(), "ipod-library://item/item.mp3?id=18446744073709551615");
}

TEST_F(LocalMusicItemTest, AnnouncedTypeIsTheServedFilesWhateverTheTranscoding) {
  struct Case {
    const char* extension;
    const char* mime;
    const char* profile;
  };
  const Case cases[] = {
      {"mp3", "audio/mpeg", "DLNA.ORG_PN=MP3"}, {"m4a", "audio/mp4", "*"},    {"mp4", "audio/mp4", "*"},
      {"wav", "audio/L16", "*"},                {"aif", "audio/x-aiff", "*"}, {"flac", "audio/flac", "*"},
  };
  // The default option is used apart from the transcoding mode, so all three modes must give the
  // same pair. A profile of "*" means there is none to announce; of these types, MP3 alone has
  // one.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.extension);
    LocalMusicItem item(song(1, c.extension));
    for (auto transcoding : {Transcoding::auto_, Transcoding::on, Transcoding::off}) {
      PreviewOption option;
      option.transcoding = transcoding;
      EXPECT_EQ(item.mimeAndProfile(option), (std::pair<std::string, std::string>{c.mime, c.profile}));
    }
  }
}

// Only the formats the importer copies can be exported, and so sent to a renderer.
TEST_F(LocalMusicItemTest, OnlyFormatsTheImporterCopiesCanBeExported) {
  struct Case {
    const char* extension;
    bool exportable;
  };
  // The "MP3" row shows that the case of the extension does not matter.
  const Case cases[] = {{"mp3", true}, {"MP3", true},   {"m4a", true},  {"mp4", true},   {"wav", true},
                        {"aif", true}, {"flac", false}, {"ogg", false}, {"opus", false}, {"wma", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.extension);
    EXPECT_EQ(LocalMusicItem(song(1, c.extension)).canBeExported(), c.exportable);
  }
  // A good extension is not enough: the export is read through the library URL and named after it,
  // so a song without one cannot be exported.
  auto withoutUrl = song(2, "mp3");
  withoutUrl->assetUrl.clear();
  EXPECT_FALSE(LocalMusicItem(withoutUrl).canBeExported());
}

// A renderer whose sink list (the option's protocolInfo) names the type of the song's own file, in
// its own spelling or a common alias, is sent that file; otherwise only an exported copy can go,
// and a song that cannot be exported cannot go at all.
TEST_F(LocalMusicItemTest, ARendererThatListsTheSongsTypeIsSentItsOwnFile) {
  struct Case {
    const char* name;
    const char* extension;
    std::string sinks;
    std::optional<std::string> ownType;  // the type announced for the own file, if it is sent
    // True if the own file can go or the format can be exported. The last row shows the second
    // way: the MP3 type is not listed, so ownType is empty, yet a copy can be sent.
    bool canBeSent;
    const char* format;
  };
  const std::string gmediarender = "http-get:*:audio/mpeg:*,http-get:*:audio/flac:*,http-get:*:audio/ogg:*";
  // The type is announced as the renderer spells it, so audio/x-flac and AUDIO/FLAC come back
  // unchanged. If several names fit, the format's own name wins over the order of the list:
  // audio/mp3 stands first in the MP3 row, but audio/mpeg is announced. An entry counts when its
  // protocol is http-get and it writes the type out.
  const Case cases[] = {
      {"FLAC listed", "flac", gmediarender, "audio/flac", true, "FLAC"},
      {"FLAC under its alias", "flac", "http-get:*:audio/x-flac:*", "audio/x-flac", true, "FLAC"},
      {"listed in capitals", "flac", "http-get:*:AUDIO/FLAC:*", "AUDIO/FLAC", true, "FLAC"},
      {"Ogg listed", "ogg", gmediarender, "audio/ogg", true, "Ogg"},
      {"Ogg as application/ogg", "ogg", "http-get:*:application/ogg:*", "application/ogg", true, "Ogg"},
      {"Opus in Ogg", "opus", gmediarender, "audio/ogg", true, "Opus"},
      {"MP3: its own name before an alias", "mp3", "http-get:*:audio/mp3:*,http-get:*:audio/mpeg:*", "audio/mpeg",
       true, "MP3"},
      {"FLAC not listed", "flac", "http-get:*:video/mp4:*,http-get:*:audio/mpeg:*", std::nullopt, false, "FLAC"},
      {"a wildcard names nothing", "opus", "http-get:*:*:*", std::nullopt, false, "Opus"},
      {"another protocol", "flac", "rtsp-rtp-udp:*:audio/flac:*", std::nullopt, false, "FLAC"},
      {"sink list not known yet", "ogg", "", std::nullopt, false, "Ogg"},
      {"the default option", "flac", PreviewOption().protocolInfo, std::nullopt, false, "FLAC"},
      {"MP3 not listed: exported", "mp3", "http-get:*:video/mp4:*", std::nullopt, true, "MP3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LocalMusicItem item(song(1, c.extension));
    PreviewOption option;
    // Transcoding is on throughout, which shows that a listed type is sent as it is even then.
    option.transcoding = Transcoding::on;
    option.protocolInfo = c.sinks;
    EXPECT_EQ(item.sendsOwnFile(option), c.ownType.has_value());
    // servedForm is empty unless the own file is sent, so its type is turned into an optional that
    // can be compared with ownType directly.
    const auto form = item.servedForm(option);
    EXPECT_EQ(form ? std::optional(form->contentType) : std::nullopt, c.ownType);
    if (form) {
      EXPECT_EQ(form->extension, c.extension);
    }
    if (c.ownType) {
      // The own file goes without a profile, even for MP3, whereas the default option in the test
      // above gives DLNA.ORG_PN=MP3.
      EXPECT_EQ(item.mimeAndProfile(option), (std::pair<std::string, std::string>{*c.ownType, "*"}));
    }
    EXPECT_EQ(item.canBeSent(option), c.canBeSent);
    EXPECT_EQ(item.formatName(), c.format);
    EXPECT_FALSE(item.sendsOwnFile(*option.copy(true))) << "album art is never the song's file";
  }
}

// A FLAC song for a renderer that takes FLAC: nothing is exported, the description announces the
// file's type and size, and the server answers with the file's bytes under its type.
TEST_F(LocalMusicItemTest, OwnFileIsServedAsItIsWithoutAnExport) {
  auto s = song(31, "flac");
  s->file = testsupport::makeAudio(root_ / "tone.flac", 2);
  ASSERT_FALSE(s->file.empty());
  auto item = std::make_shared<LocalMusicItem>(s);
  auto option = std::make_shared<PreviewOption>();
  option->transcoding = Transcoding::on;
  option->protocolInfo = "http-get:*:audio/mpeg:*,http-get:*:audio/flac:*";

  // An optional, so that no answer at all is told apart from an answer of false.
  std::optional<bool> ready;
  item->prepare(option, nullptr, [&](bool done) { ready = done; });
  EXPECT_EQ(ready, true) << "ready at once";
  EXPECT_FALSE(item->transcoder());
  // Runs whatever prepare may have posted; without this, an export waiting in the queue would go
  // unnoticed by the check of the folder.
  dispatch::main().runUntilIdle();
  // exportURL is expected to leave this folder in place, so its absence shows that not even a path
  // for an export was made.
  EXPECT_FALSE(fs::exists(foundation::AppFolders::documents() / "audios")) << "nothing was exported";

  auto info = item->makeUPnPMediaInfo(option, base_);
  ASSERT_TRUE(info);
  // DLNA.ORG_OP follows the type directly, because an own file has no profile to put in front.
  EXPECT_NE(info->metaData.find("protocolInfo=\"http-get:*:audio/flac:DLNA.ORG_OP=01;"), std::string::npos) << info->metaData;
  EXPECT_NE(info->metaData.find("size=\"" + std::to_string(fs::file_size(s->file)) + "\""), std::string::npos)
      << info->metaData;
  EXPECT_TRUE(info->url.ends_with(".flac")) << info->url;
  // The base is cut off without its trailing slash, so the path keeps the leading slash that
  // servedItem expects.
  const auto path = info->url.substr(std::string("http://10.0.0.2:8080").size());
  auto entry = URLHelper::servedItem(path);
  ASSERT_TRUE(entry) << path;
  // The headers are made from the option stored with the entry, as the server would have it when a
  // request for this path comes in.
  EXPECT_EQ(URLHelper::httpHeaders(*entry->option, *entry->item).at("CONTENT-TYPE"), "audio/flac");

  foundation::ByteSourcePtr data;
  entry->item->getData(entry->option, [&](foundation::ByteSourcePtr d) { data = d; });
  ASSERT_TRUE(data);
  auto bytes = data->readAll();
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), testsupport::readFile(s->file));

  auto cast = item->makeCastMediaInfo(option, base_);
  ASSERT_TRUE(cast);
  EXPECT_EQ(cast->contentType, "audio/flac");
}

TEST_F(LocalMusicItemTest, ExportFileIsNamedAfterTheLibraryURLsQuery) {
  // The name is the library URL's query plus the extension: "item.m4a?id=123" gives "id=123.m4a".
  auto item = std::make_shared<LocalMusicItem>(song(123, "m4a"));
  EXPECT_FALSE(item->fileSize());
  auto path = item->exportURL(false);
  ASSERT_TRUE(path);
  EXPECT_EQ(*path, foundation::AppFolders::documents() / "audios" / "id=123.m4a");
  EXPECT_TRUE(fs::is_directory(path->parent_path()));

  exportFile("id=123.m4a", "0123456789");
  // The ten characters written above: the size is read from the exported file, and was empty while
  // there was none.
  EXPECT_EQ(item->fileSize(), 10u);
  // The same path is returned, but the file behind it is deleted, so passing true is meant for the
  // start of a new export.
  EXPECT_EQ(item->exportURL(true), path);
  EXPECT_FALSE(fs::exists(*path)) << "removeExisting deletes the old export";

  // Without a query there is nothing to name the file after, so no path is returned.
  auto noQuery = song(5, "mp3");
  noQuery->assetUrl = "ipod-library://item/item.mp3";
  EXPECT_FALSE(std::make_shared<LocalMusicItem>(noQuery)->exportURL(false));
}

TEST_F(LocalMusicItemTest, PreparationFailsWithoutAnExportedFile) {
  // synchronous tells whether the answer comes before prepare returns or later through the main
  // queue. after is the option's mode once all is done: automatic mode turns to on when an export
  // is tried, but stays as it was if the song has no library URL.
  struct Case {
    const char* name;
    const char* extension;
    Transcoding transcoding;
    bool exported;
    bool libraryUrl;
    bool expected;
    bool synchronous;
    Transcoding after;
  };
  const Case cases[] = {
      {"off without an exported file fails", "mp3", Transcoding::off, false, true, false, true, Transcoding::off},
      {"off with an exported file is ready", "mp3", Transcoding::off, true, true, true, true, Transcoding::off},
      {"a song the library does not have fails", "mp3", Transcoding::auto_, false, true, false, false,
       Transcoding::on},
      {"a format that cannot be copied fails", "flac", Transcoding::auto_, false, true, false, false,
       Transcoding::on},
      {"no library URL fails", "mp3", Transcoding::auto_, false, false, false, false, Transcoding::auto_},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // All the cases use id 9 and so share export names; a file left by the case before would make
    // the next one ready.
    fs::remove_all(foundation::AppFolders::documents() / "audios");
    auto s = song(9, c.extension);
    if (!c.libraryUrl) s->assetUrl.clear();
    auto item = std::make_shared<LocalMusicItem>(s);
    if (c.exported) exportFile(std::string("id=9.") + c.extension, "exported bytes");
    auto option = std::make_shared<PreviewOption>();
    option->transcoding = c.transcoding;
    std::vector<bool> results;
    std::vector<std::pair<ProgressType, double>> progress;
    item->prepare(
        option, [&](ProgressType type, double fraction) { progress.emplace_back(type, fraction); },
        [&](bool ready) { results.push_back(ready); });
    // An answer that comes too early is a failure as well: for the export cases there must be none
    // until the clock moves.
    EXPECT_EQ(results.size(), c.synchronous ? 1u : 0u);
    // Moves the virtual clock past the delays of a failing preparation; no real time is spent
    // waiting.
    dispatch::main().advance(3);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0], c.expected);
    EXPECT_FALSE(item->transcoder()) << "no import is held";
    EXPECT_EQ(option->transcoding, c.after);
    // An export that fails still reports its start, exactly once and at 0.0, and nothing after it.
    if (c.after == Transcoding::on) {
      EXPECT_EQ(progress, (std::vector<std::pair<ProgressType, double>>{{ProgressType::transcoding, 0.0}}));
    }
  }
}

TEST_F(LocalMusicItemTest, CancelledPreparationNeverCompletes) {
  auto item = std::make_shared<LocalMusicItem>(song(9, "mp3"));
  bool called = false;
  item->prepare(std::make_shared<PreviewOption>(), nullptr, [&](bool) { called = true; });
  item->cancelPreparation();
  // Longer than the 3 seconds in which the failing preparations above give their answer, so a
  // completion that survived the cancelling would show.
  dispatch::main().advance(5);
  EXPECT_FALSE(called);
}

// Songs of a real music folder, exported on the export's own thread.
class LocalMusicExportTest : public LocalMusicItemTest {
 protected:
  // The music library is shared by the whole process, so it is pointed at a folder of this test.
  // root_ is used once the base SetUp has run.
  void SetUp() override {
    LocalMusicItemTest::SetUp();
    fs::create_directories(root_ / "Music");
    media::MusicLibrary::shared().setFolder(root_ / "Music");
  }
  void TearDown() override {
    // Taken back before the base tears down, so that the shared library does not keep pointing
    // into this test's folder.
    media::MusicLibrary::shared().setFolder({});
    LocalMusicItemTest::TearDown();
  }

  // Creates the audio file in the music folder, reloads the library and finds the song by its file
  // name. Unlike song() above, this gives an id and URL that the library knows, which an export
  // needs. Returns null after recording a failure, so callers have to assert on the result.
  std::shared_ptr<const media::MusicSong> librarySong(const std::string& name, double seconds = 2.0) {
    testsupport::makeAudio(root_ / "Music" / name, seconds);
    auto& library = media::MusicLibrary::shared();
    library.reload();
    for (const auto& s : library.songs()) {
      if (s->file.filename() == name) return s;
    }
    ADD_FAILURE() << "the library does not list " << name;
    return nullptr;
  }

  // The export's end reaches the item through a 0.1 s delay on the virtual clock: run what the
  // export's thread posts and move the clock on, within a bounded real time.
  static bool finishPreparations(const std::function<bool()>& done) {
    // The deadline is in real time because the export's thread runs in real time: the virtual
    // clock could be moved on for ever without the export getting further.
    auto deadline = std::chrono::steady_clock::now() + peerlimits::kPlaying;
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      // The two steps do different work: this one runs what the export's thread has posted, and
      // the next moves the clock past the 0.1 s delay. With either one missing the completion
      // would not arrive.
      dispatch::main().runUntil(done, 0.02);
      dispatch::main().advance(0.1);
    }
    return true;
  }
};

TEST_F(LocalMusicExportTest, PreparedSongIsExportedAndServedByRange) {
  struct Case {
    const char* file;
    const char* codec;
  };
  for (const auto& c : {Case{"tone.mp3", "mp3"}, Case{"tone.m4a", "aac"}}) {
    SCOPED_TRACE(c.file);
    auto s = librarySong(c.file);
    ASSERT_TRUE(s);
    auto item = std::make_shared<LocalMusicItem>(s);
    auto option = std::make_shared<PreviewOption>();
    std::vector<bool> results;
    std::vector<std::pair<ProgressType, double>> progress;
    item->prepare(
        option, [&](ProgressType type, double fraction) { progress.emplace_back(type, fraction); },
        [&](bool ready) { results.push_back(ready); });
    // The item holds the import while it runs and drops it at the end, as the check after the wait
    // shows.
    EXPECT_TRUE(item->transcoder());
    EXPECT_EQ(option->transcoding, Transcoding::on);
    ASSERT_TRUE(finishPreparations([&] { return !results.empty(); }));
    EXPECT_EQ(results, std::vector<bool>{true});
    EXPECT_FALSE(item->transcoder());
    ASSERT_FALSE(progress.empty());
    // The first report is 0.0, and later ones have to stay between 0 and 1.
    EXPECT_EQ(progress.front(), (std::pair<ProgressType, double>{ProgressType::transcoding, 0.0}));
    for (const auto& [type, fraction] : progress) {
      EXPECT_EQ(type, ProgressType::transcoding);
      EXPECT_TRUE(fraction >= 0.0 && fraction <= 1.0) << fraction;
    }
    // The count is taken after completion; five more virtual seconds would show a progress timer
    // that was still running.
    auto reported = progress.size();
    dispatch::main().advance(5);
    EXPECT_EQ(progress.size(), reported) << "polling ends with the import";

    auto file = foundation::AppFolders::documents() / "audios" /
                ("id=" + std::to_string(s->persistentId) + "." + fs::path(c.file).extension().string().substr(1));
    auto copy = media::probe(file);
    ASSERT_TRUE(copy) << file;
    EXPECT_EQ(copy->audioCodec, c.codec);
    // Lossy formats hold whole frames, so the length may be slightly off two seconds.
    EXPECT_NEAR(copy->duration, 2.0, 0.1);
    EXPECT_EQ(item->fileSize(), fs::file_size(file));

    foundation::ByteSourcePtr data;
    item->getData(option, [&](foundation::ByteSourcePtr d) { data = d; });
    ASSERT_TRUE(data);
    // A valid descriptor shows that the source is backed by the file itself and not by a copy in
    // memory.
    EXPECT_GE(data->fileDescriptor(), 0);
    std::vector<uint8_t> range(64);
    // Reads bytes 100 to 163 and compares them with the same stretch of the file.
    ASSERT_EQ(data->read(100, range), 64);
    EXPECT_EQ(std::string(range.begin(), range.end()), testsupport::readFile(file).substr(100, 64));
  }
}

// A song whose type the renderer refused goes as LPCM: decoded once (FLAC included, which no copy
// could carry), announced and served as "audio/L16;rate=44100;channels=2" with the LPCM profile,
// beside an exported copy that stays.
TEST_F(LocalMusicExportTest, ASongGoesAsLpcmWhenTheOptionAsksForIt) {
  for (const char* name : {"tone.mp3", "tone.flac"}) {
    SCOPED_TRACE(name);
    auto s = librarySong(name);
    ASSERT_TRUE(s);
    auto item = std::make_shared<LocalMusicItem>(s);
    auto option = std::make_shared<PreviewOption>();
    option->transcoding = Transcoding::on;
    // Both songs' types are listed, so without asLpcm their own files would be sent; the flag
    // takes precedence over the list.
    option->protocolInfo = "http-get:*:audio/mpeg:*,http-get:*:audio/flac:*";
    option->asLpcm = true;
    std::vector<bool> results;
    item->prepare(option, nullptr, [&](bool ready) { results.push_back(ready); });
    ASSERT_TRUE(finishPreparations([&] { return !results.empty(); }));
    EXPECT_EQ(results, std::vector<bool>{true});
    const auto pcm = foundation::AppFolders::documents() / "audios" /
                     ("id=" + std::to_string(s->persistentId) + ".pcm");
    ASSERT_TRUE(fs::exists(pcm));
    // One second is 44,100 frames of 2 channels with 2 bytes each, 176,400 bytes, so two seconds
    // take about 352,800. Dividing by 44100 * 4 turns the file's size back into seconds.
    EXPECT_NEAR(static_cast<double>(fs::file_size(pcm)) / (44100 * 4), 2.0, 0.1);

    auto info = item->makeUPnPMediaInfo(option, base_);
    ASSERT_TRUE(info);
    EXPECT_NE(info->metaData.find("audio/L16;rate=44100;channels=2:DLNA.ORG_PN=LPCM"), std::string::npos)
        << info->metaData;
    // The announced size is that of the decoded file, not of the song it came from.
    EXPECT_NE(info->metaData.find("size=\"" + std::to_string(fs::file_size(pcm)) + "\""), std::string::npos);
    const auto path = info->url.substr(std::string("http://10.0.0.2:8080").size());
    auto entry = URLHelper::servedItem(path);
    ASSERT_TRUE(entry) << path;
    EXPECT_EQ(URLHelper::httpHeaders(*entry->option, *entry->item).at("CONTENT-TYPE"),
              "audio/L16;rate=44100;channels=2");
    foundation::ByteSourcePtr data;
    entry->item->getData(entry->option, [&](foundation::ByteSourcePtr d) { data = d; });
    ASSERT_TRUE(data);
    auto bytes = data->readAll();
    EXPECT_EQ(bytes.size(), fs::file_size(pcm));

    // Made once: a second start has it at once.
    results.clear();
    item->prepare(option, nullptr, [&](bool ready) { results.push_back(ready); });
    EXPECT_EQ(results, std::vector<bool>{true});
    EXPECT_FALSE(item->transcoder());
  }
}

TEST_F(LocalMusicExportTest, ReplacedPreparationCompletesWithFalseAndLeavesTheNewOneRunning) {
  auto s = librarySong("tone.mp3");
  ASSERT_TRUE(s);
  auto item = std::make_shared<LocalMusicItem>(s);
  std::vector<bool> first;
  std::vector<bool> second;
  std::vector<double> secondProgress;
  item->prepare(std::make_shared<PreviewOption>(), nullptr, [&](bool ready) { first.push_back(ready); });
  // Kept so that the import held after the second prepare can be told apart from this one.
  auto firstImport = item->transcoder();
  ASSERT_TRUE(firstImport);
  item->prepare(
      std::make_shared<PreviewOption>(), [&](ProgressType, double fraction) { secondProgress.push_back(fraction); },
      [&](bool ready) { second.push_back(ready); });
  ASSERT_TRUE(item->transcoder());
  EXPECT_NE(item->transcoder(), firstImport);
  // Waits for both answers: the replaced preparation must still complete, with false, so that its
  // caller is not left waiting.
  ASSERT_TRUE(finishPreparations([&] { return !first.empty() && !second.empty(); }));
  // Gives a late second answer time to appear; comparing the whole vectors then catches it.
  dispatch::main().advance(3);
  EXPECT_EQ(first, std::vector<bool>{false});
  EXPECT_EQ(second, std::vector<bool>{true});
  EXPECT_FALSE(secondProgress.empty());
  EXPECT_FALSE(item->transcoder());
  // Both preparations export the same song to the same path. Probing the file shows that ending
  // the first import did not delete or cut short what the second one wrote.
  auto copy = media::probe(*item->exportURL(false));
  ASSERT_TRUE(copy) << "the new preparation's file is whole";
  EXPECT_NEAR(copy->duration, 2.0, 0.1);
}

TEST_F(LocalMusicExportTest, CancelledExportReportsNothingMore) {
  // Thirty seconds of uncompressed audio make it likely that the copy is still running when it is
  // cancelled.
  auto s = librarySong("long.wav", 30.0);
  ASSERT_TRUE(s);
  auto item = std::make_shared<LocalMusicItem>(s);
  bool called = false;
  std::vector<double> progress;
  item->prepare(
      std::make_shared<PreviewOption>(), [&](ProgressType, double fraction) { progress.push_back(fraction); },
      [&](bool) { called = true; });
  // Taken before the cancelling, because the item drops its import there and the status could no
  // longer be asked for.
  auto import = item->transcoder();
  ASSERT_TRUE(import);
  item->cancelPreparation();
  EXPECT_FALSE(item->transcoder());
  // The import settles once cancelled; wait (bounded) for its thread to let the copy go.
  auto deadline = std::chrono::steady_clock::now() + peerlimits::kState;
  while (import->status() != MusicLibraryImport::Status::failed && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::yield();
  }
  // A cancelled import ends as failed; the item turns this into silence, not into an answer of
  // false.
  EXPECT_EQ(import->status(), MusicLibraryImport::Status::failed) << "the copy was let go";
  // Runs whatever the import's thread posted on its way out, so the two checks below also cover
  // late messages.
  dispatch::main().advance(5);
  EXPECT_FALSE(called);
  // Even the report of 0.0 goes through the queue, so cancelling right after prepare is early
  // enough to stop it.
  EXPECT_TRUE(progress.empty()) << "not even the first report";
}

TEST_F(LocalMusicItemTest, ServedBytesAreTheExportedFileOrTheCover) {
  auto plain = std::make_shared<LocalMusicItem>(song(9, "mp3"));
  // Starts as a real source, so a null afterwards proves that the callback ran and answered with
  // nothing.
  foundation::ByteSourcePtr data = foundation::ByteSource::fromBytes({1});
  plain->getData(std::make_shared<PreviewOption>(), [&](foundation::ByteSourcePtr d) { data = d; });
  EXPECT_FALSE(data) << "nothing exported yet";
  exportFile("id=9.mp3", "exported song");
  plain->getData(std::make_shared<PreviewOption>(), [&](foundation::ByteSourcePtr d) { data = d; });
  ASSERT_TRUE(data);
  EXPECT_GE(data->fileDescriptor(), 0) << "read by range from the file";
  auto bytes = data->readAll();
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "exported song");

  // copy(true) makes the album art variant of an option, the kind stored with a cover's entry.
  auto art = PreviewOption().copy(true);
  plain->getData(art, [&](foundation::ByteSourcePtr d) { data = d; });
  // data still held the exported song, so this null is again a real answer. The exported file is
  // not used in place of the missing cover.
  EXPECT_FALSE(data) << "no cover";
  auto covered = std::make_shared<LocalMusicItem>(songWithCover());
  covered->getData(art, [&](foundation::ByteSourcePtr d) { data = d; });
  ASSERT_TRUE(data);
  auto bytesOfCover = data->readAll();
  auto image = graphics::Image::decode(bytesOfCover);
  ASSERT_TRUE(image);
  // The 64x48 cover comes out as 160x120, 2.5 times as large in both directions, so what is served
  // is a scaled picture and not the embedded bytes.
  EXPECT_EQ(image->size().width, 160);
  EXPECT_EQ(image->size().height, 120);
}

TEST_F(LocalMusicItemTest, RendererDescriptionAnnouncesAlbumArtOnlyWithACover) {
  struct Case {
    double seconds;
    const char* duration;
  };
  // The form changes at the hour: 3599 seconds gives a single-digit hour, "0:59:59", while 3600
  // gives two digits, "01:00:00". 205 seconds is 3 x 60 + 25.
  for (const auto& c : {Case{3599, "0:59:59"}, Case{3600, "01:00:00"}, Case{205, "0:03:25"}}) {
    SCOPED_TRACE(c.duration);
    auto item = std::make_shared<LocalMusicItem>(song(9, "m4a", c.seconds));
    auto info = item->makeUPnPMediaInfo(std::make_shared<PreviewOption>(), base_);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->url.rfind("http://10.0.0.2:8080/", 0), 0u) << info->url;
    EXPECT_NE(info->metaData.find(std::string("duration=\"") + c.duration + "\""), std::string::npos)
        << info->metaData;
    EXPECT_NE(info->metaData.find("audio/mp4"), std::string::npos);
    EXPECT_EQ(info->metaData.find("albumArtURI"), std::string::npos);
  }
  // The table is not cleared within the loop, so its three descriptions add up, although the
  // song's id is the same each time.
  EXPECT_EQ(URLHelper::servedItemCount(), 3u) << "one entry per description without a cover";

  URLHelper::clearServedItems();
  auto covered = std::make_shared<LocalMusicItem>(songWithCover());
  auto info = covered->makeUPnPMediaInfo(std::make_shared<PreviewOption>(), base_);
  // Made a second time to show that entries are not reused: two descriptions with two entries each
  // make four.
  covered->makeUPnPMediaInfo(std::make_shared<PreviewOption>(), base_);
  ASSERT_TRUE(info);
  EXPECT_NE(info->metaData.find("albumArtURI"), std::string::npos);
  EXPECT_EQ(URLHelper::servedItemCount(), 4u) << "two descriptions: the song and its cover each";

  auto cast = covered->makeCastMediaInfo(std::make_shared<PreviewOption>(), base_);
  ASSERT_TRUE(cast);
  EXPECT_EQ(cast->contentType, "audio/mpeg");
  EXPECT_EQ(cast->metadata->type, cast::MetadataType::musicTrack);
}

TEST_F(LocalMusicItemTest, CollectionThumbnailIsTheFirstCoverAmongItsSongs) {
  auto collection = std::make_shared<media::MusicCollection>();
  // The first song has no artwork, so the search must pass over it and go on to the second.
  collection->items = {song(1, "mp3"), songWithCover()};
  LocalMPCollection folder("42", "Album", collection);
  EXPECT_EQ(folder.type(), BAItemType::container);
  std::vector<std::optional<graphics::Image>> answers;
  // Adds to a list instead of overwriting, so the size shows how many answers came and that each
  // came at once.
  auto record = [&](std::optional<graphics::Image> image) { answers.push_back(std::move(image)); };
  folder.loadThumbnail({32, 32}, record);
  ASSERT_EQ(answers.size(), 1u);
  ASSERT_TRUE(answers[0]);
  // The cover is 64x48, so a width of 32 shows that it was scaled to the size asked for.
  EXPECT_EQ(answers[0]->size().width, 32);

  LocalMPCollection empty("43", "Untitled", std::make_shared<media::MusicCollection>());
  empty.loadThumbnail({32, 32}, record);
  ASSERT_EQ(answers.size(), 2u);
  // With no songs the answer is the default picture. That may itself be missing, so the check is
  // that both are present or both absent.
  EXPECT_EQ(answers[1].has_value(), URLHelper::defaultMusicImage().has_value());
  bool ready = false;
  // A container has nothing to export: it is ready at once, even without an option.
  empty.prepare(nullptr, nullptr, [&](bool r) { ready = r; });
  EXPECT_TRUE(ready);
}

// Songs whose length is not a whole number of seconds go to the TV with their length rounded, not
// cut: an Opus song of 30 s holds 30.0065 s (the codec's pre-skip), a lossy song a few frames
// short of its second less.
TEST_F(LocalMusicItemTest, TheLengthSentToTheTvIsRounded) {
  struct Case {
    const char* file;
    const char* codec;
    const char* seconds;
    const char* announced;
  };
  // The lengths round in both directions: one just under 30 seconds must go up to 0:00:30, where
  // cutting would give 29, and 12.4 must go down to 0:00:12, where rounding up would give 13.
  const Case cases[] = {
      {"thirty.opus", "libopus", "30", "0:00:30"},
      {"short.mp3", "libmp3lame", "29.97", "0:00:30"},
      {"half.flac", "flac", "12.4", "0:00:12"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const auto file = root_ / c.file;
    ASSERT_TRUE(testsupport::runFfmpeg(
        {"-f", "lavfi", "-i", std::string("sine=duration=") + c.seconds, "-c:a", c.codec, file.string()}));
    // The length is read back from the encoded file, because the codec can make it differ from the
    // one asked for.
    auto tags = media::MusicTags::read(file);
    ASSERT_TRUE(tags);
    auto s = song(41, file.extension().string().substr(1), tags->duration);
    s->file = file;
    auto item = std::make_shared<LocalMusicItem>(s);
    auto option = std::make_shared<PreviewOption>();
    // Lists the types of all three files, so that each goes as its own file; an Opus song could
    // not be exported.
    option->protocolInfo = "http-get:*:audio/ogg:*,http-get:*:audio/mpeg:*,http-get:*:audio/flac:*";
    auto info = item->makeUPnPMediaInfo(option, base_);
    ASSERT_TRUE(info);
    EXPECT_NE(info->metaData.find(std::string("duration=\"") + c.announced + "\""), std::string::npos)
        << tags->duration << " s: " << info->metaData;
  }
}

}  // namespace
