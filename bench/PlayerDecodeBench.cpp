// Playing a 1080p, 10 s H.264/AAC clip through the player engine as fast as it decodes (no real
// time, the null sound sink), every frame converted for the display, against the ffmpeg tool
// decoding the same file to its null muxer in the same run. Measured in CPU time (user + system,
// all threads): the engine's from this process, the tool's from its child. The goal is at most
// 1.3 times the tool's CPU time.
//
//   player_decode_bench [rounds]     (default 3; the lowest CPU time of each side counts)
#include "platform/dispatch/MainQueue.h"
#include "platform/media/AudioOutput.h"
#include "platform/media/NullAudioOutput.h"
#include "platform/media/PlayerEngine.h"

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

// Makes a test clip in a temporary folder named after the process id, then lets the engine and the
// ffmpeg tool decode it one after the other in each round. CPU time is the difference of two
// cumulative counters read around the work: one for this process, one for its children. The child
// counter grows only when a child is waited for, so the tool is reaped before the second reading.
// The run with the least CPU time on each side gives the printed ratio.
extern char** environ;

namespace {

namespace fs = std::filesystem;

// True only for a normal exit with code 0; a failed spawn or a death by signal gives false. The
// arguments come by value because argv points into these strings, which must stay unchanged until
// the spawn.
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

// User plus system time since the start, so callers subtract two readings; 2 s and 500000 µs
// become 2.5.
double cpuSeconds(int who) {
  rusage usage{};
  getrusage(who, &usage);
  auto seconds = [](const timeval& time) { return double(time.tv_sec) + double(time.tv_usec) / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

struct Run {
  double cpu = 0;
  double wall = 0;
  uint64_t frames = 0;
};

Run playWithEngine(const fs::path& clip) {
  media::PlayerEngine::Options options;
  options.realTime = false;
  options.autoplay = true;
  auto engine = media::PlayerEngine::make(clip.string(), options);
  bool ended = false;
  // A failure also ends the wait, rather than letting it run to the 300 s limit; the state check
  // afterwards tells the two endings apart.
  engine->setEventHandler([&](const media::PlayerEngine::Event& event) {
    ended = ended || event.type == media::PlayerEngine::EventType::completed ||
            event.type == media::PlayerEngine::EventType::failed;
  });
  const double cpuBefore = cpuSeconds(RUSAGE_SELF);
  const auto start = std::chrono::steady_clock::now();
  engine->prepare();
  if (!dispatch::main().runUntil([&] { return ended; }, 300) ||
      engine->state() != media::PlayerEngine::State::completed) {
    std::fprintf(stderr, "the engine did not play the clip to its end\n");
    std::exit(1);
  }
  Run run;
  run.frames = engine->frameCount();
  // Destroyed before the closing readings so that teardown counts towards the engine's time; the
  // frame count has to be read first.
  engine.reset();
  run.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  run.cpu = cpuSeconds(RUSAGE_SELF) - cpuBefore;
  return run;
}

// Leaves frames at 0, as the tool's output is not counted.
Run decodeWithTool(const fs::path& clip) {
  const double cpuBefore = cpuSeconds(RUSAGE_CHILDREN);
  const auto start = std::chrono::steady_clock::now();
  if (!runTool({"-i", clip.string(), "-f", "null", "-"})) {
    std::fprintf(stderr, "the ffmpeg tool failed\n");
    std::exit(1);
  }
  Run run;
  run.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  run.cpu = cpuSeconds(RUSAGE_CHILDREN) - cpuBefore;
  return run;
}

}  // namespace

int main(int argc, char** argv) {
  // Text that is no number parses as 0 and is raised to 1, so at least one round runs.
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  media::AudioOutput::setFactory([](const media::AudioOutput::Format& format) {
    return std::make_unique<media::NullAudioOutput>(format, false);
  });

  const fs::path folder = fs::temp_directory_path() / ("player-decode-bench-" + std::to_string(getpid()));
  fs::create_directories(folder);
  const fs::path clip = folder / "clip.mp4";
  std::printf("making a 1080p, 10 s H.264/AAC clip...\n");
  // 30 frames a second for 10 s give 300 video frames.
  if (!runTool({"-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=30:duration=10", "-f", "lavfi", "-i",
                "sine=frequency=440:duration=10", "-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac", "-b:a",
                "128k", "-shortest", clip.string()})) {
    std::fprintf(stderr, "could not make the clip\n");
    return 1;
  }

  // The huge CPU time makes the first round replace both entries.
  Run engineBest{1e9, 0, 0};
  Run toolBest{1e9, 0, 0};
  for (int round = 0; round < rounds; ++round) {
    const Run engine = playWithEngine(clip);
    const Run tool = decodeWithTool(clip);
    std::printf("round %d: engine %.2f s CPU (%.2f s wall, %llu frames shown), ffmpeg %.2f s CPU (%.2f s wall)\n",
                round + 1, engine.cpu, engine.wall, static_cast<unsigned long long>(engine.frames), tool.cpu,
                tool.wall);
    if (engine.cpu < engineBest.cpu) engineBest = engine;
    if (tool.cpu < toolBest.cpu) toolBest = tool;
  }
  // For example, 2.6 s against 2.0 s prints 1.30, just within the goal.
  std::printf("engine / ffmpeg CPU time: %.2f (goal <= 1.30)\n", engineBest.cpu / toolBest.cpu);
  fs::remove_all(folder);
  return 0;
}
