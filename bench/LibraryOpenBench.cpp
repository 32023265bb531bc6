// Opening a large photo library: the Local Gallery source over 5,000 small JPEG files in 50
// folders, against `ls -R` of the same tree as the reference (the least any listing can cost).
//
//   (a) ls -R of the tree, its output read whole (and, for scale, the library's own folder walk),
//       once in every round beside the library's runs
//   (b) cold list: a new library on an empty cache folder and a new source, browse of every photo
//       ("1#LimitedPhotoLibrary") until the answer arrives, then title and type of the first 50
//   (c) warm list: the same with a second library on the cache folder the first one left
//   (d) the photo side ("1"), whose albums read the details of every file: cold (empty cache
//       folder) and warm (the cache the cold run saved)
// and thumbnails (160 x 160) of 50 photos: made on the first call, read back on the second, and
// read from the cache folder by a new library.
//
//   library_open_bench [files] [rounds]     (defaults 5000 and 5; figures are medians)

#include "app/localmedia/LocalPHServer.h"
#include "app/model/BAMediaItem.h"
#include "app/model/FolderItem.h"
#include "bench/BenchLibrary.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/dispatch/SerialQueue.h"
#include "platform/foundation/AppFolders.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/media/MusicLibrary.h"
#include "platform/media/PhotoLibrary.h"
#include "tests/support/TestSupport.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kDefaultFiles = 5000;
constexpr int kMaxFiles = 100000;
constexpr int kDefaultRounds = 5;
constexpr int kMaxRounds = 50;
constexpr size_t kFirstPage = 50;
constexpr graphics::Size kThumbnailSize{160, 160};
// A browse of the whole tree with every file probed stays far below this on any machine.
constexpr double kBrowseLimit = 120.0;
constexpr double kListLimit = 60.0;

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  auto middle = values.size() / 2;
  return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// Runs a program (no shell) to its end and gives the size of its standard output; absent when it
// could not start, failed or overran `limitSeconds` (then it is killed).
std::optional<size_t> runForOutputSize(const std::vector<std::string>& args, double limitSeconds) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::nullopt;
  std::vector<char*> argv;
  for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  if (rc != 0) {
    ::close(fds[0]);
    return std::nullopt;
  }
  size_t size = 0;
  auto deadline =
      Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(limitSeconds));
  bool ended = false;
  while (!ended) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) break;
    pollfd fd{fds[0], POLLIN, 0};
    if (::poll(&fd, 1, static_cast<int>(left)) <= 0) continue;
    char chunk[65536];
    auto n = ::read(fds[0], chunk, sizeof chunk);
    if (n <= 0) {
      ended = true;
    } else {
      size += static_cast<size_t>(n);
    }
  }
  ::close(fds[0]);
  int status = 0;
  if (!ended) ::kill(pid, SIGKILL);
  ::waitpid(pid, &status, 0);
  if (!ended || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return size;
}

size_t metadataRecords(const fs::path& cacheFolder) {
  std::ifstream in(cacheFolder / "metadata.tsv");
  std::string line;
  size_t lines = 0;
  while (std::getline(in, line)) ++lines;
  return lines > 0 ? lines - 1 : 0;  // the header
}

struct Browsed {
  double seconds = 0;  // from making the library to the answer with the first page read
  size_t count = 0;
  size_t photosOnFirstPage = 0;
};

