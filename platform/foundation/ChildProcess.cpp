/*
 * Starts programs with posix_spawnp and waits for them in three ways: up to a deadline, after a
 * kill, or on a worker thread until the child ends or a wake-up arrives. SpawnSetup prepares the
 * child's streams, signals and process group, and killAndReap relies on that group. The waits
 * prefer a process descriptor, which poll can watch, and fall back to repeated waitpid calls. A
 * child is reaped at most once, so its pid must not be used after a wait that returned true.
 */
#include "platform/foundation/ChildProcess.h"

#include "platform/dispatch/WorkerThread.h"
#include "platform/foundation/FileDescriptor.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <cerrno>
#include <thread>
#include <utility>

extern char** environ;

namespace foundation {

namespace {

using SteadyClock = std::chrono::steady_clock;

// The time left as a poll timeout. A past deadline gives 0, which makes poll look once without
// blocking; 90 s gives 60000, so the caller has to loop for the remaining 30 s.
int millisecondsUntil(SteadyClock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now()).count();
  return static_cast<int>(std::clamp<int64_t>(left, 0, 60'000));
}

void reap(pid_t pid, int& status) {
  // Retries only when a signal interrupted the wait; on another error it returns with status
  // unchanged.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

// Waits, with no limit, for the child `pid` to end and reaps it; true with its wait status. False,
// leaving it unreaped, once `wakeFd` (an eventfd) is written to.
bool reapUnlessWoken(pid_t pid, int wakeFd, int& status) {
  const FileDescriptor pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  if (pidfd.get() >= 0) {
    pollfd entries[] = {{pidfd.get(), POLLIN, 0}, {wakeFd, POLLIN, 0}};
    for (;;) {
      if (::poll(entries, 2, -1) < 0) {
        if (errno == EINTR) continue;
        break;  // waits as before process descriptors
      }
      // The wake-up is checked first, so it wins when the child ended in the same poll. Nothing
      // reads the eventfd, so a write made before the poll began still shows.
      if (entries[1].revents != 0) return false;
      if (entries[0].revents != 0) {
        reap(pid, status);
        return true;
      }
    }
  }
  // Kernels before 5.3 have no process descriptors: look now and then, and between looks at the
  // wake-up.
  constexpr int kLookMilliseconds = 20;
  for (;;) {
    const pid_t reaped = ::waitpid(pid, &status, WNOHANG);
    if (reaped == pid) return true;
    // Another error, such as ECHILD, means there is no child left to wait for, and looping would
    // not end.
    if (reaped < 0 && errno != EINTR) return false;
    pollfd wake{wakeFd, POLLIN, 0};
    // Doubles as the pause between looks: a timeout returns 0 and looks again, a wake-up ends the
    // wait at once.
    if (::poll(&wake, 1, kLookMilliseconds) > 0) return false;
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
    // Group 0 means a new group whose id is the child's own pid, which is what lets killAndReap
    // address it as -pid.
    posix_spawnattr_setpgroup(&attributes_, 0);
    // The mask, default set and group above take effect only through these flags.
    posix_spawnattr_setflags(&attributes_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions_);
    posix_spawnattr_destroy(&attributes_);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  // Takes the words by value because argv needs pointers to writable text, which must live until
  // the spawn call returns.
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
      // posix_spawnp returns its error instead of setting errno, so it is copied there for the
      // caller.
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

// Looks at the child before giving up, so one that has already ended is reaped even when the
// deadline has passed.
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

// The pid must come from spawn and still be unreaped: its negative names the process group, and a
// reaped pid may belong to another process.
void ChildProcess::killAndReap(pid_t pid) {
  ::kill(-pid, SIGKILL);
  int status = 0;
  reap(pid, status);
}

bool ChildProcess::startDetached(std::vector<std::string> command, std::function<void(bool succeeded)> finished) {
  const auto pid = spawn(std::move(command));
  if (!pid) return false;
  // Shared by both lambdas below, so the descriptor stays open while either the waiting thread or
  // the wake-up can still use it.
  auto wake = std::make_shared<FileDescriptor>(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  // Unwatched once the quit has begun: the child runs on, and this process ends before long.
  dispatch::startWorkerThread(
      "child process",
      [pid = *pid, wake, finished = std::move(finished)] {
        int status = 0;
        if (reapUnlessWoken(pid, wake->get(), status) && finished) {
          // An exit with 0 gives true; an exit with 3 or death by a signal gives false.
          finished(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        }
      },
      [wake] {
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = ::write(wake->get(), &one, sizeof one);
      });
  return true;
}

}  // namespace foundation
