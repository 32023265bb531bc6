/*
 * Checks that FFmpeg's shared libraries load once from the expected paths, that each way of
 * failing to load gives one clear reason, and that the media layer turns their absence into
 * ordinary failures. Most tests build a library object of their own, so a bad path in one leaves
 * the process-wide shared object alone. Paths can be replaced only until a load has succeeded, so
 * each test sets them before the first lookup. The last test needs a process where the shared
 * object has not loaded yet, so it runs its checks in a child and reports through the exit code.
 */
#include "platform/media/FFmpegLibrary.h"

#include "platform/dispatch/MainQueue.h"
#include "platform/media/AudioExport.h"
#include "platform/media/MediaProbe.h"
#include "platform/media/MusicTags.h"
#include "platform/media/PhotoMetadata.h"
#include "platform/media/PlayerEngine.h"
#include "platform/media/VideoExport.h"
#include "tests/support/LoggedErrors.h"
#include "tests/support/MediaFixtures.h"
#include "tests/support/PeerLimits.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/version.h>
#include <libavutil/version.h>
#include <libswresample/version.h>
#include <libswscale/version.h>
}

#include <dlfcn.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using media::FFmpegLibrary;
using Part = FFmpegLibrary::Part;

using testsupport::LoggedErrors;

// The file a function of this process was loaded from.
fs::path fileOf(const void* function) {
  // dladdr gives zero when the address lies in no loaded object, which becomes an empty path here.
  // The name is the one the loader used and may be a symbolic link, so compare it only after
  // fs::canonical.
  Dl_info info{};
  return dladdr(function, &info) && info.dli_fname ? fs::path(info.dli_fname) : fs::path();
}

// Were the libavutil header's major version 57, the first path would have to end in
// libavutil.so.57: the expected name is put together from the header, so the test follows whatever
// FFmpeg the build uses.
TEST(FFmpegLibraryTest, TheBuildsLibrariesAreNamedByAbsolutePathsWithTheHeadersMajorVersions) {
  const auto paths = FFmpegLibrary::defaultPaths();
  // Both arrays follow the order of the paths, dependencies first. The loop below runs to
  // paths.size(), so a further library needs an entry in each array or the loop reads past their
  // ends.
  const char* names[] = {"libavutil.so.", "libswresample.so.", "libswscale.so.", "libavcodec.so.", "libavformat.so."};
  const unsigned majors[] = {LIBAVUTIL_VERSION_MAJOR, LIBSWRESAMPLE_VERSION_MAJOR, LIBSWSCALE_VERSION_MAJOR,
                             LIBAVCODEC_VERSION_MAJOR, LIBAVFORMAT_VERSION_MAJOR};
  for (size_t i = 0; i < paths.size(); ++i) {
    SCOPED_TRACE(names[i]);
    EXPECT_TRUE(paths[i].is_absolute()) << paths[i];
    EXPECT_TRUE(fs::is_regular_file(paths[i])) << paths[i];
    EXPECT_EQ(paths[i].filename().string(), names[i] + std::to_string(majors[i]));
  }
}

// The program links no FFmpeg: a call of this layer's reaches FFmpeg's own function in the library
// loaded from the build's path.
TEST(FFmpegLibraryTest, CallsReachTheLibrariesLoadedFromTheBuildsPaths) {
  // No load() comes before this call: a plain FFmpeg call has to work without any preparation by
  // the caller.
  EXPECT_STREQ(avcodec_get_name(AV_CODEC_ID_H264), "h264");
  ASSERT_TRUE(FFmpegLibrary::shared().load());
  EXPECT_EQ(FFmpegLibrary::shared().error(), "");
  EXPECT_FALSE(FFmpegLibrary::shared().usePaths({})) << "the libraries in use stay";
  // Asked for by name, the function comes from the loaded library itself, while the & expression
  // below takes the address that this program's own code calls.
  void* real = FFmpegLibrary::shared().function(Part::avcodec, "avcodec_get_name");
  ASSERT_NE(real, nullptr);
  EXPECT_NE(real, reinterpret_cast<void*>(&avcodec_get_name)) << "the program's forwarder is not FFmpeg's function";
  // Both sides are made canonical because the versioned name is often a link to a file with a
  // longer version, and the loader may report either one.
  EXPECT_EQ(fs::canonical(fileOf(real)), fs::canonical(FFmpegLibrary::defaultPaths()[size_t(Part::avcodec)]));
}

