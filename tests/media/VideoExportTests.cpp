/*
 * Runs real video exports on clips made with ffmpeg, then checks the result from outside: the
 * reported status, the probed output, its MP4 boxes, the first decoded frame and the files left in
 * the folder. Most tests go through exportFile(), which starts an export, waits for its end within
 * a limit and returns what the completion callback reported. layoutOf() parses the boxes for what
 * the probe result is not asked here: index position, frame timing and H.264 profile. The source
 * clips are shared by the whole program, while each test writes into a temporary folder of its
 * own.
 */
#include "platform/media/VideoExport.h"

#include "platform/foundation/Log.h"
#include "platform/media/MediaProbe.h"
#include "tests/media/GuardedPictures.h"
#include "tests/support/MediaFixtures.h"
#include "tests/support/PeerLimits.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using media::H264Profile;
using media::VideoExport;
using media::VideoExportSettings;
using media::VideoExportStatus;

// Bounds each waitUntilDone() call. The cancel test uses the same kPlaying limit directly as a
// clock duration.
constexpr double kExportLimit = peerlimits::seconds(peerlimits::kPlaying);

// Sources made once per test program with the ffmpeg tool.
testsupport::MediaFolder& sources() {
  // The first call builds the folder and later calls reuse it. It is held by a pointer that is not
  // deleted, so its destructor does not run and the clips stay usable until the program ends.
  static auto* folder = [] {
    auto* made = new testsupport::MediaFolder();
    auto add = [made](const std::string& name, std::vector<std::string> arguments) {
      made->addFfmpeg(name, std::move(arguments));
    };
    // A second ffmpeg input with a two-second tone. Without a video input beside it, the same list
    // gives the sound-only source further down.
    const std::vector<std::string> tone = {"-f", "lavfi", "-i", "sine=frequency=440:duration=2"};
    // Takes the list by value and appends to that copy. The order matters to ffmpeg, which applies
    // options to the next file named: both inputs come first, so -shortest and -pix_fmt belong to
    // the output.
    auto withTone = [&](std::vector<std::string> video) {
      video.insert(video.end(), tone.begin(), tone.end());
      video.insert(video.end(), {"-shortest", "-pix_fmt", "yuv420p"});
      return video;
    };
    add("landscape.mp4", withTone({"-f", "lavfi", "-i", "testsrc=size=160x90:rate=30:duration=2"}));
    // Stored 64 x 48: red above, blue below, so that every turn can be told apart.
    add("halves.mp4", withTone({"-f", "lavfi", "-i",
                                "color=c=red:size=64x48:rate=30:duration=2,"
                                "drawbox=x=0:y=24:w=64:h=24:color=blue:t=fill"}));
    // As a phone stores a video shot upright: landscape pixels and a quarter turn for display
    // (this tag gives three quarters clockwise, as the ffmpeg tool itself shows the file).
    made->add("rotated.mp4", [made](const fs::path& file) {
      // Needs halves.mp4, which is added above. The stream copy leaves the coded 64 x 48 pixels
      // alone and changes only the display turn, so a difference between the exports of the two
      // files comes from the turn.
      EXPECT_TRUE(testsupport::runFfmpeg(
          {"-i", (*made)("halves.mp4").string(), "-c", "copy", "-metadata:s:v:0", "rotate=90", file.string()}));
    });
    add("portrait.mov", withTone({"-f", "lavfi", "-i", "testsrc=size=90x160:rate=30:duration=2"}));
    // Ten-bit pictures at 25 frames per second: the rate differs from the exporter's usual 30,
    // which the frame rate tests rely on.
    add("hevc.mp4",
        {"-f", "lavfi", "-i", "testsrc=size=64x48:rate=25:duration=2", "-f", "lavfi", "-i", "sine=duration=2",
         "-shortest", "-c:v", "libx265", "-pix_fmt", "yuv420p10le", "-x265-params", "log-level=none", "-c:a", "aac"});
    add("vp9.webm", {"-f", "lavfi", "-i", "testsrc=size=64x48:rate=30:duration=2", "-f", "lavfi", "-i",
                     "sine=duration=2", "-shortest", "-c:v", "libvpx-vp9", "-deadline", "realtime", "-c:a", "libopus"});
    // Both sides are odd and the rate is 10, so this clip serves the rounding to even sides as
    // well as the repeating of frames.
    add("odd.mkv", {"-f", "lavfi", "-i", "testsrc=size=63x47:rate=10:duration=2", "-f", "lavfi", "-i",
                    "sine=duration=2", "-shortest", "-c:v", "ffv1"});
    add("silent.mp4", {"-f", "lavfi", "-i", "testsrc=size=64x48:rate=30:duration=2", "-pix_fmt", "yuv420p"});
    add("sound.m4a", tone);
    // Twenty seconds long, so that an export can still be cancelled midway and has enough data to
    // fill the small disk in the last test.
    add("long.mp4", {"-f", "lavfi", "-i", "testsrc=size=320x240:rate=30:duration=20", "-f", "lavfi", "-i",
                     "sine=duration=20", "-pix_fmt", "yuv420p"});
    // Cut-off copies of a file with its index in front (the data ends early) and of one with the
    // index at the end (there is none).
    auto cut = [made](const std::string& name, bool fastStart) {
      // The whole file is made next to the cut one under a "whole-" name and stays there. With
      // +faststart the index lies in the kept part and the media data is cut; without it the index
      // lies at the end and is lost.
      made->add(name, [made, fastStart](const fs::path& file) {
        auto whole = file.parent_path() / ("whole-" + file.filename().string());
        std::vector<std::string> arguments = {"-f",       "lavfi",  "-i", "testsrc=size=160x120:rate=30:duration=3",
                                              "-pix_fmt", "yuv420p"};
        if (fastStart) arguments.insert(arguments.end(), {"-movflags", "+faststart"});
        arguments.push_back(whole.string());
        ASSERT_TRUE(testsupport::runFfmpeg(arguments));
        fs::copy_file(whole, file);
        // Keeps the first 60 percent in whole-number arithmetic: 100,001 bytes become 60,000.
        fs::resize_file(file, fs::file_size(whole) * 6 / 10);
      });
    };
    cut("cut-data.mp4", true);
    cut("cut-index.mp4", false);
    // A raw video whose header claims a picture far wider than any camera's.
    made->add("huge.y4m", [](const fs::path& file) {
      // The 64 bytes after FRAME are far less than a 30000 x 100 picture needs. The export is
      // expected to refuse the size itself, with that size in its error text.
      testsupport::writeFile(file, "YUV4MPEG2 W30000 H100 F30:1 C420jpeg\nFRAME\n" + std::string(64, 'x'));
    });
    made->add("text.mp4", [](const fs::path& file) { testsupport::writeFile(file, "not a video at all"); });
    return made;
  }();
  return *folder;
}

