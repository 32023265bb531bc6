#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace foundation {

// Starts the desktop's helper programs (xdg-open, xdg-mime, xdg-email) without a shell: the first
// word is looked up in PATH and every further word reaches the program as one argument, whatever
// it holds. The child starts in its own process group, with no signals blocked and default
// dispositions, whatever this process blocks or handles: a terminal's Ctrl+C in this process does
// not reach a browser it started, and a stuck helper can be killed with its children. Its standard
// input is /dev/null.
//
// Thread contract: any thread.
class ChildProcess {
 public:
  // `stdoutFd` becomes the child's standard output (-1: /dev/null); `quietErrors` sends its
  // standard error to /dev/null too. The child's pid, or absent when it could not be started
  // (errno then says why). The caller reaps it.
  static std::optional<pid_t> spawn(std::vector<std::string> command, int stdoutFd = -1, bool quietErrors = false);

  // Waits for the child `pid` to end before `deadline`; true with its wait status when it did, and
  // it is reaped then. It is not reaped when it did not end in time.
  static bool waitUntil(pid_t pid, std::chrono::steady_clock::time_point deadline, int& status);
  // Ends the child and everything it started (its process group) at once, and reaps it.
  static void killAndReap(pid_t pid);

  // Starts `command` and reaps it on a helper thread, which then calls `finished` with whether it
  // ended with status 0 (helpers such as xdg-open may stay until the program they started ends, so
  // the wait has no limit). False, and `finished` is not called, when it could not be started.
  // The program's quit ends the wait (dispatch::startWorkerThread): the child runs on, unreaped,
  // and `finished` is not called; nor is it for a child started once the quit has begun.
  static bool startDetached(std::vector<std::string> command, std::function<void(bool succeeded)> finished);
};

}  // namespace foundation
