#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace cast {

// What a cast receiver is told to load: the media's URL and type with its metadata.
enum class StreamType { none = 0, buffered = 1, live = 2 };
enum class MetadataType { generic = 0, movie = 1, tvShow = 2, musicTrack = 3, photo = 4 };

struct MediaImage {
  std::string url;
  int width = 0;  // 0 when unknown
  int height = 0;

  friend bool operator==(const MediaImage&, const MediaImage&) = default;
};

struct MediaMetadata {
  MetadataType type = MetadataType::generic;
  std::map<std::string, std::string> strings;  // by the receiver's keys, e.g. kTitle
  std::vector<MediaImage> images;
  static constexpr const char* kTitle = "title";
  static constexpr const char* kSubtitle = "subtitle";
  static constexpr const char* kArtist = "artist";
  static constexpr const char* kAlbumTitle = "albumName";

  friend bool operator==(const MediaMetadata&, const MediaMetadata&) = default;
};

struct MediaInformation {
  std::string contentId;
  StreamType streamType = StreamType::buffered;
  std::string contentType;
  std::optional<MediaMetadata> metadata;
  double streamDuration = 0;  // seconds; 0 or less when unknown (live streams, photos)

  friend bool operator==(const MediaInformation&, const MediaInformation&) = default;
};

}  // namespace cast
