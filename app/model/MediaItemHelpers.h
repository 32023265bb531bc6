#pragma once

#include <string>
#include <string_view>

#include "app/model/BAMediaItem.h"

// Whether an item comes from this computer rather than from a media server (not a UPnPItem, which
// includes the PC server's items).
bool isLocalItem(const BAMediaItem& item);

// The DLNA profile part to announce for an MP4 resource, chosen from a renderer's sink
// protocolInfo list: "DLNA.ORG_PN=<profile>" or "*".
std::string dlnaProfileForMP4(std::string_view sinkList);
