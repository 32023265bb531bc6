#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/dispatch/SerialQueue.h"
#include "platform/graphics/Image.h"
#include "platform/webimage/ImageDecoder.h"

namespace webimage {

// Downloaded images by key (the URL text): a memory cache of recently used images, bounded by
// their pixel bytes, over a disk cache whose files are named by the SHA-256 of the key. Memory
// operations are synchronous and thread-safe; disk reads and writes run in order on the cache's
// own serial queue ("ImageCache").
class ImageCache {
 public:
  static constexpr size_t kDefaultMemoryBytes = 64 * 1024 * 1024;

  // The app's cache: disk files in the app's caches folder, sub-folder "images".
  static ImageCache& shared();

  // `directory` absent: the app's caches folder + "images", looked up at each call, so that a
  // change of the app folders (tests) takes effect.
  explicit ImageCache(std::optional<std::filesystem::path> directory = std::nullopt,
                      size_t memoryBytes = kDefaultMemoryBytes);
  // Waits for the disk work already queued.
  ~ImageCache();
  ImageCache(const ImageCache&) = delete;
  ImageCache& operator=(const ImageCache&) = delete;

  // Keeps the image in memory at once and, with `toDisk`, writes it to disk in the background:
  // `encoded` when given (the bytes as downloaded), else a PNG encoding.
  void store(const graphics::Image& image, const std::string& key, bool toDisk = true,
             std::vector<uint8_t> encoded = {});

  // The image when it is in memory; never touches the disk.
  std::optional<graphics::Image> imageFromMemory(const std::string& key);

  // Looks in memory, then on disk (a disk hit, decoded with `options`, is kept in memory).
  // `completion` runs on the cache's serial queue, not the main queue, after every earlier store
  // and remove of this cache. A caller that blocks for the answer must therefore not be running on
  // that queue.
  void queryImage(const std::string& key, std::function<void(std::optional<graphics::Image>)> completion,
                  DecodeOptions options = {});

  // Disk files larger than this are no images the downloader wrote; they are not read.
  static constexpr std::size_t kMaxFileBytes = 32 * 1024 * 1024;

  // Forgets the image: from memory at once and, with `fromDisk`, from disk in the background.
  void removeImage(const std::string& key, bool fromDisk = true);

  void clearMemory();
  // Removes the disk files not written for `maxAgeSeconds` (a week unless told), in the
  // background on the cache's queue.
  static constexpr double kDefaultMaxAgeSeconds = 7 * 24 * 3600;
  void deleteOldFiles(double maxAgeSeconds = kDefaultMaxAgeSeconds);
  // Waits until the disk work queued so far has run (tests).
  void waitForDiskWork();

  // Bytes of pixels held in memory now.
  size_t memoryBytes() const;

  // The disk file for a key (the file may not exist).
  std::filesystem::path diskPath(const std::string& key) const;

 private:
  struct Entry {
    std::string key;
    graphics::Image image;
    size_t cost;
  };

  void remember(const std::string& key, const graphics::Image& image);
  std::filesystem::path directory() const;

  std::optional<std::filesystem::path> directory_;
  size_t capacity_;
  dispatch::SerialQueuePtr queue_;

  mutable std::mutex mutex_;
  std::list<Entry> entries_;  // most recently used first
  std::unordered_map<std::string, std::list<Entry>::iterator> index_;
  size_t bytes_ = 0;
};

}  // namespace webimage
