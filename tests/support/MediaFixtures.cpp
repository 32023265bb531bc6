/*
 * Makes small media files by running ffmpeg as a child process, and hands them out from temporary
 * folders that fill on demand. The make functions build an argument list and pass it to runFfmpeg,
 * which blocks until the child ends or its time is up. MediaFolder maps names to recipes and runs
 * one the first time its name is asked for. A process-wide, mutex-guarded set tracks the living
 * folders, so that an exit handler can remove those never destroyed.
 */
#include "tests/support/MediaFixtures.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <sstream>

#include "platform/foundation/FileDescriptor.h"

extern char** environ;

namespace testsupport {

namespace {

constexpr auto kFfmpegTimeLimit = std::chrono::seconds(180);

// Default stream formatting drops trailing zeros: 1.0 becomes "1" and 0.5 stays "0.5".
std::string text(double value) {
  std::ostringstream out;
  out << value;
  return out.str();
}

// The folders of the media folders that exist, with the process that made them (a forked child
// that exits leaves its parent's files alone). Never destroyed: the removal runs as the program
// exits, after or between the destructors of other static objects.
struct LiveFolders {
  std::mutex mutex;
  std::set<std::filesystem::path> folders;
  pid_t owner = getpid();
};

LiveFolders& liveFolders() {
  static auto* live = new LiveFolders;
  return *live;
}

void removeLiveFolders() {
  auto& live = liveFolders();
  std::lock_guard lock(live.mutex);
  if (getpid() != live.owner) return;
  for (const auto& folder : live.folders) {
    // The error_code overload keeps a failed removal from throwing out of the exit handler, and
    // the loop goes on to the next folder.
    std::error_code error;
    std::filesystem::remove_all(folder, error);
  }
  live.folders.clear();
}

}  // namespace

MediaFolder::MediaFolder() {
  static std::once_flag registered;
  std::call_once(registered, [] { std::atexit(removeLiveFolders); });
  auto& live = liveFolders();
  std::lock_guard lock(live.mutex);
  live.folders.insert(dir_.path());
}

MediaFolder::~MediaFolder() {
  auto& live = liveFolders();
  std::lock_guard lock(live.mutex);
  // Only the set entry goes here; dir_ is destroyed after this body, so its path is still
  // readable.
  live.folders.erase(dir_.path());
}

bool runFfmpeg(const std::vector<std::string>& arguments) {
  std::vector<std::string> all{"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y"};
  all.insert(all.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  // These pointers refer into the strings of `all`, which must stay unchanged until the spawn has
  // returned.
  for (auto& argument : all) argv.push_back(argument.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  int spawned = posix_spawnp(&pid, "ffmpeg", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return false;

  // A bounded wait on the child's end: its pidfd becomes readable when it exits. Called directly:
  // glibc 2.36's <sys/pidfd.h> lacks C linkage for C++.
  foundation::FileDescriptor ended(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  const auto deadline = std::chrono::steady_clock::now() + kFfmpegTimeLimit;
  int status = 0;
  for (;;) {
    pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    if (done < 0) return false;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // Without a pidfd there is nothing to wait on, so a child that has not already ended is killed
    // at once. The count is in whole milliseconds: with 0.4 ms left it is 0, which also ends the
    // wait.
    if (left.count() <= 0 || ended.get() < 0) {
      kill(pid, SIGKILL);
      // Reaps the killed child, which would otherwise stay a zombie.
      waitpid(pid, &status, 0);
      return false;
    }
    // The poll result is not needed: after an exit, a timeout or an interrupting signal, the loop
    // asks waitpid again and recomputes the time left.
    pollfd readable{ended.get(), POLLIN, 0};
    ::poll(&readable, 1, static_cast<int>(left.count()));
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::filesystem::path makeVideo(const std::filesystem::path& file, const std::string& size, double seconds) {
  // With the defaults the first source reads "testsrc=size=64x48:rate=10:duration=1", which gives
  // ten frames.
  bool made = runFfmpeg({"-f", "lavfi", "-i", "testsrc=size=" + size + ":rate=10:duration=" + text(seconds), "-f",
                         "lavfi", "-i", "sine=frequency=440:duration=" + text(seconds), "-shortest", "-pix_fmt",
                         "yuv420p", file.string()});
  if (!made) {
    ADD_FAILURE() << "ffmpeg could not make " << file;
    return {};
  }
  return file;
}

std::filesystem::path makeAudio(const std::filesystem::path& file, double seconds) {
  if (!runFfmpeg({"-f", "lavfi", "-i", "sine=frequency=440:duration=" + text(seconds), file.string()})) {
    ADD_FAILURE() << "ffmpeg could not make " << file;
    return {};
  }
  return file;
}

std::filesystem::path makeSong(const std::filesystem::path& file, const std::vector<std::string>& tags,
                               double seconds) {
  // "-map_metadata -1" stops metadata being copied from the input, leaving the tags added below.
  // Each tag is an argument of its own, so spaces in "title=One Two" need no quoting.
  std::vector<std::string> arguments{"-f", "lavfi", "-i", "sine=duration=" + text(seconds), "-map_metadata", "-1"};
  for (const auto& tag : tags) {
    arguments.push_back("-metadata");
    arguments.push_back(tag);
  }
  arguments.push_back(file.string());
  if (!runFfmpeg(arguments)) {
    ADD_FAILURE() << "ffmpeg could not make " << file;
    return {};
  }
  return file;
}

std::filesystem::path makePicture(const std::filesystem::path& file, const std::string& size) {
  // This testsrc has no duration and would run on without end; the limit of one frame is what
  // finishes the command.
  if (!runFfmpeg({"-f", "lavfi", "-i", "testsrc=size=" + size, "-frames:v", "1", file.string()})) {
    ADD_FAILURE() << "ffmpeg could not make " << file;
    return {};
  }
  return file;
}

std::filesystem::path makeSongWithCover(const std::filesystem::path& file, const std::filesystem::path& cover,
                                        double seconds) {
  bool made =
      runFfmpeg({"-f", "lavfi", "-i", "sine=frequency=440:duration=" + text(seconds), "-i", cover.string(), "-map", "0",
                 "-map", "1", "-c:v", "copy", "-disposition:v", "attached_pic", "-id3v2_version", "3", file.string()});
  if (!made) {
    ADD_FAILURE() << "ffmpeg could not make " << file;
    return {};
  }
  return file;
}

void MediaFolder::addFfmpeg(const std::string& name, std::vector<std::string> arguments) {
  add(name, [arguments = std::move(arguments)](const std::filesystem::path& file) {
    // The captured list is const inside the lambda, so the output path is appended to a copy.
    auto all = arguments;
    all.push_back(file.string());
    EXPECT_TRUE(runFfmpeg(all)) << "ffmpeg could not make " << file.filename();
  });
}

std::filesystem::path MediaFolder::operator()(const std::string& name) {
  auto file = dir_.path() / name;
  auto recipe = recipes_.find(name);
  // The name is recorded before its recipe runs, so a recipe asking for its own file gets the path
  // instead of recursing, and a failed one is not tried again. Names without a recipe are not
  // recorded: one added later still runs on the next request.
  if (recipe != recipes_.end() && made_.insert(name).second) recipe->second(file);
  return file;
}

}  // namespace testsupport
