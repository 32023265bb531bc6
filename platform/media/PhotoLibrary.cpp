#include "platform/media/PhotoLibrary.h"

#include "platform/dispatch/MainQueue.h"
#include "platform/dispatch/SerialQueue.h"
#include "platform/foundation/AppFolders.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/foundation/UserFolders.h"
#include "platform/media/FileTypes.h"
#include "platform/media/PhotoChangeWatcher.h"
#include "platform/media/PhotoMetadata.h"
#include "platform/media/PhotoMetadataCache.h"
#include "platform/media/PhotoThumbnailCache.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string_view>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace media {

namespace fs = std::filesystem;

namespace {

constexpr const char* kPicturesTag = "pictures";
constexpr const char* kVideosTag = "videos";
constexpr const char* kAlbumPrefix = "album:";
constexpr const char* kMomentPrefix = "moment:";
// Deeper trees are a link maze or a mistake, not a photo collection.
constexpr int kMaxDepth = 32;
// Pictures up to this side are thumbnails and are kept in the cache; larger ones (previews,
// full size) are made on each request.
constexpr double kMaxCachedSide = 1024;
// Details read one by one (a page of thumbnails) are written out together a little later.
constexpr double kSaveDelaySeconds = 2.0;
// Readers of details for a library's files not read before, and the least work worth a reader.
constexpr size_t kMaxDetailReaders = 8;
constexpr size_t kDetailsPerReader = 64;
// Files read by a reader at a time: one folder's, and small enough to spread a large folder over
// the readers.
constexpr uint32_t kRunLength = 64;
// Files remembered as unreadable, at most (one per file of a library in the worst case).
constexpr size_t kMaxRemembered = 1 << 20;

bool isHidden(std::string_view name) {
  return !name.empty() && name[0] == '.';
}

PhotoDate modificationTime(const struct stat& info) {
  auto since = std::chrono::seconds(info.st_mtim.tv_sec) + std::chrono::nanoseconds(info.st_mtim.tv_nsec);
  return PhotoDate(std::chrono::duration_cast<PhotoDate::duration>(since));
}

FileVersion versionOf(const struct stat& info) {
  return FileVersion{uint64_t(info.st_size), modificationTime(info)};
}

// The real ids that access() checks against.
struct Caller {
  uid_t uid = ::getuid();
  gid_t gid = ::getgid();
  std::vector<gid_t> groups = supplementaryGroups();

  static std::vector<gid_t> supplementaryGroups() {
    std::vector<gid_t> groups(std::max(0, ::getgroups(0, nullptr)));
    int count = ::getgroups(static_cast<int>(groups.size()), groups.data());
    groups.resize(std::max(0, count));
    return groups;
  }
};

// What access(R_OK) answers, worked out from the mode bits the stat of the file gave, so that a
// listing makes no second lookup per file. Where the bits refuse, access has the last word (an
// ACL entry or a capability may still allow reading). An ACL entry refusing what the bits allow
// shows later: the file then cannot be opened for its details and leaves the listing there.
bool readable(const struct stat& info, const Caller& caller, int folderFd, const char* name) {
  mode_t bit = S_IROTH;
  if (info.st_uid == caller.uid) {
    bit = S_IRUSR;
  } else if (info.st_gid == caller.gid ||
             std::find(caller.groups.begin(), caller.groups.end(), info.st_gid) != caller.groups.end()) {
    bit = S_IRGRP;
  }
  return (info.st_mode & bit) != 0 || ::faccessat(folderFd, name, R_OK, 0) == 0;
}

// Why a file that stat found as `info` is left out: nothing when it is kept, an empty reason when
// it is left out without a word (not a regular file).
std::optional<std::string> unusable(const struct stat& info, const Caller& caller, int folderFd, const char* name) {
  if (!S_ISREG(info.st_mode)) return std::string();
  if (info.st_size == 0) return std::string("empty file");
  if (!readable(info, caller, folderFd, name)) return std::string(std::strerror(errno));
  return std::nullopt;
}

// The kind of asset a file name stands for, by its extension; nothing for other files.
std::optional<PhotoAssetKind> mediaKind(std::string_view name) {
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  auto kind = FileTypes::kind(name.substr(dot + 1));
  if (kind == FileTypes::Kind::image) return PhotoAssetKind::image;
  if (kind == FileTypes::Kind::video) return PhotoAssetKind::video;
  return std::nullopt;
}

PhotoAsset assetOf(std::string id, PhotoAssetKind kind, std::string file, std::string fileName,
                   const struct stat& info) {
  PhotoAsset asset;
  asset.id = std::move(id);
  asset.kind = kind;
  asset.path = std::move(file);
  asset.fileName = std::move(fileName);
  asset.version = versionOf(info);
  return asset;
}

int64_t nanosecondsOf(PhotoDate date) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(date.time_since_epoch()).count();
}

std::string dayOf(PhotoDate date) {
  std::time_t seconds = std::chrono::system_clock::to_time_t(date);
  std::tm local{};
  localtime_r(&seconds, &local);
  char text[16];
  std::strftime(text, sizeof text, "%Y-%m-%d", &local);
  return text;
}

bool startsWith(const std::string& text, std::string_view prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

fs::path withoutTrailingSlash(const fs::path& path) {
  fs::path normal = path.lexically_normal();
  if (!normal.has_filename() && normal != normal.root_path()) normal = normal.parent_path();
  return normal;
}

bool isThumbnailSize(graphics::Size size) {
  return size.width > 0 && size.height > 0 && std::max(size.width, size.height) <= kMaxCachedSide;
}

graphics::Size scaledSize(graphics::Size source, graphics::Size target, PhotoContentMode mode) {
  double sx = target.width / source.width;
  double sy = target.height / source.height;
  double scale = mode == PhotoContentMode::aspectFit ? std::min(sx, sy) : std::max(sx, sy);
  if (scale >= 1) return source;
  return {std::max(1.0, std::round(source.width * scale)), std::max(1.0, std::round(source.height * scale))};
}

}  // namespace

// --- Folders ---

PhotoLibrary::Folders PhotoLibrary::xdgFolders(const fs::path& home, const fs::path& configHome) {
  return {foundation::UserFolders::directory("PICTURES", "Pictures", home, configHome),
          foundation::UserFolders::directory("VIDEOS", "Videos", home, configHome)};
}

PhotoLibrary::Folders PhotoLibrary::userFolders() {
  Folders folders = xdgFolders(foundation::UserFolders::home(), foundation::UserFolders::configHome());
  auto& defaults = foundation::UserDefaults::standard();
  if (auto path = defaults.stringForKey(kPicturesFolderKey); path && !path->empty()) folders.pictures = *path;
  if (auto path = defaults.stringForKey(kVideosFolderKey); path && !path->empty()) folders.videos = *path;
  return folders;
}

