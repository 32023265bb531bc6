#include "platform/foundation/NotificationCenter.h"

#include "platform/dispatch/MainQueue.h"

#include <algorithm>
#include <atomic>

namespace foundation {

// One observation. `active` is cleared on removal, under the centre's lock or not; deliveries
// already copied out of the list (posting-thread loops, queued main-queue blocks) check it right
// before calling, so a removed observer is never called afterwards.
struct ObserverRecord {
  const void* owner;
  std::string name;
  NotificationCenter::Delivery delivery;
  std::function<void(const Notification&)> block;
  // Held weakly: observing an object must not keep it alive. An expired object matches nothing,
  // not even a new object that happens to get the same address.
  std::weak_ptr<void> object;
  bool filtersObject = false;
  std::atomic<bool> active{true};
};

NotificationCenter& NotificationCenter::defaultCenter() {
  // Never destroyed: worker threads may still post while the process exits.
  static auto* center = new NotificationCenter;
  return *center;
}

NotificationCenter::ObserverToken NotificationCenter::addObserver(
    const void* owner, const std::string& name, Delivery delivery,
    std::function<void(const Notification&)> block, std::shared_ptr<void> object) {
  auto record = std::make_shared<ObserverRecord>();
  record->owner = owner;
  record->name = name;
  record->delivery = delivery;
  record->block = std::move(block);
  record->filtersObject = object != nullptr;
  record->object = object;
  std::lock_guard lock(mutex_);
  observers_.push_back(record);
  return record;
}

void NotificationCenter::removeObserver(const ObserverToken& token) {
  if (!token) return;
  token->active.store(false);
  std::lock_guard lock(mutex_);
  std::erase(observers_, token);
}

void NotificationCenter::removeObserver(const void* owner, const std::string& name) {
  if (!owner) return;  // a null owner names nobody; those observers go by token only
  std::lock_guard lock(mutex_);
  std::erase_if(observers_, [&](const ObserverToken& record) {
    if (record->owner != owner || (!name.empty() && record->name != name)) return false;
    record->active.store(false);
    return true;
  });
}

void NotificationCenter::post(const std::string& name, std::shared_ptr<void> object,
                              UserInfo userInfo) {
  auto notification =
      std::make_shared<const Notification>(Notification{name, std::move(object), std::move(userInfo)});

  // Blocks run without the lock so that they may post and add or remove observers themselves.
  std::vector<ObserverToken> matching;
  {
    std::lock_guard lock(mutex_);
    for (const ObserverToken& record : observers_) {
      if (!record->name.empty() && record->name != name) continue;
      if (record->filtersObject && record->object.lock() != notification->object) continue;
      matching.push_back(record);
    }
  }

  for (const ObserverToken& record : matching) {
    if (record->delivery == Delivery::mainQueue) {
      dispatch::main().async([record, notification] {
        if (record->active.load()) record->block(*notification);
      });
    } else if (record->active.load()) {
      record->block(*notification);
    }
  }
}

}  // namespace foundation
