#include "app/localmedia/LocalPHAsset.h"

#include "app/model/ConvertedVideos.h"
#include "app/model/ImageUtil.h"
#include "app/model/SharedDateFormatter.h"
#include "app/model/URLHelper.h"
#include "app/services/AdvancedLogger.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/dispatch/SerialQueue.h"
#include "platform/foundation/AppFolders.h"
#include "platform/media/MediaProbe.h"
#include "platform/media/PhotoLibrary.h"
#include "platform/ui/Screen.h"
#include "tests/support/MediaFixtures.h"
#include "tests/support/PeerLimits.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>

#include <algorithm>
#include <array>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr const char* kPhoto = "pictures/2021/Trip/IMG_1.JPG";  // 640 x 480
constexpr const char* kMov = "videos/2021/IMG_0001.MOV";        // 64 x 48, 1 s
constexpr const char* kAvi = "videos/clip.avi";
constexpr const char* kPortrait = "videos/portrait.mov";  // 48 x 64
constexpr const char* kLong = "videos/long.mp4";          // 65 s
constexpr const char* kBroken = "videos/broken.mov";      // not a video
constexpr const char* kRunning = "videos/running.avi";    // 160 x 120, 20 s: converts for a while

// Real time for a conversion to end.
constexpr double kConversionLimit = peerlimits::seconds(peerlimits::kPlaying);

// Made once per test program, copied into each test's library.
testsupport::MediaFolder& media() {
  static testsupport::MediaFolder* folder = [] {
    auto* made = new testsupport::MediaFolder();
    made->add("photo.jpg", [](const fs::path& file) { testsupport::makePicture(file, "640x480"); });
    made->add("clip.mov", [](const fs::path& file) { testsupport::makeVideo(file, "64x48", 1); });
    made->add("clip.avi", [](const fs::path& file) { testsupport::makeVideo(file, "64x48", 1); });
    made->add("portrait.mov", [](const fs::path& file) { testsupport::makeVideo(file, "48x64", 1); });
    made->add("long.mp4", [](const fs::path& file) { testsupport::makeVideo(file, "64x48", 65); });
    made->add("running.avi", [](const fs::path& file) { testsupport::makeVideo(file, "160x120", 20); });
    return made;
  }();
  return *folder;
}

// Waits (bounded, real time) until background work has posted `count` blocks to the main queue,
// without running them.
bool waitForPosted(size_t count) {
  auto deadline = std::chrono::steady_clock::now() + peerlimits::kState;
  while (dispatch::main().pendingCount() < count) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::yield();
  }
  return true;
}

struct Outcome {
  // "progress <type> <fraction>", "done <ok>"; the once-a-second conversion reports are kept apart,
  // since how many come depends on the machine's speed.
  std::vector<std::string> events;
  std::vector<double> conversionReports;
  int completions = 0;
};

// The files in the folder of converted videos, hidden ones included.
std::vector<std::string> convertedFiles() {
  std::vector<std::string> names;
  std::error_code ignored;
  for (const auto& entry : fs::directory_iterator(foundation::AppFolders::documents() / "videos", ignored)) {
    names.push_back(entry.path().filename().string());
  }
  return names;
}

class LocalPHAssetTest : public testsupport::AppTest {
 protected:
  // Waits for work the library and the converter post from their threads: far above a quiet
  // machine's time, as a busy one may need.
  static bool waitFor(const std::function<bool()>& done) {
    return dispatch::main().runUntil(done, peerlimits::seconds(peerlimits::kState));
  }

  void SetUp() override {
    AppTest::SetUp();
    auto pictures = root_ / "Pictures";
    auto videos = root_ / "Videos";
    put("photo.jpg", pictures / "2021/Trip/IMG_1.JPG");
    put("clip.mov", videos / "2021/IMG_0001.MOV");
    put("clip.avi", videos / "clip.avi");
    put("portrait.mov", videos / "portrait.mov");
    put("long.mp4", videos / "long.mp4");
    testsupport::writeFile(videos / "broken.mov", "not a video");
    // No creation time in the container: the file's time stands for it.
    std::chrono::system_clock::time_point created =
        std::chrono::sys_days{std::chrono::March / 5 / 2021} + std::chrono::hours(10);
    fs::last_write_time(videos / "long.mp4", fs::file_time_type::clock::from_sys(created));
    library_ = media::PhotoLibrary::make({pictures, videos}, root_ / "photo-cache");
    ConvertedVideos::shared().clear();
  }

  // The run's converted videos go, as at the next start.
  static void forgetConversions() {
    ConvertedVideos::shared().clear();
    fs::remove_all(foundation::AppFolders::documents() / "videos");
  }

  void TearDown() override {
    URLHelper::clearServedItems();
    ConvertedVideos::shared().clear();
    sharedDateFormatter().setUTC(false);
    AppTest::TearDown();
  }

  static void put(const std::string& name, const fs::path& to) { put(media(), name, to); }
  static void put(testsupport::MediaFolder& folder, const std::string& name, const fs::path& to) {
    fs::create_directories(to.parent_path());
    fs::copy_file(folder(name), to);
  }

  // The long video, put into the library only for the tests that need it.
  LocalPHAssetPtr runningItem() {
    put("running.avi", root_ / "Videos" / "running.avi");
    return item(kRunning);
  }

  LocalPHAssetPtr item(const std::string& id) {
    auto asset = library_->asset(id);
    EXPECT_TRUE(asset) << id;
    return asset ? std::make_shared<LocalPHAsset>(*asset, library_) : nullptr;
  }

  static std::shared_ptr<Outcome> startPreparation(const LocalPHAssetPtr& asset, const PreviewOptionPtr& option) {
    auto outcome = std::make_shared<Outcome>();
    asset->prepare(
        option,
        [outcome](ProgressType type, double fraction) {
          bool started = !outcome->events.empty() && outcome->events.front() == "progress 1 0.000000";
          if (type == ProgressType::transcoding && started) {
            outcome->conversionReports.push_back(fraction);
            return;
          }
          outcome->events.push_back("progress " + std::to_string(int(type)) + " " + std::to_string(fraction));
        },
        [outcome](bool ok) {
          outcome->events.push_back(ok ? "done true" : "done false");
          ++outcome->completions;
        });
    return outcome;
  }

