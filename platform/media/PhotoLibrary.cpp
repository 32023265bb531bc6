#include "platform/media/PhotoLibrary.h"

#include "platform/dispatch/MainQueue.h"
#include "platform/dispatch/SerialQueue.h"
#include "platform/foundation/AppFolders.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/media/FileTypes.h"
#include "platform/media/PhotoChangeWatcher.h"
#include "platform/media/PhotoMetadata.h"
#include "platform/media/PhotoMetadataCache.h"
#include "platform/media/PhotoThumbnailCache.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <map>
#include <memory>
#include <string_view>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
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

bool isHidden(std::string_view name) {
  return !name.empty() && name[0] == '.';
}

PhotoDate modificationTime(const struct stat& info) {
  auto since = std::chrono::seconds(info.st_mtim.tv_sec) + std::chrono::nanoseconds(info.st_mtim.tv_nsec);
  return PhotoDate(std::chrono::duration_cast<PhotoDate::duration>(since));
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

PhotoAsset assetOf(std::string id, PhotoAssetKind kind, fs::path file, std::string fileName, const struct stat& info) {
  PhotoAsset asset;
  asset.id = std::move(id);
  asset.kind = kind;
  asset.path = std::move(file);
  asset.fileName = std::move(fileName);
  asset.fileSize = uint64_t(info.st_size);
  asset.modificationDate = modificationTime(info);
  return asset;
}

std::string dayOf(PhotoDate date) {
  std::time_t seconds = std::chrono::system_clock::to_time_t(date);
  std::tm local{};
  localtime_r(&seconds, &local);
  char text[16];
  std::strftime(text, sizeof text, "%Y-%m-%d", &local);
  return text;
}

std::string parentOf(const std::string& id) {
  auto slash = id.rfind('/');
  return slash == std::string::npos ? std::string() : id.substr(0, slash);
}

bool startsWith(const std::string& text, std::string_view prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

fs::path homeFolder() {
  if (const char* home = std::getenv("HOME"); home && *home) return home;
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* result = nullptr;
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &result) == 0 && result && result->pw_dir) {
    return result->pw_dir;
  }
  return {};
}

fs::path withoutTrailingSlash(const fs::path& path) {
  fs::path normal = path.lexically_normal();
  if (!normal.has_filename() && normal != normal.root_path()) normal = normal.parent_path();
  return normal;
}