// The parts of an MP4 that the tests look at, read from its boxes.
struct Mp4Layout {
  // Stays false also when either box is absent at the top level.
  bool moovBeforeMdat = false;
  // Ticks per second of the video track; divided by firstSampleDelta it gives the frame rate, as
  // in 15360 / 512 = 30.
  uint32_t videoTimescale = 0;
  uint32_t videoSamples = 0;  // frames
  uint32_t firstSampleDelta = 0;
  int avcProfile = 0;  // 66 baseline, 77 main, 100 high
};

// Reads four bytes, highest first, as MP4 stores numbers. A position too near the end gives 0
// instead of reading past the data, so callers can look up fields in an empty box body and get
// zeros.
uint32_t be32(std::string_view data, size_t at) {
  if (at + 4 > data.size()) return 0;
  return (uint32_t(uint8_t(data[at])) << 24) | (uint32_t(uint8_t(data[at + 1])) << 16) |
         (uint32_t(uint8_t(data[at + 2])) << 8) | uint32_t(uint8_t(data[at + 3]));
}

// Calls `visit(type, body)` for each box directly inside `data`.
template <typename Visit>
void forEachBox(std::string_view data, Visit visit) {
  // Each box starts with a four-byte size, which counts the header too, and a four-byte type. A
  // box of size 24 therefore has a body of 16 bytes, and the next one starts 24 bytes on.
  size_t at = 0;
  while (at + 8 <= data.size()) {
    uint64_t size = be32(data, at);
    size_t header = 8;
    // Size 1 means that the real size follows as 64 bits, making the header 16 bytes long. Size 0
    // means that the box reaches to the end of the data.
    if (size == 1) {
      size = (uint64_t(be32(data, at + 8)) << 32) | be32(data, at + 12);
      header = 16;
    } else if (size == 0) {
      size = data.size() - at;
    }
    // A size smaller than its own header or reaching beyond the data ends the walk. Without the
    // first check a tiny size could make the body length wrap around.
    if (size < header || at + size > data.size()) return;
    visit(data.substr(at + 4, 4), data.substr(at + header, size - header));
    at += size;
  }
}

// Gives the body of the first box of this type that has one, or an empty view. An empty view has
// no children either, so calls can be nested without checking each level. The result points into
// the caller's data and must not outlive it.
std::string_view child(std::string_view data, std::string_view type) {
  std::string_view found;
  forEachBox(data, [&](std::string_view t, std::string_view body) {
    if (found.empty() && t == type) found = body;
  });
  return found;
}

