/*
 * Keeps images in two layers: a least-recently-used list in memory, found through an index and
 * guarded by a mutex, and files handled on a serial queue. Storing fills memory on the caller's
 * thread and queues the write; a query runs on the queue, tries memory first, then decodes the
 * file and puts the result into memory. Because the queue runs in order, a query sees the file
 * work queued before it. The mutex is held only for memory bookkeeping, not during file access or
 * decoding.
 */
#include "platform/webimage/ImageCache.h"

#include <chrono>

#include "platform/foundation/AppFolders.h"

#include <openssl/evp.h>

#include <chrono>
#include <fstream>
#include <system_error>

namespace webimage {

namespace {

// Gives 64 lowercase hex digits for a key of any length, so characters such as slashes in a URL
// never reach the file name. The high half of each byte comes first: 0xA7 becomes "a7".
std::string sha256Hex(const std::string& text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha256(), nullptr);
  constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(length * 2);
  for (unsigned int i = 0; i < length; ++i) {
    hex += kHex[digest[i] >> 4];
    hex += kHex[digest[i] & 0x0F];
  }
  return hex;
}

// Counts four bytes per pixel for each frame: 100 by 50 pixels cost 20,000 bytes, and an animation
// of 10 such frames costs 200,000.
size_t costOf(const graphics::Image& image) {
  graphics::Size pixels = image.pixelSize();
  const size_t frames = image.isAnimated() ? image.frames().size() : 1;
  return static_cast<size_t>(pixels.width) * static_cast<size_t>(pixels.height) * 4 * frames;
}

// Written under a temporary name and renamed, so that a reader never sees half a file.
void writeAtomically(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
  std::error_code error;
  std::filesystem::create_directories(path.parent_path(), error);
  std::filesystem::path temporary = path;
  temporary += ".part";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // A failed open also leaves the stream in a failed state, so a folder that could not be
    // created ends here too, with any existing file at the path untouched.
    if (!out) {
      out.close();
      std::filesystem::remove(temporary, error);
      return;
    }
  }
  std::filesystem::rename(temporary, path, error);
  if (error) std::filesystem::remove(temporary, error);
}

// The file's bytes; absent when it is missing, not a regular file or larger than `limit`.
std::optional<std::vector<uint8_t>> readBounded(const std::filesystem::path& path, std::size_t limit) {
  std::error_code error;
  if (!std::filesystem::is_regular_file(path, error)) return std::nullopt;
  const auto size = std::filesystem::file_size(path, error);
  if (error || size > limit) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  std::vector<uint8_t> bytes(size);
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(size));
  if (!in && !in.eof()) return std::nullopt;
  // A file that shrank after its size was taken ends the read early; the buffer is cut to the
  // bytes that arrived.
  bytes.resize(static_cast<std::size_t>(in.gcount()));
  return bytes;
}

}  // namespace

ImageCache& ImageCache::shared() {
  // Never destroyed: disk work may still be queued while the process exits.
  static ImageCache* cache = new ImageCache();
  return *cache;
}

ImageCache::ImageCache(std::optional<std::filesystem::path> directory, size_t memoryBytes)
    : directory_(std::move(directory)), capacity_(memoryBytes), queue_(dispatch::SerialQueue::make("ImageCache")) {}

ImageCache::~ImageCache() {
  // Queued queries hold a plain pointer to this cache, so they must finish before the members go
  // away.
  queue_->sync([] {});
}

std::filesystem::path ImageCache::directory() const {
  return directory_ ? *directory_ : foundation::AppFolders::caches() / "images";
}

std::filesystem::path ImageCache::diskPath(const std::string& key) const {
  return directory() / sha256Hex(key);
}