// Every way of not loading ends in false and one error line naming the file and why, however often
// the layer asks; what is asked of it then is null, without more lines.
TEST(FFmpegLibraryTest, LibrariesThatCannotBeUsedAreReportedOnceWithTheirReason) {
  testsupport::TempDir folder;
  // The file exists and has a fitting name, so the attempt gets past the check for a missing file
  // and fails on what the file holds.
  const fs::path text = folder.path() / "libavutil.so.57";
  std::ofstream(text) << "not a library\n";
  const auto good = FFmpegLibrary::defaultPaths();
  // getpid lives in the C library, which gives a real, loadable library that is not FFmpeg on
  // whatever system runs the test.
  const fs::path libc = fileOf(reinterpret_cast<void*>(&::getpid));
  // An empty path would be refused for being relative, and the "another library" case would then
  // test the wrong reason.
  ASSERT_FALSE(libc.empty());

  struct Case {
    const char* name;
    size_t part;
    fs::path path;
    // A part of the expected error text, not the whole: the loader's own wording after the file
    // name differs between systems.
    std::string reason;
  };
  // Each case spoils one path and names the words that tell its failure from the others. With
  // headers of major version 57, the last one expects "libavutil 56, built for 57".
  const Case cases[] = {
      {"relative", size_t(Part::avutil), fs::relative(good[0]), "not an absolute path"},
      {"missing", size_t(Part::avformat), folder.path() / "libavformat.so.59", "libavformat.so.59: no such file"},
      {"not a library", size_t(Part::avutil), text, text.string() + ": "},
      {"another library", size_t(Part::avutil), libc, ": not libavutil"},
      // libavcodec finds avutil_version in the libavutil it needs; it is still not libavutil.
      {"another part", size_t(Part::avutil), good[size_t(Part::avcodec)], ": not libavutil"},
      {"another major version", size_t(Part::avutil), BMA_OTHER_VERSION_AVUTIL,
       "libavutil " + std::to_string(LIBAVUTIL_VERSION_MAJOR - 1) + ", built for " +
           std::to_string(LIBAVUTIL_VERSION_MAJOR)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto paths = good;
    paths[c.part] = c.path;
    LoggedErrors errors;
    // A fresh object for each case, since a failure is remembered. The recorder is made before it,
    // so no line can be missed.
    FFmpegLibrary library(good);
    ASSERT_TRUE(library.usePaths(paths));
    EXPECT_FALSE(library.load());
    EXPECT_FALSE(library.load());
    // Asks libavutil even in the case where only libavformat is missing: one unusable library
    // makes the whole set unusable, so no function is handed out from the good ones.
    EXPECT_EQ(library.function(Part::avutil, "av_frame_alloc"), nullptr);
    EXPECT_NE(library.error().find(c.reason), std::string::npos) << library.error();
    const auto lines = errors.lines();
    // Two loads and one lookup have asked by now, and still one line is expected. ASSERT, because
    // the checks below read lines[0].
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find(library.error()), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("FFmpeg did not load"), std::string::npos) << lines[0];
  }
}

TEST(FFmpegLibraryTest, AFunctionTheLibraryLacksIsNullAndReportedOnce) {
  LoggedErrors errors;
  FFmpegLibrary library(FFmpegLibrary::defaultPaths());
  ASSERT_TRUE(library.load()) << library.error();
  // A function that exists is looked up first, to show that the null results below come from the
  // name and not from a failed load.
  EXPECT_NE(library.function(Part::avformat, "avformat_open_input"), nullptr);
  EXPECT_EQ(library.function(Part::avformat, "avformat_no_such_function"), nullptr);
  EXPECT_EQ(library.function(Part::avformat, "avformat_no_such_function"), nullptr);
  // Comparing the whole list also proves that the load and the successful lookup logged nothing.
  EXPECT_EQ(errors.lines(), std::vector<std::string>{"libavformat has no avformat_no_such_function"});
}

// Whoever calls FFmpeg first, on whichever threads at once, the libraries load once.
TEST(FFmpegLibraryTest, ConcurrentFirstCallsLoadOnce) {
  // An object of its own, because the shared one may have been loaded by an earlier test and would
  // leave nothing to race for.
  FFmpegLibrary library(FFmpegLibrary::defaultPaths());
  std::vector<std::thread> threads;
  // Sized before the threads start: each thread writes its own element and the vector never moves,
  // so the results need no lock. They are read only after every join.
  std::vector<void*> found(8);
  for (size_t i = 0; i < found.size(); ++i) {
    threads.emplace_back([&, i] { found[i] = library.function(Part::avutil, "av_frame_alloc"); });
  }
  for (auto& thread : threads) thread.join();
  // Eight equal nulls would pass this loop, so the check after it demands a real address.
  for (void* address : found) EXPECT_EQ(address, found[0]);
  EXPECT_NE(found[0], nullptr);
}