// All views below point into `bytes`, which therefore has to live until the layout is filled.
// Fields whose boxes are not found keep their defaults or become 0.
Mp4Layout layoutOf(const fs::path& file) {
  const std::string bytes = testsupport::readFile(file);
  std::string_view data = bytes;
  Mp4Layout layout;
  std::vector<std::string> top;
  forEachBox(data, [&](std::string_view type, std::string_view) { top.emplace_back(type); });
  auto moov = std::find(top.begin(), top.end(), "moov");
  auto mdat = std::find(top.begin(), top.end(), "mdat");
  // Compares places in the list of top-level boxes, which is their order in the file.
  layout.moovBeforeMdat = moov != top.end() && mdat != top.end() && moov < mdat;
  forEachBox(child(data, "moov"), [&](std::string_view type, std::string_view trak) {
    if (type != "trak") return;
    auto mdia = child(trak, "mdia");
    // The handler type follows four bytes of version and flags and four reserved ones, hence
    // offset 8. Sound tracks are left out here, so the counts below are of video alone.
    if (child(mdia, "hdlr").substr(8, 4) != "vide") return;
    auto mdhd = child(mdia, "mdhd");
    // Version 0 has two 4-byte times before the timescale (4 + 4 + 4 = 12); version 1 has two
    // 8-byte times (4 + 8 + 8 = 20).
    layout.videoTimescale = be32(mdhd, mdhd.empty() || mdhd[0] == 0 ? 12 : 20);
    auto stts = child(child(child(mdia, "minf"), "stbl"), "stts");
    // The table is run-length coded: from offset 8, each 8-byte entry holds a number of samples
    // and the ticks each one lasts. Sixty even frames may be one entry of 60 and 512, so the
    // counts are summed, while the first duration is read at 12.
    for (uint32_t i = 0, entries = be32(stts, 4); i < entries; ++i) {
      layout.videoSamples += be32(stts, 8 + 8 * i);
      if (i == 0) layout.firstSampleDelta = be32(stts, 12);
    }
  });
  // Found by searching the raw bytes, because this box sits inside a sample entry with fixed
  // fields in front of it, which forEachBox() cannot step over. The four type letters and one
  // version byte come first, so the profile is at offset 5.
  if (auto avcC = data.find("avcC"); avcC != std::string_view::npos && avcC + 6 < data.size()) {
    layout.avcProfile = uint8_t(data[avcC + 5]);
  }
  return layout;
}

struct Outcome {
  // Starts as `exporting`, so a completion that was not called cannot be taken for an ending.
  VideoExportStatus status = VideoExportStatus::exporting;
  std::string error;
  // Lets the tests require that the completion is called exactly once.
  int calls = 0;
};

// Runs an export to its end (bounded) and gives what its completion reported.
Outcome exportFile(const fs::path& source, const fs::path& output, const VideoExportSettings& settings) {
  // Shared with the callback, so the memory stays valid for it even if the wait runs out and this
  // function returns first.
  auto outcome = std::make_shared<Outcome>();
  auto exporter =
      VideoExport::start(source, output, settings, [outcome](VideoExportStatus status, const std::string& error) {
        outcome->status = status;
        outcome->error = error;
        ++outcome->calls;
      });
  EXPECT_TRUE(exporter->waitUntilDone(kExportLimit)) << "the export of " << source.filename() << " did not end";
  // Besides comparing the two statuses, this expects the completion to have run by the time
  // waitUntilDone() returns true. The outcome has no lock of its own and depends on that order.
  EXPECT_EQ(exporter->status(), outcome->status);
  return *outcome;
}

// Bare names in no particular order, without looking into subfolders, so callers test the number
// of files or whether there are none.
std::vector<std::string> filesIn(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  return names;
}

// Sets just the size and a low bit rate. The remaining settings keep their defaults, and several
// tests depend on these: 30 frames per second, high profile and scaling up.
VideoExportSettings smallSettings(int width, int height) {
  VideoExportSettings settings;
  settings.width = width;
  settings.height = height;
  settings.videoBitRate = 500'000;
  return settings;
}

