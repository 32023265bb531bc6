/*
 * Starts the program under test with a home folder of its own, watches it from outside, and gives
 * the tests a virtual X screen to click on and read back. The program is followed through its log,
 * its /proc entries and a SIGUSR1 request that it answers in the log. Waits turn their limit into
 * a steady-clock deadline and report failure as false or an absent value. For the screen, one
 * header parser underlies both the comparison of two frames and their conversion to RGBA. The HTTP
 * and SOAP helpers connect from the calling thread's network namespace, so a NamespaceThread body
 * can use them to speak from a peer.
 */
#include "tests/peers/RunningApp.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <sstream>

#include "platform/foundation/FileDescriptor.h"
#include "platform/graphics/Image.h"
#include "tests/support/PeerLimits.h"
#include "tests/support/TestSupport.h"

namespace peertest {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

constexpr auto kPollInterval = 100ms;
// Xvfb's start and stop, one xdotool command, and the server's drawing of a pointer move.
constexpr auto kScreenStartLimit = peerlimits::kStart;
constexpr auto kScreenStopLimit = peerlimits::kExit;
constexpr auto kToolLimit = peerlimits::kAnswer;
constexpr auto kPointerLimit = peerlimits::kAnswer;
// How often the screen's pixels are compared while a change settles.
constexpr auto kFramePoll = 50ms;
// The niceness of the X server and of xdotool (see VirtualScreen); as root only, elsewhere nice
// warns and runs them as they are.
constexpr const char* kUserSideNice = "-10";

// Never below 0: poll() takes a negative timeout as "wait for ever", so a deadline already past
// must become 0, which makes it look once and return.
int remainingMs(Clock::time_point deadline) {
  return static_cast<int>(
      std::max<long long>(0, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count()));
}

// A TCP connection to host:port made in the calling thread's namespace, connected before
// `deadline`; absent otherwise.
std::optional<foundation::FileDescriptor> connectBefore(const std::string& host, int port, Clock::time_point deadline) {
  // Non-blocking, so that connect() returns at once with EINPROGRESS and the poll below bounds the
  // wait. The descriptor stays non-blocking for the caller, who must poll before each recv.
  foundation::FileDescriptor fd(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (fd.get() < 0) return std::nullopt;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  if (::inet_pton(AF_INET, host.c_str(), &address.sin_addr) != 1) return std::nullopt;
  if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 && errno != EINPROGRESS)
    return std::nullopt;
  pollfd entry{fd.get(), POLLOUT, 0};
  if (::poll(&entry, 1, remainingMs(deadline)) != 1) return std::nullopt;
  // A refused connection also wakes the poll, so being woken proves nothing yet: SO_ERROR tells
  // whether the connect succeeded.
  int socketError = 0;
  socklen_t length = sizeof socketError;
  ::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &socketError, &length);
  if (socketError != 0) return std::nullopt;
  return fd;
}

