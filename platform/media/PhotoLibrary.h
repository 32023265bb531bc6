#pragma once

#include "platform/foundation/FileDescriptor.h"
#include "platform/foundation/Url.h"
#include "platform/graphics/Geometry.h"
#include "platform/graphics/Image.h"
#include "platform/media/MediaProbe.h"
#include "platform/media/PhotoAsset.h"
#include "platform/media/PhotoChangeWatcher.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace media {

class PhotoAssetList;
class PhotoMetadataCache;
class PhotoThumbnailCache;

// Raw values are the authorization codes the photo-library callers compare with.
enum class PhotoAuthorizationStatus { notDetermined = 0, restricted = 1, denied = 2, authorized = 3, limited = 4 };

enum class PhotoContentMode {
  aspectFit = 0,   // the picture fits inside the target size
  aspectFill = 1,  // the picture covers the target size (one side may be longer; nothing is cut)
};

struct PhotoFetchOptions {
  enum class Sort { byName, creationDateAscending, creationDateDescending };
  std::optional<PhotoAssetKind> kind;  // absent: photos and videos
  // By name (the id, so folder by folder) costs nothing; by creation date reads every asset's
  // details first.
  Sort sort = Sort::byName;
};

// A video handed out for playing or serving: the library's own file, not a copy.
struct PhotoVideo {
  foundation::Url url;  // file URL
  std::filesystem::path file;
  MediaInfo info;
};

// The user's photos and videos: the files of the Pictures and Videos folders and the folders
// below them. Listing walks the folders and reads only their entries (names and types), not each
// file's; what lies inside a file (sizes, dates, orientation) is read when first asked for and kept
// in a metadata cache in the caches folder, thumbnails likewise.
//
// A listing is kept as an index (assets by album, and once details were asked for, by day, with
// the albums and moments worked out) and reused while the folders are watched and nothing in
// them changed since; any change, even one not reported to observers yet, makes the next call
// walk the folders again. So a library is watched from its first listing or first observer on,
// until it goes or its folders are switched; watching that begins with a listing is set up by
// that listing's own walk (each folder watched before it is read).
//
// Hidden files and folders are left out. Files that are empty, unreadable or damaged leave the
// listing once their details were read (one log line each): damaged and empty ones for as long as
// they stay the same version, across runs; unreadable ones while they stay so. Symbolic links are followed (and looked
// through as they are listed, so a link to an empty or unreadable file is left out at once); a link back into a folder
// already walked is not.
//
// Threads: every synchronous call may be made from any thread (the file work happens on the
// caller's thread); `request...` completions, the authorization handler and change observers run
// on the main queue.
class PhotoLibrary : public std::enable_shared_from_this<PhotoLibrary> {
 public:
  // Empty paths: that folder is not used.
  struct Folders {
    std::filesystem::path pictures;
    std::filesystem::path videos;
    friend bool operator==(const Folders&, const Folders&) = default;
  };

  // User-defaults keys (text, absolute paths) that override the XDG folders.
  static constexpr const char* kPicturesFolderKey = "PhotoLibraryPicturesFolder";
  static constexpr const char* kVideosFolderKey = "PhotoLibraryVideosFolder";

  // Asks for the full-size picture.
  static constexpr graphics::Size kMaximumSize{-1, -1};

  using ObserverId = uint64_t;

  // The XDG user folders as `xdg-user-dir` finds them: XDG_PICTURES_DIR and XDG_VIDEOS_DIR from
  // <configHome>/user-dirs.dirs ("$HOME/..." or absolute), else <home>/Pictures and <home>/Videos.
  // A folder set to the home folder itself is switched off (empty), as XDG means it.
  static Folders xdgFolders(const std::filesystem::path& home, const std::filesystem::path& configHome);
  // The folders in the standard user defaults (keys above), each falling back to the XDG folder
  // of the environment ($HOME, $XDG_CONFIG_HOME).
  static Folders userFolders();

