#pragma once

#include <map>
#include <optional>

#include "platform/dispatch/SerialQueue.h"

// A dictionary that any thread may use: every operation runs synchronously on the dictionary's
// own serial queue, so operations run one at a time in the order the queue receives them. Values
// are copied in and out, never referenced.
template <typename Key, typename Value>
class ConcurrentDictionary {
 public:
  explicit ConcurrentDictionary(std::map<Key, Value> contents = {})
      : internalDictionary(std::move(contents)), queue(dispatch::SerialQueue::make("ConcurrentDictionary")) {}

  std::optional<Value> get(const Key& key) const {
    std::optional<Value> result;
    queue->sync([&] {
      if (auto found = internalDictionary.find(key); found != internalDictionary.end()) result = found->second;
    });
    return result;
  }

  // An absent value removes the key.
  void set(std::optional<Value> value, const Key& key) {
    queue->sync([&] {
      if (value) {
        internalDictionary.insert_or_assign(key, std::move(*value));
      } else {
        internalDictionary.erase(key);
      }
    });
  }

  bool contains(const Key& key) const {
    bool result = false;
    queue->sync([&] { result = internalDictionary.count(key) > 0; });
    return result;
  }

  std::optional<Value> remove(const Key& key) {
    std::optional<Value> removed;
    queue->sync([&] {
      if (auto found = internalDictionary.find(key); found != internalDictionary.end()) {
        removed = std::move(found->second);
        internalDictionary.erase(found);
      }
    });
    return removed;
  }

  std::map<Key, Value> dictionary() const {
    std::map<Key, Value> copy;
    queue->sync([&] { copy = internalDictionary; });
    return copy;
  }

 private:
  std::map<Key, Value> internalDictionary;
  dispatch::SerialQueuePtr queue;
};
