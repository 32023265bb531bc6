/*
 * Keeps pictures in a byte-bounded cache: a list holds the entries by recency and a map points
 * from each key to its list node. A miss makes the picture between two locked sections, stores it,
 * then drops entries from the old end. List, map and byte total change together under one mutex.
 */
#include "app/localmedia/ServedPictures.h"

#include <utility>

ServedPictures& ServedPictures::shared() {
  // Never destroyed: a picture may still be made on its queue while the process exits.
  static auto* const pictures = new ServedPictures();
  return *pictures;
}

ServedPictures::ServedPictures(size_t capacityBytes)
    : capacity_(capacityBytes), queue_(dispatch::SerialQueue::make("ServedPictures")) {}

foundation::ByteSourcePtr ServedPictures::obtain(const std::string& key,
                                                 const std::function<foundation::ByteSourcePtr()>& make) {
  {
    std::lock_guard lock(mutex_);
    if (auto found = byKey_.find(key); found != byKey_.end()) {
      recent_.splice(recent_.begin(), recent_, found->second);
      return found->second->second;
    }
  }
  // Runs without the mutex, so `keptBytes` and `clear` need not wait out a decode.
  auto made = make ? make() : nullptr;
  std::lock_guard lock(mutex_);
  ++made_;
  if (!made || made->size() > capacity_) return made;
  // The key may have been stored while the mutex was free; its old bytes come off the total first.
  if (auto found = byKey_.find(key); found != byKey_.end()) {
    bytes_ -= static_cast<size_t>(found->second->second->size());
    recent_.erase(found->second);
    byKey_.erase(found);
  }
  recent_.emplace_front(key, made);
  byKey_[key] = recent_.begin();
  bytes_ += static_cast<size_t>(made->size());
  // The new picture fits alone, so the loop ends before reaching it at the front.
  while (bytes_ > capacity_ && !recent_.empty()) {
    bytes_ -= static_cast<size_t>(recent_.back().second->size());
    byKey_.erase(recent_.back().first);
    recent_.pop_back();
  }
  return made;
}

size_t ServedPictures::keptBytes() const {
  std::lock_guard lock(mutex_);
  return bytes_;
}

uint64_t ServedPictures::madeCount() const {
  std::lock_guard lock(mutex_);
  return made_;
}

void ServedPictures::clear() {
  std::list<Entry> dropped;  // released outside the lock
  std::lock_guard lock(mutex_);
  dropped.swap(recent_);
  byKey_.clear();
  bytes_ = 0;
}