// A new library over `pictures` caching in `cacheFolder`, a new source over it, one browse of
// `containerId` until its answer arrives, then the first page's titles and types. The library is
// gone (its cache saved) when this returns.
std::optional<Browsed> openAndBrowse(const fs::path& pictures, const fs::path& cacheFolder,
                                     const std::string& containerId) {
  media::MusicLibrary music;
  music.setFolder(pictures.parent_path() / "Music");
  auto start = Clock::now();
  auto photos = media::PhotoLibrary::make({pictures, {}}, cacheFolder);
  auto source = std::make_shared<LocalPHServer>(photos, music);
  std::optional<std::vector<BAMediaItemPtr>> answer;
  source->browser(
      std::make_shared<FolderItem>(containerId, containerId), 0, static_cast<int>(kFirstPage),
      [&](const BAMediaItemPtr&, int, const std::vector<BAMediaItemPtr>& children, bool, int) { answer = children; });
  if (!dispatch::main().runUntil([&] { return answer.has_value(); }, kBrowseLimit)) return std::nullopt;
  Browsed browsed;
  size_t titleBytes = 0;
  for (size_t i = 0; i < std::min(kFirstPage, answer->size()); ++i) {
    titleBytes += (*answer)[i]->title().size();
    if ((*answer)[i]->type() == BAItemType::imageItem) ++browsed.photosOnFirstPage;
  }
  browsed.seconds = secondsSince(start);
  browsed.count = answer->size();
  if (titleBytes == 0 && !answer->empty()) return std::nullopt;
  answer.reset();
  source.reset();
  // The answer's last copy (on the main queue) or the source's browse (on a background thread) may
  // still hold the library for a moment; the next run reads the cache it saves when it goes.
  std::weak_ptr<media::PhotoLibrary> gone = photos;
  photos.reset();
  dispatch::main().runUntil([&] { return gone.expired(); }, kBrowseLimit);
  // The last holder may be a background block, in which the library is still saving its cache
  // when the reference is gone: the next run must find the file complete.
  dispatch::global().waitUntilIdle(kBrowseLimit);
  return browsed;
}

struct Series {
  std::vector<double> seconds;
  size_t count = 0;
  size_t photosOnFirstPage = 0;
  size_t probedFiles = 0;  // metadata records the run left in its cache folder
};

void print(const std::string& name, const Series& series, double reference) {
  double value = median(series.seconds);
  std::printf("%-34s %9.2f ms  %7.1fx ls -R   (%zu items, %zu photos on the first page, %zu files probed)\n",
              name.c_str(), value * 1000, reference > 0 ? value / reference : 0.0, series.count,
              series.photosOnFirstPage, series.probedFiles);
}

