#pragma once

#include "app/model/BADevice.h"
#include "app/streaming/RecordDevice.h"

// A UPnP media server on the network, as a registry entry over its device record.
class UPnPServer : public RecordDevice<BADevice> {
 public:
  using RecordDevice::RecordDevice;
};
