#pragma once

#include "platform/media/MusicArtwork.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace media {

// One song of the music library: an audio file under the music folder and what its tags say.
// Immutable once the library made it; shared between threads as `std::shared_ptr<const MusicSong>`.
struct MusicSong {
  // Stable across runs while the file keeps its path under the music folder; never 0.
  uint64_t persistentId = 0;
  std::filesystem::path file;
  // "ipod-library://item/item.<extension>?id=<persistentId>": the name under which the rest of the
  // app asks for the song's bytes (MusicLibrary::fileForAssetUrl). The extension is the file's, in
  // lower case.
  std::string assetUrl;
  // The title tag, else the file name without its extension.
  std::optional<std::string> title;
  std::optional<std::string> albumTitle;
  std::optional<std::string> artist;
  std::optional<std::string> albumArtist;
  std::optional<std::string> genre;
  double playbackDuration = 0;  // seconds; 0 when unknown
  int albumTrackNumber = 0;     // 0 when the file has none
  bool hasArtwork = false;

  // Absent when the file held no cover picture when it was read.
  std::optional<MusicArtwork> artwork() const {
    return hasArtwork ? std::optional<MusicArtwork>(MusicArtwork(file)) : std::nullopt;
  }
};

}  // namespace media