TEST(VideoExportTest, ReencodesEachKindOfSourceToH264AndAacInMp4) {
  struct Case {
    const char* source;
    VideoExportSettings settings;
    int width, height;
    bool sound;
    double seconds;
    int profile;
  };
  // This helper and the two after it change a copy of the settings, so each table row differs in
  // one setting from the plain ones.
  auto withProfile = [](VideoExportSettings settings, H264Profile profile) {
    settings.profile = profile;
    return settings;
  };
  auto withoutSound = [](VideoExportSettings settings) {
    settings.includeAudio = false;
    return settings;
  };
  auto unfastened = [](VideoExportSettings settings) {
    settings.fastStart = false;
    return settings;
  };
  // The last number is the profile byte expected in the file. With scaling up the output has the
  // full frame size whatever the shape of the source, so portrait.mov also gives 320 x 180. Odd
  // frame sides go down to even ones: 127 x 95 becomes 126 x 94.
  const Case cases[] = {
      {"landscape.mp4", withProfile(smallSettings(320, 180), H264Profile::baseline), 320, 180, true, 2, 66},
      {"landscape.mp4", withProfile(smallSettings(320, 180), H264Profile::high), 320, 180, true, 2, 100},
      {"portrait.mov", smallSettings(320, 180), 320, 180, true, 2, 100},
      {"rotated.mp4", smallSettings(160, 90), 160, 90, true, 2, 100},
      {"hevc.mp4", smallSettings(128, 96), 128, 96, true, 2, 100},
      {"vp9.webm", smallSettings(128, 96), 128, 96, true, 2, 100},
      {"odd.mkv", smallSettings(127, 95), 126, 94, true, 2, 100},
      {"silent.mp4", smallSettings(128, 96), 128, 96, false, 2, 100},
      {"landscape.mp4", withoutSound(smallSettings(160, 90)), 160, 90, false, 2, 100},
      {"landscape.mp4", unfastened(smallSettings(160, 90)), 160, 90, true, 2, 100},
  };
  testsupport::TempDir out;
  int index = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.source) + " into " + std::to_string(c.settings.width) + "x" +
                 std::to_string(c.settings.height));
    // A new name for each case, so that the file count at the end can be compared with the number
    // of cases.
    auto output = out / ("out" + std::to_string(index++) + ".mp4");
    auto outcome = exportFile(sources()(c.source), output, c.settings);
    ASSERT_EQ(outcome.status, VideoExportStatus::completed) << outcome.error;
    EXPECT_EQ(outcome.calls, 1);
    EXPECT_TRUE(outcome.error.empty());

    auto info = media::probe(output);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->videoCodec, "h264");
    // No audio track is expected in two situations: the source has none, or the settings leave it
    // out.
    EXPECT_EQ(info->audioCodec, c.sound ? std::optional<std::string>("aac") : std::nullopt);
    EXPECT_EQ(info->width, c.width);
    EXPECT_EQ(info->height, c.height);
    EXPECT_EQ(info->rotation, 0) << "the turn is in the pixels";
    EXPECT_NEAR(info->duration, c.seconds, 0.1);

    auto layout = layoutOf(output);
    EXPECT_EQ(layout.moovBeforeMdat, c.settings.fastStart);
    EXPECT_EQ(layout.avcProfile, c.profile);
    ASSERT_GT(layout.firstSampleDelta, 0u);
    EXPECT_EQ(layout.videoTimescale / layout.firstSampleDelta, 30u) << "constant 30 frames per second";
    // Two seconds at 30 give 60 frames, give or take one. The 25-per-second source has about 50
    // and the 10-per-second one about 20, so both need frames repeated.
    EXPECT_NEAR(layout.videoSamples, 30 * c.seconds, 1) << "frames repeated or dropped to the rate";
  }
  EXPECT_EQ(filesIn(out.path()).size(), std::size(cases)) << "no temporary file is left";
}