  // The app's library over `userFolders()`, caching in AppFolders::caches()/"photos". Made on
  // first use.
  static std::shared_ptr<PhotoLibrary> shared();
  static std::shared_ptr<PhotoLibrary> make(Folders folders, std::filesystem::path cacheFolder);
  ~PhotoLibrary();  // saves the metadata cache
  PhotoLibrary(const PhotoLibrary&) = delete;
  PhotoLibrary& operator=(const PhotoLibrary&) = delete;

  Folders folders() const;
  // Switches folders; observers are told.
  void setFolders(Folders folders);

  // --- Access ---
  // Authorized while at least one of the folders exists, denied otherwise.
  PhotoAuthorizationStatus authorizationStatus() const;
  // Nothing to ask on this system: `handler` gets the current status on the main queue.
  void requestAuthorization(std::function<void(PhotoAuthorizationStatus)> handler) const;

  // --- Listing ---
  std::vector<PhotoAsset> fetchAssets(const PhotoFetchOptions& options = {}) const;
  // The assets of an album or moment id; empty for an id that names none (any more).
  std::vector<PhotoAsset> fetchAssets(const std::string& collectionId, const PhotoFetchOptions& options = {}) const;
  // As `fetchAssets`, the same assets in the same order, without a copy of each: a list of tens of
  // thousands of assets is read from the listing it came from (see PhotoAssetList).
  std::shared_ptr<const PhotoAssetList> fetchAssetList(const PhotoFetchOptions& options = {}) const;
  std::shared_ptr<const PhotoAssetList> fetchAssetList(const std::string& collectionId,
                                                       const PhotoFetchOptions& options = {}) const;
  // Albums: every folder below the library's folders that holds photos or videos directly.
  // Moments: one per local calendar day with assets. Both newest first (by start date, then id);
  // both read the details of every asset they cover.
  std::vector<PhotoAssetCollection> fetchAlbums() const;
  std::vector<PhotoAssetCollection> fetchMoments() const;
  // How many times the folders were walked for a listing (diagnostics): unchanged folders are
  // walked once, however many listings, albums and days are asked for.
  uint64_t walkCount() const;
  // One asset by id, without listing; absent when its file is gone or unusable.
  std::optional<PhotoAsset> asset(const std::string& id) const;

  // What the file holds, read once per file version. Absent when the file is damaged, empty,
  // unreadable or gone.
  std::optional<PhotoAssetDetails> details(const PhotoAsset& asset) const;
  // What `details` answers when that needs no file to be read or looked up (it was read before,
  // and the asset has its version); absent when the file would have to be looked at.
  std::optional<std::optional<PhotoAssetDetails>> cachedDetails(const PhotoAsset& asset) const;
  // As `details`, read on a background queue; `completion` runs on the main queue.
  void requestDetails(const PhotoAsset& asset, std::function<void(std::optional<PhotoAssetDetails>)> completion) const;

  // --- Pictures ---
  // The picture upright (EXIF orientation applied; a video's first frame, turned by its
  // rotation), scaled down to `targetSize` pixels by `mode` (never enlarged), or full size for
  // kMaximumSize. Small sizes (thumbnails) are made once and then read from the cache. Absent when
  // the file cannot be decoded.
  std::optional<graphics::Image> image(const PhotoAsset& asset, graphics::Size targetSize, PhotoContentMode mode) const;
  // The picture upright, decoded with both sides at least the longer side of `covering` where the
  // format lets the decoder reduce it (kMaximumSize: whole), and not scaled further: what a picture
  // made from it (a TV's) is scaled from once. Never cached. Absent when the file cannot be decoded
  // (said once in the log, with the reason when the picture is too large to decode).
  std::optional<graphics::Image> decodedImage(const PhotoAsset& asset, graphics::Size covering) const;
  // As `image`, worked out on a background queue; `completion` runs on the main queue.
  void requestImage(const PhotoAsset& asset, graphics::Size targetSize, PhotoContentMode mode,
                    std::function<void(std::optional<graphics::Image>)> completion) const;