  // Runs a preparation to its end: the read of the file and the library's answer, a conversion on
  // its own thread while the virtual clock moves in small steps, then the delayed report. The clock
  // stands still until the preparation's first report, so that however long a busy machine takes
  // to read the file, the read's deadline never passes.
  Outcome prepare(const LocalPHAssetPtr& asset, const PreviewOptionPtr& option) {
    auto outcome = startPreparation(asset, option);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(kConversionLimit);
    while (outcome->completions == 0 && std::chrono::steady_clock::now() < deadline) {
      dispatch::main().runUntil([&] { return !outcome->events.empty(); }, 0.02);
      if (!outcome->events.empty()) dispatch::main().advance(0.1);
    }
    EXPECT_EQ(outcome->completions, 1) << "no end within " << kConversionLimit << " s";
    dispatch::main().advance(1);
    return *outcome;
  }

  static std::vector<uint8_t> bytesOf(const foundation::ByteSourcePtr& source) {
    return source ? source->readAll() : std::vector<uint8_t>{};
  }

  static std::vector<uint8_t> fileBytes(const fs::path& file) {
    auto text = testsupport::readFile(file);
    return {text.begin(), text.end()};
  }

  // Prepares the library's video `name` under Auto and checks the converted file against the
  // picture shown here.
  void checkSentUpright(const std::string& name);

  std::shared_ptr<media::PhotoLibrary> library_;
};

