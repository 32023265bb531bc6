/*
 * Checks what the media layer reads from real files: stream facts, the first video frame, embedded
 * artwork, and the log lines FFmpeg writes meanwhile. The suite shares one folder in which a file
 * is made from its recipe when a test first asks for it by name. Where an expected picture is
 * needed, the ffmpeg tool produces it, so the code is compared with an independent decoder. The
 * log tests replace the process-wide log handler through a recorder that puts it back when it
 * goes.
 */
#include "platform/foundation/Log.h"
#include "platform/media/MediaProbe.h"
#include "tests/media/GuardedPictures.h"
#include "tests/support/MediaFixtures.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

using testsupport::runFfmpeg;
namespace fs = std::filesystem;

// Media made on first use and kept for the whole suite: ffmpeg is the slow part.
class MediaProbeTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    media_ = std::make_unique<testsupport::MediaFolder>();
    // The recipes run later, after this function has returned. Capturing m is sound because it
    // refers to the folder that media_ owns, not to a local object.
    auto& m = *media_;
    m.add("clip.mp4", [](const fs::path& f) { testsupport::makeVideo(f, "64x48", 2.0); });
    m.add("tone.wav", [](const fs::path& f) { testsupport::makeAudio(f); });
    m.add("plain.mp3", [](const fs::path& f) { testsupport::makeAudio(f); });
    m.add("tone.mkv", [](const fs::path& f) {
      // FFmpeg counts its dca encoder as experimental and refuses to use it without -strict -2.
      EXPECT_TRUE(runFfmpeg({"-f", "lavfi", "-i", "sine=duration=1", "-c:a", "dca", "-strict", "-2", "-ar", "48000",
                             f.string()}));
    });
    // An elementary stream carries no duration at all.
    m.add("raw.h264", [](const fs::path& f) {
      EXPECT_TRUE(runFfmpeg({"-f", "lavfi", "-i", "testsrc=size=64x48:rate=10:duration=1", "-pix_fmt", "yuv420p",
                             "-f", "h264", f.string()}));
    });
    m.add("cover.png", [](const fs::path& f) { testsupport::makePicture(f, "32x32"); });
    for (const char* song : {"song.mp3", "song.m4a", "song.flac"}) {
      // Asking for the cover inside the recipe makes the picture first, whichever song is wanted
      // first.
      m.add(song, [&m](const fs::path& f) { testsupport::makeSongWithCover(f, m("cover.png")); });
    }
    m.add("empty.mp4", [](const fs::path& f) { testsupport::writeFile(f, ""); });
    m.add("broken.mp4", [](const fs::path& f) {
      std::string noise;
      // Plain arithmetic instead of random numbers, so each run probes the same bytes: 13, then
      // 151, and so on.
      for (int i = 0; i < 4096; ++i) noise.push_back(static_cast<char>((i * 7919 + 13) % 251));
      testsupport::writeFile(f, noise);
    });
    // The front half of an MP4 whose index (moov) is written at the end.
    m.add("truncated.mp4", [&m](const fs::path& f) {
      auto whole = testsupport::readFile(m("clip.mp4"));
      testsupport::writeFile(f, whole.substr(0, whole.size() / 2));
    });
  }
  // The folder is held by a static pointer and would otherwise stay until the program ends.
  static void TearDownTestSuite() { media_.reset(); }

  // Tests also pass names that have no recipe, to get a path in the folder for a file they write
  // themselves, such as mark.mp4.
  static fs::path file(const std::string& name) { return (*media_)(name); }

  static std::unique_ptr<testsupport::MediaFolder> media_;
};

std::unique_ptr<testsupport::MediaFolder> MediaProbeTest::media_;

// One for each way of being unusable: not there, no bytes, noise, a cut-off file, and "." for the
// folder itself.
const char* const kUnusableFiles[] = {"missing.mp4", "empty.mp4", "broken.mp4", "truncated.mp4", "."};