std::string readWhole(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Where the pixels of an XWD image (the screen as Xvfb keeps it) lie: its header's fields are
// 32-bit big-endian numbers, followed by the colour map (12 bytes an entry), then the rows.
struct PixelRows {
  size_t offset = 0;
  // The distance from one row to the next; it may exceed width * pixelBytes when rows are padded,
  // so rows are stepped by this and not by the width.
  size_t rowBytes = 0;
  size_t pixelBytes = 0;
  int width = 0;
  int height = 0;
};

// The caller makes sure that at + 3 lies inside the image. The cast through unsigned char keeps
// bytes from 0x80 up from being sign-extended. Example: the bytes 00 00 05 14 give 0x514, which is
// 1300.
uint32_t headerField(const std::string& image, size_t at) {
  const auto byte = [&](size_t i) { return static_cast<uint32_t>(static_cast<unsigned char>(image[at + i])); };
  return byte(0) << 24 | byte(1) << 16 | byte(2) << 8 | byte(3);
}

// Reads the header by byte offset: 0 header size, 16 width, 20 height, 44 bits a pixel, 48 bytes a
// row, 76 colour map entries. A frame cut short, or empty because it could not be read, gives an
// absent result.
std::optional<PixelRows> pixelRows(const std::string& image) {
  constexpr size_t kHeaderFields = 100;
  if (image.size() < kHeaderFields) return std::nullopt;
  PixelRows rows;
  rows.width = static_cast<int>(headerField(image, 16));
  rows.height = static_cast<int>(headerField(image, 20));
  rows.pixelBytes = headerField(image, 44) / 8;
  rows.rowBytes = headerField(image, 48);
  // Widened to size_t before adding and multiplying, so that large 32-bit fields do not wrap. With
  // 256 colours, the rows start 256 * 12 = 3072 bytes after the header.
  rows.offset = size_t{headerField(image, 0)} + size_t{headerField(image, 76)} * 12;
  // difference() and rgbaScreen() index the image without bounds checks of their own and rely on
  // this one. A screen 1300 wide with 4-byte pixels needs rows of at least 5200 bytes, and the
  // last row must end within the image.
  if (rows.width <= 0 || rows.height <= 0 || rows.pixelBytes == 0 ||
      rows.rowBytes < rows.pixelBytes * static_cast<size_t>(rows.width) ||
      rows.offset + rows.rowBytes * static_cast<size_t>(rows.height) > image.size()) {
    return std::nullopt;
  }
  return rows;
}

// The smallest rectangle that holds every pixel in which two screens differ outside `leftOut`;
// absent when they are the same there. Screens that cannot be read as such differ everywhere.
std::optional<Region> difference(const std::string& a, const std::string& b, const std::vector<Region>& leftOut) {
  // The cheap answer for the usual poll, in which nothing moved; the header is parsed only when
  // some byte differs.
  if (a == b) return std::nullopt;
  const auto rows = pixelRows(a);
  // Both images must have the same size and the same bytes before the rows, or their pixels cannot
  // be matched by position. If the first image is unreadable the region is 0x0, but it is still
  // present, so callers count it as a change.
  if (!rows || a.size() != b.size() || a.compare(0, rows->offset, b, 0, rows->offset) != 0)
    return Region{0, 0, rows ? rows->width : 0, rows ? rows->height : 0};
  // Starts as an inside-out rectangle that any differing pixel corrects through min and max; right
  // stays -1 when there is none, which is tested at the end.
  int left = rows->width, top = rows->height, right = -1, bottom = -1;
  std::vector<std::pair<int, int>> spans;  // [from, to) columns of a row that count
  for (int y = 0; y < rows->height; ++y) {
    spans.assign(1, {0, rows->width});
    for (const Region& out : leftOut) {
      if (y < out.y || y >= out.y + out.height) continue;
      std::vector<std::pair<int, int>> kept;
      // Cuts the left-out rectangle from each span and keeps what lies on either side. Example:
      // [0, 1300) without x 100, width 50 becomes [0, 100) and [150, 1300). A span the rectangle
      // does not touch comes through whole, and one it covers disappears.
      for (const auto& [from, to] : spans) {
        if (from < out.x) kept.emplace_back(from, std::min(to, out.x));
        if (to > out.x + out.width) kept.emplace_back(std::max(from, out.x + out.width), to);
      }
      spans = std::move(kept);
    }
    const size_t row = rows->offset + static_cast<size_t>(y) * rows->rowBytes;
    for (const auto& [from, to] : spans) {
      const size_t start = row + static_cast<size_t>(from) * rows->pixelBytes;
      const size_t length = static_cast<size_t>(to - from) * rows->pixelBytes;
      // Whole spans are compared first, so the walk pixel by pixel is paid only on rows that did
      // change.
      if (a.compare(start, length, b, start, length) == 0) continue;
      for (int x = from; x < to; ++x) {
        const size_t at = row + static_cast<size_t>(x) * rows->pixelBytes;
        if (a.compare(at, rows->pixelBytes, b, at, rows->pixelBytes) == 0) continue;
        left = std::min(left, x);
        right = std::max(right, x);
        top = std::min(top, y);
        bottom = std::max(bottom, y);
      }
    }
  }
  if (right < 0) return std::nullopt;
  // right and bottom are the last differing pixels themselves, hence the + 1: columns 10 to 14 are
  // 5 wide.
  return Region{left, top, right - left + 1, bottom - top + 1};
}

// The screen's pixels as packed RGBA rows, from an XWD image of 32-bit pixels in either byte
// order with 8-bit channels; absent for any other kind.
struct RgbaScreen {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> pixels;
};

// Reverses the four bytes: 0x11223344 becomes 0x44332211.
uint32_t byteswap(uint32_t value) {
  return value >> 24 | (value >> 8 & 0xff00) | (value << 8 & 0xff0000) | value << 24;
}

std::optional<RgbaScreen> rgbaScreen(const std::string& image) {
  const auto rows = pixelRows(image);
  if (!rows || rows->pixelBytes != 4) return std::nullopt;
  // The header itself is big-endian, but the pixels have their own byte order, given at offset 28:
  // 0 means the least significant byte comes first.
  const bool leastFirst = headerField(image, 28) == 0;
  uint32_t masks[3] = {headerField(image, 56), headerField(image, 60), headerField(image, 64)};
  int shifts[3];
  for (int channel = 0; channel < 3; ++channel) {
    if (masks[channel] == 0) return std::nullopt;
    shifts[channel] = std::countr_zero(masks[channel]);
    // Shifted down, the mask must be exactly eight adjacent bits. 0xff0000 has 16 trailing zeros
    // and gives 0xff; a 5-bit channel such as 0xf800 gives 0x1f and is turned down. The zero test
    // comes first because a zero mask has no lowest bit to shift to.
    if ((masks[channel] >> shifts[channel]) != 0xff) return std::nullopt;
  }
  // One load and one store a pixel: sanitizer builds check each memory access of this loop.
  RgbaScreen screen{rows->width, rows->height, {}};
  screen.pixels.resize(static_cast<size_t>(rows->width) * static_cast<size_t>(rows->height) * 4);
  uint8_t* out = screen.pixels.data();
  for (int y = 0; y < rows->height; ++y) {
    const char* in = image.data() + rows->offset + static_cast<size_t>(y) * rows->rowBytes;
    for (int x = 0; x < rows->width; ++x, in += 4, out += 4) {
      uint32_t pixel;
      std::memcpy(&pixel, in, 4);
      // Swapped only when the image's byte order differs from this machine's, so that the masks
      // apply to the pixel's value and not to its layout in memory.
      if ((std::endian::native == std::endian::little) != leastFirst) pixel = byteswap(pixel);
      // Alpha starts opaque, since the screen's pixels carry none that is used here. With masks
      // 0xff0000, 0xff00 and 0xff, the pixel 0x102030 becomes 0xff302010, which a little-endian
      // machine stores as the bytes 10 20 30 ff: red, green, blue, alpha.
      uint32_t rgba = 0xffu << 24;
      for (int channel = 0; channel < 3; ++channel)
        rgba |= ((pixel & masks[channel]) >> shifts[channel]) << (8 * channel);
      // The value is built for little-endian storage, so a big-endian machine reverses it to get
      // the same byte order in memory.
      if constexpr (std::endian::native == std::endian::big) rgba = byteswap(rgba);
      std::memcpy(out, &rgba, 4);
    }
  }
  return screen;
}

std::string describe(const Region& region) {
  return std::to_string(region.width) + "x" + std::to_string(region.height) + " at " + std::to_string(region.x) + "," +
         std::to_string(region.y);
}

}  // namespace