TEST_F(LocalPHAssetTest, DescribesItsAsset) {
  struct Case {
    const char* id;
    BAItemType type;
    const char* title;
    const char* duration;
    std::optional<graphics::Size> resolution;
  };
  const Case cases[] = {
      {kPhoto, BAItemType::imageItem, "IMG_1.JPG", "00:00", graphics::Size{640, 480}},
      {kMov, BAItemType::videoItem, "IMG_0001.MOV", "00:01", graphics::Size{64, 48}},
      {kPortrait, BAItemType::videoItem, "portrait.mov", "00:01", graphics::Size{48, 64}},
      {kLong, BAItemType::videoItem, "long.mp4", "01:05", graphics::Size{64, 48}},
      {kBroken, BAItemType::videoItem, "broken.mov", "00:00", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    auto asset = item(c.id);
    EXPECT_EQ(asset->id(), c.id);
    EXPECT_EQ(asset->type(), c.type);
    EXPECT_EQ(asset->title(), c.title);
    EXPECT_EQ(asset->duration(), c.duration);
    EXPECT_EQ(asset->resolution(), c.resolution);
    EXPECT_FALSE(asset->itemClass());
  }
}

// A grid asks for a clip's length without reading the file on the main queue: the first answer
// comes later, on the main queue; once read, at once.
TEST_F(LocalPHAssetTest, DurationsForCellsAreReadOffTheMainQueue) {
  int round = 0;
  for (const char* id : {kLong, kBroken, kPhoto}) {
    SCOPED_TRACE(id);
    const std::string expected = item(id)->duration().value_or("?");
    // A new library over a new cache folder has read nothing yet.
    auto fresh = media::PhotoLibrary::make(library_->folders(), root_ / ("fresh-cache-" + std::to_string(round++)));
    auto asset = std::make_shared<LocalPHAsset>(*fresh->asset(id), fresh);
    std::optional<std::string> answer;
    bool onMain = false;
    asset->loadDuration([&](std::optional<std::string> text) {
      onMain = dispatch::main().isCurrent();
      answer = text.value_or("");
    });
    EXPECT_FALSE(answer) << "answered before the file was read";
    ASSERT_TRUE(dispatch::main().runUntil([&] { return answer.has_value(); }, peerlimits::seconds(peerlimits::kState)));
    EXPECT_TRUE(onMain);
    EXPECT_EQ(answer, expected);

    answer.reset();
    asset->loadDuration([&](std::optional<std::string> text) { answer = text.value_or(""); });
    EXPECT_EQ(answer, expected) << "not answered at once once read";
  }
}

TEST_F(LocalPHAssetTest, PhotoIsReadyAtOnce) {
  auto photo = item(kPhoto);
  auto option = std::make_shared<PreviewOption>();
  int completions = 0;
  photo->prepare(option, nullptr, [&](bool ok) {
    EXPECT_TRUE(ok);
    ++completions;
  });
  EXPECT_EQ(completions, 1) << "before prepare returns";
  dispatch::main().advance(5);
  EXPECT_EQ(completions, 1);
  EXPECT_EQ(option->transcoding, Transcoding::auto_);
}

TEST_F(LocalPHAssetTest, VideoPreparationDecidesOnConversion) {
  // A conversion reports its start, then its end 0.3 s after the converted file is complete.
  const std::vector<std::string> converting = {"progress 1 0.000000", "done true"};
  const std::vector<std::string> ready = {"done true"};
  const std::vector<std::string> failed = {"done false"};
  struct Case {
    const char* name;
    const char* id;
    Transcoding transcoding;
    bool portraitConversion;
    graphics::ImageOrientation orientation;
    Transcoding decided;
    const char* mime;
    const std::vector<std::string>& events;
    // The converted picture: the clip's own size as turned, as it is smaller than Low's 720x406.
    int width = 0, height = 0;
  };
  using enum Transcoding;
  const auto up = graphics::ImageOrientation::up;
  const Case cases[] = {
      {"upright landscape MOV", kMov, auto_, false, up, off, "video/quicktime", ready},
      {"MP4", kLong, auto_, false, up, off, "video/mp4", ready},
      {"AVI", kAvi, auto_, false, up, on, "video/mp4", converting, 64, 48},
      {"turned MOV", kMov, auto_, false, graphics::ImageOrientation::right, on, "video/mp4", converting, 48, 64},
      {"portrait, portrait conversion", kPortrait, auto_, true, up, on, "video/mp4", converting, 48, 64},
      {"portrait, no portrait conversion", kPortrait, auto_, false, up, off, "video/quicktime", ready},
      {"MOV, On", kMov, on, false, up, on, "video/mp4", converting, 64, 48},
      {"AVI, Off: sent as it is, as what it is", kAvi, off, false, up, off, "video/x-msvideo", ready},
      {"unreadable MOV, size unknown", kBroken, auto_, true, up, off, "video/quicktime", failed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto video = item(c.id);
    forgetConversions();
    auto option = std::make_shared<PreviewOption>();
    option->transcoding = c.transcoding;
    option->isProtraitTranscoding = c.portraitConversion;
    option->imgOri = c.orientation;
    option->quality = Quality::low;

    auto outcome = prepare(video, option);
    EXPECT_EQ(outcome.events, c.events);
    EXPECT_EQ(outcome.completions, 1);
    for (double fraction : outcome.conversionReports) EXPECT_TRUE(fraction >= 0 && fraction <= 1) << fraction;
    EXPECT_EQ(option->transcoding, c.decided) << "the caller's option carries the decision";
    EXPECT_EQ(video->mimeType(*option), c.mime);
    if (&c.events != &converting) {
      EXPECT_TRUE(convertedFiles().empty()) << "nothing converted, nothing left";
      continue;
    }
    const auto file = video->convertedFile(*option);
    ASSERT_TRUE(file) << "no converted file";
    auto converted = media::probe(*file);
    ASSERT_TRUE(converted) << "no converted video";
    EXPECT_EQ(converted->videoCodec, "h264");
    EXPECT_EQ(converted->audioCodec, "aac");
    EXPECT_EQ(converted->width, c.width) << "never scaled up";
    EXPECT_EQ(converted->height, c.height);
    EXPECT_NEAR(converted->duration, 1.0, 0.1);
    EXPECT_EQ(convertedFiles().size(), 1u) << "no temporary file is left";

    // What the server sends is the whole converted file.
    foundation::ByteSourcePtr data;
    video->getData(option, [&](foundation::ByteSourcePtr delivered) { data = std::move(delivered); });
    EXPECT_EQ(bytesOf(data), fileBytes(*file));
  }
}

// Videos as people keep them, made small: what they hold, not their names, decides whether Auto
// sends them as they are. Made once per test program.
testsupport::MediaFolder& kept() {
  static testsupport::MediaFolder* folder = [] {
    auto* made = new testsupport::MediaFolder();
    const std::vector<std::string> picture = {"-f", "lavfi", "-i", "testsrc=size=128x72:rate=10:duration=0.5"};
    auto add = [&](const std::string& name, std::vector<std::string> codec) {
      auto arguments = picture;
      arguments.insert(arguments.end(), codec.begin(), codec.end());
      made->addFfmpeg(name, std::move(arguments));
    };
    add("h264.mp4", {"-c:v", "libx264", "-pix_fmt", "yuv420p"});
    add("h264.mov", {"-c:v", "libx264", "-pix_fmt", "yuv420p"});
    add("h264.mkv", {"-c:v", "libx264", "-pix_fmt", "yuv420p"});
    add("h264-10bit.mkv", {"-c:v", "libx264", "-pix_fmt", "yuv420p10le"});
    add("hevc.mkv", {"-c:v", "libx265", "-pix_fmt", "yuv420p", "-x265-params", "log-level=error"});
    add("h264.ts", {"-c:v", "libx264", "-pix_fmt", "yuv420p"});
    add("matroska-named.mp4", {"-c:v", "libx264", "-pix_fmt", "yuv420p", "-f", "matroska"});
    add("h264-444.mp4", {"-c:v", "libx264", "-pix_fmt", "yuv444p"});
    add("h264-10bit.mp4", {"-c:v", "libx264", "-pix_fmt", "yuv420p10le"});
    add("hevc.mp4", {"-c:v", "libx265", "-pix_fmt", "yuv420p", "-tag:v", "hvc1", "-x265-params", "log-level=error"});
    add("hevc-10bit.mp4",
        {"-c:v", "libx265", "-pix_fmt", "yuv420p10le", "-tag:v", "hvc1", "-x265-params", "log-level=error"});
    add("av1.mp4", {"-c:v", "libaom-av1", "-cpu-used", "8", "-pix_fmt", "yuv420p"});
    add("vp9.webm", {"-c:v", "libvpx-vp9", "-pix_fmt", "yuv420p"});
    add("vp9.mp4", {"-c:v", "libvpx-vp9", "-pix_fmt", "yuv420p"});
    add("prores.mov", {"-c:v", "prores_ks", "-profile:v", "2", "-pix_fmt", "yuv422p10le"});
    add("mpeg4.avi", {"-c:v", "mpeg4"});
    add("mpeg4.mp4", {"-c:v", "mpeg4"});
    add("mpeg2.ts", {"-c:v", "mpeg2video"});
    // Four coloured quarters, so that a picture turned or mirrored shows.
    made->addFfmpeg("quarters.mp4", {"-f", "lavfi", "-i",
                                     "color=c=red:size=128x72:rate=10:duration=0.5,"
                                     "drawbox=x=64:y=0:w=64:h=36:color=lime:t=fill,"
                                     "drawbox=x=0:y=36:w=64:h=36:color=blue:t=fill,"
                                     "drawbox=x=64:y=36:w=64:h=36:color=white:t=fill",
                                     "-c:v", "libx264", "-pix_fmt", "yuv420p"});
    // Stored landscape with a quarter turn for display, as phones record upright videos.
    for (const char* turn : {"90", "270"}) {
      made->add(std::string("phone-") + turn + ".mp4", [made, turn](const fs::path& file) {
        EXPECT_TRUE(testsupport::runFfmpeg({"-i", (*made)("quarters.mp4").string(), "-c", "copy", "-metadata:s:v:0",
                                            std::string("rotate=") + turn, file.string()}));
      });
    }
    return made;
  }();
  return *folder;
}

TEST_F(LocalPHAssetTest, AutoConvertsWhatTVsCannotBeExpectedToPlay) {
  const std::string plainTV = "http-get:*:video/mp4:*,http-get:*:audio/mpeg:*";
  const std::string hevcTV = plainTV + ",http-get:*:video/hevc:*";
  // TVs whose sink lists name other containers: those go as they are when what they hold does.
  const std::string mkvTV = plainTV + ",http-get:*:video/x-matroska:*";
  const std::string mkvHevcTV = mkvTV + ",http-get:*:video/hevc:*";
  const std::string webmTV = plainTV + ",http-get:*:video/webm:*";
  const std::string tsTV = plainTV + ",http-get:*:video/mp2t:DLNA.ORG_PN=AVC_TS_HD_50_AC3";
  const std::string anyTV = "http-get:*:*:*";
  struct Case {
    const char* file;
    const std::string& sinkList;
    bool converted;
    const char* mimeAsItIs;  // announced when sent as it is (transcoding Off)
  };
  const Case cases[] = {
      {"h264.mp4", plainTV, false, "video/mp4"},
      {"h264.mov", plainTV, false, "video/quicktime"},
      {"h264.mkv", plainTV, true, "video/x-matroska"},
      {"matroska-named.mp4", plainTV, true, "video/x-matroska"},
      {"phone-90.mp4", plainTV, true, "video/mp4"},
      {"phone-270.mp4", plainTV, true, "video/mp4"},
      {"h264-444.mp4", plainTV, true, "video/mp4"},
      {"h264-10bit.mp4", plainTV, true, "video/mp4"},
      {"hevc.mp4", plainTV, true, "video/mp4"},
      {"hevc.mp4", hevcTV, false, "video/mp4"},
      {"hevc-10bit.mp4", hevcTV, true, "video/mp4"},
      {"av1.mp4", hevcTV, true, "video/mp4"},
      {"vp9.webm", plainTV, true, "video/webm"},
      {"vp9.mp4", plainTV, true, "video/mp4"},
      {"prores.mov", plainTV, true, "video/quicktime"},
      {"mpeg4.avi", plainTV, true, "video/x-msvideo"},
      {"mpeg4.mp4", plainTV, true, "video/mp4"},
      {"mpeg2.ts", plainTV, true, "video/mp2t"},
      // The sink list names the container.
      {"h264.mkv", mkvTV, false, "video/x-matroska"},
      {"matroska-named.mp4", mkvTV, false, "video/x-matroska"},
      {"h264-10bit.mkv", mkvTV, true, "video/x-matroska"},
      {"hevc.mkv", mkvTV, true, "video/x-matroska"},
      {"hevc.mkv", mkvHevcTV, false, "video/x-matroska"},
      {"h264.mkv", webmTV, true, "video/x-matroska"},
      {"h264.mkv", anyTV, true, "video/x-matroska"},
      {"vp9.webm", webmTV, true, "video/webm"},
      {"h264.ts", tsTV, false, "video/mp2t"},
      {"h264.ts", plainTV, true, "video/mp2t"},
      {"mpeg2.ts", tsTV, true, "video/mp2t"},
      {"h264.mp4", mkvTV, false, "video/mp4"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.file) + ", a TV taking " + c.sinkList);
    if (!fs::exists(root_ / "Videos/kept" / c.file)) put(kept(), c.file, root_ / "Videos/kept" / c.file);
    auto video = item(std::string("videos/kept/") + c.file);
    ASSERT_TRUE(video);

    PreviewOption option;
    option.protocolInfo = c.sinkList;
    EXPECT_EQ(video->needsTranscoding(option), c.converted);
    EXPECT_EQ(option.transcoding, c.converted ? Transcoding::auto_ : Transcoding::off);

    PreviewOption asItIs;
    asItIs.transcoding = Transcoding::off;
    EXPECT_EQ(video->mimeType(asItIs), c.mimeAsItIs);
    asItIs.transcoding = Transcoding::on;
    EXPECT_EQ(video->mimeType(asItIs), "video/mp4");
  }
}

// A FIFO stands for a file on a hung network share. Nobody writes: the read waits in the system
// (only its deadline ends the wait). A writer trickles bytes for ever: FFmpeg reads on and is told
// to stop at the deadline (its interrupt callback). Either way the tap answers at once, the main
// queue stays free, the preparation decides at the deadline that the video cannot go as it is, says
// so in the log, and a later preparation of the same file version decides at once.
TEST_F(LocalPHAssetTest, AFileThatGivesNoAnswerIsTakenAsUnplayableAtTheDeadline) {
  for (const bool trickles : {false, true}) {
    SCOPED_TRACE(trickles ? "a writer trickles bytes" : "nobody writes");
    advancedLogger.shutdown();  // a fresh log under this test's folders
    const std::string name = trickles ? "trickling.mov" : "silent.mov";
    const auto path = root_ / "Videos" / name;
    put("clip.mov", path);
    auto video = item("videos/" + name);
    ASSERT_TRUE(video);
    fs::remove(path);
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);

    std::atomic<bool> stop{false};
    std::thread writer;
    if (trickles) {
      // Held open for reading and writing, the FIFO never ends for its readers (no end of file),
      // and a write never meets a FIFO without a reader.
      const int fd = ::open(path.c_str(), O_RDWR | O_NONBLOCK);
      ASSERT_GE(fd, 0);
      writer = std::thread([&stop, fd] {
        const char bytes[16] = {};
        while (!stop) {
          [[maybe_unused]] auto written = ::write(fd, bytes, sizeof bytes);  // EAGAIN while the FIFO is full
          std::this_thread::sleep_for(std::chrono::milliseconds(5));  // a slow share's pace, not a wait
        }
        ::close(fd);
      });
    }

    auto option = std::make_shared<PreviewOption>();
    option->quality = Quality::low;
    auto outcome = startPreparation(video, option);
    EXPECT_TRUE(outcome->events.empty()) << "the tap is answered at once";
    EXPECT_EQ(option->transcoding, Transcoding::auto_) << "nothing decided before the file answers";

    // Just before the deadline: still waiting, the main queue free.
    dispatch::main().advance(LocalPHAsset::kLookDeadline - 0.5);
    EXPECT_TRUE(outcome->events.empty());
    EXPECT_EQ(option->transcoding, Transcoding::auto_);

    dispatch::main().advance(0.5);
    EXPECT_EQ(option->transcoding, Transcoding::on) << "taken as a video a TV cannot play as it is";
    EXPECT_NE(testsupport::readFile(advancedLogger.logFilePath()).find("gave no answer within 10 s"),
              std::string::npos);
    if (trickles) {
      // The interrupt ended FFmpeg's read while bytes still come.
      EXPECT_TRUE(dispatch::global().waitUntilIdle(peerlimits::seconds(peerlimits::kState)))
          << "the read went on past its deadline";
    }
    // Nothing can convert a FIFO: the preparation ends as a failure.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(kConversionLimit);
    while (outcome->completions == 0 && std::chrono::steady_clock::now() < deadline) {
      dispatch::main().runUntil([&] { return outcome->completions > 0; }, 0.02);
      dispatch::main().advance(0.1);
    }
    EXPECT_EQ(outcome->events.back(), "done false");

    // The same version of the file (a FIFO written to changes its time): decided at once, no second
    // wait.
    if (!trickles) {
      auto again = std::make_shared<PreviewOption>();
      startPreparation(video, again);
      EXPECT_EQ(again->transcoding, Transcoding::on);
    }

    // The reads that still wait on the FIFO end: a writer comes and goes.
    stop = true;
    if (writer.joinable()) writer.join();
    auto released = std::chrono::steady_clock::now() + std::chrono::duration<double>(peerlimits::seconds(peerlimits::kState));
    while (!dispatch::global().waitUntilIdle(0.05) && std::chrono::steady_clock::now() < released) {
      int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK);
      if (fd >= 0) ::close(fd);
    }
    dispatch::main().runUntilIdle();
    video->cancelPreparation();
    advancedLogger.shutdown();
  }
}