int run(int files, int rounds) {
  testsupport::TempDir root;
  foundation::AppFolders::setRoot(root.path() / "app");
  foundation::UserDefaults::resetStandard();
  dispatch::main().useRealClock();
  auto pictures = root.path() / "Pictures";

  std::printf("making %d JPEG files in %d folders...\n", files,
              (files + benchlibrary::kFilesPerFolder - 1) / benchlibrary::kFilesPerFolder);
  if (!benchlibrary::makePhotoTree(pictures, files)) {
    std::fprintf(stderr, "library_open_bench: could not make the tree (ffmpeg or disk)\n");
    return 2;
  }

  // The reference is taken in every round, beside the library's runs, so that both see the same
  // load on a shared machine.
  std::vector<double> ls;
  size_t lsBytes = 0;
  Series coldList, warmList, coldSide, warmSide, walk;
  for (int round = 0; round < rounds; ++round) {
    {
      auto start = Clock::now();
      auto size = runForOutputSize({"ls", "-R", pictures.string()}, kListLimit);
      if (!size) {
        std::fprintf(stderr, "library_open_bench: ls -R failed\n");
        return 2;
      }
      ls.push_back(secondsSince(start));
      lsBytes = *size;
    }
    {
      auto start = Clock::now();
      auto photos = media::PhotoLibrary::make({pictures, {}}, root.path() / ("walk-cache-" + std::to_string(round)));
      walk.count = photos->fetchAssets({media::PhotoAssetKind::image}).size();
      walk.seconds.push_back(secondsSince(start));
    }
    // A fresh cache folder per round, so that each cold run starts from nothing.
    auto listCache = root.path() / ("list-cache-" + std::to_string(round));
    auto sideCache = root.path() / ("side-cache-" + std::to_string(round));
    struct Step {
      Series* series;
      const fs::path* cache;
      const char* container;
    };
    for (const Step& step :
         {Step{&coldList, &listCache, "1#LimitedPhotoLibrary"}, Step{&warmList, &listCache, "1#LimitedPhotoLibrary"},
          Step{&coldSide, &sideCache, "1"}, Step{&warmSide, &sideCache, "1"}}) {
      auto browsed = openAndBrowse(pictures, *step.cache, step.container);
      if (!browsed) {
        std::fprintf(stderr, "library_open_bench: no answer for %s\n", step.container);
        return 2;
      }
      step.series->seconds.push_back(browsed->seconds);
      step.series->count = browsed->count;
      step.series->photosOnFirstPage = browsed->photosOnFirstPage;
      step.series->probedFiles = metadataRecords(*step.cache);
    }
  }

  const double reference = median(ls);

  // Thumbnails of the first 50 photos: made and stored, then read back by the same library, then
  // by a new library on the same cache folder.
  auto thumbCache = root.path() / "thumb-cache";
  std::vector<media::PhotoAsset> firstPage;
  double made = 0, again = 0, fromDisk = 0;
  size_t madeCount = 0, againCount = 0, fromDiskCount = 0;
  {
    auto photos = media::PhotoLibrary::make({pictures, {}}, thumbCache);
    firstPage = photos->fetchAssets({media::PhotoAssetKind::image});
    firstPage.resize(std::min(firstPage.size(), kFirstPage));
    auto start = Clock::now();
    for (const auto& asset : firstPage)
      madeCount += photos->image(asset, kThumbnailSize, media::PhotoContentMode::aspectFill) ? 1 : 0;
    made = secondsSince(start);
    start = Clock::now();
    for (const auto& asset : firstPage)
      againCount += photos->image(asset, kThumbnailSize, media::PhotoContentMode::aspectFill) ? 1 : 0;
    again = secondsSince(start);
  }
  {
    auto photos = media::PhotoLibrary::make({pictures, {}}, thumbCache);
    auto start = Clock::now();
    for (const auto& asset : firstPage)
      fromDiskCount += photos->image(asset, kThumbnailSize, media::PhotoContentMode::aspectFill) ? 1 : 0;
    fromDisk = secondsSince(start);
  }
  size_t thumbnailFiles = 0;
  std::error_code error;
  for (fs::recursive_directory_iterator it(thumbCache / "thumbnails", error), end; !error && it != end;
       it.increment(error)) {
    if (it->is_regular_file()) ++thumbnailFiles;
  }

  std::printf("\n%d files, %d rounds (medians)\n", files, rounds);
  std::printf("%-34s %9.2f ms            (%zu bytes of output)\n", "ls -R (reference)", reference * 1000, lsBytes);
  std::printf("%-34s %9.2f ms  %7.1fx ls -R   (%zu photos)\n", "library walk alone (fetchAssets)",
              median(walk.seconds) * 1000, reference > 0 ? median(walk.seconds) / reference : 0.0, walk.count);
  print("cold: every photo, first 50 read", coldList, reference);
  print("warm: every photo, first 50 read", warmList, reference);
  print("cold: photo side (albums)", coldSide, reference);
  print("warm: photo side (albums)", warmSide, reference);
  std::printf("\nthumbnails %gx%g of %zu photos:\n", kThumbnailSize.width, kThumbnailSize.height, firstPage.size());
  std::printf("%-34s %9.2f ms  (%zu made)\n", "first call (made and stored)", made * 1000, madeCount);
  std::printf("%-34s %9.2f ms  (%zu read)  %.1fx faster\n", "second call, same library", again * 1000, againCount,
              again > 0 ? made / again : 0.0);
  std::printf("%-34s %9.2f ms  (%zu read)  %.1fx faster\n", "new library, same cache folder", fromDisk * 1000,
              fromDiskCount, fromDisk > 0 ? made / fromDisk : 0.0);
  std::printf("%-34s %9zu\n", "thumbnail files in the cache", thumbnailFiles);

  foundation::UserDefaults::resetStandard();
  foundation::AppFolders::setRoot({});
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  int files = argc > 1 ? std::atoi(argv[1]) : kDefaultFiles;
  int rounds = argc > 2 ? std::atoi(argv[2]) : kDefaultRounds;
  if (argc > 3 || files < 1 || files > kMaxFiles || rounds < 1 || rounds > kMaxRounds) {
    std::fprintf(stderr, "usage: library_open_bench [files 1-%d] [rounds 1-%d]\n", kMaxFiles, kMaxRounds);
    return 1;
  }
  return run(files, rounds);
}
