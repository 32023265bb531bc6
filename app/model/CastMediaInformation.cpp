/*
 * Packs an item's fields into one cast structure: the title goes into the metadata's string table
 * under the library's title key, the other values pass through unchanged.
 */
#include "app/model/CastMediaInformation.h"

cast::MediaInformation makeCastMediaInformation(const std::string& contentId, cast::StreamType streamType,
                                                const std::string& contentType, cast::MetadataType metadataType,
                                                const std::string& title, double streamDuration) {
  cast::MediaMetadata metadata;
  metadata.type = metadataType;
  metadata.strings[cast::MediaMetadata::kTitle] = title;
  return cast::MediaInformation{contentId, streamType, contentType, metadata, streamDuration};
}
