#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "app/model/BAMediaItem.h"

// Whether an item comes from this computer rather than from a media server (not a UPnPItem, which
// includes the PC server's items).
bool isLocalItem(const BAMediaItem& item);

// The DLNA profile part to announce for an MP4 resource, chosen from a renderer's sink
// protocolInfo list: "DLNA.ORG_PN=<profile>" or "*".
std::string dlnaProfileForMP4(std::string_view sinkList);

// The type under which a renderer's sink protocolInfo list takes files of `mimeType`: the list's
// own spelling of it or of a common alias ("audio/x-flac" for "audio/flac"), from an "http-get"
// entry, compared without regard to case. Absent when the list names neither; wildcards name
// nothing.
std::optional<std::string> sinkTypeFor(std::string_view sinkList, std::string_view mimeType);
