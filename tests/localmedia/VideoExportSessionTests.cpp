/*
 * Runs real exports on short clips made with ffmpeg and checks the picture, the streams, the
 * reported status and the files left behind. The clips are made once and shared, while out_ gives
 * each test its own output folder. session() prepares an exporter aimed at that folder, and run()
 * starts it and returns what the handler saw. A setup error reaches the handler before the start
 * call returns, but an accepted export calls it on its own thread, so the tests wait before they
 * look at results. The cancel test does its own waiting because it has to act in the middle of an
 * export.
 */
#include "app/localmedia/VideoExportSession.h"

#include "platform/media/MediaProbe.h"
#include "tests/support/MediaFixtures.h"
#include "tests/support/PeerLimits.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr auto kExportLimit = peerlimits::kPlaying;

testsupport::MediaFolder& sources() {
  // A function-local static runs the lambda once, on first use. The folder is allocated with new
  // and not deleted, so it stays valid for all tests in the process.
  static auto* folder = [] {
    auto* made = new testsupport::MediaFolder();
    auto add = [made](const std::string& name, std::vector<std::string> arguments) {
      made->addFfmpeg(name, std::move(arguments));
    };
    // 16:9, red above blue, with sound.
    add("halves.mp4",
        {"-f", "lavfi", "-i", "color=c=red:size=64x36:rate=30:duration=1,drawbox=x=0:y=18:w=64:h=18:color=blue:t=fill",
         "-f", "lavfi", "-i", "sine=duration=1", "-shortest", "-pix_fmt", "yuv420p"});
    // Stored landscape with a quarter turn for display, as phones record upright videos.
    made->add("phone.mp4", [made](const fs::path& file) {
      // Copies the streams of halves.mp4 without encoding them again and adds just the rotation
      // tag, so the stored pixels stay landscape and the exporter has to apply the turn itself.
      EXPECT_TRUE(testsupport::runFfmpeg(
          {"-i", (*made)("halves.mp4").string(), "-c", "copy", "-metadata:s:v:0", "rotate=90", file.string()}));
    });
    // Twenty seconds at 30 frames per second is 600 frames, long enough for a cancel to arrive
    // while the export is still running.
    add("long.mp4", {"-f", "lavfi", "-i", "testsrc=size=320x240:rate=30:duration=20", "-f", "lavfi", "-i",
                     "sine=duration=20", "-pix_fmt", "yuv420p"});
    add("sound.m4a", {"-f", "lavfi", "-i", "sine=duration=1"});
    return made;
  }();
  return *folder;
}

// What the completion handler saw, on the export's thread.
struct Ended {
  int calls = 0;
  VideoExportSessionStatus statusDuringHandler = VideoExportSessionStatus::unknown;
  std::thread::id thread;
};

class VideoExportSessionTest : public ::testing::Test {
 protected:
  // The 160x90 frame has the same 16:9 shape as the 64x36 source, so an unturned picture fills it
  // without bars. Tests change single settings on the returned session before they start it.
  VideoExportSessionPtr session(const std::optional<fs::path>& source, const std::string& output = "out.mp4") {
    auto made = VideoExportSession::initWithAsset(source);
    made->outputURL = out_ / output;
    made->shouldOptimizeForNetworkUse = true;
    made->videoSettings.width = 160;
    made->videoSettings.height = 90;
    made->videoSettings.compressionProperties = {500'000, media::H264Profile::baseline, 30.0};
    return made;
  }

  // Starts the export and waits (bounded) for its handler.
  Ended run(const VideoExportSessionPtr& exporter) {
    // Shared ownership keeps the record and the promise alive for a handler that runs after the
    // wait below has timed out.
    auto ended = std::make_shared<Ended>();
    auto done = std::make_shared<std::promise<void>>();
    // The weak pointer keeps the handler from owning the exporter that holds it; the caller's
    // pointer keeps the exporter alive while run() waits.
    exporter->exportAsynchronouslyWithCompletionHandler([ended, done, weak = std::weak_ptr(exporter)] {
      ended->statusDuringHandler = weak.lock()->status();
      ended->thread = std::this_thread::get_id();
      // A promise can be set once and throws on a second attempt, so extra calls are counted but
      // do not touch it.
      if (++ended->calls == 1) done->set_value();
    });
    EXPECT_EQ(done->get_future().wait_for(kExportLimit), std::future_status::ready) << "no end";
    return *ended;
  }

  // Lists everything directly inside the output folder, so a leftover temporary file shows up as
  // well as the finished one.
  std::vector<std::string> outputFiles() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(out_.path())) names.push_back(entry.path().filename().string());
    return names;
  }

  testsupport::TempDir out_;
};

