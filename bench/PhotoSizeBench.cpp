// Photos at the sizes cameras and phones take, against a 12-megapixel JPEG's in the same run. Each
// measurement runs in a process of its own (forked before any thread is started), on a new library
// with an empty cache folder, so that its time and its peak memory (the process's peak resident
// set less what it held when it began) are its own:
//
//   (a) the grid's 24 tiles (250 x 250 pixels, as the phone grid asks) of 12-megapixel HEIC photos
//       that carry a phone's 320-pixel thumbnail, against 24 12-megapixel JPEGs' tiles
//   (b) the same 24 HEIC tiles of photos without a thumbnail (each picture decoded whole)
//   (c) the tile of a 50-megapixel JPEG, against a 12-megapixel JPEG's
//   (d) the JPEG a TV set to 1080p is sent of a 50-megapixel JPEG (LocalPHAsset::getData, what the
//       HTTP server serves), against a 12-megapixel JPEG's
//
//   photo_size_bench [rounds] [--keep-fixtures /tmp/<folder>]     (default 3 rounds; medians)
//
// The photos are ffmpeg's testsrc2 pattern (detail that costs a coder what a photo does) made into
// JPEG by ffmpeg and into HEIC by heif-enc; with --keep-fixtures they are made there once.

#include "app/localmedia/LocalPHAsset.h"
#include "app/model/BAMediaItem.h"
#include "app/model/PreviewOption.h"
#include "app/model/URLHelper.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/foundation/AppFolders.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/media/PhotoLibrary.h"
#include "tests/support/TestSupport.h"

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kGridTiles = 24;
constexpr graphics::Size kTileSize{250, 250};
constexpr int kDefaultRounds = 3;
constexpr int kMaxRounds = 20;
// Far above any machine's time for one measurement.
constexpr double kLimitSeconds = 300;

