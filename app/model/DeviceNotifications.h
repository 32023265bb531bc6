#pragma once

// Names of the notifications about devices and renderers, posted on the default centre. A device
// object is posted as a BADevicePtr (not a subclass pointer), so that observers can cast it back.
// "RendererStoppped" is spelled with three p's: posters and observers use that exact text.
inline constexpr const char* kDeviceAddedNotification = "deviceAdded";        // object: the BADevice
inline constexpr const char* kDeviceRemovedNotification = "deviceRemoved";    // object: the BADevice
inline constexpr const char* kDeviceUpdatedNotification = "deviceUpdated";    // object: the SSDPDevice
inline constexpr const char* kRendererPlayingNotification = "RendererPlaying";    // object: the target
inline constexpr const char* kRendererStoppedNotification = "RendererStoppped";  // object: the target
// This computer's server could not hand out a served item (its file is gone, its export failed):
// the renderer fetching it is told so. Posted on the main queue; object: the BAMediaItem.
inline constexpr const char* kServedItemUnavailableNotification = "ServedItemUnavailable";
