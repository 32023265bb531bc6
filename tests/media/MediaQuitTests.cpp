#include "platform/dispatch/Shutdown.h"
#include "platform/foundation/FileDescriptor.h"
#include "platform/media/PhotoMetadataCache.h"
#include "platform/media/VideoExport.h"
#include "tests/support/MediaFixtures.h"
#include "tests/support/PeerLimits.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

// The media layer's own threads and the program's quit. The quit happens once per process: each
// test runs in a process of its own, which returns a failed check as its exit status with a line on
// stderr, once its temporary files are gone.
namespace {

namespace fs = std::filesystem;
using media::VideoExport;
using media::VideoExportStatus;

constexpr double kExportLimit = peerlimits::seconds(peerlimits::kPlaying);

int failed(int status, const std::string& why) {
  std::cerr << why << std::endl;
  return status;
}

int quitCancelsARunningExport() {
  testsupport::MediaFolder sources;
  sources.addFfmpeg("long.mp4", {"-f", "lavfi", "-i", "testsrc=size=320x240:rate=30:duration=20", "-f", "lavfi",
                                 "-i", "sine=duration=20", "-pix_fmt", "yuv420p"});
  const fs::path source = sources("long.mp4");
  testsupport::TempDir out;
  media::VideoExportSettings settings;
  settings.width = 640;
  settings.height = 480;
  std::atomic<int> calls{0};
  std::atomic<VideoExportStatus> reported{VideoExportStatus::exporting};
  auto exporter = VideoExport::start(source, out / "long.mp4", settings, [&](VideoExportStatus status, const std::string&) {
    reported = status;
    ++calls;
  });
  const auto limit = std::chrono::steady_clock::now() + peerlimits::kPlaying;
  while (exporter->progress() == 0 && std::chrono::steady_clock::now() < limit) std::this_thread::yield();
  if (exporter->progress() == 0 || exporter->progress() == 1) return failed(2, "the export was not under way");

  if (const auto late = dispatch::shutdown(kExportLimit); !late.empty()) return failed(3, late.front() + " was late");
  if (!exporter->waitUntilDone(0)) return failed(4, "the quit returned while the export still ran");
  if (exporter->status() != VideoExportStatus::cancelled || reported.load() != VideoExportStatus::cancelled ||
      calls.load() != 1) {
    return failed(5, "the export did not end as cancelled, once");
  }
  if (!fs::is_empty(out.path())) return failed(6, "the cancelled export left a file");

  auto refused = VideoExport::start(source, out / "again.mp4", settings,
                                    [&](VideoExportStatus, const std::string&) { ++calls; });
  if (!refused->waitUntilDone(0) || refused->status() != VideoExportStatus::cancelled) {
    return failed(7, "an export asked for after the quit did not end as cancelled at once");
  }
  if (calls.load() != 1 || !fs::is_empty(out.path())) return failed(8, "an export ran after the quit");
  return 0;
}

TEST(MediaQuitDeathTest, TheQuitCancelsARunningExportAndWaitsForIt) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(std::exit(quitCancelsARunningExport()), ::testing::ExitedWithCode(0), "");
}

// The cache file is a pipe whose writer holds back the file's end, as a slow disk would: the read
// is still under way at the quit's deadline.
int quitWaitsForTheCacheRead() {
  testsupport::TempDir folder;
  const fs::path file = folder / "metadata.tsv";
  if (::mkfifo(file.c_str(), 0600) != 0) return failed(2, "no pipe");
  std::optional<media::PhotoMetadataCache> cache;
  cache.emplace(file);
  // Opens once the cache's reader has.
  foundation::FileDescriptor writer(::open(file.c_str(), O_WRONLY | O_CLOEXEC));
  constexpr std::string_view kStart = "photo-metadata 2\npictures/a.jpg\t10\t20\tbad\t0\t0\t0\t0\t0\n";
  if (writer.get() < 0 || ::write(writer.get(), kStart.data(), kStart.size()) != static_cast<ssize_t>(kStart.size())) {
    return failed(3, "cannot write the pipe");
  }

  const auto late = dispatch::shutdown(0.3);
  writer.close();
  if (late != std::vector<std::string>{"photo metadata"}) {
    std::string names;
    for (const auto& name : late) names += name + "; ";
    return failed(4, "late: " + names);
  }
  // The read goes on to the file's end.
  const auto damaged = cache->damaged();
  if (damaged.size() != 1 || damaged.front().first != "pictures/a.jpg") return failed(5, "the record was not read");
  cache.reset();
  return 0;
}

TEST(MediaQuitDeathTest, TheQuitWaitsForTheCacheReadAndNamesItWhenLate) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(std::exit(quitWaitsForTheCacheRead()), ::testing::ExitedWithCode(0), "");
}

}  // namespace
