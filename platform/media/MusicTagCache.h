#pragma once

#include "platform/media/MusicTags.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <unordered_map>

namespace media {

// What earlier scans read from each file, kept in one JSON file (in the caches folder) so that a
// reopened library reads only the files that are new or changed since. An entry counts only while
// the file keeps its size and modification time. Used by one scan at a time, on its thread.
class MusicTagCache {
 public:
  struct Stamp {
    uint64_t size = 0;
    int64_t modified = 0;  // nanoseconds since the epoch
    friend bool operator==(const Stamp&, const Stamp&) = default;
  };

  // Loads `file`; a missing one starts empty, and so does a damaged one (see `damaged`).
  explicit MusicTagCache(std::filesystem::path file);

  // Null when the file is not known with this stamp; else what was read, absent for a file that
  // is no song. Marks the entry as still in use.
  const std::optional<MusicTags>* find(const std::filesystem::path& file, Stamp stamp);
  void store(const std::filesystem::path& file, Stamp stamp, std::optional<MusicTags> tags);

  // Writes the entries found or stored since loading (the others belong to files that are gone),
  // when that differs from what was loaded; atomically (temporary file, rename). False when the
  // write failed.
  bool save();

  bool damaged() const { return damaged_; }

 private:
  struct Entry {
    Stamp stamp;
    std::optional<MusicTags> tags;
    bool used = false;
  };

  std::filesystem::path file_;
  std::unordered_map<uint64_t, Entry> entries_;  // by the hash of the file's path
  bool changed_ = false;
  bool damaged_ = false;
};

}  // namespace media