// A phone clip stored landscape with a quarter turn goes to the TV upright under Auto: the served
// file has no turn of its own, and the picture stands in it as it does here, between side bars.
TEST_F(LocalPHAssetTest, PhoneClipOnItsSideIsSentUpright) {
  for (const std::string name : {"phone-90.mp4", "phone-270.mp4"}) {
    SCOPED_TRACE(name);
    checkSentUpright(name);
  }
}

void LocalPHAssetTest::checkSentUpright(const std::string& name) {
  put(kept(), name, root_ / "Videos" / name);
  const auto source = root_ / "Videos" / name;
  auto video = item("videos/" + name);
  auto option = std::make_shared<PreviewOption>();
  option->quality = Quality::low;
  ASSERT_EQ(prepare(video, option).events.back(), "done true");
  EXPECT_EQ(option->transcoding, Transcoding::on);
  const auto file = video->convertedFile(*option);
  ASSERT_TRUE(file);
  auto served = media::probe(*file);
  ASSERT_TRUE(served);
  EXPECT_EQ(served->rotation, 0) << "a TV that ignores the matrix shows what is coded";
  EXPECT_EQ(served->videoCodec, "h264");
  EXPECT_EQ(served->videoPixelFormat, "yuv420p");

  auto here = media::firstVideoFrame(source);
  auto sent = media::firstVideoFrame(*file);
  ASSERT_TRUE(here && sent);
  ASSERT_LT(here->width, here->height) << "the clip is upright here";
  // The picture's box inside the sent frame: the columns that are not black.
  auto pixel = [](const media::RgbaFrame& frame, int x, int y) {
    const auto* p = &frame.pixels[(static_cast<size_t>(y) * frame.width + x) * 4];
    return std::array<int, 3>{p[0], p[1], p[2]};
  };
  auto dark = [](std::array<int, 3> rgb) { return rgb[0] + rgb[1] + rgb[2] < 60; };
  int left = 0;
  int right = sent->width - 1;
  while (left < right && dark(pixel(*sent, left, sent->height / 2))) ++left;
  while (right > left && dark(pixel(*sent, right, sent->height / 2))) --right;
  const int boxWidth = right - left + 1;
  EXPECT_LT(boxWidth, sent->height) << "pillarboxed upright, not sideways";
  EXPECT_NEAR(double(boxWidth) / sent->height, double(here->width) / here->height, 0.05);
  // The same picture, the same way up: points at the same places of both pictures match.
  for (auto [fx, fy] : {std::pair{0.25, 0.25}, {0.75, 0.25}, {0.25, 0.75}, {0.75, 0.75}}) {
    SCOPED_TRACE(std::to_string(fx) + "," + std::to_string(fy));
    auto expected = pixel(*here, int(fx * here->width), int(fy * here->height));
    auto got = pixel(*sent, left + int(fx * boxWidth), int(fy * sent->height));
    for (int channel = 0; channel < 3; ++channel) EXPECT_NEAR(got[channel], expected[channel], 60) << channel;
  }
}

