/*
 * Picks one receiver kind from capability bits; the first matching test wins, so audio-capable TVs
 * count as tv.
 */
#include "platform/cast/Device.h"

namespace cast {

DeviceType Device::typeForCapabilities(uint32_t capabilities) {
  if (capabilities & capability::kMultizoneGroup) return DeviceType::speakerGroup;
  if (capabilities & capability::kVideoOut) return DeviceType::tv;
  if (capabilities & capability::kAudioOut) return DeviceType::speaker;
  return DeviceType::generic;
}

}  // namespace cast
