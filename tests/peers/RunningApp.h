#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/support/PeerNetwork.h"

namespace peertest {

// Stores the program's settings before it starts: `json` as the "defaults.json" of the program
// whose home folder is `home` (RunningApp's: the network's work folder's "home").
void storeDefaults(const std::filesystem::path& home, const std::string& json);

// The whole program (BeamoraPRO), headless in the app namespace of a PeerNetwork, with XDG folders
// of its own under the network's work folder. Use it from the test's thread.
class RunningApp {
 public:
  // Starts the program; `environment` holds extra "NAME=value" entries, `arguments` the program's
  // own. started() tells whether it could be started (the test has failed otherwise).
  explicit RunningApp(testsupport::PeerNetwork& network, const std::vector<std::string>& environment = {},
                      const std::vector<std::string>& arguments = {});

  bool started() const { return process_ != nullptr; }
  testsupport::PeerProcess& process() { return *process_; }
  pid_t pid() const { return process_ ? process_->pid() : -1; }

  // The documents folder ("BeamoraPRO" in the data folder) and the log file in it.
  const std::filesystem::path& documents() const { return documents_; }
  std::filesystem::path logFile() const { return documents_ / "bmalog.txt"; }
  // The whole log, the previous file's lines first when it was rotated, or "(none)".
  std::string logText() const;
  // The size of the log file and of every rotated sibling ("bmalog*") together.
  std::uintmax_t logBytes() const;

  // Polls the log (both files) until one line holds every part; false when time ran out. The
  // limits of this and the other waits come from tests/support/PeerLimits.h. `from`: only the log
  // past that many characters of logText() counts (what came after a step).
  bool waitForLogLine(const std::vector<std::string>& parts, std::chrono::milliseconds limit,
                      std::size_t from = 0) const;

  // The resident set (VmRSS) in bytes; absent once the process is gone.
  std::optional<std::size_t> residentBytes() const;

  // User plus system CPU time the process used so far, in seconds; absent once it is gone.
  std::optional<double> cpuSeconds() const;

  // The threads ("name/tid") that were running or ready to run in more than half of the looks
  // taken every `interval` over `watch`. A thread that waits for work sleeps between its short
  // turns; one that spins is ready to run in nearly every look however busy the machine is, since
  // that counts the time it waits for a processor too.
  std::vector<std::string> spinningThreads(std::chrono::milliseconds watch,
                                           std::chrono::milliseconds interval = std::chrono::milliseconds(100)) const;

  // What the program has done since it started, as it counts it: frames painted, main-queue items
  // run and, among them, timers fired; and whether an animation runs. SIGUSR1 asks the program for
  // the log line this is read from, without waking its main loop (it runs with BMA_ACTIVITY_PROBE
  // set). Absent when no new line came within `limit`.
  struct Activity {
    std::uint64_t frames = 0;
    std::uint64_t items = 0;
    std::uint64_t timers = 0;
    bool animating = false;
  };
  std::optional<Activity> activity(std::chrono::milliseconds limit) const;
  // Waits until the program has painted nothing and fired no timer over several looks a second
  // apart (start-up work has ended); false when that did not happen within `limit`.
  bool waitUntilQuiet(std::chrono::milliseconds limit) const;
  // Waits until the window has settled: no animation runs and no frame was painted over `still`;
  // false when that did not happen within `limit`. For the moments no click leads to (a card
  // closed, a screen that changes by itself a moment after it opened).
  bool waitUntilSettled(std::chrono::milliseconds still, std::chrono::milliseconds limit) const;
  // For VirtualScreen::waitForChange: true once the program has painted a frame since `since` (an
  // activity() taken before a click) and runs no animation, so that a screen that stood still only
  // because the program had not got to it yet is not taken as settled.
  std::function<bool()> settledSince(const Activity& since) const;

  // The media server's port, read from its start line in the log (waited for at most `limit`).
  std::optional<int> mediaServerPort(std::chrono::milliseconds limit) const;

  // SIGTERM, then waits at most `limit`: the exit status, or absent while it still runs.
  std::optional<int> terminate(std::chrono::milliseconds limit);

 private:
  std::shared_ptr<testsupport::PeerProcess> process_;
  std::filesystem::path documents_;
};

// The command name and the user plus system CPU clock ticks in a /proc stat file (a process's or
// a thread's); absent when it cannot be read.
std::optional<std::pair<std::string, long>> cpuTicks(const std::filesystem::path& statFile);

// Runs `body` on a thread of its own that first enters the network namespace `ns` (by name, as in
// /run/netns): every socket the body makes lives in that namespace, so a test can speak from a
// peer's address without a separate program. Joined by the destructor; the body must end by
// itself (bound every loop in count and time).
class NamespaceThread {
 public:
  NamespaceThread(const std::string& ns, std::function<void()> body);
  ~NamespaceThread();
  NamespaceThread(const NamespaceThread&) = delete;
  NamespaceThread& operator=(const NamespaceThread&) = delete;

  void join();
  // Empty when the namespace was entered, else why not (the body did not run).
  std::string error() const;