// The path matches the XDG_CONFIG_HOME that the RunningApp constructor sets when `home` is the
// "home" folder in the network's work directory; the two have to be changed together.
void storeDefaults(const fs::path& home, const std::string& json) {
  const fs::path config = home / "config" / "BeamoraPRO";
  fs::create_directories(config);
  testsupport::writeFile(config / "defaults.json", json);
}

// Launches through env, so the variables reach this child alone and the test's own environment
// stays as it is. A failed launch throws nothing here: process_ is then empty, and the methods
// that need the process test for that.
RunningApp::RunningApp(testsupport::PeerNetwork& network, const std::vector<std::string>& environment,
                       const std::vector<std::string>& arguments) {
  const fs::path home = network.workDir() / "home";
  const fs::path data = home / "data";
  const fs::path runtime = home / "runtime";
  documents_ = data / "BeamoraPRO";
  // The runtime folder is made before the start and closed to other users by the chmod, as the XDG
  // rules ask of XDG_RUNTIME_DIR.
  fs::create_directories(runtime);
  ::chmod(runtime.c_str(), 0700);
  std::vector<std::string> command{"env",
                                   "HOME=" + home.string(),
                                   "XDG_DATA_HOME=" + data.string(),
                                   "XDG_CONFIG_HOME=" + (home / "config").string(),
                                   "XDG_CACHE_HOME=" + (home / "cache").string(),
                                   "XDG_RUNTIME_DIR=" + runtime.string(),
                                   "QT_QPA_PLATFORM=offscreen",
                                   "BMA_ACTIVITY_PROBE=1"};
  // The caller's variables follow the defaults because env lets the later of two assignments win:
  // a QT_QPA_PLATFORM given here replaces "offscreen". They must also precede the binary, after
  // which everything is an argument of the program.
  command.insert(command.end(), environment.begin(), environment.end());
  command.push_back(BMA_APP_BINARY);
  command.insert(command.end(), arguments.begin(), arguments.end());
  process_ = network.runInApp(command);
}

std::string RunningApp::logText() const {
  // This placeholder is for failure messages, and code that searches the log must not take it for
  // content; waitForLogLine therefore checks for the file itself.
  if (!fs::exists(logFile())) return "(none)";
  // A rotated log keeps the earlier lines in the previous file.
  const fs::path previous = documents_ / "bmalog.1.txt";
  return (fs::exists(previous) ? readWhole(previous) : std::string()) + readWhole(logFile());
}

// Counts every regular file whose name starts with "bmalog", rotated ones included. A folder that
// is missing or cannot be listed yields no entries, and so 0.
std::uintmax_t RunningApp::logBytes() const {
  std::uintmax_t total = 0;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(documents_, error)) {
    if (entry.path().filename().string().rfind("bmalog", 0) == 0 && entry.is_regular_file(error))
      total += entry.file_size(error);
  }
  return total;
}

// All parts must stand on one line, in any order. `from` is a byte offset into logText(), so a
// caller who noted the log's size earlier can ignore older lines. The deadline is tested after the
// search, so even a limit of 0 looks once.
bool RunningApp::waitForLogLine(const std::vector<std::string>& parts, std::chrono::milliseconds limit,
                                std::size_t from) const {
  const auto deadline = Clock::now() + limit;
  while (true) {
    if (fs::exists(logFile())) {
      const std::string text = logText();
      size_t start = from;
      while (start < text.size()) {
        // Without a newline, find gives npos and min turns it into the end of the text, so a last
        // line still unfinished is searched too.
        const size_t end = std::min(text.find('\n', start), text.size());
        const std::string_view line(text.data() + start, end - start);
        if (std::all_of(parts.begin(), parts.end(), [&](const auto& part) { return line.find(part) != line.npos; }))
          return true;
        start = end + 1;
      }
    }
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(kPollInterval);
  }
}