// Without scaling up, a picture that fits inside the frame keeps its own size (as turned, even
// sides); a larger one is still fitted inside the frame.
TEST(VideoExportTest, APictureIsNeverScaledUpWhenAskedNotTo) {
  struct Case {
    const char* name;
    const char* source;
    int frameWidth, frameHeight;
    int quarterTurns;
    int width, height;
  };
  // A picture that fits sets the output size: 63 x 47 becomes 62 x 46, and 64 x 48 with a quarter
  // turn becomes 48 x 64. One that does not fit gets the whole frame as output: 160 x 90 in 80 x
  // 80 is scaled by half to 80 x 45, yet the file is 80 x 80.
  const Case cases[] = {
      {"smaller: its own size", "landscape.mp4", 1280, 720, 0, 160, 90},
      {"as large as the frame", "landscape.mp4", 160, 90, 0, 160, 90},
      {"odd sides rounded down to even", "odd.mkv", 1920, 1080, 0, 62, 46},
      {"stored turned: its shown size", "rotated.mp4", 1280, 720, 0, 48, 64},
      {"turned a quarter by the settings", "halves.mp4", 1280, 720, 1, 48, 64},
      {"portrait, fits", "portrait.mov", 1280, 720, 0, 90, 160},
      {"wider than the frame: fitted into it", "landscape.mp4", 80, 80, 0, 80, 80},
      {"taller than the frame: fitted into it", "portrait.mov", 320, 120, 0, 320, 120},
  };
  testsupport::TempDir out;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto settings = smallSettings(c.frameWidth, c.frameHeight);
    settings.scaleUp = false;
    settings.quarterTurns = c.quarterTurns;
    // The same name each time, so every case after the first also replaces an existing file.
    auto output = out / "small.mp4";
    auto outcome = exportFile(sources()(c.source), output, settings);
    ASSERT_EQ(outcome.status, VideoExportStatus::completed) << outcome.error;
    auto info = media::probe(output);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->width, c.width);
    EXPECT_EQ(info->height, c.height);
    EXPECT_EQ(info->rotation, 0);
  }
  // Scaling up (the default) fills the frame as before.
  auto output = out / "large.mp4";
  ASSERT_EQ(exportFile(sources()("landscape.mp4"), output, smallSettings(320, 180)).status,
            VideoExportStatus::completed);
  EXPECT_EQ(media::probe(output)->width, 320);
}

TEST(VideoExportTest, FrameRateZeroKeepsTheSourceRate) {
  testsupport::TempDir out;
  struct Case {
    const char* source;
    unsigned rate;
  };
  // Neither rate is the default 30, so an export that ignored the zero would be noticed.
  const Case cases[] = {{"odd.mkv", 10}, {"hevc.mp4", 25}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source);
    auto settings = smallSettings(64, 48);
    settings.frameRate = 0;
    auto output = out / (std::string(c.source) + ".mp4");
    ASSERT_EQ(exportFile(sources()(c.source), output, settings).status, VideoExportStatus::completed);
    auto layout = layoutOf(output);
    ASSERT_GT(layout.firstSampleDelta, 0u);
    EXPECT_EQ(layout.videoTimescale / layout.firstSampleDelta, c.rate);
  }
}

// Colours of the first frame at points given as fractions of the frame.
char colourAt(const media::RgbaFrame& frame, double fx, double fy) {
  // The clamp keeps a fraction of 1.0 on the last pixel. In a frame 96 wide, 0.98 gives column 94.
  int x = std::clamp(int(fx * frame.width), 0, frame.width - 1);
  int y = std::clamp(int(fy * frame.height), 0, frame.height - 1);
  // Rows follow each other without padding, four bytes to a pixel.
  const uint8_t* pixel = &frame.pixels[(size_t(y) * frame.width + x) * 4];
  int r = pixel[0], g = pixel[1], b = pixel[2];
  // The limits are wide because lossy coding shifts colours a little. A mixture, as on the border
  // between red and blue, falls through to '?'.
  if (r > 170 && g < 90 && b < 90) return 'R';
  if (b > 170 && r < 90 && g < 90) return 'B';
  if (r < 40 && g < 40 && b < 40) return 'K';
  return '?';
}

