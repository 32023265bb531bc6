#pragma once

#include <optional>
#include <string>

#include "app/model/BADevice.h"
#include "app/streaming/RecordDevice.h"

// A UPnP media renderer on the network, as a registry entry over its device record.
class UPnPRenderer : public RecordDevice<BADevice> {
 public:
  using RecordDevice::RecordDevice;

  // This computer's address toward the renderer (the host of the URLs it is given); the first
  // usable interface's address when the record has none.
  std::optional<std::string> localAddress() const override;
};