// Clips of several sizes, short: each quality's frame is a bound, never a goal.
testsupport::MediaFolder& sized() {
  static testsupport::MediaFolder* folder = [] {
    auto* made = new testsupport::MediaFolder();
    for (const char* size : {"2400x1350", "1280x720", "640x360"}) {
      made->addFfmpeg(std::string(size) + ".mkv", {"-f", "lavfi", "-i", std::string("testsrc=size=") + size +
                                                   ":rate=10:duration=0.3", "-c:v", "libx264", "-pix_fmt", "yuv420p"});
    }
    return made;
  }();
  return *folder;
}

TEST_F(LocalPHAssetTest, QualityChoosesTheConvertedFrame) {
  struct Case {
    const char* clip;
    Quality quality;
    int width, height;
  };
  const Case cases[] = {
      // Larger than every quality's frame: fitted into it.
      {"2400x1350.mkv", Quality::high, 1920, 1080},
      {"2400x1350.mkv", Quality::middle, 1280, 720},
      {"2400x1350.mkv", Quality::low, 720, 406},
      // Never scaled up: a clip smaller than the frame keeps its size.
      {"1280x720.mkv", Quality::high, 1280, 720},
      {"1280x720.mkv", Quality::middle, 1280, 720},
      {"1280x720.mkv", Quality::low, 720, 406},
      {"640x360.mkv", Quality::high, 640, 360},
      {"640x360.mkv", Quality::middle, 640, 360},
      {"640x360.mkv", Quality::low, 640, 360},
      {"clip.avi", Quality::high, 64, 48},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.clip) + " at quality " + std::to_string(int(c.quality)));
    const std::string id = std::string("videos/") + c.clip;
    if (!fs::exists(root_ / "Videos" / c.clip)) put(sized(), c.clip, root_ / "Videos" / c.clip);
    auto video = item(id);
    ASSERT_TRUE(video);
    auto option = std::make_shared<PreviewOption>();
    option->transcoding = Transcoding::on;
    option->quality = c.quality;
    ASSERT_EQ(prepare(video, option).events.back(), "done true");
    const auto file = video->convertedFile(*option);
    ASSERT_TRUE(file);
    auto converted = media::probe(*file);
    ASSERT_TRUE(converted);
    EXPECT_EQ(converted->width, c.width);
    EXPECT_EQ(converted->height, c.height);
  }
}