// Physical memory as the kernel reports it in kB: 1234 kB gives 1263616 bytes. Absent when the
// process was not started, or is gone and has no such line.
std::optional<std::size_t> RunningApp::residentBytes() const {
  if (!process_) return std::nullopt;
  std::ifstream status("/proc/" + std::to_string(process_->pid()) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stoull(line.substr(6)) * 1024;  // "VmRSS:  1234 kB"
  }
  return std::nullopt;
}

// User and system time of all the process's threads since it started, converted from clock ticks:
// 250 ticks at 100 a second are 2.5 s. To measure a stretch of work, take the difference of two
// calls.
std::optional<double> RunningApp::cpuSeconds() const {
  if (!process_) return std::nullopt;
  const auto ticks = cpuTicks("/proc/" + std::to_string(process_->pid()) + "/stat");
  if (!ticks) return std::nullopt;
  return static_cast<double>(ticks->second) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// Samples the state of every thread once per interval and names those found running in more than
// half of the looks. Of 20 looks, 11 are reported and 10 are not. One sample would prove little,
// as a healthy thread is also caught running now and then.
std::vector<std::string> RunningApp::spinningThreads(std::chrono::milliseconds watch,
                                                     std::chrono::milliseconds interval) const {
  std::map<std::string, int> running;
  int looks = 0;
  if (!process_) return {};
  const fs::path tasks = "/proc/" + std::to_string(process_->pid()) + "/task";
  for (const auto end = Clock::now() + watch; Clock::now() < end; std::this_thread::sleep_for(interval)) {
    ++looks;
    std::error_code error;
    for (const auto& task : fs::directory_iterator(tasks, error)) {
      std::ifstream stat(task.path() / "stat");
      std::string text;
      // A thread may end between the listing and this read; it is then skipped for this look.
      if (!std::getline(stat, text)) continue;
      // "tid (name) S ...": the state follows the name, which may hold spaces.
      const auto open = text.find('('), close = text.rfind(')');
      if (open == std::string::npos || close == std::string::npos || close + 2 >= text.size()) continue;
      // The thread id is part of the key, so that threads sharing a name are not added up into one
      // that seems to spin.
      const std::string name = text.substr(open + 1, close - open - 1) + "/" + task.path().filename().string();
      running[name] += text[close + 2] == 'R' ? 1 : 0;
    }
  }
  std::vector<std::string> spinning;
  for (const auto& [name, count] : running) {
    // Measured against all looks, so a thread that lived for only part of the watch has to have
    // run for more than half of the whole of it.
    if (count * 2 > looks)
      spinning.push_back(name + " (" + std::to_string(count) + " of " + std::to_string(looks) + ")");
  }
  return spinning;
}

// Returns the command name with user and system ticks added together: utime 120 and stime 30 give
// 150. The last ")" ends the name, because the name may itself contain parentheses.
std::optional<std::pair<std::string, long>> cpuTicks(const std::filesystem::path& statFile) {
  std::ifstream stat(statFile);
  std::string text;
  if (!std::getline(stat, text)) return std::nullopt;
  // The command name in parentheses may hold spaces: the fields are counted from after it, where
  // utime and stime are the 12th and 13th.
  const auto open = text.find('('), close = text.rfind(')');
  if (open == std::string::npos || close == std::string::npos || close < open) return std::nullopt;
  std::istringstream fields(text.substr(close + 1));
  std::string field;
  long used = 0;
  for (int i = 1; i <= 13 && fields >> field; ++i) {
    if (i >= 12) used += std::stol(field);
  }
  // Fewer than 13 fields leave the stream failed, so a truncated line gives an absent result and
  // not a partial sum.
  if (!fields) return std::nullopt;
  return std::make_pair(text.substr(open + 1, close - open - 1), used);
}

std::optional<int> RunningApp::mediaServerPort(std::chrono::milliseconds limit) const {
  static const std::regex startLine("start http server listen to port ([0-9]+)");
  const auto deadline = Clock::now() + limit;
  while (true) {
    // Kept in a named variable because the match holds iterators into it; searching a temporary
    // would leave them dangling.
    const std::string text = logText();
    std::smatch match;
    if (std::regex_search(text, match, startLine)) return std::stoi(match[1].str());
    if (Clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(kPollInterval);
  }
}

// Asks the running program for its counters: sends SIGUSR1 and waits for one more answer line in
// the log than there was before. Each call therefore adds to the log and makes the program do a
// little work.
std::optional<RunningApp::Activity> RunningApp::activity(std::chrono::milliseconds limit) const {
  static const std::regex activityLine(
      "activity: ([0-9]+) frames painted, ([0-9]+) main-queue items run, ([0-9]+) timers fired, ([01]) animations "
      "running");
  const auto answers = [&] {
    const std::string text = logText();
    std::vector<Activity> found;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), activityLine); it != std::sregex_iterator(); ++it) {
      found.push_back({std::stoull((*it)[1].str()), std::stoull((*it)[2].str()), std::stoull((*it)[3].str()),
                       (*it)[4].str() == "1"});
    }
    return found;
  };
  if (!process_) return std::nullopt;
  // Counted before the signal goes out. Counted afterwards, a quick answer could already be
  // included, and the wait would then run to its limit for a line that never comes.
  const size_t before = answers().size();
  if (::kill(process_->pid(), SIGUSR1) != 0) return std::nullopt;
  const auto deadline = Clock::now() + limit;
  while (true) {
    const auto found = answers();
    if (found.size() > before) return found.back();
    if (Clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(kPollInterval);
  }
}

