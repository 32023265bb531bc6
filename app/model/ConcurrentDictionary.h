#pragma once

#include <map>
#include <mutex>
#include <optional>

// A dictionary that any thread may use: every operation holds the dictionary's lock for its whole
// length, so operations run one at a time and each sees the effects of all that finished before it.
// Values are copied in and out, never referenced. Nothing runs under the lock but the map's own
// work, so no operation can wait for another dictionary or for a queue while it holds it.
template <typename Key, typename Value>
class ConcurrentDictionary {
 public:
  explicit ConcurrentDictionary(std::map<Key, Value> contents = {}) : internalDictionary(std::move(contents)) {}

  std::optional<Value> get(const Key& key) const {
    std::lock_guard lock(mutex_);
    if (auto found = internalDictionary.find(key); found != internalDictionary.end()) return found->second;
    return std::nullopt;
  }

  // An absent value removes the key.
  void set(std::optional<Value> value, const Key& key) {
    std::lock_guard lock(mutex_);
    if (value) {
      internalDictionary.insert_or_assign(key, std::move(*value));
    } else {
      internalDictionary.erase(key);
    }
  }

  bool contains(const Key& key) const {
    std::lock_guard lock(mutex_);
    return internalDictionary.count(key) > 0;
  }

  std::optional<Value> remove(const Key& key) {
    std::lock_guard lock(mutex_);
    auto found = internalDictionary.find(key);
    if (found == internalDictionary.end()) return std::nullopt;
    std::optional<Value> removed = std::move(found->second);
    internalDictionary.erase(found);
    return removed;
  }

  std::map<Key, Value> dictionary() const {
    std::lock_guard lock(mutex_);
    return internalDictionary;
  }

 private:
  mutable std::mutex mutex_;
  std::map<Key, Value> internalDictionary;
};
