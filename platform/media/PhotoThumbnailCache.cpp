/*
 * Turns a key into a file name by hashing it, and keeps one encoded picture under that name.
 * Storing encodes first, writes the bytes to a temporary file beside the target and renames it, so
 * a lookup meets a finished file or none. The files themselves are the only record: lookup probes
 * the disk, and no index is held in memory.
 */
#include "platform/media/PhotoThumbnailCache.h"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <system_error>

#include <unistd.h>

namespace media {

namespace {

// Thumbnails are looked at small; this keeps them a few kilobytes each.
constexpr double kJpegQuality = 0.85;

// 64-bit FNV-1a: each byte is mixed in before the multiplication. The result names files on disk,
// so changing it makes the stored pictures unreachable.
uint64_t fnv1a(const std::string& text) {
  uint64_t hash = 0xcbf29ce484222325ULL;
  for (unsigned char c : text) {
    hash ^= c;
    hash *= 0x100000001b3ULL;
  }
  return hash;
}

}  // namespace

PhotoThumbnailCache::PhotoThumbnailCache(std::filesystem::path folder) : folder_(std::move(folder)) {}

std::filesystem::path PhotoThumbnailCache::fileFor(const std::string& key, const char* extension) const {
  // 16 hex digits, a dot, three letters and the terminator take 21 bytes.
  char name[32];
  std::snprintf(name, sizeof name, "%016llx.%s", static_cast<unsigned long long>(fnv1a(key)), extension);
  return folder_ / name;
}

std::optional<graphics::Image> PhotoThumbnailCache::lookup(const std::string& key) const {
  for (const char* extension : {"jpg", "png"}) {
    std::error_code error;
    auto file = fileFor(key, extension);
    if (std::filesystem::is_regular_file(file, error)) return graphics::Image::load(file);
  }
  return std::nullopt;
}

bool PhotoThumbnailCache::store(const std::string& key, const graphics::Image& image) const {
  // Pictures with transparency keep it.
  bool png = image.hasAlpha();
  auto bytes = png ? image.pngData() : image.jpegData(kJpegQuality);
  if (!bytes || bytes->empty()) return false;
  std::error_code error;
  std::filesystem::create_directories(folder_, error);
  auto file = fileFor(key, png ? "png" : "jpg");
  static std::atomic<uint64_t> counter{0};
  auto temporary = file;
  // Process id and counter keep two writers of one key apart, as in "<hash>.jpg.812-0.tmp" and
  // "<hash>.jpg.812-1.tmp"; the last rename wins.
  temporary += "." + std::to_string(getpid()) + "-" + std::to_string(counter++) + ".tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes->data()), std::streamsize(bytes->size()));
    // Flushed before the check, so that a failure to write buffered bytes shows in the stream's
    // state.
    out.flush();
    if (!out) {
      out.close();
      std::filesystem::remove(temporary, error);
      return false;
    }
  }
  std::filesystem::rename(temporary, file, error);
  if (error) {
    std::filesystem::remove(temporary, error);
    return false;
  }
  return true;
}

}  // namespace media
