#pragma once

#include <string>

#include "platform/cast/MediaInformation.h"

// The cast receiver's media information for an item: buffered stream type, the MIME type, the
// metadata kind with the title, and the duration in seconds.
cast::MediaInformation makeCastMediaInformation(const std::string& contentId, cast::StreamType streamType,
                                                const std::string& contentType, cast::MetadataType metadataType,
                                                const std::string& title, double streamDuration);
