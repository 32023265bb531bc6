#pragma once

#include <any>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace foundation {

using UserInfo = std::map<std::string, std::any>;

struct Notification {
  std::string name;
  std::shared_ptr<void> object;  // the poster's object, may be null
  UserInfo userInfo;
};

// Named one-to-many events. Observers run either on the posting thread, synchronously inside
// `post`, or later on the main queue. Posting and observing are thread-safe; an observer may add
// or remove observers (itself too) from its block. A main-queue delivery that is still queued when
// its observer is removed is dropped.
class NotificationCenter {
 public:
  enum class Delivery { postingThread, mainQueue };

  // Keeps the observation alive: it ends when `removeObserver` is called with it, or when the
  // owner is removed. Dropping the token does not end it (like the platform's block observers).
  using ObserverToken = std::shared_ptr<struct ObserverRecord>;

  static NotificationCenter& defaultCenter();

  // Observes `name` (an empty name observes every notification). When `object` is non-null only
  // notifications posted with that object are delivered. `owner` identifies the observer for
  // removal by owner; it may be null.
  ObserverToken addObserver(const void* owner, const std::string& name, Delivery delivery,
                            std::function<void(const Notification&)> block,
                            std::shared_ptr<void> object = nullptr);

  void removeObserver(const ObserverToken& token);
  // Removes the owner's observations of `name`, or all of them when `name` is empty.
  void removeObserver(const void* owner, const std::string& name = {});

  void post(const std::string& name, std::shared_ptr<void> object = nullptr, UserInfo userInfo = {});

 private:
  std::mutex mutex_;
  std::vector<ObserverToken> observers_;
};

}  // namespace foundation