std::shared_ptr<PhotoLibrary> PhotoLibrary::shared() {
  // Never destroyed: background requests may still run while the process exits.
  static auto* library =
      new std::shared_ptr<PhotoLibrary>(make(userFolders(), foundation::AppFolders::caches() / "photos"));
  return *library;
}

std::shared_ptr<PhotoLibrary> PhotoLibrary::make(Folders folders, fs::path cacheFolder) {
  return std::shared_ptr<PhotoLibrary>(new PhotoLibrary(std::move(folders), std::move(cacheFolder)));
}

PhotoLibrary::PhotoLibrary(Folders folders, fs::path cacheFolder)
    : folders_(std::move(folders)),
      metadata_(std::make_unique<PhotoMetadataCache>(cacheFolder / "metadata.tsv")),
      thumbnails_(std::make_unique<PhotoThumbnailCache>(cacheFolder / "thumbnails")) {}

PhotoLibrary::~PhotoLibrary() {
  {
    std::lock_guard lock(observerMutex_);
    watcher_.reset();
  }
  metadata_->save();
}

PhotoLibrary::Folders PhotoLibrary::folders() const {
  std::lock_guard lock(mutex_);
  return folders_;
}

void PhotoLibrary::setFolders(Folders folders) {
  {
    std::lock_guard lock(mutex_);
    folders_ = std::move(folders);
  }
  {
    std::lock_guard lock(observerMutex_);
    if (!observers_.empty()) {
      restartWatcher();
    } else {
      watcher_.reset();  // the next listing watches the new folders
      ++watcherNumber_;
    }
  }
  forgetIndex();
  changed();
}

void PhotoLibrary::logOnce(const std::string& key, const std::string& line) const {
  {
    std::lock_guard lock(mutex_);
    if (!logged_.insert(key).second) return;
  }
  foundation::writeLog(foundation::LogLevel::warning, "media", line);
}

std::vector<PhotoLibrary::Root> PhotoLibrary::roots() const {
  Folders folders = this->folders();
  std::vector<Root> roots;
  if (!folders.pictures.empty()) roots.push_back({kPicturesTag, folders.pictures});
  if (!folders.videos.empty()) roots.push_back({kVideosTag, folders.videos});
  return roots;
}

// --- Access ---

PhotoAuthorizationStatus PhotoLibrary::authorizationStatus() const {
  for (const auto& root : roots()) {
    std::error_code error;
    if (fs::is_directory(root.path, error)) return PhotoAuthorizationStatus::authorized;
  }
  return PhotoAuthorizationStatus::denied;
}

void PhotoLibrary::requestAuthorization(std::function<void(PhotoAuthorizationStatus)> handler) const {
  dispatch::main().async([handler = std::move(handler), status = authorizationStatus()] {
    if (handler) handler(status);
  });
}

// --- Listing ---

namespace {

// Folders are read by several threads. Bounded, and a thread is added only while a folder waits
// for one.
constexpr size_t kMaxWalkers = 8;
constexpr uint32_t kNoFolder = uint32_t(-1);
constexpr uint32_t kNoVersion = uint32_t(-1);
constexpr size_t kMaxReserved = 4096;

// One entry of a folder being read. A library has one per file, so it is kept small: its name
// lies in the folder's text of names, and a version (known for few) in the folder's versions.
struct WalkEntry {
  uint32_t name = 0;  // where its NUL-terminated name starts in the folder's names
  uint32_t length = 0;
  uint32_t child = kNoFolder;     // a folder: its place in the walk's folders
  uint32_t version = kNoVersion;  // what a look through a link found: its place in the folder's versions
  bool folder = false;
  // A file listed. The folder's entry says a regular file is one, and nothing more is looked at
  // (a stat of each of a library's tens of thousands of files would cost more than the rest of
  // the walk): one that turns out empty or unreadable leaves the listing when its details are
  // read, as a damaged one does. A link, or an entry of unknown type, is looked through at once.
  bool kept = false;
  PhotoAssetKind kind = PhotoAssetKind::image;
};

// The local calendar day of a date ("2021-03-05"), remembering the last day's bounds: a
// library's dates come in runs of the same day, and working one out takes the time-zone lock.
class DayNames {
 public:
  const std::string& operator()(PhotoDate date) {
    if (known_ && date >= start_ && date < end_) return name_;
    name_ = dayOf(date);
    known_ = false;
    std::time_t seconds = std::chrono::system_clock::to_time_t(date);
    std::tm day{};
    localtime_r(&seconds, &day);
    day.tm_hour = day.tm_min = day.tm_sec = 0;
    day.tm_isdst = -1;
    std::tm next = day;
    next.tm_mday += 1;
    const std::time_t begin = std::mktime(&day);
    const std::time_t end = std::mktime(&next);
    if (begin == std::time_t(-1) || end == std::time_t(-1) || end <= begin) return name_;
    start_ = std::chrono::system_clock::from_time_t(begin);
    end_ = std::chrono::system_clock::from_time_t(end);
    // Kept only where the bounds surely lie inside that day (time-zone changes at midnight).
    known_ = date >= start_ && date < end_ && dayOf(start_) == name_ && dayOf(end_ - std::chrono::seconds(1)) == name_;
    return name_;
  }

 private:
  bool known_ = false;
  PhotoDate start_;
  PhotoDate end_;
  std::string name_;
};

}  // namespace

struct PhotoLibrary::Index {
  // What a listing hands out is made from these when asked for: a library's worth of assets kept
  // whole would cost each file its id and path twice.
  struct Folder {
    std::string path;      // absolute, without a trailing "/"
    std::string idPrefix;  // "pictures/2021/Trip/"
    std::string names;     // its items' names, each followed by a NUL
  };
  // One per file of the library: small, its name in its folder's names.
  struct Item {
    uint32_t folder = 0;
    uint32_t name = 0;  // where the name starts in the folder's names
    uint32_t length = 0;
    PhotoAssetKind kind = PhotoAssetKind::image;
  };

  const char* name(const Item& item) const { return folders[item.folder].names.data() + item.name; }
  std::string_view nameView(const Item& item) const { return {name(item), item.length}; }
  std::optional<FileVersion> version(uint32_t i) const { return versions.empty() ? std::nullopt : versions[i]; }

  PhotoAsset asset(uint32_t i) const {
    const Item& item = items[i];
    const Folder& folder = folders[item.folder];
    const std::string_view name = nameView(item);
    PhotoAsset asset;
    asset.id.reserve(folder.idPrefix.size() + name.size());
    asset.id.append(folder.idPrefix).append(name);
    asset.kind = item.kind;
    asset.path.reserve(folder.path.size() + 1 + name.size());
    asset.path.append(folder.path).append(1, '/').append(name);
    asset.fileName = name;
    asset.version = version(i);
    return asset;
  }