TEST_F(MediaProbeTest, ReadsDurationSizeAndCodecNames) {
  // Stands for a duration the file does not tell, as with raw.h264.
  constexpr double inf = std::numeric_limits<double>::infinity();
  struct Case {
    std::string name;
    double duration;
    // Empty when the file has no video stream; a cover picture does not fill them in.
    std::optional<int> width, height;
    std::optional<std::string> videoCodec, audioCodec;
    bool attachedPicture;
  };
  const Case cases[] = {
      {"clip.mp4", 2.0, 64, 48, "h264", "aac", false},
      {"tone.wav", 1.0, {}, {}, {}, "pcm_s16le", false},
      {"tone.mkv", 1.0, {}, {}, {}, "dts", false},  // the descriptor's name, not the encoder's "dca"
      {"raw.h264", inf, 64, 48, "h264", {}, false},
      // The cover is a picture, not a video stream.
      {"song.mp3", 1.0, {}, {}, {}, "mp3", true},
      {"song.m4a", 1.0, {}, {}, {}, "aac", true},
      {"plain.mp3", 1.0, {}, {}, {}, "mp3", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto info = media::probe(file(c.name));
    ASSERT_TRUE(info.has_value());
    ASSERT_FALSE(std::isnan(info->duration));
    // Infinity needs a check of its own: EXPECT_NEAR subtracts, and infinity minus infinity is
    // NaN, which is within no tolerance.
    if (std::isinf(c.duration)) {
      EXPECT_EQ(info->duration, inf);
    } else {
      // The tolerance is there because compressed audio is stored in whole frames, so a one-second
      // tone does not come out at exactly 1.0.
      EXPECT_NEAR(info->duration, c.duration, 0.1);
    }
    EXPECT_EQ(info->width, c.width);
    EXPECT_EQ(info->height, c.height);
    EXPECT_EQ(info->rotation, 0);
    EXPECT_EQ(info->videoCodec, c.videoCodec);
    EXPECT_EQ(info->audioCodec, c.audioCodec);
    EXPECT_EQ(info->hasAttachedPicture, c.attachedPicture);
  }
}

// What decides whether a TV can take a file as it is: the container the file holds (the demuxer's
// name, whatever the file is called) and the video's pixel format (bit depth and chroma).
TEST_F(MediaProbeTest, ReadsTheContainerAndThePixelFormat) {
  struct Case {
    std::string name;
    std::vector<std::string> make;
    std::string container;
    std::optional<std::string> pixelFormat;
  };
  const std::vector<std::string> picture = {"-f", "lavfi", "-i", "testsrc=size=64x48:rate=10:duration=0.3"};
  // Puts the shared test picture in front of a case's own options. The output path is still
  // missing and is added last in the loop, where ffmpeg expects it.
  auto with = [&](std::vector<std::string> more) {
    auto all = picture;
    all.insert(all.end(), more.begin(), more.end());
    return all;
  };
  const std::string mp4Family = "mov,mp4,m4a,3gp,3g2,mj2";
  // The two Matroska rows hold the same kind of file under different names: -f matroska overrides
  // what .mp4 would choose, so the answer can come only from the content.
  const Case cases[] = {
      {"h264.mp4", with({"-c:v", "libx264", "-pix_fmt", "yuv420p"}), mp4Family, "yuv420p"},
      {"h264-444.mov", with({"-c:v", "libx264", "-pix_fmt", "yuv444p"}), mp4Family, "yuv444p"},
      {"h264-10bit.mp4", with({"-c:v", "libx264", "-pix_fmt", "yuv420p10le"}), mp4Family, "yuv420p10le"},
      {"h264.mkv", with({"-c:v", "libx264", "-pix_fmt", "yuv420p"}), "matroska,webm", "yuv420p"},
      {"matroska.mp4", with({"-c:v", "libx264", "-pix_fmt", "yuv420p", "-f", "matroska"}), "matroska,webm",
       "yuv420p"},
      {"mpeg2.ts", with({"-c:v", "mpeg2video"}), "mpegts", "yuv420p"},
      {"sine.wav", {"-f", "lavfi", "-i", "sine=duration=0.3"}, "wav", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A copy, because the table is const and the output path has to be appended.
    auto made = c.make;
    made.push_back(file(c.name).string());
    ASSERT_TRUE(runFfmpeg(made));
    auto info = media::probe(file(c.name));
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(info->container, c.container);
    EXPECT_EQ(info->videoPixelFormat, c.pixelFormat);
  }
}

TEST_F(MediaProbeTest, UnusableFilesGiveNothing) {
  // Every reader gets every file, since each opens the file by itself and has to cope with it
  // alone.
  for (const char* name : kUnusableFiles) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(media::probe(file(name)).has_value());
    EXPECT_FALSE(media::firstVideoFrame(file(name)).has_value());
    EXPECT_FALSE(media::videoFirstFrame(file(name)).has_value());
    EXPECT_FALSE(media::embeddedArtwork(file(name)).has_value());
  }
}

TEST_F(MediaProbeTest, RelativeNamesThatLookLikeProtocolsAreFiles) {
  fs::copy_file(file("tone.wav"), file("data:x.wav"));
  fs::copy_file(file("tone.wav"), file("concat:x.wav"));
  auto previous = fs::current_path();
  // The names must be relative to be tempting: an absolute path starts with a slash, so "data:"
  // would not stand where a protocol name does.
  fs::current_path(media_->path());
  for (const char* name : {"data:x.wav", "concat:x.wav"}) {
    SCOPED_TRACE(name);
    auto info = media::probe(name);
    // EXPECT, not ASSERT: a return here would leave the whole process in this folder, and the line
    // that goes back would not run.
    EXPECT_TRUE(info && info->audioCodec == "pcm_s16le");
  }
  fs::current_path(previous);
}

// --- first frames and rotation ---------------------------------------------------------------

struct Picture {
  int width = 0;
  int height = 0;
  // Four bytes per pixel, rows from the top without padding, the layout that redCorner() indexes.
  std::vector<uint8_t> rgba;
};

// A binary PPM ("P6 w h 255" then RGB rows), as ffmpeg writes it.
std::optional<Picture> readPpm(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::string magic;
  int maxValue = 0;
  Picture picture;
  in >> magic >> picture.width >> picture.height >> maxValue;
  // Exactly one whitespace byte ends the header. Skipping more could swallow the first pixels,
  // whose values may look like whitespace.
  in.get();
  // This also catches a header that could not be read: the numbers then do not reach the values
  // demanded here.
  if (magic != "P6" || maxValue != 255 || picture.width <= 0 || picture.height <= 0) return std::nullopt;
  std::vector<char> rgb(static_cast<size_t>(picture.width) * picture.height * 3);
  if (!in.read(rgb.data(), static_cast<std::streamsize>(rgb.size()))) return std::nullopt;
  for (size_t i = 0; i < rgb.size(); i += 3) {
    // PPM has no alpha, so each pixel gets 255. The casts matter where char is signed: a stored
    // 200 would otherwise be read as a negative number.
    picture.rgba.insert(picture.rgba.end(), {uint8_t(rgb[i]), uint8_t(rgb[i + 1]), uint8_t(rgb[i + 2]), 255});
  }
  return picture;
}

// The corners are listed clockwise from the top left, so each step stands for a quarter turn more.
enum class Corner { none, topLeft, topRight, bottomRight, bottomLeft };

// The corner that shows the red mark (the rest of the picture is blue).
Corner redCorner(int width, int height, const std::vector<uint8_t>& rgba) {
  auto isRed = [&](int x, int y) {
    const uint8_t* p = &rgba[(static_cast<size_t>(y) * width + x) * 4];
    // Wide limits, because the video is compressed and pure red does not come back as exactly 255,
    // 0, 0.
    return p[0] > 180 && p[1] < 90 && p[2] < 90;
  };
  // Looks a little inside the corner, away from the edge but well within the 16-pixel mark. In a
  // 64x48 picture the top right is sampled at x = 59, y = 4.
  constexpr int inset = 4;
  if (isRed(inset, inset)) return Corner::topLeft;
  if (isRed(width - 1 - inset, inset)) return Corner::topRight;
  if (isRed(width - 1 - inset, height - 1 - inset)) return Corner::bottomRight;
  if (isRed(inset, height - 1 - inset)) return Corner::bottomLeft;
  return Corner::none;
}

// The stored picture has its mark at the top left; turned clockwise it moves round the corners.
int clockwiseTurnOf(Corner corner) {
  switch (corner) {
    case Corner::topLeft:
      return 0;
    case Corner::topRight:
      return 90;
    case Corner::bottomRight:
      return 180;
    case Corner::bottomLeft:
      return 270;
    case Corner::none:
      break;
  }
  // No rotation has this value, so a picture without a visible mark cannot match by chance.
  return -1;
}

TEST_F(MediaProbeTest, FirstFrameIsTurnedUprightLikeFFmpegShowsIt) {
  ASSERT_TRUE(runFfmpeg({"-f", "lavfi", "-i",
                         "color=c=blue:size=64x48:rate=10:duration=1,drawbox=x=0:y=0:w=16:h=16:color=red:t=fill",
                         "-pix_fmt", "yuv420p", file("mark.mp4").string()}));
  // Gathers the rotations reported for the four tags, to show at the end that none of them fell
  // together.
  std::set<int> turnsSeen;
  for (int tag : {0, 90, 180, 270}) {
    SCOPED_TRACE("rotate tag " + std::to_string(tag));
    auto video = file("mark" + std::to_string(tag) + ".mp4");
    auto reference = file("mark" + std::to_string(tag) + ".ppm");
    // The stream is copied, so the stored picture is the same in all four files and only the
    // display information differs.
    ASSERT_TRUE(runFfmpeg({"-i", file("mark.mp4").string(), "-c", "copy", "-metadata:s:v:0",
                           "rotate=" + std::to_string(tag), video.string()}));
    // ffmpeg's own player turns the picture upright by the display matrix: the reference.
    ASSERT_TRUE(runFfmpeg({"-i", video.string(), "-frames:v", "1", reference.string()}));
    auto expected = readPpm(reference);
    ASSERT_TRUE(expected.has_value());
    // The right answer is taken from ffmpeg's picture and not from the tag, so the test makes no
    // assumption about which way a tag turns. A mark at the top right means a rotation of 90.
    auto expectedCorner = redCorner(expected->width, expected->height, expected->rgba);
    ASSERT_NE(expectedCorner, Corner::none);

    auto info = media::probe(video);
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(info->width, 64);  // stored size, before turning
    EXPECT_EQ(info->height, 48);
    EXPECT_EQ(info->rotation, clockwiseTurnOf(expectedCorner));
    turnsSeen.insert(info->rotation);

    auto frame = media::firstVideoFrame(video);
    ASSERT_TRUE(frame.has_value());
    EXPECT_EQ(frame->width, expected->width);
    EXPECT_EQ(frame->height, expected->height);
    // ASSERT, because redCorner() indexes the pixels without checking. A frame of 48x64 has to
    // hold 48 * 64 * 4 = 12288 bytes.
    ASSERT_EQ(frame->pixels.size(), static_cast<size_t>(frame->width) * frame->height * 4);
    EXPECT_EQ(redCorner(frame->width, frame->height, frame->pixels), expectedCorner);

    auto image = media::videoFirstFrame(video);
    ASSERT_TRUE(image.has_value());
    EXPECT_EQ(image->pixelSize(), (graphics::Size{double(expected->width), double(expected->height)}));
  }
  EXPECT_EQ(turnsSeen, (std::set<int>{0, 90, 180, 270}));
}

// Phones record 1080 and 360 pixels wide: the converter stores whole vectors past the end of such
// a row, the last row's too.
TEST_F(MediaProbeTest, FirstFrameOfEverySizeIsConvertedWithinItsBufferAndUpright) {
  const auto clips = picturetest::makeClips(media_->path(), true);
  ASSERT_FALSE(clips.empty());
  // Made after the clips, so that its record holds only what the conversions below ask for.
  picturetest::GuardedPictures guarded;
  for (const auto& [size, video, expected] : clips) {
    SCOPED_TRACE(size.name());
    auto frame = media::firstVideoFrame(video);
    // Taken right after the conversion, so the numbers belong to this clip alone. The frame is
    // still held here, yet live must be 0: its pixels are kept outside the guarded blocks.
    const auto report = guarded.take();
    ASSERT_TRUE(frame.has_value());
    // A quarter turn swaps the sides and a half turn does not: 854x480 turned by 90 is 480x854,
    // while 540x960 turned by 180 keeps its size.
    const bool sideways = size.turn % 180 != 0;
    EXPECT_EQ(frame->width, sideways ? size.height : size.width);
    EXPECT_EQ(frame->height, sideways ? size.width : size.height);
    // Without this check an overrun of 0 would prove nothing, since a conversion that made no
    // guarded block reports 0 too.
    EXPECT_GE(report.made, 1u) << "converted into memory the guard does not watch";
    EXPECT_EQ(report.live, 0u);
    EXPECT_EQ(report.overrun, 0u) << report.overrun << " bytes written past " << report.worst;
    EXPECT_LT(picturetest::meanDifference(expected, frame->pixels), picturetest::kSamePicture);
  }
}

TEST_F(MediaProbeTest, FilesWithoutVideoHaveNoFirstFrame) {
  // song.mp3 is the harder one: it carries a cover, which FFmpeg presents as a video stream but
  // which must not count as a frame.
  for (const char* name : {"tone.wav", "song.mp3"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(media::firstVideoFrame(file(name)).has_value());
  }
  // The opposite case: a file that tells no duration still has a first frame.
  auto frame = media::firstVideoFrame(file("raw.h264"));
  ASSERT_TRUE(frame.has_value());
  EXPECT_EQ(frame->width, 64);
  EXPECT_EQ(frame->height, 48);
}

// --- artwork -------------------------------------------------------------------------------

TEST_F(MediaProbeTest, EmbeddedArtworkIsTheStoredPicture) {
  auto cover = testsupport::readFile(file("cover.png"));
  ASSERT_FALSE(cover.empty());
  const std::vector<uint8_t> coverBytes(cover.begin(), cover.end());
  for (const char* name : {"song.mp3", "song.m4a", "song.flac"}) {
    SCOPED_TRACE(name);
    auto artwork = media::embeddedArtwork(file(name));
    ASSERT_TRUE(artwork.has_value());
    // Compared byte for byte with the PNG file, so artwork that was decoded and encoded again
    // would fail even if it looked the same.
    EXPECT_EQ(*artwork, coverBytes);
  }
  // Three ways of having none: a song without a cover, a format with sound only, and a video whose
  // frames are not artwork.
  for (const char* name : {"plain.mp3", "tone.wav", "clip.mp4"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(media::embeddedArtwork(file(name)).has_value());
  }
}

// --- FFmpeg's log --------------------------------------------------------------------------

// Records the platform log's lines; restores stderr and the default level when it goes.
class LogRecorder {
 public:
  // Owns its texts, because the handler is given string views, which keep nothing alive.
  struct Line {
    foundation::LogLevel level;
    std::string tag;
    std::string text;
  };
  LogRecorder() {
    // The handler holds this object's address, so the recorder must stay in place while installed,
    // and its destructor has to remove the handler.
    foundation::setLogHandler([this](foundation::LogLevel level, std::string_view tag, std::string_view text) {
      std::lock_guard lock(mutex_);
      lines_.push_back({level, std::string(tag), std::string(text)});
    });
  }
  ~LogRecorder() {
    foundation::setLogHandler(nullptr);
    foundation::setLogLevel(foundation::LogLevel::debug);
  }
  std::vector<Line> take() {
    std::lock_guard lock(mutex_);
    // Hands over the lines and leaves the list empty, so the next call returns only what came
    // after this one.
    return std::exchange(lines_, {});
  }

 private:
  std::mutex mutex_;
  std::vector<Line> lines_;
};

TEST_F(MediaProbeTest, FFmpegsLinesReachThePlatformLogWholeAndTagged) {
  LogRecorder recorder;
  // Besides the recorder, stderr is watched as well: FFmpeg's own default is to print there, which
  // would bypass the platform log.
  testing::internal::CaptureStderr();
  EXPECT_FALSE(media::probe(file("truncated.mp4")).has_value());
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "FFmpeg printed by itself";

  const auto lines = recorder.take();
  ASSERT_FALSE(lines.empty());
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                          [](const auto& line) { return line.level == foundation::LogLevel::error; }));
  for (const auto& line : lines) {
    EXPECT_EQ(line.tag, "ffmpeg");
    // Relies on the log levels being declared in rising order of severity.
    EXPECT_GE(line.level, foundation::LogLevel::warning) << "a quiet line came at the default level: " << line.text;
    EXPECT_FALSE(line.text.empty());
    // Each record must be one line, without the newline that FFmpeg's messages usually end with.
    EXPECT_EQ(line.text.find('\n'), std::string::npos) << line.text;
  }
}

TEST_F(MediaProbeTest, FFmpegsQuietLinesComeOnlyWhenTheLogAsksForThem) {
  LogRecorder recorder;
  ASSERT_TRUE(media::probe(file("clip.mp4")).has_value());
  // take() has emptied the recorder here, so the lines looked at below come from the second probe
  // only.
  EXPECT_TRUE(recorder.take().empty()) << "a readable file logs nothing at the default level";

  // Not put back in this test: the recorder's destructor sets the level to debug again, even after
  // a failed ASSERT.
  foundation::setLogLevel(foundation::LogLevel::trace);
  ASSERT_TRUE(media::probe(file("clip.mp4")).has_value());
  const auto lines = recorder.take();
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                          [](const auto& line) { return line.level == foundation::LogLevel::trace; }));
}

TEST_F(MediaProbeTest, FFmpegsErrorsGoToStderrWithoutAHandler) {
  // Removes any handler explicitly, so the result does not depend on which tests ran before.
  foundation::setLogHandler(nullptr);
  testing::internal::CaptureStderr();
  EXPECT_FALSE(media::probe(file("truncated.mp4")).has_value());
  const std::string printed = testing::internal::GetCapturedStderr();
  // rfind from position 0 can match only at the very start, so this asks whether the output begins
  // with the tag.
  EXPECT_EQ(printed.rfind("ffmpeg: ", 0), 0u) << printed;
}

}  // namespace
