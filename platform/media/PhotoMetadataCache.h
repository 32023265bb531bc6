#pragma once

#include "platform/media/PhotoAsset.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>

namespace media {

// What was read from each asset's file, kept between runs in one small text file, so that a
// library is probed once per file version (size and modification time) rather than on every
// start. Files found damaged are remembered as such, so they are not opened again either.
// Thread-safe.
class PhotoMetadataCache {
 public:
  struct Entry {
    std::optional<PhotoAssetDetails> details;  // absent: the file could not be read
  };

  // Loads `file` when it exists; a damaged or foreign file counts as empty.
  explicit PhotoMetadataCache(std::filesystem::path file);

  // The entry for this version of the asset's file, when one was stored.
  std::optional<Entry> lookup(const PhotoAsset& asset) const;
  void store(const PhotoAsset& asset, std::optional<PhotoAssetDetails> details);
  // Forgets the files that are no longer in the library.
  void retainOnly(const std::set<std::string>& ids);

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

  std::filesystem::path file_;
  std::mutex saveMutex_;  // one writer of the file at a time
  mutable std::mutex mutex_;
  std::map<std::string, Record> records_;
  bool dirty_ = false;
};

}  // namespace media