// The converted file appears under its served name only once complete; a cancelled conversion
// reports nothing more and leaves no file.
TEST_F(LocalPHAssetTest, CancelledConversionLeavesNothingToServe) {
  auto video = runningItem();
  auto option = std::make_shared<PreviewOption>();
  option->quality = Quality::low;
  auto outcome = startPreparation(video, option);

  // Running: the once-a-second report shows some progress.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(kConversionLimit);
  auto running = [&] { return !outcome->conversionReports.empty() && outcome->conversionReports.back() > 0; };
  while (!running() && outcome->completions == 0 && std::chrono::steady_clock::now() < deadline) {
    dispatch::main().runUntil(running, 0.05);
    dispatch::main().advance(1);
  }
  ASSERT_TRUE(running()) << "no progress reported";
  ASSERT_EQ(outcome->completions, 0) << "converted before it could be cancelled";
  ASSERT_LT(outcome->conversionReports.back(), 1.0);

  EXPECT_FALSE(video->convertedFile(*option)) << "a partial file handed out";
  EXPECT_EQ(convertedFiles().size(), 1u) << "the partial file has a hidden name of its own";
  int served = 0;
  video->getData(option, [&](foundation::ByteSourcePtr data) {
    EXPECT_FALSE(data) << "nothing to serve before the conversion is complete";
    ++served;
  });
  EXPECT_EQ(served, 1);

  video->cancelPreparation();
  outcome->events.clear();
  outcome->conversionReports.clear();
  // A conversion that nobody waits for stops at the end of the main queue's turn.
  dispatch::main().runUntilIdle();
  deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(kConversionLimit);
  while (!convertedFiles().empty() && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  EXPECT_TRUE(convertedFiles().empty()) << "the partial file was left";
  dispatch::main().runUntilIdle();
  dispatch::main().advance(5);
  EXPECT_TRUE(outcome->events.empty());
  EXPECT_TRUE(outcome->conversionReports.empty());
}

// A preparation cancelled while the library still fetches the video ends as a failure, so that
// whoever waits for it is not left waiting; one cancelled while converting reports nothing more.
TEST_F(LocalPHAssetTest, CancelledPreparationFailsUntilItsConversionStarted) {
  struct Case {
    const char* name;
    const char* id;
    bool afterConversionStarted;
    std::vector<std::string> expected;  // after the cancel
  };
  const Case cases[] = {
      {"ready video, before the library answers", kMov, false, {"done false"}},
      {"converting video, before the library answers", kAvi, false, {"done false"}},
      {"converting video, while converting", kAvi, true, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto video = item(c.id);
    std::vector<std::string> events;
    auto option = std::make_shared<PreviewOption>();
    option->quality = Quality::low;
    video->prepare(
        option, [&](ProgressType, double) { events.push_back("progress"); },
        [&](bool ready) { events.push_back(ready ? "done true" : "done false"); });
    if (c.afterConversionStarted) {
      ASSERT_TRUE(waitFor([&] { return !events.empty(); }));
      events.clear();
    } else {
      // The file's read, or the library's answer, is under way or waits on the main queue.
      ASSERT_TRUE(waitForPosted(1));
    }
    video->cancelPreparation();
    dispatch::main().runUntilIdle();
    if (!c.expected.empty()) {
      ASSERT_TRUE(waitFor([&] { return !events.empty(); }));
    }
    dispatch::main().advance(5);
    EXPECT_EQ(events, c.expected);
  }
}

// Prepared again before the library answered the first request: the first ends as a failure, the
// second goes on alone.
TEST_F(LocalPHAssetTest, PreparationReplacedBeforeTheLibraryAnswersFails) {
  auto video = item(kMov);
  std::vector<std::string> events;
  for (const char* name : {"first", "second"}) {
    video->prepare(std::make_shared<PreviewOption>(), nullptr,
                   [&events, name](bool ready) { events.push_back(std::string(name) + (ready ? " true" : " false")); });
  }
  ASSERT_TRUE(waitFor([&] { return events.size() == 2; }));
  dispatch::main().advance(5);
  std::sort(events.begin(), events.end());  // the library answers the two requests on its own threads
  EXPECT_EQ(events, (std::vector<std::string>{"first false", "second true"}));
}

// A new preparation replaces a running one: the replaced one reports a failure, never a success,
// and the new one with the same settings waits for the same conversion, whose file is served.
TEST_F(LocalPHAssetTest, ReplacedPreparationFailsAndItsConversionGoesOn) {
  auto video = runningItem();
  auto first = std::make_shared<PreviewOption>();
  first->quality = Quality::low;
  auto replaced = startPreparation(video, first);
  ASSERT_TRUE(waitFor([&] { return !replaced->events.empty(); }));

  auto second = std::make_shared<PreviewOption>();
  second->quality = Quality::low;
  auto outcome = prepare(video, second);
  EXPECT_EQ(outcome.events, (std::vector<std::string>{"progress 1 0.000000", "done true"}));
  ASSERT_EQ(replaced->completions, 1);
  EXPECT_EQ(replaced->events.back(), "done false");
  const auto file = video->convertedFile(*second);
  ASSERT_TRUE(file);
  auto converted = media::probe(*file);
  ASSERT_TRUE(converted);
  EXPECT_NEAR(converted->duration, 20.0, 0.2);
  EXPECT_EQ(convertedFiles().size(), 1u);
}

// Items of the same video, as two pages' listings make them: a preparation with the same settings
// uses the finished file at once (no progress) or waits for the conversion under way; other
// settings convert again, into a file of their own. A page that cancels and prepares again at once
// keeps the conversion under way.
TEST_F(LocalPHAssetTest, AVideoIsConvertedOncePerSettings) {
  auto option = [](Quality quality) {
    auto made = std::make_shared<PreviewOption>();
    made->transcoding = Transcoding::on;
    made->quality = quality;
    return made;
  };
  auto firstPage = item(kAvi);
  auto first = prepare(firstPage, option(Quality::low));
  ASSERT_EQ(first.events, (std::vector<std::string>{"progress 1 0.000000", "done true"}));
  const auto file = firstPage->convertedFile(*option(Quality::low));
  ASSERT_TRUE(file);
  const auto written = fs::last_write_time(*file);

  auto secondPage = item(kAvi);
  auto again = option(Quality::low);
  auto reused = prepare(secondPage, again);
  EXPECT_EQ(reused.events, std::vector<std::string>{"done true"}) << "no conversion";
  EXPECT_EQ(again->transcoding, Transcoding::on) << "served as converted";
  EXPECT_EQ(secondPage->convertedFile(*again), file);
  EXPECT_EQ(fs::last_write_time(*file), written);
  foundation::ByteSourcePtr data;
  secondPage->getData(again, [&](foundation::ByteSourcePtr delivered) { data = std::move(delivered); });
  EXPECT_EQ(bytesOf(data), fileBytes(*file));

  auto changed = prepare(secondPage, option(Quality::middle));
  EXPECT_EQ(changed.events.front(), "progress 1 0.000000") << "converted for the new settings";
  EXPECT_EQ(changed.events.back(), "done true");
  const auto other = secondPage->convertedFile(*option(Quality::middle));
  ASSERT_TRUE(other);
  EXPECT_NE(*other, *file);
  EXPECT_EQ(convertedFiles().size(), 2u);
  EXPECT_EQ(firstPage->convertedFile(*option(Quality::low)), file) << "the first settings' file stays";

  // Under way: a page joins the other page's conversion; one that cancels and prepares again at
  // once keeps it.
  auto running = runningItem();
  auto joining = item(kRunning);
  auto started = startPreparation(running, option(Quality::low));
  ASSERT_TRUE(waitFor([&] { return !started->events.empty(); }));
  auto joined = startPreparation(joining, option(Quality::low));
  ASSERT_TRUE(waitFor([&] { return !joined->events.empty(); }));
  running->cancelPreparation();
  auto restarted = prepare(running, option(Quality::low));
  EXPECT_EQ(restarted.events, (std::vector<std::string>{"progress 1 0.000000", "done true"}));
  ASSERT_TRUE(waitFor([&] { return joined->completions > 0; }));
  EXPECT_EQ(joined->events, (std::vector<std::string>{"progress 1 0.000000", "done true"}));
  EXPECT_TRUE(started->events.size() == 1u) << "the cancelled preparation reports nothing more";
  EXPECT_EQ(convertedFiles().size(), 3u) << "one conversion for the three preparations";
}

TEST_F(LocalPHAssetTest, VideoDataComesFromTheLibraryOrTheConvertedFile) {
  auto mov = item(kMov);
  auto converting = std::make_shared<PreviewOption>();
  converting->transcoding = Transcoding::on;
  converting->quality = Quality::low;
  ASSERT_EQ(prepare(mov, converting).events.back(), "done true");
  const auto converted = mov->convertedFile(*converting);
  ASSERT_TRUE(converted);
  EXPECT_EQ(converted->parent_path(), foundation::AppFolders::documents() / "videos");
  EXPECT_TRUE(converted->filename().string().starts_with("videos___2021___IMG_0001.MOV."));
  const auto libraryBytes = fileBytes(root_ / "Videos/2021/IMG_0001.MOV");
  const auto convertedBytes = fileBytes(*converted);

  struct Case {
    const char* name;
    Transcoding transcoding;
    Quality quality;
    std::optional<std::vector<uint8_t>> expected;  // absent: no data
  };
  const Case cases[] = {
      {"Off: the library's file", Transcoding::off, Quality::low, libraryBytes},
      {"On: the converted file", Transcoding::on, Quality::low, convertedBytes},
      {"Auto: the converted file", Transcoding::auto_, Quality::low, convertedBytes},
      {"On, not converted at that quality", Transcoding::on, Quality::high, std::nullopt},
      {"Auto, not converted at that quality", Transcoding::auto_, Quality::high, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto option = std::make_shared<PreviewOption>();
    option->transcoding = c.transcoding;
    option->quality = c.quality;

    int completions = 0;
    foundation::ByteSourcePtr data;
    mov->getData(option, [&](foundation::ByteSourcePtr delivered) {
      data = std::move(delivered);
      ++completions;
    });
    EXPECT_EQ(completions, 1) << "answered before getData returns";
    if (!c.expected) {
      EXPECT_FALSE(data);
      continue;
    }
    ASSERT_TRUE(data);
    ASSERT_EQ(data->size(), c.expected->size());
    EXPECT_GE(data->fileDescriptor(), 0) << "read by range from the file";
    std::vector<uint8_t> middle(4);
    ASSERT_EQ(data->read(2, middle), 4);
    EXPECT_EQ(middle, std::vector<uint8_t>(c.expected->begin() + 2, c.expected->begin() + 6));
    EXPECT_EQ(bytesOf(data), *c.expected);
  }

  // Gone with the run: nothing converted is served any more.
  forgetConversions();
  foundation::ByteSourcePtr data;
  mov->getData(converting, [&](foundation::ByteSourcePtr delivered) { data = std::move(delivered); });
  EXPECT_FALSE(data);
}

TEST_F(LocalPHAssetTest, PreviewUrlIsTheLibraryFileOfAVideo) {
  auto photo = item(kPhoto);
  bool photoAnswered = false;
  photo->getPreviewUrl(std::make_shared<PreviewOption>(), [&](auto url, auto playerItem) {
    EXPECT_FALSE(url);
    EXPECT_FALSE(playerItem);
    photoAnswered = true;
  });
  EXPECT_TRUE(photoAnswered);

  auto video = item(kMov);
  // Shared with the answer, which may come after a wait that gave up.
  auto answer = std::make_shared<std::optional<std::optional<foundation::Url>>>();
  video->getPreviewUrl(std::make_shared<PreviewOption>(), [answer](auto delivered, auto playerItem) {
    EXPECT_FALSE(playerItem);
    *answer = delivered;
  });
  ASSERT_TRUE(waitFor([&] { return answer->has_value(); }));
  EXPECT_EQ(**answer, foundation::Url::fileUrl(root_ / "Videos/2021/IMG_0001.MOV"));
}

TEST_F(LocalPHAssetTest, PhotoDataIsAJpegMadeForTheOption) {
  auto source = graphics::Image::load(root_ / "Pictures/2021/Trip/IMG_1.JPG");
  ASSERT_TRUE(source);
  struct Case {
    const char* name;
    TVResolution resolution;
    Quality quality;
    double zoom;
    bool scaled;
    graphics::Size size;
    double jpegQuality;
  };
  const Case cases[] = {
      {"Original, untransformed", TVResolution::original, Quality::low, 1, false, {640, 480}, 0.9},
      {"Original, zoomed: the framed quarter at its own size",
       TVResolution::original,
       Quality::low,
       2,
       true,
       {320, 240},
       0.9},
      {"720p, Low: smaller than the TV, never enlarged", TVResolution::HD, Quality::low, 1, true, {640, 480}, 0.3},
      {"1080p, High", TVResolution::fullHD, Quality::high, 1, true, {640, 480}, 0.7},
      {"1080p, zoomed", TVResolution::fullHD, Quality::middle, 2, true, {320, 240}, 0.5},
  };
  auto photo = item(kPhoto);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto option = std::make_shared<PreviewOption>();
    option->outResolution = c.resolution;
    option->quality = c.quality;
    option->zoom = c.zoom;
    if (c.zoom != 1) option->endPoint = {0.5, 0.5};  // the framed top-left quarter

    std::optional<std::vector<uint8_t>> served;
    photo->getData(option, [&](foundation::ByteSourcePtr data) { served = bytesOf(data); });
    // Made on the served pictures' queue, answered on the main queue.
    ASSERT_TRUE(waitFor([&] { return served.has_value(); }));
    auto decoded = graphics::Image::decode(*served);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->pixelSize(), c.size);

    auto expected = c.scaled ? ImageUtil::scaleAndRotateImage(*source, *option) : source;
    ASSERT_TRUE(expected);
    EXPECT_EQ(*served, expected->jpegData(c.jpegQuality)) << "quality " << c.jpegQuality;
  }
}

TEST_F(LocalPHAssetTest, DescriptionsRegisterTheItem) {
  const auto base = *foundation::Url::parse("http://192.168.1.20:8080/");
  struct Case {
    const char* id;
    Transcoding transcoding;
    const char* extension;
    std::vector<std::string> metadataParts;
    std::vector<std::string> absentParts;
  };
  const std::string cif = "DLNA.ORG_PN=AVC_MP4_BL_CIF15_AAC_520";
  const std::string flags = "DLNA.ORG_OP=01;DLNA.ORG_CI=0;DLNA.ORG_FLAGS=01700000000000000000000000000000";
  const auto sizeOf = [&](const char* file) {
    return "size=\"" + std::to_string(fs::file_size(root_ / "Videos" / file)) + "\"";
  };
  const Case cases[] = {
      {kLong,
       Transcoding::off,
       ".mp4",
       // The file's time, 10:00 UTC, is the 5th of March in every zone from -10 to +13 hours.
       {"object.item.videoItem", "duration=\"0:01:05\"", "<dc:date>2021-03-05T", "video/mp4:" + cif + ";" + flags,
        ">long.mp4<", sizeOf("long.mp4")},
       {"albumArtURI", "March"}},
      {kMov,
       Transcoding::off,
       ".MOV",
       {"video/quicktime:" + flags, "duration=\"0:00:01\"", sizeOf("2021/IMG_0001.MOV")},
       {cif, "video/quicktime:*"}},
      {kMov, Transcoding::on, ".mp4", {"video/mp4:" + cif + ";" + flags}, {"size="}},
      {kPhoto,
       Transcoding::auto_,
       ".jpg",
       {"object.item.imageItem", "image/jpeg:" + flags, ">IMG_1.JPG<"},
       {"duration=", "size="}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.id) + " " + c.extension);
    auto asset = item(c.id);
    auto option = std::make_shared<PreviewOption>();
    option->transcoding = c.transcoding;
    option->protocolInfo = "http-get:*:video/mp4:" + cif + ";DLNA.ORG_OP=01,http-get:*:image/jpeg:*";

    auto info = asset->makeUPnPMediaInfo(option, base);
    ASSERT_TRUE(info);
    ASSERT_TRUE(info->url.starts_with("http://192.168.1.20:8080/"));
    EXPECT_TRUE(info->url.ends_with(c.extension)) << info->url;
    auto entry = URLHelper::servedItem(info->url.substr(std::string("http://192.168.1.20:8080").size()));
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->item, asset);
    EXPECT_EQ(entry->option->transcoding, c.transcoding);
    EXPECT_NE(info->metaData.find(info->url), std::string::npos);
    for (const auto& part : c.metadataParts) EXPECT_NE(info->metaData.find(part), std::string::npos) << part;
    for (const auto& part : c.absentParts) EXPECT_EQ(info->metaData.find(part), std::string::npos) << part;
  }

  auto cast = item(kLong)->makeCastMediaInfo(std::make_shared<PreviewOption>(), base);
  ASSERT_TRUE(cast);
  EXPECT_TRUE(URLHelper::servedItem(cast->contentId.substr(std::string("http://192.168.1.20:8080").size())));
  EXPECT_EQ(cast->contentType, "video/mp4");
  EXPECT_EQ(cast->streamType, cast::StreamType::buffered);
  EXPECT_EQ(cast->streamDuration, 65);
  ASSERT_TRUE(cast->metadata);
  EXPECT_EQ(cast->metadata->type, cast::MetadataType::movie);
  EXPECT_EQ(cast->metadata->strings.at(cast::MediaMetadata::kTitle), "long.mp4");
}

