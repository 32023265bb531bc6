#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace media {

// What the music library keeps of one audio file: its tags (trimmed, UTF-8; a tag that is empty
// is absent), its length and whether it holds a cover picture.
struct MusicTags {
  std::optional<std::string> title;
  std::optional<std::string> albumTitle;
  std::optional<std::string> artist;
  std::optional<std::string> albumArtist;
  std::optional<std::string> genre;
  int trackNumber = 0;  // 0 when the file has none
  double duration = 0;  // seconds; 0 when unknown
  bool hasArtwork = false;

  friend bool operator==(const MusicTags&, const MusicTags&) = default;

  // Reads the file with FFmpeg, synchronously on the calling thread (any thread; calls may
  // overlap). Absent for a missing, unreadable or damaged file and for one without an audio
  // stream.
  static std::optional<MusicTags> read(const std::filesystem::path& file);
};

}  // namespace media
