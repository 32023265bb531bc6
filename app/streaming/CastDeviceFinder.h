#pragma once

#include <cstddef>

#include "platform/cast/DiscoveryManager.h"

// Turns the cast receivers that discovery reports into registry entries: each TV, speaker or
// speaker group becomes a CastRenderer in DataModel::devices, announced with "deviceAdded", and
// leaves with "deviceRemoved" when discovery loses it. A receiver id is listed once, however often
// it is reported; other receiver kinds (generic, unpaired nearby devices) are not listed.
//
// Whoever starts the app makes one finder and registers it with
// cast::Context::shared().discoveryManager().addListener(finder); the manager holds it weakly.
// Called on the main queue, like the registry it changes. It has no state of its own.
class CastDeviceFinder : public cast::DiscoveryListener {
 public:
  void didInsertDevice(const cast::DevicePtr& device, size_t index) override;
  void didRemoveDevice(const cast::DevicePtr& device, size_t index) override;
};
