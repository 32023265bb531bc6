#include "platform/media/PhotoChangeWatcher.h"

#include "platform/foundation/FileDescriptor.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <system_error>
#include <utility>

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

namespace media {

namespace {

using Clock = std::chrono::steady_clock;

// A burst (a camera import, a folder copied in) is reported once it has been quiet this long, and
// at the latest this long after it began, so that a long copy still shows progress.
constexpr auto kQuietPeriod = std::chrono::milliseconds(200);
constexpr auto kLongestDelay = std::chrono::seconds(2);
// Beyond these a tree is partly watched (the system's default limit is about 8,000 per user).
constexpr size_t kMaxWatches = 4096;
constexpr int kMaxDepth = 32;

constexpr uint32_t kWatchMask =
    IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_CLOSE_WRITE | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF;

bool isHidden(const std::string& name) {
  return !name.empty() && name[0] == '.';
}

}  // namespace

struct PhotoChangeWatcher::State {
  foundation::FileDescriptor inotify{inotify_init1(IN_NONBLOCK | IN_CLOEXEC)};
  foundation::FileDescriptor wake{eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)};
  std::map<int, std::filesystem::path> folders;  // watch descriptor -> folder
  std::set<std::pair<dev_t, ino_t>> seen;        // symbolic links may lead back up the tree
  std::function<void()> onChange;
  Log log;
  bool limitLogged = false;

  void watchTree(const std::filesystem::path& folder, int depth) {
    struct stat info {};
    if (depth > kMaxDepth || ::stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return;
    if (!seen.insert({info.st_dev, info.st_ino}).second) return;
    if (folders.size() >= kMaxWatches) {
      if (!limitLogged && log)
        log("photo library: too many folders to watch; changes below " + folder.string() +
            " are seen on the next listing only");
      limitLogged = true;
      return;
    }
    int wd = inotify_add_watch(inotify.get(), folder.c_str(), kWatchMask);
    if (wd < 0) {
      if (!limitLogged && log) log("photo library: cannot watch " + folder.string() + ": " + std::strerror(errno));
      limitLogged = true;
      return;
    }
    folders[wd] = folder;
    std::error_code error;
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
      // The entry's type comes with the listing on most file systems, so that only folders (and
      // links) cost a stat: a folder of thousands of photos is walked without touching each one.
      std::error_code typeError;
      if (it->is_directory(typeError) && !isHidden(it->path().filename().string())) watchTree(it->path(), depth + 1);
    }
  }

  // True when something the library cares about happened.
  bool readEvents() {
    alignas(inotify_event) char buffer[16384];
    bool changed = false;
    while (true) {
      ssize_t length = ::read(inotify.get(), buffer, sizeof buffer);
      if (length <= 0) return changed;  // EAGAIN: drained
      for (ssize_t at = 0; at < length;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        at += ssize_t(sizeof(inotify_event) + event->len);
        if (event->mask & IN_Q_OVERFLOW) {
          changed = true;
          continue;
        }
        if (event->mask & IN_IGNORED) {
          folders.erase(event->wd);
          continue;
        }
        std::string name = event->len ? std::string(event->name) : std::string();
        if (isHidden(name)) continue;
        changed = true;
        if ((event->mask & IN_ISDIR) && (event->mask & (IN_CREATE | IN_MOVED_TO))) {
          if (auto parent = folders.find(event->wd); parent != folders.end()) watchTree(parent->second / name, 1);
        }
      }
    }
  }
};

PhotoChangeWatcher::PhotoChangeWatcher(std::vector<std::filesystem::path> roots, std::function<void()> onChange,
                                       Log log)
    : state_(std::make_unique<State>()) {
  state_->onChange = std::move(onChange);
  state_->log = std::move(log);
  if (state_->inotify.get() < 0 || state_->wake.get() < 0) {
    if (state_->log) state_->log(std::string("photo library: change watching unavailable: ") + std::strerror(errno));
    return;
  }
  for (const auto& root : roots) state_->watchTree(root, 0);
  thread_ = std::thread([this] { run(); });
}

PhotoChangeWatcher::~PhotoChangeWatcher() {
  if (!thread_.joinable()) return;
  uint64_t one = 1;
  [[maybe_unused]] auto written = ::write(state_->wake.get(), &one, sizeof one);
  thread_.join();
}

void PhotoChangeWatcher::run() {
  State& s = *state_;
  std::optional<Clock::time_point> firstChange;
  Clock::time_point lastChange;
  while (true) {
    int timeoutMs = -1;
    if (firstChange) {
      auto now = Clock::now();
      auto due = std::min(lastChange + kQuietPeriod, *firstChange + kLongestDelay);
      timeoutMs = int(std::max<int64_t>(0, std::chrono::duration_cast<std::chrono::milliseconds>(due - now).count()));
    }
    pollfd fds[2] = {{s.inotify.get(), POLLIN, 0}, {s.wake.get(), POLLIN, 0}};
    int ready = ::poll(fds, 2, timeoutMs);
    if (ready < 0) {
      if (errno == EINTR) continue;
      if (s.log) s.log(std::string("photo library: change watching stopped: ") + std::strerror(errno));
      return;
    }
    if (fds[1].revents) return;
    if (ready == 0) {
      firstChange.reset();
      if (s.onChange) s.onChange();
      continue;
    }
    if ((fds[0].revents & POLLIN) && s.readEvents()) {
      lastChange = Clock::now();
      if (!firstChange) firstChange = lastChange;
    }
  }
}

}  // namespace media
