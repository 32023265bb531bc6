/*
 * Generates small media files with ffmpeg and checks what the music readers make of them: tags,
 * length, cover art and playlist entries. The fixture fills one folder per suite, giving each file
 * name the function that makes the file, and its tests then ask for files by name and compare a
 * whole record or size with a table. The long songs and playlist files live in temporary folders
 * of their own. Playlist text is mostly parsed straight from strings, against a folder that need
 * not exist.
 */
#include "platform/media/MediaProbe.h"
#include "platform/media/MusicArtwork.h"
#include "platform/media/MusicPlaylistFile.h"
#include "platform/media/MusicTags.h"
#include "tests/support/MediaFixtures.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using media::MusicTags;
using testsupport::runFfmpeg;

// Flags and values alternate, so the list can be spliced into an ffmpeg command as it stands. The
// non-ASCII title checks that UTF-8 survives each container, and the track is written as "3/12"
// although 3 alone is expected back.
const std::vector<std::string> kAllTags{"-metadata", "title=Tïtle", "-metadata", "artist=Art",
                                        "-metadata", "album=Alb",   "-metadata", "album_artist=AA",
                                        "-metadata", "genre=Gen",   "-metadata", "track=3/12"};

// The extension of the output name makes ffmpeg choose container and codec, so one function serves
// all formats. The tags must stand between the input and the output name, because ffmpeg applies
// options to the next file on its command line.
void makeTagged(const fs::path& file, std::vector<std::string> tags) {
  std::vector<std::string> arguments{"-f", "lavfi", "-i", "sine=frequency=440:duration=1"};
  arguments.insert(arguments.end(), tags.begin(), tags.end());
  arguments.push_back(file.string());
  EXPECT_TRUE(runFfmpeg(arguments)) << file;
}

// An MP3 whose only tag is an ID3v1 block in Latin-1, as old rippers wrote them.
void makeLatin1Tagged(const fs::path& file) {
  // Tags from the input are dropped and no ID3v2 tag is written, which leaves the block appended
  // below as the only source a reader can find.
  EXPECT_TRUE(runFfmpeg({"-f", "lavfi", "-i", "sine=duration=1", "-map_metadata", "-1", "-id3v2_version", "0",
                         "-write_xing", "0", file.string()}));
  // ID3v1 is a fixed 128-byte record: the title starts at byte 3, the artist at byte 33 and the
  // genre is byte 127. Fields not filled in below stay zero, which reads as empty.
  std::string block(128, '\0');
  block.replace(0, 3, "TAG");
  // The counts here and on the next line equal the lengths of the literals, 4 and 7 bytes, so each
  // replace swaps bytes in place and the block stays 128 bytes long.
  block.replace(3, 4, "Caf\xE9");       // title
  block.replace(33, 7, "M\xF6tley ");   // artist, padded with a space
  block[127] = static_cast<char>(255);  // no genre
  // The block has to be the very end of the file, since readers look for ID3v1 in the last 128
  // bytes.
  auto bytes = testsupport::readFile(file) + block;
  testsupport::writeFile(file, bytes);
}