TEST_F(VideoExportSessionTest, SessionThatCannotStartReportsOnTheCallersThread) {
  struct Case {
    const char* name;
    std::optional<fs::path> source;
    bool output;
    const char* fileType;
    const char* description;
  };
  const Case cases[] = {
      {"no asset", std::nullopt, true, kVideoExportFileTypeMPEG4, "Asset not set"},
      {"no output", fs::path("clip.mp4"), false, kVideoExportFileTypeMPEG4, "Output URL not set"},
      {"another file type", fs::path("clip.mp4"), true, "com.apple.quicktime-movie", "Output file type not supported"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // clip.mp4 is not created here; the expected errors come from checking the settings, before
    // the source matters.
    auto exporter = session(c.source);
    if (!c.output) exporter->outputURL.reset();
    exporter->outputFileType = c.fileType;
    int calls = 0;
    // Capturing a local by reference works because the handler has to run before this call
    // returns.
    exporter->exportAsynchronouslyWithCompletionHandler([&] { ++calls; });
    EXPECT_EQ(calls, 1) << "before the start returned";
    // A refused start is reported through error() alone; the status does not move to failed.
    EXPECT_EQ(exporter->status(), VideoExportSessionStatus::unknown);
    auto error = exporter->error();
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code, VideoExportSession::kSetupErrorCode);
    EXPECT_EQ(error->localizedDescription, c.description);
    EXPECT_TRUE(outputFiles().empty());
  }
}