  std::optional<Stamp> stamp;  // absent: made for one call only
  std::vector<Folder> folders;
  std::vector<Item> items;  // as the walk found them, by id
  // By position; empty while no item's version is known (a listing looks at links only).
  std::vector<std::optional<FileVersion>> versions;
  std::vector<std::string> knownDamaged;                          // sorted
  std::unordered_map<std::string, std::vector<uint32_t>> albums;  // album folder -> members
  bool detailed = false;
  // With `detailed`: by position; absent for a damaged file (then in no listing).
  std::vector<std::optional<PhotoAssetDetails>> details;
  std::unordered_map<std::string, std::vector<uint32_t>> days;
  std::vector<PhotoAssetCollection> albumList;
  std::vector<PhotoAssetCollection> momentList;
};

struct PhotoLibrary::ScanFolder {
  ScanFolder(std::string path, std::string idPrefix, int depth)
      : path(std::move(path)), idPrefix(std::move(idPrefix)), depth(depth) {}

  std::string path;      // absolute, without a trailing "/"
  std::string idPrefix;  // "pictures/2021/Trip/"
  int depth = 0;
  bool read = false;               // opened and listed (a folder reached again through a link is not)
  std::vector<WalkEntry> entries;  // by id, once read
  std::string names;               // the entries' names, each followed by a NUL
  std::vector<FileVersion> versions;

  WalkEntry& add(const char* name) {
    WalkEntry& entry = entries.emplace_back();
    entry.name = static_cast<uint32_t>(names.size());
    entry.length = static_cast<uint32_t>(std::strlen(name));
    names.append(name, entry.length + 1);
    return entry;
  }
  const char* name(const WalkEntry& entry) const { return names.data() + entry.name; }
  std::string_view nameView(const WalkEntry& entry) const { return {name(entry), entry.length}; }
  std::optional<FileVersion> version(const WalkEntry& entry) const {
    if (entry.version == kNoVersion) return std::nullopt;
    return versions[entry.version];
  }
};

struct PhotoLibrary::Scan {
  Caller caller;
  std::shared_ptr<PhotoChangeWatcher> watcher;                            // watches set up by this walk, or none
  std::unordered_map<std::string, std::pair<uint64_t, int64_t>> damaged;  // id -> version found damaged
  std::set<std::string> unreadable;                                       // ids of files found unreadable before

  std::mutex mutex;  // guards what follows; a folder's entries belong to the task working on them
  std::condition_variable wake;
  std::set<std::pair<uint64_t, uint64_t>> seen;  // shared by both roots: links back up are not followed
  std::deque<ScanFolder> folders;                // grows at the back only: references stay valid
  std::deque<size_t> tasks;                      // folders to read
  size_t busy = 0;
  size_t walkers = 1;  // the caller's thread is the first
  std::vector<std::thread> helpers;

  // Requires `mutex`.
  void queue(const PhotoLibrary& library, size_t folder) {
    tasks.push_back(folder);
    if (tasks.size() > walkers - busy && walkers < kMaxWalkers) {
      ++walkers;
      helpers.emplace_back([this, &library] { library.walkTasks(*this); });
    } else {
      wake.notify_one();
    }
  }
};

namespace {

// Entries in the order of the ids they lead to, in which a folder's name is followed by "/":
// walking them so lists the whole library sorted by id, with only each folder's entries sorted.
int idChar(const char* name, const WalkEntry& entry, size_t i) {
  if (i < entry.length) return static_cast<unsigned char>(name[i]);
  return i == entry.length && entry.folder ? '/' : -1;
}

bool beforeById(const char* names, const WalkEntry& a, const WalkEntry& b) {
  for (size_t i = 0;; ++i) {
    const int ca = idChar(names + a.name, a, i);
    const int cb = idChar(names + b.name, b, i);
    if (ca != cb) return ca < cb;
    if (ca < 0) return false;
  }
}

}  // namespace

void PhotoLibrary::walkTasks(Scan& scan) const {
  std::unique_lock lock(scan.mutex);
  while (true) {
    scan.wake.wait(lock, [&] { return !scan.tasks.empty() || scan.busy == 0; });
    if (scan.tasks.empty()) return;  // nothing queued and nobody at work who could queue more
    const size_t index = scan.tasks.front();
    scan.tasks.pop_front();
    ScanFolder& folder = scan.folders[index];
    ++scan.busy;
    lock.unlock();
    readFolder(scan, folder);
    lock.lock();
    if (--scan.busy == 0 && scan.tasks.empty()) scan.wake.notify_all();
  }
}

void PhotoLibrary::readFolder(Scan& scan, ScanFolder& folder) const {
  std::shared_ptr<DIR> dir;
  {
    foundation::FileDescriptor fd(::open(folder.path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() < 0) {
      const int error = errno;
      if (folder.depth == 0 && scan.watcher && (error == ENOENT || error == ENOTDIR)) {
        scan.watcher->rootMissing(folder.path);
      } else if (error != ENOENT) {  // one that vanished since its folder was read is simply gone
        logOnce(folder.path, "photo library: cannot read folder " + folder.path + ": " + std::strerror(error));
      }
      return;
    }
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) return;
    {
      std::lock_guard lock(scan.mutex);
      if (!scan.seen.insert({uint64_t(info.st_dev), uint64_t(info.st_ino)}).second) return;
    }
    // Room for the entries the folder's size suggests (a folder of 100 photos takes one 4 KiB
    // block on common file systems), so that the list is not moved again and again as it grows.
    folder.entries.reserve(std::min<size_t>(size_t(std::max<off_t>(info.st_size, 0)) / 32, kMaxReserved));
    // Watched before it is read: whatever is made in it from now on is seen.
    if (scan.watcher) scan.watcher->watchFolder(folder.path, folder.depth == 0);
    DIR* opened = ::fdopendir(fd.get());
    if (!opened) {
      logOnce(folder.path, "photo library: cannot read folder " + folder.path + ": " + std::strerror(errno));
      return;
    }
    fd.release();  // the stream closes it now
    dir.reset(opened, &::closedir);
  }
  const int fd = dirfd(dir.get());
  auto& entries = folder.entries;
  while (true) {
    errno = 0;
    const dirent* entry = ::readdir(dir.get());
    if (!entry) {
      if (errno != 0) {
        logOnce(folder.path, "photo library: listing of " + folder.path + " stopped: " + std::strerror(errno));
      }
      break;
    }
    const char* name = entry->d_name;
    if (isHidden(name)) continue;  // also "." and ".."
    unsigned char type = entry->d_type;
    if (type == DT_DIR) {
      folder.add(name).folder = true;
      continue;
    }
    if (type != DT_REG && type != DT_LNK && type != DT_UNKNOWN) continue;  // devices, FIFOs, sockets
    auto kind = mediaKind(name);
    if (type == DT_REG) {
      if (kind) {
        WalkEntry& file = folder.add(name);
        file.kind = *kind;
        file.kept = true;
      }
      continue;
    }
    // A link or an entry of unknown type is looked through at once: it may lead to a folder.
    struct stat info {};
    if (::fstatat(fd, name, &info, 0) != 0) {
      if (kind) {
        // Dangling, looping, or vanished since the folder was read.
        const std::string file = folder.path + "/" + name;
        logOnce(file, "photo library: skipped " + file + ": " + std::strerror(errno));
      }
      continue;
    }
    if (S_ISDIR(info.st_mode)) {
      folder.add(name).folder = true;
    } else if (kind) {
      WalkEntry& file = folder.add(name);
      file.kind = *kind;
      const auto reason = unusable(info, scan.caller, fd, name);
      file.kept = !reason;
      if (file.kept) {
        file.version = static_cast<uint32_t>(folder.versions.size());
        folder.versions.push_back(versionOf(info));
      } else if (!reason->empty()) {
        const std::string path = folder.path + "/" + name;
        logOnce(path, "photo library: skipped " + path + ": " + *reason);
      }
    }
  }
  dir.reset();
  std::sort(entries.begin(), entries.end(),
            [names = folder.names.data()](const WalkEntry& a, const WalkEntry& b) { return beforeById(names, a, b); });
  folder.read = true;

  std::lock_guard lock(scan.mutex);
  for (auto& entry : entries) {
    if (!entry.folder || folder.depth + 1 > kMaxDepth) continue;
    entry.child = static_cast<uint32_t>(scan.folders.size());
    const std::string_view name = folder.nameView(entry);
    std::string path = folder.path;
    path.append(1, '/').append(name);
    std::string idPrefix = folder.idPrefix;
    idPrefix.append(name).append(1, '/');
    scan.folders.emplace_back(std::move(path), std::move(idPrefix), folder.depth + 1);
    scan.queue(*this, entry.child);
  }
}

