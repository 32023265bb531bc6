#pragma once

#include "platform/media/MusicSong.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace media {

enum class MusicGrouping { album, artist, genre, playlist };

// Songs grouped by a tag, or a playlist file. Immutable once the library made it; shared between
// threads as `std::shared_ptr<const MusicCollection>`.
struct MusicCollection {
  // Stable across runs while the grouping's value (or the playlist's path) stays; never 0.
  uint64_t persistentId = 0;
  MusicGrouping grouping = MusicGrouping::album;
  // The album title, artist or genre as the representative item spells it; the playlist's file
  // name without its extension. Absent for the collection of songs that lack the tag.
  std::optional<std::string> name;
  // Albums in track order; artists and genres by album, then track; playlists as listed.
  std::vector<std::shared_ptr<const MusicSong>> items;

  // The first item; null for an empty playlist.
  std::shared_ptr<const MusicSong> representativeItem() const { return items.empty() ? nullptr : items.front(); }
};

}  // namespace media
