#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/support/PeerLimits.h"

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

namespace testsupport {

inline bool onPath(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::string rest = path ? path : "/usr/bin:/bin";
  while (!rest.empty()) {
    const auto colon = rest.find(':');
    const std::string folder = rest.substr(0, colon);
    if (!folder.empty() && access((folder + "/" + program).c_str(), X_OK) == 0) return true;
    rest = colon == std::string::npos ? "" : rest.substr(colon + 1);
  }
  return false;
}

// A real click of the X server's pointer at (x, y) of its screen, as a user's, on the display that
// DISPLAY names; false when xdotool failed.
inline bool clickOnScreen(int x, int y) {
  const std::string command = "xdotool mousemove " + std::to_string(x) + " " + std::to_string(y) +
                              " sleep 0.2 mousedown 1 sleep 0.1 mouseup 1 >/dev/null 2>&1";
  return std::system(command.c_str()) == 0;
}

// An X server on a free display of its own choosing (-displayfd), killed with this object. The real
// web engine needs one: Qt's offscreen platform cannot host it. Use from the test's thread.
class XvfbServer {
 public:
  // Its start on a machine busy with other work: a bound on a hang, far above a quiet machine's
  // fraction of a second.
  static constexpr std::chrono::milliseconds kStartLimit = peerlimits::kStart;

  XvfbServer() = default;
  ~XvfbServer() { stop(); }
  XvfbServer(const XvfbServer&) = delete;
  XvfbServer& operator=(const XvfbServer&) = delete;

  // Starts the server and points DISPLAY (and Qt) at it; empty on success, else the reason.
  // The server dies with the test, even a crashed one, and holds none of the test's output: a
  // runner that reads the test's output until it closes never waits for a server left behind.
  std::string start() {
    if (!onPath("Xvfb")) return "Xvfb is not installed";
    int pipe[2];
    if (pipe2(pipe, O_CLOEXEC) != 0) return "no pipe for Xvfb";
    std::vector<std::string> arguments = {"Xvfb", "-displayfd", "1", "-screen", "0", "1024x768x24", "-nolisten", "tcp"};
    std::vector<char*> argv;
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    const pid_t parent = getpid();
    pid_ = fork();
    if (pid_ == 0) {
      // Only async-signal-safe calls until exec: the test may run other threads.
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (getppid() != parent) _exit(127);
      const int quiet = open("/dev/null", O_RDWR);
      dup2(pipe[1], 1);
      dup2(quiet, 0);
      dup2(quiet, 2);
      execvp(argv[0], argv.data());
      _exit(127);
    }
    close(pipe[1]);
    if (pid_ < 0) {
      close(pipe[0]);
      pid_ = -1;
      return "Xvfb could not be started";
    }
    std::string display;
    pollfd readable{pipe[0], POLLIN, 0};
    char buffer[32];
    while (display.find('\n') == std::string::npos && poll(&readable, 1, static_cast<int>(kStartLimit.count())) > 0) {
      const ssize_t got = read(pipe[0], buffer, sizeof buffer);
      if (got <= 0) break;
      display.append(buffer, static_cast<size_t>(got));
    }
    close(pipe[0]);
    if (display.find('\n') == std::string::npos) return "Xvfb named no display in time";
    display.resize(display.find('\n'));
    setenv("DISPLAY", (":" + display).c_str(), 1);
    unsetenv("WAYLAND_DISPLAY");
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    return {};
  }

  void stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
};

}  // namespace testsupport
