#pragma once

#include "platform/media/PhotoAsset.h"

#include <cstdint>
#include <filesystem>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace media {

// What was read from each asset's file, kept between runs in one small text file, so that a
// library is probed once per file version (size and modification time) rather than on every
// start. Files found damaged are remembered as such, so they are not opened again either.
// Thread-safe. The file is read on a thread of its own from creation on (on the creating thread
// once the program quits); the first call waits for it, and so does the quit.
class PhotoMetadataCache {
 public:
  struct Entry {
    std::optional<PhotoAssetDetails> details;  // absent: the file could not be read
  };

  // Loads `file` when it exists; a damaged or foreign file counts as empty.
  explicit PhotoMetadataCache(std::filesystem::path file);
  ~PhotoMetadataCache();
  PhotoMetadataCache(const PhotoMetadataCache&) = delete;
  PhotoMetadataCache& operator=(const PhotoMetadataCache&) = delete;

  struct Recorded {
    FileVersion version;  // of the file the entry was read from
    Entry entry;
  };

  // The entry for this version of the asset's file, when one was stored (never for an asset
  // without a version).
  std::optional<Entry> lookup(const PhotoAsset& asset) const;
  // The entry stored for each id, whatever its version (the caller compares it with the file's).
  // `sortedIds` in ascending order, as a listing hands them out: the records are then walked
  // once, with a search only past records of other files.
  std::vector<std::optional<Recorded>> lookupAll(const std::vector<std::string_view>& sortedIds) const;
  // Assets without a version are not stored.
  void store(const PhotoAsset& asset, std::optional<PhotoAssetDetails> details);
  struct Stored {
    std::string_view id;
    FileVersion version;  // of the file the details were read from
    std::optional<PhotoAssetDetails> details;
  };
  // Many at once, in ascending order of their ids (each goes in next to the one before).
  void storeAll(const std::vector<Stored>& sortedEntries);
  // No record at all (a library's first listing): nothing to look up or forget.
  bool empty() const;
  // Forgets the files that are no longer in the library: every id not in `sortedIds`.
  void retainOnly(const std::vector<std::string_view>& sortedIds);
  // The files stored as damaged, with the version (size, modification time in nanoseconds).
  std::vector<std::pair<std::string, std::pair<uint64_t, int64_t>>> damaged() const;

  // Writes the file when something changed (temporary file, then rename). False when the write
  // failed; the cache in memory stays as it is.
  bool save();

 private:
  struct Record {
    uint64_t size = 0;
    int64_t modifiedNs = 0;
    std::optional<PhotoAssetDetails> details;
  };

  void load();
  void waitForLoad() const;
  using Records = std::map<std::string, Record, std::less<>>;
  // Requires mutex_. `at` is the record of `id`, or the place where it goes (the first record
  // after it); gives the place after the stored record.
  Records::iterator storeLocked(Records::iterator at, std::string_view id, const FileVersion& version,
                                std::optional<PhotoAssetDetails> details);

  std::filesystem::path file_;
  // Ready once the loading thread no longer touches this object. The quit joins that thread: a
  // cache that lives as long as the process has nobody else left to wait for it.
  std::shared_future<void> loaded_;
  std::mutex saveMutex_;  // one writer of the file at a time
  mutable std::mutex mutex_;
  Records records_;  // by id
  size_t damagedCount_ = 0;
  bool dirty_ = false;
};

}  // namespace media
