#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <mutex>
#include <string>

#include "platform/dispatch/SerialQueue.h"
#include "platform/foundation/ByteSource.h"

// The JPEGs made of photos for TVs, kept by what they were made from (the photo's file version and
// what the option asks of it), so that a TV's HEAD and GET of one photo, a peer asking again, and
// the next page that sends the same photo cost one decode and one encode. The most recently used
// are kept, up to a number of bytes.
//
// Pictures are made on the class's own serial queue, one at a time: a photo of a hundred megapixels
// holds hundreds of megabytes while it is decoded, and two of them side by side would hold twice as
// much. Thread-safe.
class ServedPictures {
 public:
  // About ten 1080p JPEGs of a slide show at the highest quality, or one 100-megapixel photo sent
  // at its own size.
  static constexpr size_t kCapacityBytes = 64 * 1024 * 1024;

  static ServedPictures& shared();
  explicit ServedPictures(size_t capacityBytes = kCapacityBytes);
  ServedPictures(const ServedPictures&) = delete;
  ServedPictures& operator=(const ServedPictures&) = delete;

  // The queue pictures are made on ("ServedPictures").
  const dispatch::SerialQueuePtr& queue() const { return queue_; }

  // The bytes kept under `key`, or else those `make` gives, kept when they fit. Null when `make`
  // gives nothing (not kept: the file may be mended). Call on `queue()`, where `make` runs.
  foundation::ByteSourcePtr obtain(const std::string& key, const std::function<foundation::ByteSourcePtr()>& make);

  size_t keptBytes() const;
  // How many pictures `obtain` made (for tests and benchmarks).
  uint64_t madeCount() const;
  void clear();

 private:
  using Entry = std::pair<std::string, foundation::ByteSourcePtr>;

  const size_t capacity_;
  dispatch::SerialQueuePtr queue_;
  mutable std::mutex mutex_;
  std::list<Entry> recent_;  // most recently used first
  std::map<std::string, std::list<Entry>::iterator> byKey_;
  size_t bytes_ = 0;
  uint64_t made_ = 0;
};
