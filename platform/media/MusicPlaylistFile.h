#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

namespace media {

// The entries of an M3U playlist (.m3u, .m3u8): one path or file URL a line; blank lines and
// "#" lines (comments, #EXTINF) carry none. Pure functions but `read`; callable from any thread.
class MusicPlaylistFile {
 public:
  struct Entries {
    // In the playlist's order, made absolute against the playlist's folder and lexically
    // normalised; whether they exist is not looked at.
    std::vector<std::filesystem::path> paths;
    // Lines that name no file here: other URL schemes, file URLs of another host, control
    // characters.
    size_t skipped = 0;
  };

  static Entries parse(std::string_view text, const std::filesystem::path& folder);
  // Absent when the file cannot be read or is larger than any real playlist (4 MiB).
  static std::optional<Entries> read(const std::filesystem::path& file);
};

}  // namespace media