void ImageCache::remember(const std::string& key, const graphics::Image& image) {
  size_t cost = costOf(image);
  std::lock_guard lock(mutex_);
  // The old entry goes first, even when the new image turns out too large to keep, so memory never
  // answers with a replaced image.
  if (auto it = index_.find(key); it != index_.end()) {
    bytes_ -= it->second->cost;
    entries_.erase(it->second);
    index_.erase(it);
  }
  if (cost > capacity_) return;  // would push out everything else; it stays on disk only
  entries_.push_front(Entry{key, image, cost});
  index_[key] = entries_.begin();
  bytes_ += cost;
  // Drops from the least recently used end. With a capacity of 100 and entries of 60 (oldest) and
  // 30, adding 50 gives 140; dropping the 60 leaves 80. The new entry fits by itself, so the loop
  // stops before reaching it.
  while (bytes_ > capacity_) {
    const Entry& oldest = entries_.back();
    bytes_ -= oldest.cost;
    // The index entry goes before the list node, because the key is read from that node.
    index_.erase(oldest.key);
    entries_.pop_back();
  }
}

void ImageCache::store(const graphics::Image& image, const std::string& key, bool toDisk,
                       std::vector<uint8_t> encoded) {
  if (image.isNull()) return;
  remember(key, image);
  if (!toDisk) return;
  // The path is worked out now, so a later change of the app folders does not redirect this write.
  // PNG encoding, when needed, happens on the queue and does not hold up the caller.
  queue_->async([path = diskPath(key), image, encoded = std::move(encoded)]() mutable {
    if (encoded.empty()) encoded = image.pngData().value_or(std::vector<uint8_t>{});
    if (!encoded.empty()) writeAtomically(path, encoded);
  });
}

std::optional<graphics::Image> ImageCache::imageFromMemory(const std::string& key) {
  std::lock_guard lock(mutex_);
  auto it = index_.find(key);
  if (it == index_.end()) return std::nullopt;
  // Splicing moves the node to the front without invalidating iterators, so the index needs no
  // update.
  entries_.splice(entries_.begin(), entries_, it->second);
  return it->second->image;
}

void ImageCache::queryImage(const std::string& key, std::function<void(std::optional<graphics::Image>)> completion,
                            DecodeOptions options) {
  queue_->async([this, key, path = diskPath(key), completion = std::move(completion), options] {
    // Memory is checked when the task runs, so an image loaded by an earlier queued query is not
    // decoded again.
    std::optional<graphics::Image> image = imageFromMemory(key);
    if (!image) {
      if (std::optional<std::vector<uint8_t>> bytes = readBounded(path, kMaxFileBytes)) {
        image = decodeImage(*bytes, options);
      }
      if (image && image->isNull()) image.reset();
      if (image) remember(key, *image);
    }
    // The completion also runs on a miss, with an absent image, and without the mutex held.
    if (completion) completion(std::move(image));
  });
}

void ImageCache::removeImage(const std::string& key, bool fromDisk) {
  {
    std::lock_guard lock(mutex_);
    if (auto it = index_.find(key); it != index_.end()) {
      bytes_ -= it->second->cost;
      entries_.erase(it->second);
      index_.erase(it);
    }
  }
  if (!fromDisk) return;
  // Queued behind earlier stores, so a write still waiting cannot bring the file back after the
  // removal.
  queue_->async([path = diskPath(key)] {
    std::error_code error;
    std::filesystem::remove(path, error);
  });
}

void ImageCache::clearMemory() {
  std::lock_guard lock(mutex_);
  entries_.clear();
  index_.clear();
  bytes_ = 0;
}

void ImageCache::deleteOldFiles(double maxAgeSeconds) {
  queue_->async([folder = directory(), maxAgeSeconds] {
    std::error_code error;
    const auto now = std::filesystem::file_time_type::clock::now();
    const auto maxAge = std::chrono::duration_cast<std::filesystem::file_time_type::duration>(
        std::chrono::duration<double>(maxAgeSeconds));
    // A missing folder sets the error and ends the loop at once. Trouble with a single file goes
    // to its own error code, so the scan continues. Age counts from the last write, and reading an
    // image does not renew it.
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
      std::error_code fileError;
      if (!it->is_regular_file(fileError)) continue;
      const auto written = it->last_write_time(fileError);
      if (!fileError && now - written > maxAge) std::filesystem::remove(it->path(), fileError);
    }
  });
}

void ImageCache::waitForDiskWork() {
  // The queue is serial, so this empty task runs only after everything queued before it.
  queue_->sync([] {});
}

size_t ImageCache::memoryBytes() const {
  std::lock_guard lock(mutex_);
  return bytes_;
}

}  // namespace webimage