 private:
  std::thread thread_;
  std::shared_ptr<std::string> error_;
};

// One HTTP/1.1 GET of `path` from host:port over a fresh connection made in the calling thread's
// namespace. The status code of the answer's first line, or absent when no status line arrived
// within `limit` (connect included).
std::optional<int> timedGet(const std::string& host, int port, const std::string& path,
                            std::chrono::milliseconds limit);

// One HTTP/1.1 exchange over a fresh connection made in the calling thread's namespace: sends
// `request` (which asks for "Connection: close") and returns everything the peer sent until it
// closed, or absent when the connection failed or the answer did not end within `limit`.
std::optional<std::string> timedExchange(const std::string& host, int port, const std::string& request,
                                         std::chrono::milliseconds limit);

// One UPnP SOAP action (UPnP Device Architecture 1.0, section 3.2) of `serviceType` posted to
// `controlPath` with `arguments` in order, through timedExchange: the whole answer, status line
// included, or absent.
std::optional<std::string> soapAction(const std::string& host, int port, const std::string& controlPath,
                                      const std::string& serviceType, const std::string& action,
                                      const std::vector<std::pair<std::string, std::string>>& arguments,
                                      std::chrono::milliseconds limit);

// The text of the first <name>...</name> element in `xml` with its entities (&lt; &gt; &quot;
// &apos; &amp;) decoded once, or absent. Enough for the flat answers of UPnP actions.
std::optional<std::string> elementText(const std::string& xml, const std::string& name);

// A rectangle of pixels, in a window's coordinates or the screen's.
struct Region {
  int x;
  int y;
  int width;
  int height;
};

// RGB bytes read from the screen, three a pixel, row after row: a string, so that parts of the
// screen compare as strings do. A failed comparison prints their size and digest, not the bytes
// (a region is hundreds of kilobytes); the test's message names the screenshot to look at.
struct Pixels : std::string {
  using std::string::string;
  Pixels() = default;
  explicit Pixels(std::string rgb) : std::string(std::move(rgb)) {}
};
// "<N RGB bytes, FNV-1a 0x…>"
std::string describe(const Pixels& pixels);
// For GoogleTest's messages.
void PrintTo(const Pixels& pixels, std::ostream* out);

// What VirtualScreen::waitForChange saw: true when the screen changed and settled; else why not.
struct ScreenWait {
  bool settled = false;
  std::string failure;
  explicit operator bool() const { return settled; }
};

// An X server (Xvfb) in the app namespace of a PeerNetwork, which programs there reach by its
// abstract socket and xdotool by /tmp/.X11-unix. It picks a free display itself (-displayfd) and
// keeps its screen in a file (-fbdir) that the test reads as the user would see it. Use it from
// the test's thread; SIGTERM at the end lets it remove its socket and lock file.
class VirtualScreen {
 public:
  VirtualScreen(testsupport::PeerNetwork& network, int width, int height);
  ~VirtualScreen();
  VirtualScreen(const VirtualScreen&) = delete;
  VirtualScreen& operator=(const VirtualScreen&) = delete;

  // Empty once the server accepts clients, else why not.
  const std::string& error() const { return error_; }
  // ":N", for DISPLAY.
  const std::string& display() const { return display_; }

  // Runs xdotool with `arguments` against this display and waits at most `limit`: its standard
  // output (and error) when it exited with 0, else absent.
  std::optional<std::string> xdotool(const std::vector<std::string>& arguments, std::chrono::milliseconds limit);

  // The id of the first window of WM_CLASS `className` of the given size, polled until `limit`.
  // Toolkits make hidden helper windows named after the program too, so the size tells them apart.
  std::optional<std::string> findWindow(const std::string& className, int width, int height,
                                        std::chrono::milliseconds limit);

  // The screen's pixels as the server holds them (an XWD image), the pointer included.
  std::string pixels() const;
  // Waits until the screen differs from `before`, then until it stays the same for `still` and
  // `settled` (when given: the program's own word, RunningApp::settledSince) holds; not settled
  // when that did not happen within `limit`. The pixels inside `changing` (screen coordinates) are
  // left out of the comparisons: parts that legitimately keep changing by themselves, such as a
  // turning activity indicator or a running position, while the rest of the screen has long
  // settled.
  ScreenWait waitForChange(const std::string& before, std::chrono::milliseconds still, std::chrono::milliseconds limit,
                           const std::vector<Region>& changing = {}, const std::function<bool()>& settled = {}) const;
  // Writes the screen as a PNG; false when that failed.
  bool save(const std::filesystem::path& png) const;
  // The RGB pixels of `part` of `window` (in its coordinates): what shows there now, for comparing
  // a part of the screen over time. Absent when the window's place or the pixels could not be read.
  std::optional<Pixels> region(const std::string& window, const Region& part);
  // `parts` of `window` in the screen's coordinates; absent when the window's place could not be
  // read.
  std::optional<std::vector<Region>> onScreen(const std::string& window, const std::vector<Region>& parts);

  // A left click at (x, y) of `window`, the pointer moved there first; the screen as it was just
  // before the button went down (pointer included), for waitForChange.
  std::optional<std::string> click(const std::string& window, int x, int y);

 private:
  testsupport::PeerNetwork& network_;
  std::filesystem::path frameBuffer_;
  std::shared_ptr<testsupport::PeerProcess> process_;
  std::string display_;
  std::string error_;
};

}  // namespace peertest