// The source is 16:9, red above blue, and so is the frame; points are fractions of the frame.
TEST_F(VideoExportSessionTest, OrientationTurnsThePictureInsideTheFrame) {
  struct Case {
    const char* name;
    const char* source;
    int orientation;
    const char* colours;  // left edge, right edge, left of the middle, right of it, upper, lower
  };
  const Case cases[] = {
      {"up: fills the frame", "halves.mp4", 0, "RBRB"},
      {"down: upside down", "halves.mp4", 1, "BRBR"},
      {"left: three quarters clockwise, red to the left", "halves.mp4", 2, "KKRB??"},
      {"right: a quarter clockwise, red to the right", "halves.mp4", 3, "KKBR??"},
      {"other codes: no turn", "halves.mp4", 7, "RBRB"},
      {"phone video: shown as displayed, bars at the sides", "phone.mp4", 0, "KKRB??"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto exporter = session(sources()(c.source));
    exporter->orientation = c.orientation;
    auto ended = run(exporter);
    ASSERT_EQ(ended.statusDuringHandler, VideoExportSessionStatus::completed);
    auto frame = media::firstVideoFrame(out_ / "out.mp4");
    ASSERT_TRUE(frame);
    ASSERT_EQ(frame->width, 160);
    ASSERT_EQ(frame->height, 90);
    auto colour = [&](double fx, double fy) {
      // Four bytes per pixel, row by row. For a 160x90 frame, (0.02, 0.2) is column 3 of row 18,
      // so the index is (18 * 160 + 3) * 4 = 11532. Fractions must stay below 1 or the index
      // leaves the row or the frame.
      const uint8_t* p = &frame->pixels[(size_t(fy * frame->height) * frame->width + size_t(fx * frame->width)) * 4];
      // Lossy coding shifts the colours, so each test accepts a range; a blend that fits none
      // gives '?', which fails the comparison.
      if (p[0] > 170 && p[1] < 90 && p[2] < 90) return 'R';
      if (p[2] > 170 && p[0] < 90 && p[1] < 90) return 'B';
      if (p[0] < 40 && p[1] < 40 && p[2] < 40) return 'K';
      return '?';
    };
    std::string expected = c.colours;
    std::string seen;
    // The length of the expected text picks the sample points: four letters for a picture that
    // fills the frame, six for one with bars at the sides.
    if (expected.size() == 4) {
      // Unturned or half turned: the picture fills the frame; upper and lower at both edges.
      seen = {colour(0.02, 0.2), colour(0.02, 0.8), colour(0.98, 0.2), colour(0.98, 0.8)};
    } else {
      // A quarter turn fits 16:9 into a height of 90 as a strip about 51 pixels wide, from column
      // 55 to 105. Columns 72 and 88 fall on its two halves, and columns 3 and 156 on the black
      // bars. The two '?' fill the places not sampled.
      seen = {colour(0.02, 0.5), colour(0.98, 0.5), colour(0.45, 0.5), colour(0.55, 0.5), '?', '?'};
    }
    EXPECT_EQ(seen, expected);
  }
}

TEST_F(VideoExportSessionTest, CompletedExportIsAnMp4ForRenderers) {
  struct Case {
    const char* name;
    bool timelapse;
    bool hasSound;
  };
  const Case cases[] = {{"with its sound", false, true}, {"time-lapse: no sound", true, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto exporter = session(sources()("halves.mp4"));
    exporter->isTimelapse = c.timelapse;
    EXPECT_EQ(exporter->status(), VideoExportSessionStatus::unknown);
    auto ended = run(exporter);
    EXPECT_EQ(ended.calls, 1);
    EXPECT_NE(ended.thread, std::this_thread::get_id()) << "called on the export's thread";
    EXPECT_EQ(ended.statusDuringHandler, VideoExportSessionStatus::completed);
    // A completed session keeps its status after the handler, unlike a cancelled one, which goes
    // back to unknown.
    EXPECT_EQ(exporter->status(), VideoExportSessionStatus::completed);
    EXPECT_FALSE(exporter->error());
    EXPECT_EQ(exporter->progress(), 1.0f);

    auto info = media::probe(out_ / "out.mp4");
    ASSERT_TRUE(info);
    EXPECT_EQ(info->videoCodec, "h264");
    EXPECT_EQ(info->audioCodec, c.hasSound ? std::optional<std::string>("aac") : std::nullopt);
    EXPECT_NEAR(info->duration, 1.0, 0.1);
    // Both cases write to the same path, so the second export starts with the first one's file in
    // place and must still leave exactly one file.
    EXPECT_EQ(outputFiles(), std::vector<std::string>{"out.mp4"});
  }
}

TEST_F(VideoExportSessionTest, FailedExportGivesTheReasonAndNoFile) {
  struct Case {
    const char* name;
    fs::path source;
    std::string output;
    const char* reason;
  };
  const Case cases[] = {
      {"sound only", sources()("sound.m4a"), "out.mp4", "no video track"},
      {"missing source", out_ / "missing.mp4", "out.mp4", "no video file"},
      {"output folder missing", sources()("halves.mp4"), "missing/out.mp4", "cannot write"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto exporter = session(c.source, c.output);
    auto ended = run(exporter);
    EXPECT_EQ(ended.calls, 1);
    EXPECT_EQ(ended.statusDuringHandler, VideoExportSessionStatus::failed);
    EXPECT_EQ(exporter->status(), VideoExportSessionStatus::failed);
    auto error = exporter->error();
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code, VideoExportSession::kExportErrorCode);
    // Looks for the reason as part of the text, so the message may say more around it.
    EXPECT_NE(error->localizedDescription.find(c.reason), std::string::npos) << error->localizedDescription;
    EXPECT_TRUE(outputFiles().empty());
  }
}

TEST_F(VideoExportSessionTest, CancelCallsTheHandlerOnceAndResets) {
  auto exporter = session(sources()("long.mp4"));
  // The larger frame makes encoding slower, which leaves more time between the first progress and
  // the end.
  exporter->videoSettings.width = 640;
  exporter->videoSettings.height = 480;
  auto ended = std::make_shared<Ended>();
  auto done = std::make_shared<std::promise<void>>();
  exporter->exportAsynchronouslyWithCompletionHandler([ended, done, exporter] {
    ended->statusDuringHandler = exporter->status();
    if (++ended->calls == 1) done->set_value();
  });
  EXPECT_EQ(exporter->status(), VideoExportSessionStatus::exporting);
  auto deadline = std::chrono::steady_clock::now() + kExportLimit;
  while (exporter->progress() == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  // Progress above zero proves that the cancel below hits an export that is already working, not
  // one still waiting to begin.
  ASSERT_GT(exporter->progress(), 0.0f);

  exporter->cancelExport();
  ASSERT_EQ(done->get_future().wait_for(kExportLimit), std::future_status::ready);
  EXPECT_EQ(ended->statusDuringHandler, VideoExportSessionStatus::cancelled);
  // The reset follows the handler on the export's thread.
  deadline = std::chrono::steady_clock::now() + kExportLimit;
  // The promise is set inside the handler, before the reset, so the status has to be polled here
  // instead of read once.
  while (exporter->status() != VideoExportSessionStatus::unknown && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::yield();
  }
  EXPECT_EQ(exporter->status(), VideoExportSessionStatus::unknown);
  EXPECT_FALSE(exporter->error());
  EXPECT_EQ(exporter->progress(), 0.0f);
  EXPECT_EQ(ended->calls, 1);
  EXPECT_TRUE(outputFiles().empty());
}

}  // namespace
