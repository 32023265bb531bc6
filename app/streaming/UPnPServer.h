#pragma once

#include <optional>
#include <string>

#include "app/model/BADevice.h"
#include "app/streaming/SSDPDevice.h"

// A UPnP media server on the network, as a registry entry over its device record. Its identity
// is the record's uuid when it was made; everything else is read from the record's properties
// each time. Main thread only, like the registry.
class UPnPServer : public BADevice {
 public:
  explicit UPnPServer(SSDPDevicePtr device);

  const SSDPDevicePtr& device() const { return device_; }

  std::string id() const override { return id_; }
  std::string name() const override;
  std::optional<std::string> manufacture() const override;
  std::optional<std::string> modelName() const override;
  std::optional<std::string> modelNumber() const override;
  std::optional<std::string> host() const override;
  std::optional<std::string> localAddress() const override;
  std::optional<std::string> icon() const override;
  bool isReady() const override { return true; }

 private:
  SSDPDevicePtr device_;
  std::string id_;
};