TEST_F(LocalPHAssetTest, ThumbnailIsTheDefaultPictureAtOnceThenTheLibrarysPicture) {
  auto photo = item(kPhoto);
  std::vector<std::optional<graphics::Image>> answers;
  photo->loadThumbnail({100, 100}, [&](std::optional<graphics::Image> image) { answers.push_back(std::move(image)); });
  ASSERT_EQ(answers.size(), 1u) << "the default picture at once";
  ASSERT_TRUE(answers[0]);
  EXPECT_EQ(answers[0]->pixelSize(), URLHelper::defaultAlbumImage()->pixelSize());

  ASSERT_TRUE(waitForPosted(1));
  dispatch::main().runUntilIdle();
  ASSERT_EQ(answers.size(), 2u);
  ASSERT_TRUE(answers[1]);
  EXPECT_EQ(answers[1]->pixelSize(), (graphics::Size{133, 100}));
}

// The full-screen preview picture is made for the main screen in pixels: sharp on a dense screen,
// no larger than a small one needs (the photo is 640 x 480, filled in, never enlarged).
TEST_F(LocalPHAssetTest, PreviewPictureIsMadeForTheScreensPixels) {
  struct Case {
    graphics::Size points;
    double scale;
    graphics::Size pixels;
  };
  const Case cases[] = {
      {{200, 150}, 1, {200, 150}},
      {{200, 150}, 2, {400, 300}},
      {{160, 90}, 2, {320, 240}},
      {{1024, 768}, 1.5, {640, 480}},
  };
  auto photo = item(kPhoto);
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.points.width) + " x " + std::to_string(c.points.height) + " @" +
                 std::to_string(c.scale));
    ui::Screen::main().setSize(c.points);
    ui::Screen::main().setScale(c.scale);
    std::optional<graphics::Image> picture;
    bool done = false;
    photo->loadPreviewImage(std::make_shared<PreviewOption>(), nullptr, [&](std::optional<graphics::Image> image) {
      picture = std::move(image);
      done = true;
    });
    ASSERT_TRUE(dispatch::main().runUntil([&] { return done; }, peerlimits::seconds(peerlimits::kState)));
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->pixelSize(), c.pixels);
  }
  ui::Screen::main().resetForTesting();
}

}  // namespace