  // --- Videos ---
  // The video's file and what FFmpeg reads of it; absent for a photo or a file that cannot be read.
  std::optional<PhotoVideo> video(const PhotoAsset& asset) const;
  // As `video`, probed on a background queue; `completion` runs on the main queue.
  void requestVideo(const PhotoAsset& asset, std::function<void(std::optional<PhotoVideo>)> completion) const;

  // --- Changes ---
  // `observer` runs on the main queue after files or folders were added, removed, renamed or
  // rewritten (bursts are reported once), and after `setFolders`.
  ObserverId addChangeObserver(std::function<void()> observer);
  void removeChangeObserver(ObserverId id);

 private:
  struct Root {
    std::string tag;  // first component of the ids
    std::filesystem::path path;
  };

  friend class PhotoAssetList;

  PhotoLibrary(Folders folders, std::filesystem::path cacheFolder);

  std::vector<Root> roots() const;
  struct Index;
  struct Scan;        // one listing's state: folders to read, files to look at, the threads at it
  struct ScanFolder;  // one folder of a listing and its entries
  // Fills the index's items (every file below the roots not known to be unusable, by id), albums
  // and the files known to be damaged (so that their cache entries are kept). Folders are read by
  // several threads; `watcher`, when given, gets each folder before it is read.
  void scan(Index& index, std::shared_ptr<PhotoChangeWatcher> watcher) const;
  // The listing's threads: each takes queued folders until none is left.
  void walkTasks(Scan& scan) const;
  // Opens and lists one folder and queues its folders.
  void readFolder(Scan& scan, ScanFolder& folder) const;
  std::optional<PhotoAsset> makeAsset(const Root& root, const std::filesystem::path& file,
                                      const std::string& relative) const;
  struct FreshRead {
    std::optional<PhotoAssetDetails> details;  // absent: the file is damaged, empty or unreadable
    FileVersion version;                       // of the file read
    bool store = true;                         // worth keeping in the metadata cache
  };
  // What the file holds, read now; absent when the file changed or went meanwhile (nothing to
  // keep).
  std::optional<FreshRead> readFresh(const PhotoAsset& asset) const;
  // What a read that found no details (`seen`: the version of the file it opened, absent when it
  // could not open it) means for the asset: as `readFresh`.
  std::optional<FreshRead> unreadable(const PhotoAsset& asset, const std::optional<FileVersion>& seen) const;
  // The asset's version, looked up when it has none; absent when the file is gone.
  std::optional<FileVersion> lookAt(const PhotoAsset& asset) const;
  // Fills the index's details of every item (absent: damaged, empty, unreadable or changed
  // meanwhile) and gives each item the version of its file: the metadata cache's entry while the
  // file is the version it was read from (one look at the file), else read now (the read tells
  // the version) and stored. Several readers, each taking a run of one folder's files at a time.
  void readDetails(Index& index) const;

