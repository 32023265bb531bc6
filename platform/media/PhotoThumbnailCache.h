#pragma once

#include "platform/graphics/Image.h"

#include <filesystem>
#include <optional>
#include <string>

namespace media {

// Small pictures made from assets, kept as files in one folder under names derived from a key
// (the caller puts in it everything that changes the picture: file version, size, content mode).
// Made once, read from here afterwards. Thread-safe; writers never leave a half-written file
// under a final name.
class PhotoThumbnailCache {
 public:
  explicit PhotoThumbnailCache(std::filesystem::path folder);

  std::optional<graphics::Image> lookup(const std::string& key) const;
  // False when the picture could not be encoded or written; the cache then simply misses.
  bool store(const std::string& key, const graphics::Image& image) const;

  const std::filesystem::path& folder() const { return folder_; }

 private:
  std::filesystem::path fileFor(const std::string& key, const char* extension) const;

  std::filesystem::path folder_;
};

}  // namespace media