// Builds a check that can serve as waitForChange's `settled`: true once the program painted after
// `since` and runs no animation. No answer counts as not settled. It captures this object by
// pointer, so it must not outlive the RunningApp.
std::function<bool()> RunningApp::settledSince(const Activity& since) const {
  return [this, since] {
    const auto now = activity(peerlimits::kAnswer);
    return now && now->frames > since.frames && !now->animating;
  };
}

// Compares answers taken `still` apart and needs two in a row with the same frame count and no
// animation in either. With 120, 124 and 124 frames, the third answer ends the wait.
bool RunningApp::waitUntilSettled(std::chrono::milliseconds still, std::chrono::milliseconds limit) const {
  const auto deadline = Clock::now() + limit;
  auto last = activity(limit);
  while (last && Clock::now() < deadline) {
    std::this_thread::sleep_for(still);
    const auto now = activity(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()));
    if (!now) return false;
    if (now->frames == last->frames && !now->animating && !last->animating) return true;
    last = now;
  }
  return false;
}

// Stricter than waitUntilSettled: three looks in a row, a second apart, without a new frame or a
// fired timer. Any activity sets the count back to 0, so success takes at least three seconds.
bool RunningApp::waitUntilQuiet(std::chrono::milliseconds limit) const {
  constexpr auto kQuietLook = 1s;
  constexpr int kQuietLooks = 3;
  const auto deadline = Clock::now() + limit;
  auto last = activity(limit);
  for (int quiet = 0; last && quiet < kQuietLooks;) {
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(kQuietLook);
    const auto now = activity(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()));
    if (!now) return false;
    quiet = now->frames == last->frames && now->timers == last->timers ? quiet + 1 : 0;
    last = now;
  }
  return last.has_value();
}

// Absent both when the program was not started and when it had not exited by the limit. In the
// latter case nothing here kills it.
std::optional<int> RunningApp::terminate(std::chrono::milliseconds limit) {
  if (!process_) return std::nullopt;
  process_->terminate();
  return process_->waitForExit(limit);
}