TEST(VideoExportTest, PictureIsTurnedAndFittedOnBlack) {
  // The source is red above blue, stored 64 x 48; the frame is 96 x 96. Points: left, right, top,
  // bottom, each a little inside the edge, and the middles of the upper and lower thirds.
  struct Case {
    const char* name;
    const char* source;
    int quarterTurns;
    const char* colours;  // left, right, top, bottom, upper middle, lower middle
  };
  // Upright, 64 x 48 grows by 1.5 to 96 x 72, leaving 12 black rows above and below; sideways it
  // is 72 x 96 with 12 black columns on each side. A '?' marks a point that lies on the line
  // between the colours, where the result is not certain, and is not compared.
  const Case cases[] = {
      {"upright: bars above and below", "halves.mp4", 0, "??KKRB"},
      {"half turn", "halves.mp4", 2, "??KKBR"},
      {"quarter turn clockwise: red to the right", "halves.mp4", 1, "KK????"},
      {"three quarters: red to the left", "halves.mp4", 3, "KK????"},
      {"stored turned: shown as displayed, red to the left", "rotated.mp4", 0, "KK????"},
      {"stored turned, turned back", "rotated.mp4", 1, "??KKRB"},
  };
  const std::pair<double, double> points[] = {{0.02, 0.5}, {0.98, 0.5}, {0.5, 0.02},
                                              {0.5, 0.98}, {0.5, 0.33}, {0.5, 0.67}};
  // The last two cases rest on this stored turn: 270 degrees and one more quarter make a full
  // circle, so that picture comes out upright.
  ASSERT_EQ(media::probe(sources()("rotated.mp4"))->rotation, 270);
  testsupport::TempDir out;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto settings = smallSettings(96, 96);
    settings.quarterTurns = c.quarterTurns;
    auto output = out / "turned.mp4";
    ASSERT_EQ(exportFile(sources()(c.source), output, settings).status, VideoExportStatus::completed);
    auto frame = media::firstVideoFrame(output);
    ASSERT_TRUE(frame);
    ASSERT_EQ(frame->width, 96);
    std::string seen;
    for (auto [x, y] : points) seen += colourAt(*frame, x, y);
    for (size_t i = 0; i < seen.size(); ++i) {
      if (c.colours[i] == '?') continue;
      EXPECT_EQ(seen[i], c.colours[i]) << "point " << i << " of " << seen;
    }
    // Sideways pictures: which side is red tells the direction of the turn.
    if (std::string_view(c.colours).starts_with("KK")) {
      // Among the sideways cases with red on the left, one is turned by the settings (3 quarters)
      // and one by the file (270 degrees, no quarters). The points 0.4 and 0.6 are columns 38 and
      // 57, on either side of the colour border at 48.
      bool redRight = c.quarterTurns == 1;
      EXPECT_EQ(colourAt(*frame, 0.4, 0.5), redRight ? 'B' : 'R') << seen;
      EXPECT_EQ(colourAt(*frame, 0.6, 0.5), redRight ? 'R' : 'B') << seen;
    }
  }
}

// The scaler writes into a buffer of its own, never over the bars. Each source goes into outputs
// 1080 and 360 wide (no multiple of the converters' vectors; landscape pictures between bars above
// and below) and into one that pillarboxes a portrait picture 540 wide: the guard after every
// picture buffer meets nothing, and the bars stay black. One test per output, so that each stays
// short on a busy machine.
struct ExportOutput {
  int width, height;
  // Where the picture lies in the output: left, top, right, bottom.
  struct Extent {
    // Right and bottom are the first column and row beyond the picture. A landscape picture from
    // 656 to 1264 is 608 rows high, which is 1080 x 9 / 16 rounded to an even number.
    int left, top, right, bottom;
  } portrait, landscape;
};

class VideoExportSizes : public ::testing::TestWithParam<ExportOutput> {};