class MusicTagsTest : public ::testing::Test {
 protected:
  // Runs once before the first test of the suite. All tests share these files, so a test must not
  // change one.
  static void SetUpTestSuite() {
    media_ = std::make_unique<testsupport::MediaFolder>();
    auto& m = *media_;
    for (const char* name : {"all.mp3", "all.m4a", "all.flac", "all.ogg", "all.opus", "all.wav"}) {
      m.add(name, [](const fs::path& f) { makeTagged(f, kAllTags); });
    }
    m.add("bare.mp3", [](const fs::path& f) { makeTagged(f, {"-map_metadata", "-1"}); });
    // The blank artist must read as no artist at all, the title must lose its padding, and "07"
    // must give track 7.
    m.add("spaces.flac", [](const fs::path& f) {
      makeTagged(f, {"-metadata", "title=  Padded  ", "-metadata", "artist=   ", "-metadata", "track=07"});
    });
    m.add("latin1.mp3", makeLatin1Tagged);
    m.add("cover.png", [](const fs::path& f) { testsupport::makePicture(f, "32x16"); });
    // The maker looks up cover.png in the same folder, so that entry has to be there by the time
    // this one is made. The capture refers to the folder object, which lives until the suite is
    // torn down.
    m.add("cover.mp3", [&m](const fs::path& f) { testsupport::makeSongWithCover(f, m("cover.png")); });
    m.add("cover.m4a", [&m](const fs::path& f) { testsupport::makeSongWithCover(f, m("cover.png")); });
    m.add("clip.mp4", [](const fs::path& f) {
      EXPECT_TRUE(runFfmpeg({"-f", "lavfi", "-i", "testsrc=size=32x24:duration=1", "-pix_fmt", "yuv420p", f.string()}));
    });
    // The bytes are the same on each run and stay between 0 and 250, starting 13, 151. None is
    // 0xFF, the byte that opens an MPEG audio frame, so no frame can be found by chance.
    m.add("noise.mp3", [](const fs::path& f) {
      std::string noise;
      for (int i = 0; i < 8192; ++i) noise.push_back(static_cast<char>((i * 7919 + 13) % 251));
      testsupport::writeFile(f, noise);
    });
    m.add("empty.flac", [](const fs::path& f) { testsupport::writeFile(f, ""); });
  }
  static void TearDownTestSuite() { media_.reset(); }
  static fs::path file(const std::string& name) { return (*media_)(name); }

  static std::unique_ptr<testsupport::MediaFolder> media_;
};

std::unique_ptr<testsupport::MediaFolder> MusicTagsTest::media_;

TEST_F(MusicTagsTest, ReadsTagsWhereEachFormatKeepsThem) {
  MusicTags full;
  full.title = "Tïtle";
  full.artist = "Art";
  full.albumTitle = "Alb";
  full.albumArtist = "AA";
  full.genre = "Gen";
  full.trackNumber = 3;
  MusicTags wav = full;  // RIFF INFO has no album artist
  wav.albumArtist.reset();
  MusicTags padded;
  padded.title = "Padded";
  padded.trackNumber = 7;
  // The file holds the single bytes E9 and F6; they must come back as the UTF-8 pairs C3 A9 and C3
  // B6, with the space after the artist trimmed.
  MusicTags latin1;
  latin1.title = "Caf\xC3\xA9";
  latin1.artist = "M\xC3\xB6tley";
  // The songs with a cover are expected to carry no text tags, so artwork is the one field that
  // differs from an empty record.
  MusicTags cover;
  cover.hasArtwork = true;

  struct Case {
    std::string name;
    MusicTags expected;  // duration aside
  };
  const Case cases[] = {
      {"all.mp3", full},      {"all.m4a", full},    {"all.flac", full},        {"all.ogg", full},
      {"all.opus", full},     {"all.wav", wav},     {"bare.mp3", MusicTags{}}, {"spaces.flac", padded},
      {"latin1.mp3", latin1}, {"cover.mp3", cover}, {"cover.m4a", cover},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto tags = MusicTags::read(file(c.name));
    ASSERT_TRUE(tags);
    EXPECT_NEAR(tags->duration, 1.0, 0.1);
    auto expected = c.expected;
    // Encoders pad the sound, so the length is only checked to within 0.1 s. Copying the value
    // read then lets a single == compare all the other fields exactly.
    expected.duration = tags->duration;
    EXPECT_EQ(*tags, expected) << "title " << tags->title.value_or("-") << ", artist " << tags->artist.value_or("-")
                               << ", album artist " << tags->albumArtist.value_or("-") << ", track "
                               << tags->trackNumber << ", artwork " << tags->hasArtwork;
  }
}

