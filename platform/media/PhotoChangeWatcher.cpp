#include "platform/media/PhotoChangeWatcher.h"

#include "platform/foundation/FileDescriptor.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <system_error>
#include <utility>

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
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
  struct Folder {
    std::filesystem::path path;
    std::pair<dev_t, ino_t> node;
    bool root = false;
  };

  // Guards the tables below: the caller's walk adds folders while the thread takes in events.
  std::mutex mutex;
  foundation::FileDescriptor inotify{inotify_init1(IN_NONBLOCK | IN_CLOEXEC)};
  foundation::FileDescriptor wake{eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)};
  std::vector<std::filesystem::path> roots;
  std::map<int, Folder> folders;                 // watch descriptor -> folder
  std::map<int, std::filesystem::path> waiting;  // watch on the parent of a root not made yet -> root
  std::set<std::pair<dev_t, ino_t>> seen;        // symbolic links may lead back up the tree
  std::function<void()> onChange;
  Log log;
  bool limitLogged = false;
  // Odd while events are being read and new folders watched; see generation().
  std::atomic<uint64_t> generation{0};
  std::atomic<bool> complete{true};    // every folder of the trees has its watch
  std::atomic<bool> settingUp{false};  // the caller's walk is still handing over folders
  std::mutex setupMutex;
  std::condition_variable setupDoneCv;

  void waitForRoot(const std::filesystem::path& root) {
    int wd = inotify_add_watch(inotify.get(), root.parent_path().c_str(), IN_CREATE | IN_MOVED_TO | IN_MASK_ADD);
    if (wd < 0) {
      complete = false;
    } else {
      waiting[wd] = root;
    }
  }

  void watchRoots() {
    for (const auto& root : roots) {
      struct stat info {};
      if (::stat(root.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
        watchTree(root, 0);
        continue;
      }
      // Made later (a first photo imported): its parent tells when it appears.
      waitForRoot(root);
    }
  }

  // Watches everything again from the roots: after a folder of the trees moved (the paths kept for
  // its watches are wrong then) or a root came or went.
  void rewatch() {
    for (const auto& [wd, folder] : folders) inotify_rm_watch(inotify.get(), wd);
    for (const auto& [wd, root] : waiting) inotify_rm_watch(inotify.get(), wd);
    folders.clear();
    waiting.clear();
    seen.clear();
    complete = true;
    watchRoots();
  }

  // Adds the watch of one folder; false when it was watched already or cannot be.
  bool watchOne(const std::filesystem::path& folder, int depth) {
    struct stat info {};
    if (depth > kMaxDepth || ::stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return false;
    if (!seen.insert({info.st_dev, info.st_ino}).second) return false;
    if (folders.size() >= kMaxWatches) {
      complete = false;
      if (!limitLogged && log)
        log("photo library: too many folders to watch; changes below " + folder.string() +
            " are seen on the next listing only");
      limitLogged = true;
      return false;
    }
    int wd = inotify_add_watch(inotify.get(), folder.c_str(), kWatchMask);
    if (wd < 0) {
      complete = false;
      if (!limitLogged && log) log("photo library: cannot watch " + folder.string() + ": " + std::strerror(errno));
      limitLogged = true;
      return false;
    }
    folders[wd] = Folder{folder, {info.st_dev, info.st_ino}, depth == 0};
    return true;
  }

  void watchTree(const std::filesystem::path& folder, int depth) {
    if (!watchOne(folder, depth)) return;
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
    std::lock_guard lock(mutex);
    alignas(inotify_event) char buffer[16384];
    bool changed = false;
    bool again = false;
    while (true) {
      ssize_t length = ::read(inotify.get(), buffer, sizeof buffer);
      if (length <= 0) break;  // EAGAIN: drained
      for (ssize_t at = 0; at < length;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        at += ssize_t(sizeof(inotify_event) + event->len);
        if (event->mask & IN_Q_OVERFLOW) {
          // Events were lost: what the trees hold now is unknown.
          complete = false;
          changed = true;
          continue;
        }
        std::string name = event->len ? std::string(event->name) : std::string();
        if (auto root = waiting.find(event->wd); root != waiting.end() && !(event->mask & IN_IGNORED)) {
          if (name == root->second.filename().string()) again = changed = true;
        }
        auto folder = folders.find(event->wd);
        if (folder == folders.end()) continue;
        if (event->mask & IN_IGNORED) {
          // A root that went away is waited for again.
          if (folder->second.root) again = changed = true;
          seen.erase(folder->second.node);
          folders.erase(folder);
          continue;
        }
        if (folder->second.root && (event->mask & IN_MOVE_SELF)) again = changed = true;
        if (isHidden(name)) continue;
        changed = true;
        if (!(event->mask & IN_ISDIR)) continue;
        if (event->mask & (IN_MOVED_FROM | IN_MOVED_TO)) {
          again = true;
        } else if (event->mask & IN_CREATE) {
          watchTree(folder->second.path / name, 1);
        }
      }
    }
    if (again) rewatch();
    return changed;
  }
};

PhotoChangeWatcher::PhotoChangeWatcher(std::vector<std::filesystem::path> roots, std::function<void()> onChange,
                                       Log log, Setup setup)
    : state_(std::make_unique<State>()) {
  state_->onChange = std::move(onChange);
  state_->log = std::move(log);
  if (state_->inotify.get() < 0 || state_->wake.get() < 0) {
    if (state_->log) state_->log(std::string("photo library: change watching unavailable: ") + std::strerror(errno));
    return;
  }
  state_->roots = std::move(roots);
  if (setup == Setup::walkTrees) {
    state_->watchRoots();
  } else {
    state_->settingUp = true;
  }
  thread_ = std::thread([this] { run(); });
}

void PhotoChangeWatcher::watchFolder(const std::filesystem::path& folder, bool root) {
  if (!thread_.joinable()) return;
  std::lock_guard lock(state_->mutex);
  // Depth matters only to the limit on link mazes, which the caller's walk keeps itself.
  state_->watchOne(folder, root ? 0 : 1);
}

void PhotoChangeWatcher::rootMissing(const std::filesystem::path& root) {
  if (!thread_.joinable()) return;
  std::lock_guard lock(state_->mutex);
  state_->waitForRoot(root);
}

void PhotoChangeWatcher::setupDone() {
  {
    std::lock_guard lock(state_->setupMutex);
    state_->settingUp = false;
  }
  state_->setupDoneCv.notify_all();
}

void PhotoChangeWatcher::waitUntilSetUp() const {
  std::unique_lock lock(state_->setupMutex);
  state_->setupDoneCv.wait(lock, [&] { return !state_->settingUp.load(); });
}

PhotoChangeWatcher::~PhotoChangeWatcher() {
  if (!thread_.joinable()) return;
  uint64_t one = 1;
  [[maybe_unused]] auto written = ::write(state_->wake.get(), &one, sizeof one);
  thread_.join();
}

std::optional<uint64_t> PhotoChangeWatcher::generation() const {
  if (!thread_.joinable() || state_->settingUp.load() || !state_->complete.load()) return std::nullopt;
  // The queue first: an event read meanwhile has already moved the count read after it.
  int pending = 0;
  if (::ioctl(state_->inotify.get(), FIONREAD, &pending) != 0 || pending > 0) return std::nullopt;
  uint64_t count = state_->generation.load();
  if (count % 2 != 0) return std::nullopt;
  return count;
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
    if (fds[0].revents & POLLIN) {
      // Moved before the queue is read and after the new folders are watched, so that a reader of
      // generation() who finds the queue empty also finds the count moved.
      s.generation.fetch_add(1);
      bool changed = s.readEvents();
      s.generation.fetch_add(1);
      if (changed) {
        lastChange = Clock::now();
        if (!firstChange) firstChange = lastChange;
      }
    }
  }
}

}  // namespace media
