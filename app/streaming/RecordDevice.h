#pragma once

#include <optional>
#include <string>
#include <utility>

#include "app/streaming/SSDPDevice.h"

// A registry entry over a UPnP device record: its identity is the record's uuid when the entry
// was made; the other device fields are read from the record's properties each time. `Interface`
// is the device interface the entry offers (BADevice or one that refines it). Main thread only.
template <typename Interface>
class RecordDevice : public Interface {
 public:
  explicit RecordDevice(SSDPDevicePtr device) : device_(std::move(device)), id_(device_->uuid()) {}

  const SSDPDevicePtr& device() const { return device_; }

  std::string id() const override { return id_; }
  std::string name() const override { return device_->displayName(); }
  std::optional<std::string> manufacture() const override { return device_->properties.get("manufacturer"); }
  std::optional<std::string> modelName() const override { return device_->properties.get("modelName"); }
  std::optional<std::string> modelNumber() const override { return device_->properties.get("modelNumber"); }
  std::optional<std::string> host() const override { return device_->properties.get("remoteHost"); }
  std::optional<std::string> localAddress() const override { return device_->properties.get("localHost"); }
  std::optional<std::string> icon() const override {
    auto url = device_->iconURL();
    if (!url) return std::nullopt;
    return url->absoluteString();
  }
  bool isReady() const override { return true; }

 protected:
  SSDPDevicePtr device_;
  std::string id_;
};