TEST_P(VideoExportSizes, PicturesOfEverySizeAreScaledWithinTheirBufferAndLeaveTheBarsBlack) {
  // The bars are looked at from 8 pixels beyond: the source's own shape moves the edge a pixel or
  // two, and where the edge does not fall on the encoder's 8-pixel blocks it rings into the rest
  // of its block.
  const ExportOutput outputs[] = {GetParam()};
  constexpr int kEdge = 8;
  testsupport::TempDir out;
  const auto clips = picturetest::makeClips(out.path(), false);
  ASSERT_FALSE(clips.empty());
  picturetest::GuardedPictures guarded;
  for (const auto& [size, video, expected] : clips) {
    for (const auto& frame : outputs) {
      const std::string name = size.name() + "-to-" + std::to_string(frame.width) + "x" + std::to_string(frame.height);
      SCOPED_TRACE(name);
      const auto output = out / (name + ".mp4");
      const auto outcome = exportFile(video, output, smallSettings(frame.width, frame.height));
      // Taken before the picture is read back, so that writes by the export and by the reader are
      // judged separately. exportFile() has already let go of its exporter, hence no buffer should
      // still be live.
      const auto report = guarded.take();
      ASSERT_EQ(outcome.status, VideoExportStatus::completed) << outcome.error;
      // Without at least one watched buffer, an overrun of zero would prove nothing.
      EXPECT_GE(report.made, 1u) << "scaled into memory the guard does not watch";
      EXPECT_EQ(report.live, 0u);
      EXPECT_EQ(report.overrun, 0u) << report.overrun << " bytes written past " << report.worst;

      const auto picture = media::firstVideoFrame(output);
      EXPECT_EQ(guarded.take().overrun, 0u) << "reading the exported picture";
      ASSERT_TRUE(picture.has_value());
      ASSERT_EQ(picture->width, frame.width);
      ASSERT_EQ(picture->height, frame.height);
      // A quarter turn swaps the sides: 1920 x 1080 stored with a turn of 90 is shown as portrait.
      // Square pictures count as landscape.
      const bool portrait = size.turn % 180 == 0 ? size.height > size.width : size.width > size.height;
      const ExportOutput::Extent& shown = portrait ? frame.portrait : frame.landscape;
      int lit = 0;
      std::string first;
      // Every second column and row is looked at, which keeps large frames quick. Where the
      // picture touches the frame's edge the bar condition cannot hold, so a picture that fills
      // the frame has no points to check.
      for (int y = 0; y < picture->height; y += 2) {
        for (int x = 0; x < picture->width; x += 2) {
          const bool bar =
              x < shown.left - kEdge || x >= shown.right + kEdge || y < shown.top - kEdge || y >= shown.bottom + kEdge;
          if (!bar) continue;
          const uint8_t* pixel = &picture->pixels[(size_t(y) * picture->width + x) * 4];
          // Allows slightly lifted blacks, since the bars have been through lossy coding. Just the
          // first bright point is kept for the message; the rest are counted.
          if (std::max({pixel[0], pixel[1], pixel[2]}) <= 24) continue;
          if (++lit == 1) first = std::to_string(x) + "," + std::to_string(y);
        }
      }
      EXPECT_EQ(lit, 0) << "points of the bars not black, the first at " << first;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Outputs, VideoExportSizes,
                         ::testing::Values(ExportOutput{1080, 1920, {0, 0, 1080, 1920}, {0, 656, 1080, 1264}},
                                           ExportOutput{360, 640, {0, 0, 360, 640}, {0, 218, 360, 420}},
                                           ExportOutput{1280, 960, {370, 0, 910, 960}, {0, 120, 1280, 840}}),
                         [](const auto& info) {
                           // GoogleTest accepts only letters, digits and underscores in these
                           // names, so the sides are joined with an "x".
                           return std::to_string(info.param.width) + "x" + std::to_string(info.param.height);
                         });

TEST(VideoExportTest, BadSourcesAndSettingsFailWithAReasonAndLeaveNoFile) {
  struct Case {
    const char* name;
    const char* source;
    VideoExportSettings settings;
    const char* reason;  // part of the error text
  };
  // Each reason is a fragment looked for in the error text, so the wording around it may change.
  // "missing.mp4" is a name that sources() does not add.
  const Case cases[] = {
      {"sound only", "sound.m4a", smallSettings(64, 48), "no video track"},
      {"data cut off", "cut-data.mp4", smallSettings(64, 48), "ends early"},
      {"index cut off", "cut-index.mp4", smallSettings(64, 48), "cannot"},
      {"absurd picture size", "huge.y4m", smallSettings(64, 48), "unsupported picture size 30000x100"},
      {"not a video", "text.mp4", smallSettings(64, 48), "cannot open"},
      {"missing", "missing.mp4", smallSettings(64, 48), "no video file"},
      {"frame too small", "landscape.mp4", smallSettings(8, 8), "unsupported output size"},
      {"frame too large", "landscape.mp4", smallSettings(100000, 720), "unsupported output size"},
  };
  testsupport::TempDir out;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto output = out / "video.mp4";
    auto outcome = exportFile(sources()(c.source), output, c.settings);
    EXPECT_EQ(outcome.status, VideoExportStatus::failed);
    EXPECT_EQ(outcome.calls, 1);
    EXPECT_NE(outcome.error.find(c.reason), std::string::npos) << outcome.error;
    // Checked after each case, so a leftover is reported under the case that made it. This also
    // covers temporary files under other names.
    EXPECT_TRUE(filesIn(out.path()).empty());
  }

  // An earlier file of the same name stays as it was when the new export fails.
  testsupport::writeFile(out / "video.mp4", "earlier");
  // The count of one afterwards shows that the failed export left nothing beside the earlier file.
  EXPECT_EQ(exportFile(sources()("sound.m4a"), out / "video.mp4", smallSettings(64, 48)).status,
            VideoExportStatus::failed);
  EXPECT_EQ(testsupport::readFile(out / "video.mp4"), "earlier");
  EXPECT_EQ(filesIn(out.path()).size(), 1u);

  // The parent folder does not exist, and the export is expected to fail instead of creating it.
  auto unwritable = exportFile(sources()("landscape.mp4"), out / "missing-folder" / "video.mp4", smallSettings(64, 48));
  EXPECT_EQ(unwritable.status, VideoExportStatus::failed);
  EXPECT_NE(unwritable.error.find("cannot write"), std::string::npos) << unwritable.error;
}

// FFmpeg's warnings and errors, as the layer routes them into the log, while it lives.
class FFmpegComplaints {
 public:
  // The log handler is one for the whole program, so two of these must not live at once: the
  // destructor clears the handler and does not bring back an earlier one. The handler holds
  // `this`, so the object must stay until it is cleared.
  FFmpegComplaints() {
    foundation::setLogHandler([this](foundation::LogLevel level, std::string_view tag, std::string_view line) {
      if (tag != "ffmpeg" || level < foundation::LogLevel::warning) return;
      // Lines may be logged from the export's own threads while the test reads them, so both sides
      // take the lock.
      std::lock_guard lock(mutex_);
      lines_.emplace_back(line);
    });
  }
  ~FFmpegComplaints() { foundation::setLogHandler(nullptr); }
  // Returns a copy, which the caller can go through without holding the lock.
  std::vector<std::string> lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

std::string joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& line : lines) text += line + "\n";
  return text;
}

