#pragma once

#include <string_view>

// The UPnP device types the app tells apart, without their version number: a record is of a
// type when its "deviceType" contains one ("urn:schemas-upnp-org:device:MediaRenderer:1" and
// ":2" alike).
inline constexpr std::string_view kMediaRendererType = "urn:schemas-upnp-org:device:MediaRenderer:";
inline constexpr std::string_view kMediaServerType = "urn:schemas-upnp-org:device:MediaServer:";