std::optional<PhotoAsset> PhotoLibrary::makeAsset(const Root& root, const fs::path& file,
                                                  const std::string& relative) const {
  auto kind = mediaKind(file.filename().string());
  if (!kind) return std::nullopt;
  struct stat info {};
  if (::stat(file.c_str(), &info) != 0) {
    // Vanished since the folder was read, a dangling or looping link.
    logOnce(file.string(), "photo library: skipped " + file.string() + ": " + std::strerror(errno));
    return std::nullopt;
  }
  if (auto reason = unusable(info, Caller(), AT_FDCWD, file.c_str())) {
    if (!reason->empty()) logOnce(file.string(), "photo library: skipped " + file.string() + ": " + *reason);
    return std::nullopt;
  }
  return assetOf(root.tag + "/" + relative, *kind, file.string(), file.filename().string(), info);
}

uint64_t PhotoLibrary::walkCount() const {
  return walks_;
}

void PhotoLibrary::scan(Index& index, std::shared_ptr<PhotoChangeWatcher> watcher) const {
  ++walks_;
  const auto roots = this->roots();
  Scan scan;
  scan.watcher = std::move(watcher);
  std::vector<size_t> rootFolders;
  for (const auto& root : roots) {
    // One root after the other: a folder inside both (Videos inside Pictures) is always listed
    // under the first.
    rootFolders.push_back(scan.folders.size());
    scan.folders.emplace_back(withoutTrailingSlash(root.path).string(), root.tag + "/", 0);
    scan.tasks.push_back(rootFolders.back());
    walkTasks(scan);
    for (auto& helper : scan.helpers) helper.join();
    scan.helpers.clear();
    scan.walkers = 1;
  }

  // Asked only now: the cache is read from its file meanwhile.
  for (auto& [id, version] : metadata_->damaged()) scan.damaged.emplace(id, version);
  {
    std::lock_guard lock(mutex_);
    scan.unreadable = unreadable_;
  }

  // The folders in id order.
  auto& items = index.items;
  size_t files = 0;
  for (const auto& folder : scan.folders) {
    for (const auto& entry : folder.entries) files += entry.kept ? 1 : 0;
  }
  items.reserve(files);
  std::vector<std::pair<uint32_t, FileVersion>> known;  // versions of links looked through
  auto add = [&](auto& self, ScanFolder& folder) -> void {
    if (!folder.read) return;
    std::vector<uint32_t>* album = nullptr;
    std::optional<uint32_t> folderIndex;
    for (auto& entry : folder.entries) {
      if (entry.folder) {
        if (entry.child != kNoFolder) self(self, scan.folders[entry.child]);
        continue;
      }
      if (!entry.kept) continue;
      // Files found unusable before are the only ones looked at here (few, if any).
      if (!scan.damaged.empty() || !scan.unreadable.empty()) {
        std::string id = folder.idPrefix;
        id.append(folder.nameView(entry));
        std::string path = folder.path;
        path.append(1, '/').append(folder.nameView(entry));
        if (auto found = scan.damaged.find(id); found != scan.damaged.end()) {
          auto version = folder.version(entry);
          if (struct stat info{}; !version && ::stat(path.c_str(), &info) == 0) version = versionOf(info);
          if (version && found->second.first == version->size &&
              found->second.second == nanosecondsOf(version->modified)) {
            // Found damaged before and unchanged since: in no listing, its record kept.
            index.knownDamaged.push_back(std::move(id));
            continue;
          }
        }
        if (scan.unreadable.count(id)) {
          if (::access(path.c_str(), R_OK) != 0) continue;
          std::lock_guard lock(mutex_);
          unreadable_.erase(id);
        }
      }
      if (!folderIndex) {
        folderIndex = uint32_t(index.folders.size());
        index.folders.push_back({folder.path, folder.idPrefix, {}});
      }
      // Directly in a library folder: in no album.
      if (folder.depth > 0) {
        if (!album) album = &index.albums[folder.idPrefix.substr(0, folder.idPrefix.size() - 1)];
        album->push_back(uint32_t(items.size()));
      }
      if (auto version = folder.version(entry)) known.emplace_back(uint32_t(items.size()), *version);
      items.push_back({*folderIndex, entry.name, entry.length, entry.kind});
    }
    // The items' names stay where the walk put them.
    if (folderIndex) index.folders[*folderIndex].names = std::move(folder.names);
  };
  for (size_t folder : rootFolders) add(add, scan.folders[folder]);
  if (!known.empty()) {
    index.versions.assign(items.size(), std::nullopt);
    for (const auto& [i, version] : known) index.versions[i] = version;
  }
  std::sort(index.knownDamaged.begin(), index.knownDamaged.end());
}

std::optional<PhotoLibrary::FreshRead> PhotoLibrary::readFresh(const PhotoAsset& asset) const {
  std::optional<FileVersion> seen;
  auto details = PhotoMetadata::read(asset.path, asset.kind, std::nullopt, &seen);
  if (details) return FreshRead{std::move(details), *seen};
  return unreadable(asset, seen);
}