TEST(VideoExportTest, CancelEndsAsCancelledWithoutAFile) {
  struct Case {
    const char* name;
    bool afterProgress;
  };
  const Case cases[] = {{"at once", false}, {"while encoding", true}};
  testsupport::TempDir out;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The callback refers to this promise and the counter by reference. Both are declared before
    // the exporter, so they are destroyed after it.
    std::promise<std::pair<VideoExportStatus, std::string>> ended;
    std::atomic<int> calls{0};
    auto exporter = VideoExport::start(sources()("long.mp4"), out / "long.mp4", smallSettings(640, 480),
                                       [&](VideoExportStatus status, const std::string& error) {
                                         // A promise can be set once and throws the second time.
                                         // The counter lets a repeated call pass here and be
                                         // reported by the check on `calls` below.
                                         if (calls++ == 0) ended.set_value({status, error});
                                       });
    FFmpegComplaints complaints;
    if (c.afterProgress) {
      auto deadline = std::chrono::steady_clock::now() + peerlimits::kPlaying;
      while (exporter->progress() == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
      // These two checks make sure that the cancel really falls in the middle: something has been
      // encoded and the export has not finished.
      ASSERT_GT(exporter->progress(), 0.0f) << "no progress";
      ASSERT_LT(exporter->progress(), 1.0f) << "ended before it could be cancelled";
    }
    exporter->cancel();
    ASSERT_TRUE(exporter->waitUntilDone(kExportLimit));
    auto [status, error] = ended.get_future().get();
    EXPECT_EQ(status, VideoExportStatus::cancelled);
    EXPECT_TRUE(error.empty());
    EXPECT_EQ(calls.load(), 1);
    EXPECT_EQ(exporter->status(), VideoExportStatus::cancelled);
    EXPECT_TRUE(filesIn(out.path()).empty());
    // The encoders close cleanly: FFmpeg has nothing to warn about (sound left in a queue).
    EXPECT_TRUE(complaints.lines().empty()) << joined(complaints.lines());
  }
}

// The output goes to a small file system of its own, mounted for this thread only (a private
// mount namespace), which fills up during the export.
TEST(VideoExportTest, FullDiskFailsAndLeavesNoFile) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting a small file system needs root";
  auto source = sources()("long.mp4");
  testsupport::TempDir out;
  // GTEST_SKIP() returns just from the function it stands in, which in the worker would be the
  // lambda. The reason is therefore carried out in this string and the skip is made after the
  // join.
  std::string skipped;
  std::optional<Outcome> outcome;
  std::vector<std::string> left;
  std::thread worker([&] {
    // Gives this thread alone a mount namespace of its own; the test's main thread goes on seeing
    // the ordinary folder.
    if (unshare(CLONE_NEWNS) != 0) {
      skipped = std::string("no private mount namespace: ") + strerror(errno);
      return;
    }
    // Marking all mounts private first keeps the new one from spreading back to the system's
    // namespace. The disk holds 262,144 bytes, while 20 seconds at 500,000 bits per second aim at
    // about 1,250,000.
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("tmpfs", out.path().c_str(), "tmpfs", 0, "size=256k") != 0) {
      skipped = std::string("cannot mount a small file system: ") + strerror(errno);
      return;
    }
    // The export's thread is made from this one and shares its view of the mounts.
    outcome = exportFile(source, out / "video.mp4", smallSettings(640, 480));
    // The folder must be listed here, before the unmount: the main thread would see the folder
    // beneath the mount, which is empty whatever the export left.
    left = filesIn(out.path());
    umount2(out.path().c_str(), MNT_DETACH);
  });
  worker.join();
  if (!skipped.empty()) GTEST_SKIP() << skipped;
  ASSERT_TRUE(outcome);
  EXPECT_EQ(outcome->status, VideoExportStatus::failed);
  EXPECT_NE(outcome->error.find("No space left"), std::string::npos) << outcome->error;
  EXPECT_TRUE(left.empty()) << left.front();
}

}  // namespace