// A value of user-dirs.dirs: "$HOME/Pictures" or "/abs/path"; anything else is not valid there.
std::optional<fs::path> userDirValue(std::string value, const fs::path& home) {
  if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
  fs::path path;
  if (startsWith(value, "$HOME")) {
    std::string rest = value.substr(5);
    if (!rest.empty() && rest[0] != '/') return std::nullopt;
    path = home / fs::path(rest).relative_path();
  } else if (!value.empty() && value[0] == '/') {
    path = value;
  } else {
    return std::nullopt;
  }
  // The home folder itself means "no such folder"; walking it would list the whole account.
  if (withoutTrailingSlash(path) == withoutTrailingSlash(home)) return fs::path();
  return withoutTrailingSlash(path);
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
  Folders folders{home / "Pictures", home / "Videos"};
  std::ifstream in(configHome / "user-dirs.dirs");
  std::string line;
  while (std::getline(in, line)) {
    auto start = line.find_first_not_of(" \t");
    if (start == std::string::npos || line[start] == '#') continue;
    auto equals = line.find('=', start);
    if (equals == std::string::npos) continue;
    std::string key = line.substr(start, equals - start);
    std::string value = line.substr(equals + 1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t' || value.back() == '\r')) value.pop_back();
    fs::path* target = key == "XDG_PICTURES_DIR" ? &folders.pictures
                       : key == "XDG_VIDEOS_DIR" ? &folders.videos
                                                 : nullptr;
    if (!target) continue;
    if (auto path = userDirValue(value, home)) *target = *path;
  }
  return folders;
}

PhotoLibrary::Folders PhotoLibrary::userFolders() {
  fs::path home = homeFolder();
  fs::path configHome = home / ".config";
  if (const char* value = std::getenv("XDG_CONFIG_HOME"); value && *value && fs::path(value).is_absolute()) {
    configHome = value;
  }
  Folders folders = xdgFolders(home, configHome);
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

struct PhotoLibrary::Scan {
  Caller caller;
  // Shared by both folders: a Videos folder inside Pictures (or the same folder twice) is walked once.
  std::set<std::pair<uint64_t, uint64_t>> seen;
  std::vector<PhotoAsset> assets;
};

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
  return assetOf(root.tag + "/" + relative, *kind, file, file.filename().string(), info);
}

void PhotoLibrary::descend(Scan& scan, const Root& root, int parentFd, const char* name, const fs::path& folder,
                           const std::string& idPrefix, int depth) const {
  if (depth > kMaxDepth) return;
  foundation::FileDescriptor fd(::openat(parentFd, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() < 0) {
    // One that vanished since its folder was read is simply gone.
    if (errno != ENOENT) {
      logOnce(folder.string(), "photo library: cannot read folder " + folder.string() + ": " + std::strerror(errno));
    }
    return;
  }
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0 || !scan.seen.insert({uint64_t(info.st_dev), uint64_t(info.st_ino)}).second) {
    return;
  }
  walk(scan, root, std::move(fd), folder, idPrefix, depth);
}

void PhotoLibrary::walk(Scan& scan, const Root& root, foundation::FileDescriptor folderFd, const fs::path& folder,
                        const std::string& idPrefix, int depth) const {
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::fdopendir(folderFd.get()), &::closedir);
  if (!dir) {
    logOnce(folder.string(), "photo library: cannot read folder " + folder.string() + ": " + std::strerror(errno));
    return;
  }
  const int fd = folderFd.release();  // the stream closes it now
  while (true) {
    errno = 0;
    const dirent* entry = ::readdir(dir.get());
    if (!entry) {
      if (errno != 0) {
        logOnce(folder.string(), "photo library: listing of " + folder.string() + " stopped: " + std::strerror(errno));
      }
      return;
    }
    const char* name = entry->d_name;
    if (isHidden(name)) continue;  // also "." and ".."
    // The entry's type saves a stat for folders; a link or an entry of unknown type is looked
    // through first, since it may lead to a folder.
    struct stat info {};
    std::optional<int> statError;
    unsigned char type = entry->d_type;
    if (type == DT_LNK || type == DT_UNKNOWN) {
      if (::fstatat(fd, name, &info, 0) != 0) {
        statError = errno;
      } else if (S_ISDIR(info.st_mode)) {
        type = DT_DIR;
      }
    }
    if (type == DT_DIR) {
      descend(scan, root, fd, name, folder / name, idPrefix + name + "/", depth + 1);
      continue;
    }
    if (type != DT_REG && type != DT_LNK && type != DT_UNKNOWN) continue;  // devices, FIFOs, sockets
    auto kind = mediaKind(name);
    if (!kind) continue;
    if (type == DT_REG && ::fstatat(fd, name, &info, 0) != 0) statError = errno;
    if (statError) {
      // Vanished since the folder was read, a dangling or looping link.
      auto file = (folder / name).string();
      logOnce(file, "photo library: skipped " + file + ": " + std::strerror(*statError));
      continue;
    }
    if (auto reason = unusable(info, scan.caller, fd, name)) {
      if (!reason->empty()) {
        auto file = (folder / name).string();
        logOnce(file, "photo library: skipped " + file + ": " + *reason);
      }
      continue;
    }
    scan.assets.push_back(assetOf(idPrefix + name, *kind, folder / name, name, info));
  }
}

uint64_t PhotoLibrary::walkCount() const {
  return walks_;
}