std::optional<PhotoLibrary::FreshRead> PhotoLibrary::unreadable(const PhotoAsset& asset,
                                                                const std::optional<FileVersion>& seen) const {
  if (!seen) {
    // Not opened: gone (it leaves at the next listing), or refused.
    struct stat info {};
    if (::stat(asset.path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
    if (::access(asset.path.c_str(), R_OK) == 0) return std::nullopt;  // refused a moment ago only
    logOnce(asset.path, "photo library: skipped " + asset.path + ": " + std::strerror(errno));
    {
      // Kept out of listings while it stays unreadable; not stored, as a change of its
      // permissions leaves its version as it was.
      std::lock_guard lock(mutex_);
      if (unreadable_.size() < kMaxRemembered) unreadable_.insert(asset.id);
    }
    return FreshRead{std::nullopt, versionOf(info), false};
  }
  // A file rewritten since it was listed is judged again at its next listing.
  if (asset.version && *asset.version != *seen) return std::nullopt;
  logOnce(asset.path, "photo library: skipped " + asset.path + ": " +
                          (seen->size == 0                       ? std::string("empty file")
                           : asset.kind == PhotoAssetKind::image ? std::string("not a readable picture")
                                                                 : std::string("not a readable video")));
  return FreshRead{std::nullopt, *seen};
}

std::optional<FileVersion> PhotoLibrary::lookAt(const PhotoAsset& asset) const {
  if (asset.version) return asset.version;
  struct stat info {};
  if (::stat(asset.path.c_str(), &info) != 0) return std::nullopt;
  return versionOf(info);
}

std::optional<PhotoAssetDetails> PhotoLibrary::details(const PhotoAsset& asset) const {
  PhotoAsset known = asset;
  known.version = lookAt(asset);
  if (auto entry = metadata_->lookup(known)) return entry->details;
  auto fresh = readFresh(known);
  if (!fresh) return std::nullopt;
  known.version = fresh->version;
  if (fresh->store) {
    metadata_->store(known, fresh->details);
    scheduleSave();
  }
  // A damaged or unreadable file leaves the listing from now on.
  if (!fresh->details) forgetIndex();
  return fresh->details;
}

std::optional<std::optional<PhotoAssetDetails>> PhotoLibrary::cachedDetails(const PhotoAsset& asset) const {
  // An asset without a version would need its file looked up first.
  if (auto known = metadata_->lookup(asset)) return known->details;
  return std::nullopt;
}

void PhotoLibrary::requestDetails(const PhotoAsset& asset,
                                  std::function<void(std::optional<PhotoAssetDetails>)> completion) const {
  // Asked for beside the thumbnails (a clip's length on its tile).
  dispatch::global(dispatch::Priority::low)
      .async([self = shared_from_this(), asset, completion = std::move(completion)] {
        auto details = self->details(asset);
        dispatch::main().async([completion, details] {
          if (completion) completion(details);
        });
      });
}

void PhotoLibrary::scheduleSave() const {
  {
    std::lock_guard lock(mutex_);
    if (saveScheduled_) return;
    saveScheduled_ = true;
  }
  dispatch::global().after(kSaveDelaySeconds, [weak = weak_from_this()] {
    auto self = weak.lock();
    if (!self) return;
    {
      std::lock_guard lock(self->mutex_);
      self->saveScheduled_ = false;
    }
    self->metadata_->save();
  });
}

void PhotoLibrary::readDetails(Index& index) const {
  auto& items = index.items;
  index.details.assign(items.size(), std::nullopt);
  if (index.versions.empty()) index.versions.assign(items.size(), std::nullopt);
  // Runs of one folder's files (ids in order), each opened relative to its folder: a walk of the
  // whole path and an allocation or two per file cost more than the rest of a read.
  std::vector<std::pair<uint32_t, uint32_t>> runs;
  for (uint32_t i = 0; i < items.size(); ++i) {
    if (runs.empty() || items[i].folder != items[runs.back().first].folder || i - runs.back().first >= kRunLength) {
      runs.emplace_back(i, i + 1);
    } else {
      runs.back().second = i + 1;
    }
  }
  // A library's first listing finds no record to look up.
  const bool recordsKept = !metadata_->empty();
  std::atomic<bool> storedAny{false};
  struct Reader {
    std::string ids;  // the run's ids, one after the other
    std::vector<std::string_view> runIds;
    std::vector<PhotoMetadataCache::Stored> stored;
  };
  auto readRun = [&](Reader& reader, uint32_t begin, uint32_t end) {
    const Index::Folder& folder = index.folders[items[begin].folder];
    const foundation::FileDescriptor dir(::open(folder.path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    reader.ids.clear();
    reader.runIds.clear();
    reader.stored.clear();
    for (uint32_t i = begin; i < end; ++i) reader.ids.append(folder.idPrefix).append(index.nameView(items[i]));
    for (uint32_t i = begin, at = 0; i < end; ++i) {
      const size_t length = folder.idPrefix.size() + items[i].length;
      reader.runIds.emplace_back(reader.ids.data() + at, length);
      at += length;
    }
    std::vector<std::optional<PhotoMetadataCache::Recorded>> recorded;
    if (recordsKept) recorded = metadata_->lookupAll(reader.runIds);
    std::string path;  // only when the folder could not be opened (it went meanwhile)
    for (uint32_t i = begin; i < end; ++i) {
      const Index::Item& item = items[i];
      const char* name = index.name(item);
      std::optional<FileVersion>& version = index.versions[i];
      const size_t k = i - begin;
      if (dir.get() < 0) path = folder.path + "/" + name;
      if (!recorded.empty() && recorded[k]) {
        if (!version) {
          struct stat info {};
          if (dir.get() >= 0 ? ::fstatat(dir.get(), name, &info, 0) == 0 : ::stat(path.c_str(), &info) == 0) {
            version = versionOf(info);
          }
        }
        if (!version) continue;  // gone: it leaves at the next listing
        if (*version == recorded[k]->version) {
          index.details[i] = recorded[k]->entry.details;
          continue;
        }
      }
      std::optional<FileVersion> seen;
      auto details = dir.get() >= 0
                         ? PhotoMetadata::readAt(dir.get(), folder.path, name, item.kind, std::nullopt, &seen)
                         : PhotoMetadata::read(path, item.kind, std::nullopt, &seen);
      const auto fresh =
          details ? std::optional<FreshRead>(FreshRead{std::move(details), *seen}) : unreadable(index.asset(i), seen);
      // A file that changed meanwhile stays out of this listing and is read again at the next.
      if (!fresh) continue;
      version = fresh->version;
      index.details[i] = fresh->details;
      if (fresh->store) reader.stored.push_back({reader.runIds[k], fresh->version, fresh->details});
    }
    // Stored run by run while the other readers wait for their files.
    metadata_->storeAll(reader.stored);
    if (!reader.stored.empty()) storedAny = true;
  };
  // Looking at and reading files waits mostly for the disk and the system, and parses a little:
  // several readers keep both busy. Bounded, and never more threads than pieces of work worth one.
  const size_t threads = std::min<size_t>({std::max(1u, std::thread::hardware_concurrency()), kMaxDetailReaders,
                                           (items.size() + kDetailsPerReader - 1) / kDetailsPerReader});
  std::atomic<size_t> next{0};
  auto read = [&] {
    Reader reader;
    for (size_t run = next++; run < runs.size(); run = next++) readRun(reader, runs[run].first, runs[run].second);
  };
  std::vector<std::thread> readers;
  for (size_t i = 1; i < threads; ++i) readers.emplace_back(read);
  read();
  for (auto& reader : readers) reader.join();
  if (storedAny) scheduleSave();
}

// --- Index ---

std::optional<PhotoLibrary::Stamp> PhotoLibrary::stamp() const {
  std::lock_guard lock(observerMutex_);
  if (!watcher_) return std::nullopt;
  auto generation = watcher_->generation();
  if (!generation) return std::nullopt;
  return Stamp{watcherNumber_, *generation};
}

void PhotoLibrary::forgetIndex() const {
  std::lock_guard lock(indexMutex_);
  index_.reset();
}

std::shared_ptr<const PhotoLibrary::Index> PhotoLibrary::index(bool detailed) const {
  auto current = [&](const std::optional<Stamp>& now) -> std::shared_ptr<const Index> {
    std::lock_guard lock(indexMutex_);
    return index_ && now && index_->stamp == now ? index_ : nullptr;
  };
  if (auto known = current(stamp()); known && (known->detailed || !detailed)) return known;

  std::lock_guard building(buildMutex_);
  // A library not watched yet is watched from this walk on: each folder is watched as the walk
  // reaches it, so the walk is the watcher's too.
  std::shared_ptr<PhotoChangeWatcher> settingUp;
  std::optional<Stamp> now;
  {
    std::lock_guard lock(observerMutex_);
    if (!watcher_) {
      ++watcherNumber_;
      watcher_ = makeWatcher(PhotoChangeWatcher::Setup::byCaller);
      settingUp = watcher_;
      now = Stamp{watcherNumber_, 0};
    }
  }
  struct SetupEnd {
    std::shared_ptr<PhotoChangeWatcher> watcher;
    ~SetupEnd() {
      if (watcher) watcher->setupDone();
    }
  } setupEnd{settingUp};
  // Otherwise taken before the folders are read: a change while they are read makes the next
  // call build again.
  if (!settingUp) now = stamp();
  auto base = current(now);
  if (base && (base->detailed || !detailed)) return base;

  auto made = std::make_shared<Index>();
  made->stamp = now;
  if (base) {
    made->folders = base->folders;
    made->items = base->items;
    made->versions = base->versions;
    made->knownDamaged = base->knownDamaged;
    made->albums = base->albums;
  } else {
    scan(*made, settingUp);
  }
  if (settingUp) {
    settingUp->setupDone();
    setupEnd.watcher.reset();
  }

  if (detailed) {
    // Records of files no longer listed go (those known damaged stay).
    if (!metadata_->empty()) {
      std::string text;
      size_t length = 0;
      for (const auto& item : made->items) length += made->folders[item.folder].idPrefix.size() + item.length;
      text.reserve(length);
      for (const auto& item : made->items)
        text.append(made->folders[item.folder].idPrefix).append(made->nameView(item));
      std::vector<std::string_view> ids;
      ids.reserve(made->items.size() + made->knownDamaged.size());
      auto damaged = made->knownDamaged.begin();
      size_t at = 0;
      for (const auto& item : made->items) {
        const std::string_view id(text.data() + at, made->folders[item.folder].idPrefix.size() + item.length);
        at += id.size();
        while (damaged != made->knownDamaged.end() && *damaged < id) ids.push_back(*damaged++);
        ids.push_back(id);
      }
      while (damaged != made->knownDamaged.end()) ids.push_back(*damaged++);
      metadata_->retainOnly(ids);
    }
    readDetails(*made);

    auto collect = [&](PhotoAssetCollection::Type type, const std::string& key, const std::vector<uint32_t>& members,
                       std::vector<PhotoAssetCollection>& out) {
      PhotoAssetCollection collection;
      bool any = false;
      for (uint32_t i : members) {
        const auto& details = made->details[i];
        if (!details) continue;
        const PhotoDate created = details->creationDate;
        collection.startDate = any ? std::min(collection.startDate, created) : created;
        collection.endDate = any ? std::max(collection.endDate, created) : created;
        any = true;
        (made->items[i].kind == PhotoAssetKind::image ? collection.imageCount : collection.videoCount)++;
      }
      if (!any) return;
      collection.type = type;
      if (type == PhotoAssetCollection::Type::album) {
        collection.id = kAlbumPrefix + key;
        collection.title = key.substr(key.find('/') + 1);
      } else {
        collection.id = kMomentPrefix + key;
      }
      out.push_back(std::move(collection));
    };
    // Keys in order first, so that groups starting at the same time keep that order.
    auto newestFirst = [&](PhotoAssetCollection::Type type,
                           const std::unordered_map<std::string, std::vector<uint32_t>>& groups) {
      std::vector<const std::string*> keys;
      keys.reserve(groups.size());
      for (const auto& [key, members] : groups) keys.push_back(&key);
      std::sort(keys.begin(), keys.end(), [](const std::string* a, const std::string* b) { return *a < *b; });
      std::vector<PhotoAssetCollection> out;
      out.reserve(keys.size());
      for (const std::string* key : keys) collect(type, *key, groups.at(*key), out);
      std::stable_sort(out.begin(), out.end(), [](const PhotoAssetCollection& a, const PhotoAssetCollection& b) {
        return a.startDate > b.startDate;
      });
      return out;
    };
    DayNames dayOfDate;
    const std::string* lastDay = nullptr;
    std::vector<uint32_t>* lastMembers = nullptr;
    for (uint32_t i = 0; i < made->items.size(); ++i) {
      if (!made->details[i]) continue;
      const std::string& day = dayOfDate(made->details[i]->creationDate);
      if (!lastDay || *lastDay != day) {
        lastMembers = &made->days[day];
        lastDay = &made->days.find(day)->first;
      }
      lastMembers->push_back(i);
    }
    made->albumList = newestFirst(PhotoAssetCollection::Type::album, made->albums);
    made->momentList = newestFirst(PhotoAssetCollection::Type::moment, made->days);
    made->detailed = true;
  }

  if (now) {
    std::lock_guard lock(indexMutex_);
    index_ = made;
  }
  return made;
}

std::vector<uint32_t> PhotoLibrary::pick(const Index& index, const std::vector<uint32_t>& members,
                                         const PhotoFetchOptions& options) const {
  std::vector<uint32_t> kept;
  kept.reserve(members.size());
  for (uint32_t i : members) {
    if (index.detailed && !index.details[i]) continue;
    if (options.kind && index.items[i].kind != *options.kind) continue;
    kept.push_back(i);
  }
  if (options.sort != PhotoFetchOptions::Sort::byName) {
    // Members come by id; equal dates keep that order.
    const bool ascending = options.sort == PhotoFetchOptions::Sort::creationDateAscending;
    std::stable_sort(kept.begin(), kept.end(), [&](uint32_t a, uint32_t b) {
      const PhotoDate da = index.details[a]->creationDate;
      const PhotoDate db = index.details[b]->creationDate;
      return ascending ? da < db : da > db;
    });
  }
  return kept;
}

std::pair<std::shared_ptr<const PhotoLibrary::Index>, std::vector<uint32_t>> PhotoLibrary::fetch(
    const std::string* collectionId, const PhotoFetchOptions& options) const {
  const bool sorted = options.sort != PhotoFetchOptions::Sort::byName;
  if (!collectionId) {
    auto index = this->index(sorted);
    std::vector<uint32_t> all(index->items.size());
    for (uint32_t i = 0; i < all.size(); ++i) all[i] = i;
    auto members = pick(*index, all, options);
    return {std::move(index), std::move(members)};
  }
  const bool album = startsWith(*collectionId, kAlbumPrefix);
  if (!album && !startsWith(*collectionId, kMomentPrefix)) return {};
  const std::string key = collectionId->substr(std::strlen(album ? kAlbumPrefix : kMomentPrefix));
  auto index = this->index(!album || sorted);
  const auto& groups = album ? index->albums : index->days;
  auto found = groups.find(key);
  if (found == groups.end()) return {};
  auto members = pick(*index, found->second, options);
  return {std::move(index), std::move(members)};
}

std::vector<PhotoAsset> PhotoLibrary::fetchAssets(const PhotoFetchOptions& options) const {
  auto [index, members] = fetch(nullptr, options);
  std::vector<PhotoAsset> assets;
  assets.reserve(members.size());
  for (uint32_t i : members) assets.push_back(index->asset(i));
  return assets;
}

std::vector<PhotoAsset> PhotoLibrary::fetchAssets(const std::string& collectionId,
                                                  const PhotoFetchOptions& options) const {
  auto [index, members] = fetch(&collectionId, options);
  std::vector<PhotoAsset> assets;
  assets.reserve(members.size());
  for (uint32_t i : members) assets.push_back(index->asset(i));
  return assets;
}

std::shared_ptr<const PhotoAssetList> PhotoLibrary::fetchAssetList(const PhotoFetchOptions& options) const {
  auto [index, members] = fetch(nullptr, options);
  return std::shared_ptr<const PhotoAssetList>(new PhotoAssetList(std::move(index), std::move(members)));
}

std::shared_ptr<const PhotoAssetList> PhotoLibrary::fetchAssetList(const std::string& collectionId,
                                                                   const PhotoFetchOptions& options) const {
  auto [index, members] = fetch(&collectionId, options);
  return std::shared_ptr<const PhotoAssetList>(new PhotoAssetList(std::move(index), std::move(members)));
}

std::vector<PhotoAssetCollection> PhotoLibrary::fetchAlbums() const {
  return index(true)->albumList;
}

std::vector<PhotoAssetCollection> PhotoLibrary::fetchMoments() const {
  return index(true)->momentList;
}

std::optional<PhotoAsset> PhotoLibrary::asset(const std::string& id) const {
  auto slash = id.find('/');
  if (slash == std::string::npos) return std::nullopt;
  std::string tag = id.substr(0, slash);
  fs::path relative(id.substr(slash + 1));
  if (relative.empty() || relative.is_absolute()) return std::nullopt;
  for (const auto& part : relative) {
    // Ids never hold these; one that does must not reach outside the library's folders.
    std::string name = part.string();
    if (name.empty() || isHidden(name)) return std::nullopt;
  }
  for (const auto& root : roots()) {
    if (root.tag != tag) continue;
    auto found = makeAsset(root, root.path / relative, relative.generic_string());
    if (!found) return std::nullopt;
    auto known = metadata_->lookup(*found);
    if (known && !known->details) return std::nullopt;
    return found;
  }
  return std::nullopt;
}

// --- Pictures ---

std::optional<graphics::Image> PhotoLibrary::decodedImage(const PhotoAsset& asset, graphics::Size covering) const {
  const bool sized = covering.width > 0 && covering.height > 0;
  std::optional<graphics::Image> full;
  if (asset.kind != PhotoAssetKind::image) {
    full = videoFirstFrame(asset.path);
  } else {
    // A thumbnail of a camera's picture needs a fraction of its pixels: decoded reduced when the
    // format allows, then scaled as any other.
    full = sized ? graphics::Image::load(asset.path, covering) : graphics::Image::load(asset.path);
  }
  if (!full || full->isNull()) {
    // A picture larger than anything decoded here says so: its few bytes may ask for gigabytes.
    std::string why;
    if (asset.kind == PhotoAssetKind::image) {
      if (auto declared = graphics::Image::peekFileSize(asset.path);
          declared && graphics::Image::exceedsMaxPixels(*declared)) {
        why = ": it declares " + std::to_string(int64_t(declared->width)) + "x" +
              std::to_string(int64_t(declared->height)) + " pixels, more than the " +
              std::to_string(graphics::Image::kMaxPixels / 1'000'000) + " million decoded here";
      }
    }
    logOnce(asset.path + "#picture", "photo library: cannot decode a picture of " + asset.path + why);
    return std::nullopt;
  }
  return full;
}

std::optional<graphics::Image> PhotoLibrary::makeImage(const PhotoAsset& asset, graphics::Size targetSize,
                                                       PhotoContentMode mode) const {
  const bool sized = targetSize.width > 0 && targetSize.height > 0;
  auto full = decodedImage(asset, sized ? targetSize : graphics::Size{});
  if (!full) return std::nullopt;
  if (!sized) return full;
  graphics::Size source = full->pixelSize();
  graphics::Size size = scaledSize(source, targetSize, mode);
  if (size == source) return full;
  // Thumbnails are made on several threads at once: each scales on its own.
  return full->reducedTo(size);
}

PhotoLibrary::FoundImage PhotoLibrary::findImage(const PhotoAsset& asset, graphics::Size targetSize,
                                                 PhotoContentMode mode) const {
  if (!isThumbnailSize(targetSize)) return {makeImage(asset, targetSize, mode), std::nullopt};
  auto version = lookAt(asset);
  if (!version) return {makeImage(asset, targetSize, mode), std::nullopt};  // gone: that tells why, once
  std::string key = asset.id + "\n" + std::to_string(version->size) + "\n" +
                    std::to_string(version->modified.time_since_epoch().count()) + "\n" +
                    std::to_string(std::lround(targetSize.width)) + "x" +
                    std::to_string(std::lround(targetSize.height)) + "\n" + std::to_string(static_cast<int>(mode));
  if (auto cached = thumbnails_->lookup(key)) return {std::move(cached), std::nullopt};
  auto made = makeImage(asset, {std::round(targetSize.width), std::round(targetSize.height)}, mode);
  if (!made) return {};
  return {std::move(made), std::move(key)};
}

std::optional<graphics::Image> PhotoLibrary::image(const PhotoAsset& asset, graphics::Size targetSize,
                                                   PhotoContentMode mode) const {
  auto found = findImage(asset, targetSize, mode);
  if (found.unstoredKey) thumbnails_->store(*found.unstoredKey, *found.image);
  return std::move(found.image);
}

void PhotoLibrary::requestImage(const PhotoAsset& asset, graphics::Size targetSize, PhotoContentMode mode,
                                std::function<void(std::optional<graphics::Image>)> completion) const {
  const bool thumbnail = isThumbnailSize(targetSize);
  if (thumbnail) {
    std::lock_guard lock(unstoredMutex_);
    ++requestsWaiting_;
  }
  auto job = [self = shared_from_this(), asset, targetSize, mode, thumbnail, completion = std::move(completion)] {
    if (thumbnail) {
      std::lock_guard lock(self->unstoredMutex_);
      --self->requestsWaiting_;
    }
    auto found = self->findImage(asset, targetSize, mode);
    // The screen waits for the picture, not for its copy in the cache (an encode and a file
    // written): it is answered first. A request for the same picture meanwhile makes it again.
    dispatch::main().async([completion, image = found.image] {
      if (completion) completion(image);
    });
    if (found.unstoredKey) self->keepUnstored(std::move(*found.unstoredKey), std::move(*found.image));
    // Every request ends here, so the last one of a screenful finds no request waiting and stores
    // what the others kept.
    if (thumbnail) self->storeUnstoredWhileIdle();
  };
  // A preview or a full-size picture is what the user waits for; thumbnails come by the screenful,
  // the newest first.
  dispatch::global(thumbnail ? dispatch::Priority::low : dispatch::Priority::normal).async(std::move(job));
}

void PhotoLibrary::keepUnstored(std::string key, graphics::Image image) const {
  {
    std::lock_guard lock(unstoredMutex_);
    if (unstored_.size() < kMaxUnstoredThumbnails) {
      unstored_.emplace_back(std::move(key), std::move(image));
      return;
    }
  }
  thumbnails_->store(key, image);
}

void PhotoLibrary::storeUnstoredWhileIdle() const {
  for (;;) {
    std::pair<std::string, graphics::Image> next;
    {
      std::lock_guard lock(unstoredMutex_);
      if (requestsWaiting_ > 0 || unstored_.empty()) return;
      next = std::move(unstored_.front());
      unstored_.pop_front();
    }
    thumbnails_->store(next.first, next.second);
  }
}

// --- Videos ---

std::optional<PhotoVideo> PhotoLibrary::video(const PhotoAsset& asset) const {
  if (asset.kind != PhotoAssetKind::video) return std::nullopt;
  auto info = probe(asset.path);
  if (!info) {
    logOnce(asset.path + "#video", "photo library: cannot read the video " + asset.path);
    return std::nullopt;
  }
  return PhotoVideo{foundation::Url::fileUrl(asset.path), asset.path, *info};
}

void PhotoLibrary::requestVideo(const PhotoAsset& asset,
                                std::function<void(std::optional<PhotoVideo>)> completion) const {
  dispatch::global().async([self = shared_from_this(), asset, completion = std::move(completion)] {
    auto video = self->video(asset);
    dispatch::main().async([completion, video = std::move(video)] {
      if (completion) completion(video);
    });
  });
}

// --- Changes ---

PhotoLibrary::ObserverId PhotoLibrary::addChangeObserver(std::function<void()> observer) {
  ObserverId id;
  std::shared_ptr<PhotoChangeWatcher> settingUp;
  {
    std::lock_guard lock(observerMutex_);
    id = nextObserver_++;
    observers_[id] = std::make_shared<std::function<void()>>(std::move(observer));
    if (!watcher_) {
      restartWatcher();
    } else {
      settingUp = watcher_;
    }
  }
  // A listing that is setting up the watches may not have reached every folder yet: a change
  // made there after this returns would go unreported.
  if (settingUp) settingUp->waitUntilSetUp();
  return id;
}

void PhotoLibrary::removeChangeObserver(ObserverId id) {
  // Watching goes on: the index relies on it.
  std::lock_guard lock(observerMutex_);
  observers_.erase(id);
}

std::shared_ptr<PhotoChangeWatcher> PhotoLibrary::makeWatcher(PhotoChangeWatcher::Setup setup) const {
  std::vector<fs::path> paths;
  for (const auto& root : roots()) paths.push_back(root.path);
  // Weak: the watcher's thread may report while the library goes.
  return std::make_shared<PhotoChangeWatcher>(
      std::move(paths),
      [weak = weak_from_this()] {
        if (auto self = weak.lock()) self->changed();
      },
      [weak = weak_from_this()](const std::string& line) {
        if (auto self = weak.lock()) self->logOnce(line, line);
      },
      setup);
}

void PhotoLibrary::restartWatcher() const {
  watcher_.reset();
  ++watcherNumber_;
  watcher_ = makeWatcher(PhotoChangeWatcher::Setup::walkTrees);
}

void PhotoLibrary::changed() const {
  dispatch::main().async([weak = weak_from_this()] {
    auto self = weak.lock();
    if (!self) return;
    std::vector<std::pair<ObserverId, std::shared_ptr<std::function<void()>>>> observers;
    {
      std::lock_guard lock(self->observerMutex_);
      observers.assign(self->observers_.begin(), self->observers_.end());
    }
    for (const auto& [id, observer] : observers) {
      {
        // One observer may remove another; a removed one is not called any more.
        std::lock_guard lock(self->observerMutex_);
        if (!self->observers_.count(id)) continue;
      }
      (*observer)();
    }
  });
}

// --- Lists ---

PhotoAssetList::PhotoAssetList(std::vector<PhotoAsset> assets) : assets_(std::move(assets)) {}

PhotoAssetList::PhotoAssetList(std::shared_ptr<const PhotoLibrary::Index> index, std::vector<uint32_t> members)
    : index_(std::move(index)), members_(std::move(members)) {
  if (!index_) members_.clear();
}

PhotoAssetList::~PhotoAssetList() = default;

size_t PhotoAssetList::size() const {
  return index_ ? members_.size() : assets_.size();
}

PhotoAsset PhotoAssetList::asset(size_t i) const {
  return index_ ? index_->asset(members_[i]) : assets_[i];
}

std::string PhotoAssetList::id(size_t i) const {
  if (!index_) return assets_[i].id;
  const auto& item = index_->items[members_[i]];
  const auto& prefix = index_->folders[item.folder].idPrefix;
  std::string id;
  id.reserve(prefix.size() + item.length);
  return id.append(prefix).append(index_->nameView(item));
}

std::string_view PhotoAssetList::fileName(size_t i) const {
  return index_ ? index_->nameView(index_->items[members_[i]]) : std::string_view(assets_[i].fileName);
}

PhotoAssetKind PhotoAssetList::kind(size_t i) const {
  return index_ ? index_->items[members_[i]].kind : assets_[i].kind;
}

}  // namespace media