bool run(std::vector<std::string> arguments) {
  std::vector<char*> argv;
  for (auto& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return false;
  int status = 0;
  return ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool makeJpeg(const fs::path& file, const std::string& size) {
  return fs::exists(file) || run({"ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                                  "testsrc2=s=" + size, "-frames:v", "1", "-q:v", "3", file.string()});
}

bool makeHeic(const fs::path& file, const fs::path& source, bool thumbnail) {
  if (fs::exists(file)) return true;
  std::vector<std::string> arguments = {"heif-enc", "-q", "50"};
  if (thumbnail) arguments.insert(arguments.end(), {"-t", "320"});
  arguments.insert(arguments.end(), {source.string(), "-o", file.string()});
  return run(arguments);
}

// A folder of `count` copies of `file` (each its own file, as a library of photos is).
bool copies(const fs::path& file, const fs::path& folder, int count) {
  std::error_code error;
  fs::create_directories(folder, error);
  for (int i = 0; i < count; ++i) {
    fs::copy_file(file, folder / ("IMG_" + std::to_string(1000 + i) + file.extension().string()),
                  fs::copy_options::overwrite_existing, error);
    if (error) return false;
  }
  return true;
}

long residentKilobytes() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return 0;
}

struct Measured {
  double seconds = 0;
  long peakKilobytes = 0;  // above what the process held when the measurement began
  bool ok = false;
};

// Runs `work` in a forked process over a new library of `pictures`; `work` returns false on a
// failure.
Measured measure(const fs::path& pictures, const std::function<bool(media::PhotoLibrary&)>& work) {
  int pipe[2];
  if (::pipe(pipe) != 0) return {};
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(pipe[0]);
    testsupport::TempDir root;
    foundation::AppFolders::setRoot(root.path() / "app");
    foundation::UserDefaults::resetStandard();
    dispatch::main().useRealClock();
    auto library = media::PhotoLibrary::make({pictures, {}}, root.path() / "photo-cache");
    const long before = residentKilobytes();
    const auto start = Clock::now();
    const bool ok = work(*library);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const double report[3] = {seconds, double(before), ok ? 1.0 : 0.0};
    [[maybe_unused]] auto written = ::write(pipe[1], report, sizeof report);
    ::_exit(0);
  }
  ::close(pipe[1]);
  double report[3] = {};
  const bool read = child > 0 && ::read(pipe[0], report, sizeof report) == sizeof report;
  ::close(pipe[0]);
  int status = 0;
  rusage usage{};
  if (child <= 0 || ::wait4(child, &status, 0, &usage) != child || !read) return {};
  return {report[0], usage.ru_maxrss - long(report[1]), report[2] == 1.0};
}

// The items of every photo of the library, as a browse makes them.
std::vector<BAMediaItemPtr> items(media::PhotoLibrary& library) {
  return LocalPHAsset::itemsOf(library.fetchAssetList(), library.shared_from_this());
}

// Every photo's tile, asked for at once as the grid does, until the last has arrived.
bool tiles(media::PhotoLibrary& library) {
  auto all = items(library);
  int arrived = 0;
  int pictures = 0;
  for (auto& item : all) {
    // The first answer is the placeholder, the second the tile.
    auto answers = std::make_shared<int>(0);
    item->loadThumbnail(kTileSize, [&, answers](std::optional<graphics::Image> image) {
      if (++*answers != 2) return;
      ++arrived;
      if (image && !image->isNull()) ++pictures;
    });
  }
  const int expected = int(all.size());
  return dispatch::main().runUntil([&] { return arrived == expected; }, kLimitSeconds) && pictures == expected &&
         expected > 0;
}

// The JPEG a TV set to 1080p gets of the library's one photo.
bool tvJpeg(media::PhotoLibrary& library) {
  auto all = items(library);
  if (all.size() != 1) return false;
  auto option = std::make_shared<PreviewOption>();
  option->outResolution = TVResolution::fullHD;
  foundation::ByteSourcePtr data;
  bool answered = false;
  all.front()->getData(option, [&](foundation::ByteSourcePtr delivered) {
    data = std::move(delivered);
    answered = true;
  });
  return dispatch::main().runUntil([&] { return answered; }, kLimitSeconds) && data && data->size() > 0;
}

double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

struct Series {
  std::vector<double> seconds;
  std::vector<double> kilobytes;
  bool ok = true;
};

void add(Series& series, const Measured& measured) {
  series.ok = series.ok && measured.ok;
  series.seconds.push_back(measured.seconds);
  series.kilobytes.push_back(double(measured.peakKilobytes));
}

void print(const char* name, const Series& series, const Series* reference) {
  const double ms = median(series.seconds) * 1000;
  const double mib = median(series.kilobytes) / 1024;
  std::printf("%-44s %9.1f ms %8.1f MiB", name, ms, mib);
  if (reference) {
    const double referenceMs = median(reference->seconds) * 1000;
    const double referenceMib = median(reference->kilobytes) / 1024;
    std::printf("   %6.2fx time %6.2fx memory", referenceMs > 0 ? ms / referenceMs : 0.0,
                referenceMib > 0 ? mib / referenceMib : 0.0);
  }
  std::printf("%s\n", series.ok ? "" : "   (FAILED)");
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = kDefaultRounds;
  std::optional<fs::path> keep;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--keep-fixtures") == 0 && i + 1 < argc) {
      keep = argv[++i];
    } else {
      rounds = std::clamp(std::atoi(argv[i]), 1, kMaxRounds);
    }
  }
  std::optional<testsupport::TempDir> temporary;
  if (!keep) temporary.emplace();
  const fs::path folder = keep ? *keep : temporary->path();
  fs::create_directories(folder);

  std::printf("making the photos in %s...\n", folder.c_str());
  const fs::path jpeg12 = folder / "12mp.jpg";
  const fs::path jpeg50 = folder / "50mp.jpg";
  const fs::path heic12 = folder / "12mp.heic";
  const fs::path heic12Bare = folder / "12mp-no-thumbnail.heic";
  const bool made = makeJpeg(jpeg12, "4032x3024") && makeJpeg(jpeg50, "8660x5774") && makeHeic(heic12, jpeg12, true) &&
                    makeHeic(heic12Bare, jpeg12, false) && copies(jpeg12, folder / "grid-jpeg", kGridTiles) &&
                    copies(heic12, folder / "grid-heic", kGridTiles) &&
                    copies(heic12Bare, folder / "grid-heic-bare", kGridTiles) &&
                    copies(jpeg12, folder / "one-12mp", 1) && copies(jpeg50, folder / "one-50mp", 1);
  if (!made) {
    std::fprintf(stderr, "photo_size_bench: could not make the photos (ffmpeg, heif-enc or disk)\n");
    return 2;
  }

  Series gridJpeg, gridHeic, gridHeicBare, tile12, tile50, tv12, tv50;
  for (int round = 0; round < rounds; ++round) {
    add(gridJpeg, measure(folder / "grid-jpeg", tiles));
    add(gridHeic, measure(folder / "grid-heic", tiles));
    add(gridHeicBare, measure(folder / "grid-heic-bare", tiles));
    add(tile12, measure(folder / "one-12mp", tiles));
    add(tile50, measure(folder / "one-50mp", tiles));
    add(tv12, measure(folder / "one-12mp", tvJpeg));
    add(tv50, measure(folder / "one-50mp", tvJpeg));
  }
  std::printf("%d rounds, medians; memory is the peak above the process's start\n", rounds);
  print("24 tiles, 12-MP JPEG (reference)", gridJpeg, nullptr);
  print("24 tiles, 12-MP HEIC with thumbnail", gridHeic, &gridJpeg);
  print("24 tiles, 12-MP HEIC without thumbnail", gridHeicBare, &gridJpeg);
  print("tile, 12-MP JPEG (reference)", tile12, nullptr);
  print("tile, 50-MP JPEG", tile50, &tile12);
  print("TV JPEG at 1080p, 12-MP JPEG (reference)", tv12, nullptr);
  print("TV JPEG at 1080p, 50-MP JPEG", tv50, &tv12);
  const bool ok = gridJpeg.ok && gridHeic.ok && gridHeicBare.ok && tile12.ok && tile50.ok && tv12.ok && tv50.ok;
  return ok ? 0 : 1;
}