// A process whose FFmpeg is missing reads no media, as if no codec could read any: every reader is
// absent, exports and players fail with a reason, and the log says once why. Each line the child
// writes to stderr names what went wrong.
void readEverythingWithoutFFmpeg(const fs::path& folder) {
  // _Exit leaves at once, without destructors or exit handlers that could hang or change the code.
  // Code 1 makes the parent's check for code 0 fail, and the FAULT line says why.
  auto fail = [](const std::string& what) {
    std::cerr << "FAULT: " << what << std::endl;
    std::_Exit(1);
  };
  LoggedErrors errors;
  FFmpegLibrary::Paths paths;
  paths.fill(folder / "absent" / "libavutil.so.57");
  // Must come before any media call in this process: the paths are refused once FFmpeg is loaded.
  if (!FFmpegLibrary::shared().usePaths(paths)) fail("FFmpeg was used before the test");

  const auto clip = folder / "clip.mp4";
  const auto song = folder / "song.mp3";
  if (media::probe(clip)) fail("a probe succeeded");
  if (media::firstVideoFrame(clip)) fail("a frame was decoded");
  if (media::embeddedArtwork(song)) fail("artwork was read");
  if (media::MusicTags::read(song)) fail("tags were read");
  if (media::PhotoMetadata::read(clip, media::PhotoAssetKind::video, {})) fail("video details were read");

  media::AudioExport audio(song, folder / "out.m4a", media::AudioExport::Format::m4a);
  std::promise<void> audioDone;
  if (!audio.start([&] { audioDone.set_value(); })) fail("the audio export did not start");
  // The bounded wait turns an export that never calls back into a named failure instead of a test
  // that hangs.
  if (audioDone.get_future().wait_for(peerlimits::kPlaying) != std::future_status::ready) fail("audio export hangs");
  if (audio.status() != media::AudioExport::Status::failed) fail("the audio export did not fail");
  // A missing error becomes an empty text, which does not hold the words either, so both ways of
  // being wrong end in fail().
  if (audio.error().value_or("").find("FFmpeg is not available") == std::string::npos) {
    fail("audio export error: " + audio.error().value_or(""));
  }

  auto video =
      media::VideoExport::start(clip, folder / "out.mp4", {}, [](media::VideoExportStatus, const std::string&) {});
  if (!video->waitUntilDone(peerlimits::seconds(peerlimits::kState))) fail("video export hangs");
  if (video->status() != media::VideoExportStatus::failed) fail("the video export did not fail");
  // FFmpeg's error text, which it cannot give now, still says what happened.
  if (video->error().find("FFmpeg is not available") == std::string::npos)
    fail("video export error: " + video->error());

  dispatch::main().useRealClock();
  bool failedEvent = false;
  auto engine = media::PlayerEngine::make(clip.string(), {});
  // Set before prepare(), so an early failure is not missed. The flag stays true once set,
  // whatever events follow.
  engine->setEventHandler([&](const media::PlayerEngine::Event& event) {
    failedEvent = failedEvent || event.type == media::PlayerEngine::EventType::failed;
  });
  engine->prepare();
  // Runs the main queue on this thread until the event has arrived or the time is up; a plain
  // sleep would leave the queue's work undone.
  if (!dispatch::main().runUntil([&] { return failedEvent; }, peerlimits::seconds(peerlimits::kState)))
    fail("the player did not fail");
  if (!engine->error() || engine->error()->message.find("FFmpeg is not available") == std::string::npos) {
    fail("player error: " + (engine->error() ? engine->error()->message : std::string("none")));
  }
  engine->stop();

  size_t notLoaded = 0;
  // Each comparison adds 0 or 1, so this counts matching lines. All the readers, both exports and
  // the player have asked for FFmpeg by now, and together they may cause one line.
  for (const auto& line : errors.lines()) notLoaded += line.find("FFmpeg did not load") != std::string::npos;
  if (notLoaded != 1) fail("\"FFmpeg did not load\" logged " + std::to_string(notLoaded) + " times");
  if (testsupport::isLibraryMapped("libavformat")) fail("FFmpeg is mapped");
  std::_Exit(0);
}

TEST(FFmpegLibraryTest, WithoutFFmpegMediaFailsAsUnreadableAndNothingCrashes) {
  // In the threadsafe style the child runs this test again from its top, so it makes a clip and a
  // song of its own. The makers must therefore not load FFmpeg into the process, or usePaths() in
  // the child is refused.
  testsupport::TempDir folder;
  testsupport::makeVideo(folder.path() / "clip.mp4");
  testsupport::makeSong(folder.path() / "song.mp3", {"title=One"});
  // A process of its own that starts from scratch: in this one FFmpeg is loaded already.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The empty pattern accepts whatever the child prints; the exit code alone decides.
  EXPECT_EXIT(readEverythingWithoutFFmpeg(folder.path()), ::testing::ExitedWithCode(0), "");
}

}  // namespace
