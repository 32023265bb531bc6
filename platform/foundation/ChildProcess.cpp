#include "platform/foundation/ChildProcess.h"

#include "platform/foundation/FileDescriptor.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <thread>
#include <utility>

extern char** environ;

namespace foundation {

namespace {

using SteadyClock = std::chrono::steady_clock;

int millisecondsUntil(SteadyClock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now()).count();
  return static_cast<int>(std::clamp<int64_t>(left, 0, 60'000));
}

void reap(pid_t pid, int& status) {
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

class SpawnSetup {
 public:
  SpawnSetup(int stdoutFd, bool quietErrors) {
    posix_spawn_file_actions_init(&actions_);
    posix_spawnattr_init(&attributes_);
    posix_spawn_file_actions_addopen(&actions_, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    if (stdoutFd >= 0) {
      posix_spawn_file_actions_adddup2(&actions_, stdoutFd, STDOUT_FILENO);
    } else {
      posix_spawn_file_actions_addopen(&actions_, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    }
    if (quietErrors) posix_spawn_file_actions_addopen(&actions_, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    sigset_t none;
    sigemptyset(&none);
    sigset_t all;
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes_, &none);
    posix_spawnattr_setsigdefault(&attributes_, &all);
    posix_spawnattr_setpgroup(&attributes_, 0);
    posix_spawnattr_setflags(&attributes_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions_);
    posix_spawnattr_destroy(&attributes_);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  std::optional<pid_t> spawn(std::vector<std::string> command) const {
    if (command.empty()) {
      errno = EINVAL;
      return std::nullopt;
    }
    std::vector<char*> argv;
    for (auto& part : command) argv.push_back(part.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (const int failure = posix_spawnp(&pid, argv.front(), &actions_, &attributes_, argv.data(), environ)) {
      errno = failure;
      return std::nullopt;
    }
    return pid;
  }

 private:
  posix_spawn_file_actions_t actions_;
  posix_spawnattr_t attributes_;
};

}  // namespace

std::optional<pid_t> ChildProcess::spawn(std::vector<std::string> command, int stdoutFd, bool quietErrors) {
  return SpawnSetup(stdoutFd, quietErrors).spawn(std::move(command));
}

bool ChildProcess::waitUntil(pid_t pid, SteadyClock::time_point deadline, int& status) {
  FileDescriptor pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  if (pidfd.get() >= 0) {
    pollfd entry{pidfd.get(), POLLIN, 0};
    for (;;) {
      const int ready = ::poll(&entry, 1, millisecondsUntil(deadline));
      if (ready > 0) break;
      if (ready < 0 && errno != EINTR) return false;
      // A wait longer than poll takes at once goes round again.
      if (ready == 0 && SteadyClock::now() >= deadline) return false;
    }
    reap(pid, status);
    return true;
  }
  // Kernels before 5.3 have no process descriptors.
  for (;;) {
    if (::waitpid(pid, &status, WNOHANG) == pid) return true;
    if (SteadyClock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

void ChildProcess::killAndReap(pid_t pid) {
  ::kill(-pid, SIGKILL);
  int status = 0;
  reap(pid, status);
}

bool ChildProcess::startDetached(std::vector<std::string> command, std::function<void(bool succeeded)> finished) {
  const auto pid = spawn(std::move(command));
  if (!pid) return false;
  std::thread([pid = *pid, finished = std::move(finished)] {
    int status = 0;
    reap(pid, status);
    if (finished) finished(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }).detach();
  return true;
}

}  // namespace foundation