  // Which watcher and which of its counts an index was built at; absent: not watched completely.
  using Stamp = std::pair<uint64_t, uint64_t>;
  std::optional<Stamp> stamp() const;
  // The current index, built again when something changed; `detailed`: with every asset's details.
  std::shared_ptr<const Index> index(bool detailed) const;
  // Drops the index (a file found damaged leaves the listing at once).
  void forgetIndex() const;
  // `members` of `index` (by position), filtered by kind and sorted as asked.
  std::vector<uint32_t> pick(const Index& index, const std::vector<uint32_t>& members,
                             const PhotoFetchOptions& options) const;
  // The index and the members of a fetch; all of the index's items without a collection id.
  std::pair<std::shared_ptr<const Index>, std::vector<uint32_t>> fetch(const std::string* collectionId,
                                                                       const PhotoFetchOptions& options) const;
  std::optional<graphics::Image> makeImage(const PhotoAsset& asset, graphics::Size targetSize,
                                           PhotoContentMode mode) const;
  // The picture `image` answers, and the thumbnail-cache key it still has to be stored under when
  // it was made now at a thumbnail's size (absent when it came from the cache, is not kept there or
  // could not be made).
  struct FoundImage {
    std::optional<graphics::Image> image;
    std::optional<std::string> unstoredKey;
  };
  FoundImage findImage(const PhotoAsset& asset, graphics::Size targetSize, PhotoContentMode mode) const;
  // A thumbnail made for a request is kept to be stored once no thumbnail request waits (a
  // screenful is all made before the first is encoded and written), or stored now when the kept
  // ones are many. Any thread.
  void keepUnstored(std::string key, graphics::Image image) const;
  // Stores the kept thumbnails one by one until a request comes in. Any thread.
  void storeUnstoredWhileIdle() const;
  // Skipped files and folders that cannot be read or watched go to the platform log under
  // "media", once per problem and library. Any thread.
  void logOnce(const std::string& key, const std::string& line) const;
  std::shared_ptr<PhotoChangeWatcher> makeWatcher(PhotoChangeWatcher::Setup setup) const;
  void restartWatcher() const;  // requires observerMutex_
  void changed() const;         // any thread
  void scheduleSave() const;

  mutable std::mutex mutex_;
  Folders folders_;
  mutable std::set<std::string> logged_;
  mutable std::set<std::string> unreadable_;  // ids of files found unreadable
  mutable bool saveScheduled_ = false;

  std::unique_ptr<PhotoMetadataCache> metadata_;
  std::unique_ptr<PhotoThumbnailCache> thumbnails_;
  // Thumbnail requests queued and not yet begun, and the pictures made for them waiting to be
  // stored (at most kMaxUnstoredThumbnails: each holds its pixels).
  static constexpr size_t kMaxUnstoredThumbnails = 32;
  mutable std::mutex unstoredMutex_;
  mutable size_t requestsWaiting_ = 0;
  mutable std::deque<std::pair<std::string, graphics::Image>> unstored_;

  mutable std::mutex observerMutex_;
  std::map<ObserverId, std::shared_ptr<std::function<void()>>> observers_;
  ObserverId nextObserver_ = 1;
  // Shared with a listing that sets up its watches while it walks.
  mutable std::shared_ptr<PhotoChangeWatcher> watcher_;
  mutable uint64_t watcherNumber_ = 0;  // tells the watchers apart in index stamps

  mutable std::mutex buildMutex_;  // one index build at a time: concurrent browses wait for it
  mutable std::mutex indexMutex_;
  mutable std::shared_ptr<const Index> index_;
  mutable std::atomic<uint64_t> walks_{0};
};

// The assets of one fetch, in its order. An asset is made when asked for, from the listing the
// list came from: a list keeps that listing (names, folders, what was read of each file) alive
// instead of a copy of each asset, so that listing tens of thousands of files costs little more
// than walking their folders. Immutable; may be read from any thread.
class PhotoAssetList {
 public:
  // A list of assets given whole (found without a listing).
  explicit PhotoAssetList(std::vector<PhotoAsset> assets);
  ~PhotoAssetList();
  PhotoAssetList(const PhotoAssetList&) = delete;
  PhotoAssetList& operator=(const PhotoAssetList&) = delete;

  size_t size() const;
  bool empty() const { return size() == 0; }
  // As `PhotoLibrary::fetchAssets` gives it. `i` < size() for each of these.
  PhotoAsset asset(size_t i) const;
  std::string id(size_t i) const;
  std::string_view fileName(size_t i) const;
  PhotoAssetKind kind(size_t i) const;

 private:
  friend class PhotoLibrary;
  PhotoAssetList(std::shared_ptr<const PhotoLibrary::Index> index, std::vector<uint32_t> members);

  std::shared_ptr<const PhotoLibrary::Index> index_;  // with `members_`, or none
  std::vector<uint32_t> members_;                     // positions in `index_`
  std::vector<PhotoAsset> assets_;                    // without an index
};

}  // namespace media
