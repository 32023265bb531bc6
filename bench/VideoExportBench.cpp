// Converting a video for renderers: a 1080p, 30 s H.264 clip with sound, exported at the Medium
// quality (1280x720, 2 Mbit/s, Baseline, 30 frames/s, AAC stereo 44.1 kHz 128 kbit/s, index in
// front) by VideoExportSession, against the ffmpeg tool making the same file with the same codecs,
// size and bit rates from the same source, in the same run. Both use x264's medium preset; the
// tool leaves its threads (one and a half per core) and frames ahead (40) at their defaults, the
// session runs one thread per core and looks 20 frames ahead, which must cost it no speed. The
// goal is at most 1.2 times the tool's time. `high` converts as for a TV at the High quality
// instead (1920x1080, 3.6 Mbit/s, High profile). Also printed: the bench's peak resident memory
// (VmHWM) during each of its own exports, and the tool's; the bench sets the program's allocator
// policy first, as the program does.
//
//   video_export_bench [rounds] [high]     (default 2 rounds; the best time of each side counts)
#include "app/localmedia/VideoExportSession.h"
#include "platform/media/HeapTrim.h"
#include "platform/media/MediaProbe.h"

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The largest resident set of a tool run since the last reset, in MB.
double toolPeakMegabytes = 0;

bool runTool(std::vector<std::string> arguments) {
  arguments.insert(arguments.begin(), {"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y"});
  std::vector<char*> argv;
  for (auto& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, "ffmpeg", nullptr, nullptr, argv.data(), environ) != 0) return false;
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) != pid) return false;
  toolPeakMegabytes = std::max(toolPeakMegabytes, usage.ru_maxrss / 1024.0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

struct Quality {
  int width;
  int height;
  int64_t bitRate;
  media::H264Profile profile;
  const char* toolProfile;
};
constexpr Quality kMedium{1280, 720, 2'000'000, media::H264Profile::baseline, "baseline"};
constexpr Quality kHigh{1920, 1080, 3'600'000, media::H264Profile::high, "high"};

// The process's peak resident set since the last reset, in MB; each export starts from the
// resident set it finds.
double peakMegabytes() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::atof(line.c_str() + 6) / 1024.0;
  }
  return 0;
}
void resetPeak() {
  std::ofstream("/proc/self/clear_refs") << "5";
}

double exportWithSession(const fs::path& source, const fs::path& output, const Quality& quality) {
  auto session = VideoExportSession::initWithAsset(source);
  session->outputFileType = kVideoExportFileTypeMPEG4;
  session->outputURL = output;
  session->shouldOptimizeForNetworkUse = true;
  session->videoSettings.width = quality.width;
  session->videoSettings.height = quality.height;
  session->videoSettings.compressionProperties = {quality.bitRate, quality.profile, 30.0};
  session->audioSettings = {"aac ", 2, 44'100, 128'000};
  std::promise<void> done;
  auto start = Clock::now();
  session->exportAsynchronouslyWithCompletionHandler([&] { done.set_value(); });
  done.get_future().wait();
  double elapsed = secondsSince(start);
  if (session->status() != VideoExportSessionStatus::completed) {
    std::fprintf(stderr, "export failed: %s\n", session->error() ? session->error()->localizedDescription.c_str() : "");
    std::exit(1);
  }
  return elapsed;
}

double exportWithTool(const fs::path& source, const fs::path& output, const Quality& quality) {
  auto start = Clock::now();
  bool made = runTool({"-i",           source.string(),
                       "-c:v",         "libx264",
                       "-profile:v",   quality.toolProfile,
                       "-b:v",         std::to_string(quality.bitRate),
                       "-s",           std::to_string(quality.width) + "x" + std::to_string(quality.height),
                       "-r",           "30",
                       "-c:a",         "aac",
                       "-b:a",         "128k",
                       "-ar",          "44100",
                       "-ac",          "2",
                       "-movflags",    "+faststart",
                       output.string()});
  double elapsed = secondsSince(start);
  if (!made) {
    std::fprintf(stderr, "the ffmpeg tool failed\n");
    std::exit(1);
  }
  return elapsed;
}

void describe(const char* who, const fs::path& file, double best) {
  auto info = media::probe(file);
  std::printf("%-8s %6.2f s  %5.2f MB  %dx%d %s/%s %.2f s\n", who, best, fs::file_size(file) / 1e6,
              info && info->width ? *info->width : 0, info && info->height ? *info->height : 0,
              info && info->videoCodec ? info->videoCodec->c_str() : "-",
              info && info->audioCodec ? info->audioCodec->c_str() : "-", info ? info->duration : 0.0);
}

}  // namespace

int main(int argc, char** argv) {
  media::limitHeldMemory();
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 2;
  const Quality& quality = argc > 2 && std::string(argv[2]) == "high" ? kHigh : kMedium;
  auto folder = fs::temp_directory_path() / ("video-export-bench-" + std::to_string(getpid()));
  fs::create_directories(folder);
  auto source = folder / "source-1080p.mp4";
  std::printf("making the 1080p source...\n");
  if (!runTool({"-f",   "lavfi",   "-i",        "testsrc2=size=1920x1080:rate=30:duration=30",
                "-f",   "lavfi",   "-i",        "sine=frequency=440:duration=30",
                "-c:v", "libx264", "-preset",   "veryfast",
                "-b:v", "8M",      "-pix_fmt",  "yuv420p",
                "-c:a", "aac",     "-shortest", source.string()})) {
    std::fprintf(stderr, "could not make the source\n");
    return 1;
  }

  double ours = 1e9;
  double tool = 1e9;
  // Alternating, so that a machine that slows down over the run weighs on both sides.
  double ourPeak = 0;
  toolPeakMegabytes = 0;
  for (int round = 0; round < rounds; ++round) {
    resetPeak();
    ours = std::min(ours, exportWithSession(source, folder / "session.mp4", quality));
    ourPeak = std::max(ourPeak, peakMegabytes());
    tool = std::min(tool, exportWithTool(source, folder / "tool.mp4", quality));
  }

  describe("session", folder / "session.mp4", ours);
  describe("ffmpeg", folder / "tool.mp4", tool);
  std::printf("ratio    %.2fx (goal at most 1.20x)\n", ours / tool);
  std::printf("peak     session %.0f MB (VmHWM of this process during its exports), ffmpeg tool %.0f MB (max RSS)\n",
              ourPeak, toolPeakMegabytes);
  fs::remove_all(folder);
  return 0;
}