// A 30-s song whose start is a quiet tone and the rest loud noise: a VBR encoder spends few bits
// on the start, so a length estimated from the first frames' bitrate is seconds off. Made in
// `bits` ("vbr": LAME's quality 4, "cbr": 128 kb/s), with or without the header that counts its
// frames.
void makeLongSong(const fs::path& file, const std::string& bits, bool header) {
  // The filter joins the first input's 8 s to the second's 22 s, audio only, which gives the 30 s
  // the test expects.
  std::vector<std::string> arguments{"-f",
                                     "lavfi",
                                     "-i",
                                     "sine=frequency=440:sample_rate=44100:duration=8",
                                     "-f",
                                     "lavfi",
                                     "-i",
                                     "anoisesrc=sample_rate=44100:amplitude=0.6:duration=22",
                                     "-filter_complex",
                                     "[0][1]concat=n=2:v=0:a=1",
                                     "-c:a",
                                     "libmp3lame"};
  if (bits == "vbr") {
    arguments.insert(arguments.end(), {"-q:a", "4"});
  } else {
    arguments.insert(arguments.end(), {"-b:a", "128k"});
  }
  // An output option, so it must come before the file name. Switching the header off is what
  // forces a reader to count frames or guess.
  arguments.insert(arguments.end(), {"-write_xing", header ? "1" : "0", file.string()});
  EXPECT_TRUE(runFfmpeg(arguments)) << file;
}

// The length shown for a song and told to a TV is read from the stream: an MP3 without a header
// that counts its frames has its frames counted.
TEST_F(MusicTagsTest, AnMp3sLengthIsItsStreamsWithOrWithoutAHeader) {
  struct Case {
    const char* name;
    const char* bits;
    bool header;
  };
  const Case cases[] = {
      {"vbr-no-header.mp3", "vbr", false},
      {"vbr-header.mp3", "vbr", true},
      {"cbr-no-header.mp3", "cbr", false},
  };
  testsupport::TempDir folder;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto song = folder / c.name;
    makeLongSong(song, c.bits, c.header);
    const auto tags = MusicTags::read(song);
    ASSERT_TRUE(tags);
    EXPECT_NEAR(tags->duration, 30.0, 0.5) << "the music library's length";
    // Tags and probe are separate ways to a length, and both must land within 0.5 s of 30 for the
    // same file.
    const auto info = media::probe(song);
    ASSERT_TRUE(info);
    EXPECT_NEAR(info->duration, 30.0, 0.5) << "a local file's length";
  }
}

TEST_F(MusicTagsTest, FilesWithoutAudioAreNoSongs) {
  // clip.mp4 comes from a lone video source and cover.png is a still picture, so a file that is
  // valid media but has no sound is refused like a broken one. The last two names have no maker in
  // the fixture.
  for (const char* name : {"clip.mp4", "noise.mp3", "empty.flac", "cover.png", "missing.mp3", "."}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(MusicTags::read(file(name)));
  }
}

TEST_F(MusicTagsTest, ArtworkFitsTheRequestedSize) {
  struct Case {
    graphics::Size requested;
    std::optional<graphics::Size> expected;  // pixels of a 32x16 cover
  };
  // The smaller of the two ratios sets the scale: for 100x4 they are 100/32 = 3.125 and 4/16 =
  // 0.25, so the result is 8x4. Covers are enlarged too, as 64x64 shows, but the longer side stops
  // at 4096. A side of zero or less gives no image.
  const Case cases[] = {
      {{8, 8}, graphics::Size{8, 4}},
      {{64, 64}, graphics::Size{64, 32}},
      {{32, 100}, graphics::Size{32, 16}},
      {{100, 4}, graphics::Size{8, 4}},
      {{0, 10}, std::nullopt},
      {{10, -1}, std::nullopt},
      {{1e9, 1e9}, graphics::Size{4096, 2048}},
  };
  for (const char* song : {"cover.mp3", "cover.m4a"}) {
    media::MusicArtwork artwork(file(song));
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(song) + " at " + std::to_string(c.requested.width) + "x" +
                   std::to_string(c.requested.height));
      auto image = artwork.imageWithSize(c.requested);
      // Stops the test on a mismatch, so that the expected size is only dereferenced when it is
      // there.
      ASSERT_EQ(image.has_value(), c.expected.has_value());
      if (image) {
        EXPECT_EQ(image->pixelSize(), *c.expected);
      }
    }
  }
  // A song without a cover and a file that does not exist both give no image; building the object
  // for a missing path must not fail.
  EXPECT_FALSE(media::MusicArtwork(file("all.mp3")).imageWithSize({8, 8}));
  EXPECT_FALSE(media::MusicArtwork(file("gone.mp3")).imageWithSize({8, 8}));
}

