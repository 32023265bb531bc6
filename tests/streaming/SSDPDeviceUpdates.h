/*
 * Collects the records posted as updated between its construction and destruction, so a test can
 * check who was announced and how often. The observer callback appends to a list under a mutex,
 * and the readers take the same mutex, since posts may come from other threads.
 */
#pragma once

#include <algorithm>
#include <memory>
#include <mutex>
#include <vector>

#include "app/model/DeviceNotifications.h"
#include "app/streaming/SSDPDevice.h"
#include "platform/foundation/NotificationCenter.h"

// Records every "deviceUpdated" with its record, on whatever thread it is posted.
class SSDPDeviceUpdates {
 public:
  SSDPDeviceUpdates() {
    token_ = foundation::NotificationCenter::defaultCenter().addObserver(
        this, kDeviceUpdatedNotification, foundation::NotificationCenter::Delivery::postingThread,
        [this](const foundation::Notification& notification) {
          std::lock_guard lock(mutex_);
          // The cast is unchecked: it relies on the notification's object being a device record.
          // Holding shared pointers keeps posted records alive, so a new record cannot reuse an
          // old one's address and be counted as it.
          posted_.push_back(std::static_pointer_cast<SSDPDevice>(notification.object));
        });
  }
  ~SSDPDeviceUpdates() { foundation::NotificationCenter::defaultCenter().removeObserver(token_); }
  SSDPDeviceUpdates(const SSDPDeviceUpdates&) = delete;
  SSDPDeviceUpdates& operator=(const SSDPDeviceUpdates&) = delete;

  size_t count(const SSDPDevicePtr& device) const {
    std::lock_guard lock(mutex_);
    // Compares pointers, so two records with the same identity count separately.
    return static_cast<size_t>(std::count(posted_.begin(), posted_.end(), device));
  }
  size_t total() const {
    std::lock_guard lock(mutex_);
    return posted_.size();
  }
  // The records other than `device` that were posted, each once, in order of their first post.
  std::vector<SSDPDevicePtr> others(const SSDPDevicePtr& device) const {
    std::lock_guard lock(mutex_);
    std::vector<SSDPDevicePtr> result;
    for (const auto& posted : posted_) {
      if (posted != device && std::find(result.begin(), result.end(), posted) == result.end()) result.push_back(posted);
    }
    return result;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<SSDPDevicePtr> posted_;
  foundation::NotificationCenter::ObserverToken token_;
};