std::vector<PhotoAsset> PhotoLibrary::scan(std::set<std::string>* all) const {
  ++walks_;
  Scan scan;
  for (const auto& root : roots()) {
    struct stat info {};
    if (::stat(root.path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) continue;
    if (!scan.seen.insert({uint64_t(info.st_dev), uint64_t(info.st_ino)}).second) continue;
    foundation::FileDescriptor fd(::open(root.path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() < 0) {
      logOnce(root.path.string(),
              "photo library: cannot read folder " + root.path.string() + ": " + std::strerror(errno));
      continue;
    }
    walk(scan, root, std::move(fd), root.path, root.tag + "/", 0);
  }
  // Sorted through an index: each asset is moved once instead of at every swap.
  std::vector<uint32_t> order(scan.assets.size());
  for (uint32_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) { return scan.assets[a].id < scan.assets[b].id; });
  std::vector<PhotoAsset> assets;
  assets.reserve(order.size());
  for (uint32_t i : order) assets.push_back(std::move(scan.assets[i]));
  if (all) {
    for (const auto& asset : assets) all->insert(asset.id);
  }
  std::erase_if(assets, [&](const PhotoAsset& asset) {
    auto known = metadata_->lookup(asset);
    return known && !known->details;
  });
  return assets;
}

std::optional<PhotoAssetDetails> PhotoLibrary::details(const PhotoAsset& asset) const {
  if (auto known = metadata_->lookup(asset)) return known->details;
  auto details = PhotoMetadata::read(asset.path, asset.kind, asset.modificationDate);
  if (!details) {
    struct stat info {};
    bool unchanged = ::stat(asset.path.c_str(), &info) == 0 && uint64_t(info.st_size) == asset.fileSize &&
                     modificationTime(info) == asset.modificationDate;
    // A file that changed or went away meanwhile is judged again at its next listing.
    if (!unchanged) return std::nullopt;
    logOnce(asset.path.string(), "photo library: skipped " + asset.path.string() + ": not a readable " +
                                     (asset.kind == PhotoAssetKind::image ? "picture" : "video"));
  }
  metadata_->store(asset, details);
  // A damaged file leaves the listing from now on.
  if (!details) forgetIndex();
  scheduleSave();
  return details;
}

std::optional<std::optional<PhotoAssetDetails>> PhotoLibrary::cachedDetails(const PhotoAsset& asset) const {
  if (auto known = metadata_->lookup(asset)) return known->details;
  return std::nullopt;
}

void PhotoLibrary::requestDetails(const PhotoAsset& asset,
                                  std::function<void(std::optional<PhotoAssetDetails>)> completion) const {
  dispatch::global().async([self = shared_from_this(), asset, completion = std::move(completion)] {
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

void PhotoLibrary::readDetails(const std::vector<PhotoAsset>& assets) const {
  std::vector<const PhotoAsset*> missing;
  for (const auto& asset : assets) {
    if (!metadata_->lookup(asset)) missing.push_back(&asset);
  }
  // Reading a file's details waits mostly for the disk and parses a little: several readers keep
  // both busy. Bounded, and never more threads than pieces of work worth one.
  const size_t threads = std::min<size_t>({std::max(1u, std::thread::hardware_concurrency()), kMaxDetailReaders,
                                           (missing.size() + kDetailsPerReader - 1) / kDetailsPerReader});
  std::atomic<size_t> next{0};
  auto read = [&] {
    for (size_t i = next++; i < missing.size(); i = next++) details(*missing[i]);
  };
  std::vector<std::thread> readers;
  for (size_t i = 1; i < threads; ++i) readers.emplace_back(read);
  read();
  for (auto& reader : readers) reader.join();
}

// --- Index ---

struct PhotoLibrary::Index {
  std::optional<Stamp> stamp;      // absent: made for one call only
  std::vector<PhotoAsset> assets;  // as the walk found them, by id
  std::vector<std::string> knownDamaged;
  std::unordered_map<std::string, std::vector<uint32_t>> albums;  // album folder -> members
  bool detailed = false;
  // With `detailed`: by position; absent for a damaged file (then in no listing).
  std::vector<std::optional<PhotoAssetDetails>> details;
  std::unordered_map<std::string, std::vector<uint32_t>> days;
  std::vector<PhotoAssetCollection> albumList;
  std::vector<PhotoAssetCollection> momentList;
};

std::optional<PhotoLibrary::Stamp> PhotoLibrary::stamp() const {
  std::lock_guard lock(observerMutex_);
  if (!watcher_) {
    startWatcherInBackground();
    if (!watcher_) return std::nullopt;
  }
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
  // Taken before the folders are read: a change while they are read makes the next call build again.
  const auto now = stamp();
  auto base = current(now);
  if (base && (base->detailed || !detailed)) return base;

  auto made = std::make_shared<Index>();
  made->stamp = now;
  if (base) {
    made->assets = base->assets;
    made->knownDamaged = base->knownDamaged;
    made->albums = base->albums;
  } else {
    std::set<std::string> all;
    made->assets = scan(&all);
    for (const auto& asset : made->assets) all.erase(asset.id);
    made->knownDamaged.assign(all.begin(), all.end());
    for (uint32_t i = 0; i < made->assets.size(); ++i) {
      std::string folder = parentOf(made->assets[i].id);
      // Directly in a library folder: in no album.
      if (folder.find('/') != std::string::npos) made->albums[folder].push_back(i);
    }
  }

  if (detailed) {
    std::set<std::string> all(made->knownDamaged.begin(), made->knownDamaged.end());
    for (const auto& asset : made->assets) all.insert(asset.id);
    metadata_->retainOnly(all);
    readDetails(made->assets);
    made->details.reserve(made->assets.size());
    for (const auto& asset : made->assets) made->details.push_back(details(asset));

    std::map<std::string, PhotoAssetCollection> albums, moments;
    auto add = [](std::map<std::string, PhotoAssetCollection>& groups, const std::string& key,
                  PhotoAssetCollection::Type type, const PhotoAsset& asset, PhotoDate created) {
      auto [it, added] = groups.try_emplace(key);
      PhotoAssetCollection& collection = it->second;
      if (added) {
        collection.type = type;
        if (type == PhotoAssetCollection::Type::album) {
          collection.id = kAlbumPrefix + key;
          collection.title = key.substr(key.find('/') + 1);
        } else {
          collection.id = kMomentPrefix + key;
        }
        collection.startDate = collection.endDate = created;
      }
      collection.startDate = std::min(collection.startDate, created);
      collection.endDate = std::max(collection.endDate, created);
      (asset.kind == PhotoAssetKind::image ? collection.imageCount : collection.videoCount)++;
    };
    for (uint32_t i = 0; i < made->assets.size(); ++i) {
      if (!made->details[i]) continue;
      const auto& asset = made->assets[i];
      const PhotoDate created = made->details[i]->creationDate;
      std::string day = dayOf(created);
      made->days[day].push_back(i);
      add(moments, day, PhotoAssetCollection::Type::moment, asset, created);
      std::string folder = parentOf(asset.id);
      if (folder.find('/') != std::string::npos) add(albums, folder, PhotoAssetCollection::Type::album, asset, created);
    }
    auto newestFirst = [](std::map<std::string, PhotoAssetCollection>& groups) {
      std::vector<PhotoAssetCollection> out;
      out.reserve(groups.size());
      for (auto& [key, collection] : groups) out.push_back(std::move(collection));
      std::stable_sort(out.begin(), out.end(), [](const PhotoAssetCollection& a, const PhotoAssetCollection& b) {
        return a.startDate > b.startDate;
      });
      return out;
    };
    made->albumList = newestFirst(albums);
    made->momentList = newestFirst(moments);
    made->detailed = true;
  }

  if (now) {
    std::lock_guard lock(indexMutex_);
    index_ = made;
  }
  return made;
}

std::vector<PhotoAsset> PhotoLibrary::pick(const Index& index, const std::vector<uint32_t>& members,
                                           const PhotoFetchOptions& options) const {
  std::vector<uint32_t> kept;
  kept.reserve(members.size());
  for (uint32_t i : members) {
    if (index.detailed && !index.details[i]) continue;
    if (options.kind && index.assets[i].kind != *options.kind) continue;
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
  std::vector<PhotoAsset> assets;
  assets.reserve(kept.size());
  for (uint32_t i : kept) assets.push_back(index.assets[i]);
  return assets;
}

std::vector<PhotoAsset> PhotoLibrary::fetchAssets(const PhotoFetchOptions& options) const {
  auto index = this->index(options.sort != PhotoFetchOptions::Sort::byName);
  std::vector<uint32_t> all(index->assets.size());
  for (uint32_t i = 0; i < all.size(); ++i) all[i] = i;
  return pick(*index, all, options);
}

std::vector<PhotoAsset> PhotoLibrary::fetchAssets(const std::string& collectionId,
                                                  const PhotoFetchOptions& options) const {
  static const std::vector<uint32_t> kNone;
  const bool album = startsWith(collectionId, kAlbumPrefix);
  if (!album && !startsWith(collectionId, kMomentPrefix)) return {};
  const std::string key = collectionId.substr(std::strlen(album ? kAlbumPrefix : kMomentPrefix));
  auto index = this->index(!album || options.sort != PhotoFetchOptions::Sort::byName);
  const auto& groups = album ? index->albums : index->days;
  auto found = groups.find(key);
  return pick(*index, found == groups.end() ? kNone : found->second, options);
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

std::optional<graphics::Image> PhotoLibrary::makeImage(const PhotoAsset& asset, graphics::Size targetSize,
                                                       PhotoContentMode mode) const {
  auto full = asset.kind == PhotoAssetKind::image ? graphics::Image::load(asset.path) : videoFirstFrame(asset.path);
  if (!full || full->isNull()) {
    logOnce(asset.path.string() + "#picture", "photo library: cannot decode a picture of " + asset.path.string());
    return std::nullopt;
  }
  if (!(targetSize.width > 0 && targetSize.height > 0)) return full;
  graphics::Size source = full->pixelSize();
  graphics::Size size = scaledSize(source, targetSize, mode);
  if (size == source) return full;
  return full->scaledTo(size);
}

std::optional<graphics::Image> PhotoLibrary::image(const PhotoAsset& asset, graphics::Size targetSize,
                                                   PhotoContentMode mode) const {
  bool thumbnail =
      targetSize.width > 0 && targetSize.height > 0 && std::max(targetSize.width, targetSize.height) <= kMaxCachedSide;
  if (!thumbnail) return makeImage(asset, targetSize, mode);
  std::string key = asset.id + "\n" + std::to_string(asset.fileSize) + "\n" +
                    std::to_string(asset.modificationDate.time_since_epoch().count()) + "\n" +
                    std::to_string(std::lround(targetSize.width)) + "x" +
                    std::to_string(std::lround(targetSize.height)) + "\n" + std::to_string(static_cast<int>(mode));
  if (auto cached = thumbnails_->lookup(key)) return cached;
  auto made = makeImage(asset, {std::round(targetSize.width), std::round(targetSize.height)}, mode);
  if (made) thumbnails_->store(key, *made);
  return made;
}

void PhotoLibrary::requestImage(const PhotoAsset& asset, graphics::Size targetSize, PhotoContentMode mode,
                                std::function<void(std::optional<graphics::Image>)> completion) const {
  dispatch::global().async([self = shared_from_this(), asset, targetSize, mode, completion = std::move(completion)] {
    auto image = self->image(asset, targetSize, mode);
    dispatch::main().async([completion, image = std::move(image)] {
      if (completion) completion(image);
    });
  });
}

// --- Videos ---

std::optional<PhotoVideo> PhotoLibrary::video(const PhotoAsset& asset) const {
  if (asset.kind != PhotoAssetKind::video) return std::nullopt;
  auto info = probe(asset.path);
  if (!info) {
    logOnce(asset.path.string() + "#video", "photo library: cannot read the video " + asset.path.string());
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
  std::lock_guard lock(observerMutex_);
  ObserverId id = nextObserver_++;
  observers_[id] = std::make_shared<std::function<void()>>(std::move(observer));
  if (!watcher_) restartWatcher();
  return id;
}

void PhotoLibrary::removeChangeObserver(ObserverId id) {
  // Watching goes on: the index relies on it.
  std::lock_guard lock(observerMutex_);
  observers_.erase(id);
}

std::unique_ptr<PhotoChangeWatcher> PhotoLibrary::makeWatcher() const {
  std::vector<fs::path> paths;
  for (const auto& root : roots()) paths.push_back(root.path);
  // Weak: a watcher made on the starting thread may outlive the library for a moment.
  return std::make_unique<PhotoChangeWatcher>(
      std::move(paths),
      [weak = weak_from_this()] {
        if (auto self = weak.lock()) self->changed();
      },
      [weak = weak_from_this()](const std::string& line) {
        if (auto self = weak.lock()) self->logOnce(line, line);
      });
}

void PhotoLibrary::restartWatcher() const {
  watcher_.reset();
  ++watcherNumber_;
  watcher_ = makeWatcher();
}

void PhotoLibrary::startWatcherInBackground() const {
  if (watcherStarting_) return;
  auto self = weak_from_this().lock();
  if (!self) {
    // Not owned by a shared pointer: nothing can outlive it safely, so watch at once.
    restartWatcher();
    return;
  }
  watcherStarting_ = true;
  const uint64_t number = watcherNumber_;
  // Watching a tree walks its folders: that walk runs beside the first listing instead of before
  // it. The listing made meanwhile is used once; the next one is kept.
  std::thread([weak = weak_from_this(), number] {
    auto self = weak.lock();
    if (!self) return;
    auto watcher = self->makeWatcher();
    std::lock_guard lock(self->observerMutex_);
    self->watcherStarting_ = false;
    // Folders switched or watching restarted meanwhile: this one watches the old state.
    if (self->watcher_ || self->watcherNumber_ != number) return;
    ++self->watcherNumber_;
    self->watcher_ = std::move(watcher);
  }).detach();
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

}  // namespace media
