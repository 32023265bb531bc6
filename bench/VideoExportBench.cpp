// Converting a video for renderers: a 1080p, 30 s H.264 clip with sound, exported at the Medium
// quality (1280x720, 2 Mbit/s, Baseline, 30 frames/s, AAC stereo 44.1 kHz 128 kbit/s, index in
// front) by VideoExportSession, against the ffmpeg tool making the same file with the same codecs,
// size and bit rates from the same source, in the same run. Both leave x264 at its defaults
// (preset medium, threads by core count), so the comparison is of the pipelines around it. The
// goal is at most 1.2 times the tool's time.
//
//   video_export_bench [rounds]     (default 2; the best time of each side counts)
#include "app/localmedia/VideoExportSession.h"
#include "platform/media/MediaProbe.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <string>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

bool runTool(std::vector<std::string> arguments) {
  arguments.insert(arguments.begin(), {"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y"});
  std::vector<char*> argv;
  for (auto& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, "ffmpeg", nullptr, nullptr, argv.data(), environ) != 0) return false;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

double exportWithSession(const fs::path& source, const fs::path& output) {
  auto session = VideoExportSession::initWithAsset(source);
  session->outputFileType = kVideoExportFileTypeMPEG4;
  session->outputURL = output;
  session->shouldOptimizeForNetworkUse = true;
  session->videoSettings.width = 1280;
  session->videoSettings.height = 720;
  session->videoSettings.compressionProperties = {2'000'000, media::H264Profile::baseline, 30.0};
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

double exportWithTool(const fs::path& source, const fs::path& output) {
  auto start = Clock::now();
  bool made = runTool({"-i",  source.string(), "-c:v", "libx264", "-profile:v", "baseline",   "-b:v",         "2M",
                       "-s",  "1280x720",      "-r",   "30",      "-c:a",       "aac",        "-b:a",         "128k",
                       "-ar", "44100",         "-ac",  "2",       "-movflags",  "+faststart", output.string()});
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
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 2;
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
  for (int round = 0; round < rounds; ++round) {
    ours = std::min(ours, exportWithSession(source, folder / "session.mp4"));
    tool = std::min(tool, exportWithTool(source, folder / "tool.mp4"));
  }
  describe("session", folder / "session.mp4", ours);
  describe("ffmpeg", folder / "tool.mp4", tool);
  std::printf("ratio    %.2fx (goal at most 1.20x)\n", ours / tool);
  fs::remove_all(folder);
  return 0;
}