TEST(MusicPlaylistFileTest, ReadsPathsAndFileUrlsAndSkipsTheRest) {
  const fs::path folder = "/music/lists";
  struct Case {
    std::string name;
    std::string text;
    std::vector<fs::path> paths;
    size_t skipped;
  };
  const Case cases[] = {
      {"relative and absolute",
       "a.mp3\n../Band/b.flac\n/abs/c.ogg\n",
       {"/music/lists/a.mp3", "/music/Band/b.flac", "/abs/c.ogg"},
       0},
      {"extended m3u with comments and blank lines",
       "#EXTM3U\n#EXTINF:123,Band - Song\nsong one.mp3\n\n   \n# a note\n",
       {"/music/lists/song one.mp3"},
       0},
      {"byte order mark, CRLF and padding",
       "\xEF\xBB\xBF"
       "a.mp3\r\n  b.mp3  \r\n",
       {"/music/lists/a.mp3", "/music/lists/b.mp3"},
       0},
      {"file URLs, escaped or not",
       "file:///x/My%20Song.mp3\nFILE://localhost/x/y.mp3\nfile:///x/raw name.mp3\n",
       {"/x/My Song.mp3", "/x/y.mp3", "/x/raw name.mp3"},
       0},
      {"other schemes and hosts", "http://host/a.mp3\nfile://server/x.mp3\nfile://relative.mp3\n", {}, 3},
      {"control characters and an escaped NUL",
       std::string("a\x01"
                   "b.mp3\nfile:///x/a%00.mp3\nok.mp3\n"),
       {"/music/lists/ok.mp3"},
       2},
      {"Windows drive path is a plain name", "C:\\Music\\a.mp3\n", {"/music/lists/C:\\Music\\a.mp3"}, 0},
      {"no final newline", "last.mp3", {"/music/lists/last.mp3"}, 0},
      {"empty", "", {}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto entries = media::MusicPlaylistFile::parse(c.text, folder);
    EXPECT_EQ(entries.paths, c.paths);
    EXPECT_EQ(entries.skipped, c.skipped);
  }
}

TEST(MusicPlaylistFileTest, RefusesFilesThatAreNoPlaylist) {
  testsupport::TempDir dir;
  testsupport::writeFile(dir / "list.m3u", "a.mp3\n");
  auto entries = media::MusicPlaylistFile::read(dir / "list.m3u");
  ASSERT_TRUE(entries);
  // Relative entries resolve against the folder holding the list, not the working directory.
  EXPECT_EQ(entries->paths, std::vector<fs::path>{dir.path() / "a.mp3"});

  {
    std::ofstream huge(dir / "huge.m3u", std::ios::binary);
    // Seeking to 5 MiB and writing one byte gives a file of 5,242,881 bytes without writing the
    // rest. The enclosing scope closes the stream, so the byte is on disk before the file is read.
    huge.seekp(5 * 1024 * 1024);
    huge.put('\n');
  }
  EXPECT_FALSE(media::MusicPlaylistFile::read(dir / "huge.m3u"));
  EXPECT_FALSE(media::MusicPlaylistFile::read(dir / "missing.m3u"));
  EXPECT_FALSE(media::MusicPlaylistFile::read(dir.path()));
}

}  // namespace
