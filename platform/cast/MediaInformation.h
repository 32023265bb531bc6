#pragma once

#include <map>
#include <optional>
#include <string>

namespace cast {

// What a cast receiver is told to load: the media's URL and type with its metadata.
enum class StreamType { none = 0, buffered = 1, live = 2 };
enum class MetadataType { generic = 0, movie = 1, tvShow = 2, musicTrack = 3, photo = 4 };

struct MediaMetadata {
  MetadataType type = MetadataType::generic;
  std::map<std::string, std::string> strings;  // by the receiver's keys, e.g. kTitle
  static constexpr const char* kTitle = "title";

  friend bool operator==(const MediaMetadata&, const MediaMetadata&) = default;
};

struct MediaInformation {
  std::string contentId;
  StreamType streamType = StreamType::buffered;
  std::string contentType;
  std::optional<MediaMetadata> metadata;
  double streamDuration = 0;  // seconds

  friend bool operator==(const MediaInformation&, const MediaInformation&) = default;
};

}  // namespace cast