NamespaceThread::NamespaceThread(const std::string& ns, std::function<void()> body)
    : error_(std::make_shared<std::string>()) {
  // Works in a thread of its own because setns moves only the calling thread, so the test's thread
  // keeps its namespace. On failure the body is not run and the reason goes to the shared string.
  // That string is written without a lock, so read error() after join().
  thread_ = std::thread([ns, body = std::move(body), error = error_] {
    foundation::FileDescriptor fd(::open(("/run/netns/" + ns).c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) {
      *error = "cannot open namespace " + ns + ": " + std::strerror(errno);
      return;
    }
    // Must happen before the body: a socket belongs to the namespace in which it was created and
    // does not follow a later switch.
    if (::setns(fd.get(), CLONE_NEWNET) != 0) {
      *error = "cannot enter namespace " + ns + ": " + std::strerror(errno);
      return;
    }
    body();
  });
}

// Destroying a std::thread that is still joinable ends the whole process, so the destructor waits
// for the body, however long that takes.
NamespaceThread::~NamespaceThread() {
  join();
}

void NamespaceThread::join() {
  if (thread_.joinable()) thread_.join();
}

std::string NamespaceThread::error() const {
  return *error_;
}

// Gives the HTTP status code alone and stops reading at the first line end. One deadline covers
// the connect and all reads together, so a server that trickles its answer cannot stretch the
// limit.
std::optional<int> timedGet(const std::string& host, int port, const std::string& path,
                            std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  const auto fd = connectBefore(host, port, deadline);
  if (!fd) return std::nullopt;
  const std::string request =
      "GET " + path + " HTTP/1.1\r\nHost: " + host + ":" + std::to_string(port) + "\r\nConnection: close\r\n\r\n";
  // A partial send on the non-blocking socket counts as failure and is not continued. MSG_NOSIGNAL
  // turns a connection closed by the server into an error return where SIGPIPE would end the test.
  if (::send(fd->get(), request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size()))
    return std::nullopt;
  std::string answer;
  char buffer[1024];
  while (answer.find("\r\n") == std::string::npos) {
    pollfd entry{fd->get(), POLLIN, 0};
    if (::poll(&entry, 1, remainingMs(deadline)) != 1) return std::nullopt;
    const ssize_t count = ::recv(fd->get(), buffer, sizeof buffer, 0);
    if (count <= 0) return std::nullopt;
    answer.append(buffer, static_cast<size_t>(count));
  }
  static const std::regex statusLine("^HTTP/1\\.[01] ([0-9]{3})");
  std::smatch match;
  if (!std::regex_search(answer, match, statusLine)) return std::nullopt;
  return std::stoi(match[1].str());
}

std::optional<std::string> timedExchange(const std::string& host, int port, const std::string& request,
                                         std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  const auto fd = connectBefore(host, port, deadline);
  if (!fd) return std::nullopt;
  if (::send(fd->get(), request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size()))
    return std::nullopt;
  std::string answer;
  char buffer[4096];
  while (true) {
    pollfd entry{fd->get(), POLLIN, 0};
    if (::poll(&entry, 1, remainingMs(deadline)) != 1) return std::nullopt;
    const ssize_t count = ::recv(fd->get(), buffer, sizeof buffer, 0);
    if (count < 0) return std::nullopt;
    // The end of the answer is the server closing the connection, not a Content-Length. The
    // request must therefore ask for "Connection: close", or the wait runs to the deadline and
    // what was read is dropped.
    if (count == 0) return answer;
    answer.append(buffer, static_cast<size_t>(count));
  }
}

// Returns the raw answer, status line and headers included, even when the server reports an error.
// Argument values are placed in the XML as they stand.
std::optional<std::string> soapAction(const std::string& host, int port, const std::string& controlPath,
                                      const std::string& serviceType, const std::string& action,
                                      const std::vector<std::pair<std::string, std::string>>& arguments,
                                      std::chrono::milliseconds limit) {
  std::string body =
      "<?xml version=\"1.0\" encoding=\"utf-8\"?>"
      "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
      "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"><s:Body><u:" +
      action + " xmlns:u=\"" + serviceType + "\">";
  for (const auto& [name, value] : arguments) body += "<" + name + ">" + value + "</" + name + ">";
  body += "</u:" + action + "></s:Body></s:Envelope>";
  // Built after the body is complete, since Content-Length is the body's size in bytes.
  const std::string request = "POST " + controlPath + " HTTP/1.1\r\nHost: " + host + ":" + std::to_string(port) +
                              "\r\nContent-Type: text/xml; charset=\"utf-8\"\r\nSOAPACTION: \"" + serviceType + "#" +
                              action + "\"\r\nContent-Length: " + std::to_string(body.size()) +
                              "\r\nConnection: close\r\n\r\n" + body;
  return timedExchange(host, port, request, limit);
}

// Finds the first element of exactly this name, so a namespace prefix has to be part of `name`.
// Only an element holding plain text matches, not one with child elements. An empty element gives
// an empty string, a missing one an absent result.
std::optional<std::string> elementText(const std::string& xml, const std::string& name) {
  const std::regex element("<" + name + "(?:\\s[^>]*)?>([^<]*)</" + name + ">");
  std::smatch match;
  if (!std::regex_search(xml, match, element)) return std::nullopt;
  std::string text = match[1].str();
  static const std::pair<const char*, const char*> entities[] = {
      {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&apos;", "'"}, {"&amp;", "&"}};
  std::string decoded;
  // Decodes in a single pass and never looks again at its own output: "&amp;lt;" becomes "&lt;"
  // and not "<". That matters for XML carried as text inside XML, which must lose just one level
  // of escaping.
  for (size_t at = 0; at < text.size();) {
    const auto entity = std::find_if(std::begin(entities), std::end(entities), [&](const auto& pair) {
      return text.compare(at, std::strlen(pair.first), pair.first) == 0;
    });
    if (entity == std::end(entities)) {
      decoded += text[at++];
    } else {
      decoded += entity->second;
      at += std::strlen(entity->first);
    }
  }
  return decoded;
}

// ---- VirtualScreen

VirtualScreen::VirtualScreen(testsupport::PeerNetwork& network, int width, int height) : network_(network) {
  const fs::path folder = network.workDir() / "screen";
  fs::create_directories(folder);
  frameBuffer_ = folder / "Xvfb_screen0";
  // -displayfd writes the display it found free, once it accepts clients, to its standard output.
  // The X server stamps the input events and xdotool is the hand: on a busy machine both run ahead
  // of the test's other work, as a desktop's input does, so that a stroke keeps the pace it was
  // made at (the program reads a stroke's speed from the server's stamps).
  process_ = network.runInApp({"nice", "-n", kUserSideNice, "Xvfb", "-displayfd", "1", "-screen", "0",
                               std::to_string(width) + "x" + std::to_string(height) + "x24", "-fbdir", folder.string(),
                               "-nolisten", "tcp", "-noreset"});
  if (!process_) {
    error_ = "Xvfb could not be started";
    return;
  }
  // The number counts only with its newline, so a half-written "1" of "12" is not taken for
  // display 1; "12" and a newline give ":12". While display_ is empty, xdotool() refuses to run,
  // which is how a failed start shows later.
  static const std::regex displayLine("(^|\n)([0-9]+)\n");
  const auto deadline = Clock::now() + kScreenStartLimit;
  while (display_.empty()) {
    const std::string text = testsupport::readFile(process_->logFile());
    std::smatch match;
    if (std::regex_search(text, match, displayLine)) {
      display_ = ":" + match[2].str();
    } else if (!process_->running() || Clock::now() >= deadline) {
      error_ = "Xvfb did not start; its output:\n" + text;
      return;
    } else {
      std::this_thread::sleep_for(kPollInterval);
    }
  }
}

VirtualScreen::~VirtualScreen() {
  if (!process_) return;
  process_->terminate();
  if (!process_->waitForExit(kScreenStopLimit)) process_->kill();
}

// Returns the tool's output, or nothing if it could not start, overran the limit (it is then
// killed) or exited with other than 0. An empty string is thus a success without output.
std::optional<std::string> VirtualScreen::xdotool(const std::vector<std::string>& arguments,
                                                  std::chrono::milliseconds limit) {
  if (display_.empty()) return std::nullopt;
  std::vector<std::string> command{"env", "DISPLAY=" + display_, "nice", "-n", kUserSideNice, "xdotool"};
  command.insert(command.end(), arguments.begin(), arguments.end());
  auto tool = network_.runInApp(command);
  if (!tool) return std::nullopt;
  const auto status = tool->waitForExit(limit);
  if (!status) tool->kill();
  if (!status || !WIFEXITED(*status) || WEXITSTATUS(*status) != 0) return std::nullopt;
  return testsupport::readFile(tool->logFile());
}

std::optional<std::string> VirtualScreen::findWindow(const std::string& className, int width, int height,
                                                     std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  // Matched as text with its closing newline, so a height of 667 does not match 6670. The size
  // tells the wanted window from others of the same class.
  const std::string size = "WIDTH=" + std::to_string(width) + "\nHEIGHT=" + std::to_string(height) + "\n";
  while (true) {
    // search exits with 1 while no window matches.
    std::istringstream ids(xdotool({"search", "--class", className}, kToolLimit).value_or(""));
    for (std::string id; std::getline(ids, id);) {
      const auto geometry = xdotool({"getwindowgeometry", "--shell", id}, kToolLimit);
      if (geometry && geometry->find(size) != std::string::npos) return id;
    }
    if (Clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(kPollInterval);
  }
}

std::string VirtualScreen::pixels() const {
  // Read whole at once: it is read every few hundredths of a second while a change settles, and
  // a stream's piecewise copies of these megabytes cost a sanitizer build most of a second.
  foundation::FileDescriptor fd(::open(frameBuffer_.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat status {};
  if (fd.get() < 0 || ::fstat(fd.get(), &status) != 0) return {};
  std::string image(static_cast<size_t>(status.st_size), '\0');
  size_t done = 0;
  // One read may return less than asked, so it is repeated until the size is reached. A signal's
  // interruption is retried; an early end of file or an error leaves the loop, and the image is
  // cut to what arrived.
  while (done < image.size()) {
    const ssize_t count = ::read(fd.get(), image.data() + done, image.size() - done);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) break;
    done += static_cast<size_t>(count);
  }
  image.resize(done);
  return image;
}

// Waits for a change outside `changing`, then for the pixels to stand still for `still`, then for
// `settled` if one is given. Each frame is compared with the last differing one, not with
// `before`, so a change that is undone again still counts.
ScreenWait VirtualScreen::waitForChange(const std::string& before, std::chrono::milliseconds still,
                                        std::chrono::milliseconds limit, const std::vector<Region>& changing,
                                        const std::function<bool()>& settled) const {
  const auto start = Clock::now();
  const auto deadline = start + limit;
  std::string last = before;
  auto lastChange = start;
  std::optional<Region> changed;
  bool programSettled = !settled;
  while (Clock::now() < deadline) {
    std::string now = pixels();
    if (const auto where = difference(last, now, changing)) {
      changed = where;
      lastChange = Clock::now();
      last = std::move(now);
    } else if (changed && Clock::now() - lastChange >= still) {
      if (programSettled) return {true, {}};
      // Asked once the pixels stood still; what it says holds from then on, and the pixels must
      // then stand still once more, after it.
      programSettled = settled();
      // The stillness starts over from here. With `still` at 400 ms, a last change at 300 ms and a
      // yes at 800 ms, success comes at 1200 ms at the earliest, which leaves time for the last
      // painted frame to reach the screen.
      if (programSettled) lastChange = Clock::now();
      continue;
    }
    std::this_thread::sleep_for(kFramePoll);
  }
  if (!changed) return {false, "the screen did not change"};
  if (!programSettled)
    return {false, "the screen stood still, but the program had not painted since or ran an animation"};
  const auto since = std::chrono::duration_cast<std::chrono::milliseconds>(lastChange - start);
  return {false, "the screen did not settle: it still changed after " + std::to_string(since.count()) + " ms, last " +
                     describe(*changed)};
}

// Saves the current screen, not an earlier frame. False when the pixels are not in a format
// rgbaScreen reads or cannot be encoded.
bool VirtualScreen::save(const fs::path& png) const {
  const auto screen = rgbaScreen(pixels());
  if (!screen) return false;
  const auto image = graphics::Image::fromRGBA(screen->width, screen->height, screen->pixels, screen->width * 4);
  const auto data = image ? image->pngData() : std::nullopt;
  if (!data) return false;
  std::error_code error;
  // The error is ignored because a folder that could not be made leaves the stream below unopened,
  // and that makes the result false.
  fs::create_directories(png.parent_path(), error);
  std::ofstream out(png, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data->data()), static_cast<std::streamsize>(data->size()));
  return static_cast<bool>(out);
}

// Turns parts given in window coordinates into screen coordinates, in the same order: with the
// window at 10,20, a part at 5,5 lands at 15,25. Use it for regions passed to waitForChange, which
// compares whole screens.
std::optional<std::vector<Region>> VirtualScreen::onScreen(const std::string& window,
                                                           const std::vector<Region>& parts) {
  // Without a window manager the window sits where the program put it; ask the server.
  const auto geometry = xdotool({"getwindowgeometry", "--shell", window}, kToolLimit);
  if (!geometry) return std::nullopt;
  static const std::regex origin("X=(-?[0-9]+)\\s+Y=(-?[0-9]+)");
  std::smatch match;
  if (!std::regex_search(*geometry, match, origin)) return std::nullopt;
  const int left = std::stoi(match[1].str());
  const int top = std::stoi(match[2].str());
  std::vector<Region> placed;
  for (const Region& part : parts) placed.push_back({part.x + left, part.y + top, part.width, part.height});
  return placed;
}

std::string describe(const Pixels& pixels) {
  std::uint64_t hash = 14695981039346656037ull;
  for (const char c : pixels) {
    // Through unsigned char, since a negative char would be widened with ones and alter the upper
    // bits of the hash.
    hash ^= static_cast<unsigned char>(c);
    hash *= 1099511628211ull;
  }
  char digest[19];
  std::snprintf(digest, sizeof digest, "%016llx", static_cast<unsigned long long>(hash));
  return "<" + std::to_string(pixels.size()) + " RGB bytes, FNV-1a 0x" + digest + ">";
}

// GoogleTest calls this to print the value, so a failed comparison shows the size and digest and
// not the raw bytes.
void PrintTo(const Pixels& pixels, std::ostream* out) { *out << describe(pixels); }

// Returns three bytes a pixel, row by row without padding, so a 1x1 part gives 3 bytes. A part
// that is empty or reaches past the screen's edge gives an absent result and is not clipped.
std::optional<Pixels> VirtualScreen::region(const std::string& window, const Region& part) {
  const auto placed = onScreen(window, {part});
  const auto screen = rgbaScreen(pixels());
  if (!placed || !screen) return std::nullopt;
  const Region& at = placed->front();
  if (at.x < 0 || at.y < 0 || at.width <= 0 || at.height <= 0 || at.x + at.width > screen->width ||
      at.y + at.height > screen->height) {
    return std::nullopt;
  }
  Pixels rgb;
  rgb.reserve(static_cast<size_t>(at.width) * static_cast<size_t>(at.height) * 3);
  for (int y = at.y; y < at.y + at.height; ++y) {
    for (int x = at.x; x < at.x + at.width; ++x) {
      const uint8_t* pixel = screen->pixels.data() + (static_cast<size_t>(y) * screen->width + x) * 4;
      rgb.append(reinterpret_cast<const char*>(pixel), 3);
    }
  }
  return rgb;
}

// Returns the screen as it was just before the button was pressed, with the pointer already in
// place. Given to waitForChange as `before`, it keeps the pointer's own move from passing for the
// program's reaction.
std::optional<std::string> VirtualScreen::click(const std::string& window, int x, int y) {
  if (!xdotool({"mousemove", "--window", window, std::to_string(x), std::to_string(y)}, kToolLimit))
    return std::nullopt;
  // The server draws the pointer itself: wait until the drawing of its move is in the pixels.
  std::string before = pixels();
  for (auto deadline = Clock::now() + kPointerLimit; Clock::now() < deadline;) {
    std::this_thread::sleep_for(kFramePoll);
    std::string now = pixels();
    // Two equal reads in a row end the wait. If the screen keeps changing, for instance while a
    // video plays, the limit ends it and the click is made all the same.
    if (now == before) break;
    before = std::move(now);
  }
  if (!xdotool({"click", "--window", window, "1"}, kToolLimit)) return std::nullopt;
  return before;
}

}  // namespace peertest
