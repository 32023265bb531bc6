/*
 * Turns the text of an M3U playlist into file paths. `read` loads a file of bounded size and hands
 * it to `parse`, which has `entryPath` judge each line and resolves the result against the
 * playlist's own folder. A refused line is counted in `skipped` and does not stop the rest;
 * whether the named files exist is left to the caller.
 */
#include "platform/media/MusicPlaylistFile.h"

#include "platform/foundation/Text.h"
#include "platform/foundation/Url.h"

#include <fstream>
#include <string>
#include <system_error>

namespace media {

namespace {

constexpr std::uintmax_t kMaxPlaylistBytes = 4 * 1024 * 1024;
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// "scheme:" followed by "//", as URLs in playlists are written; "C:\..." is not one.
bool hasUrlScheme(std::string_view line) {
  auto colon = line.find("://");
  if (colon == std::string_view::npos || colon == 0) return false;
  for (size_t i = 0; i < colon; ++i) {
    char c = line[i];
    bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (!letter && !(i > 0 && ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'))) return false;
  }
  return true;
}

bool hasControlCharacter(std::string_view line) {
  // Unsigned, because UTF-8 bytes from 0x80 up can be negative as plain `char` and would pass for
  // control characters.
  for (unsigned char c : line) {
    if (c < 0x20 || c == 0x7F) return true;
  }
  return false;
}

std::optional<std::filesystem::path> entryPath(std::string_view line) {
  if (hasControlCharacter(line)) return std::nullopt;
  if (!hasUrlScheme(line)) return std::filesystem::path(std::string(line));
  constexpr std::string_view kFileUrlStart = "file://";
  constexpr std::string_view kLocalHost = "localhost/";
  // hasUrlScheme saw the "//" that follows the scheme.
  if (!foundation::hasScheme(line, "file")) return std::nullopt;
  line.remove_prefix(kFileUrlStart.size());
  // Keeps the slash: "localhost/a.mp3" becomes "/a.mp3". Another host leaves no slash in front and
  // is refused below.
  if (foundation::startsWithIgnoringCase(line, kLocalHost)) line.remove_prefix(kLocalHost.size() - 1);
  // Players write spaces in file URLs unescaped as often as escaped; both are taken.
  if (line.empty() || line.front() != '/') return std::nullopt;
  auto decoded = foundation::Url::percentDecode(line);
  if (hasControlCharacter(decoded)) return std::nullopt;  // "%00" would cut the path short
  return std::filesystem::path(decoded);
}

}  // namespace

MusicPlaylistFile::Entries MusicPlaylistFile::parse(std::string_view text, const std::filesystem::path& folder) {
  Entries entries;
  // Left in place, the mark would hide the "#" of a first comment line.
  if (text.substr(0, kByteOrderMark.size()) == kByteOrderMark) text.remove_prefix(kByteOrderMark.size());
  while (!text.empty()) {
    auto end = text.find('\n');
    auto line = foundation::trim(text.substr(0, end), " \t\r\n");
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (line.empty() || line.front() == '#') continue;
    auto path = entryPath(line);
    if (!path) {
      ++entries.skipped;
      continue;
    }
    // An absolute path replaces `folder`; "../b.mp3" in /m/lists becomes "/m/b.mp3".
    entries.paths.push_back((folder / *path).lexically_normal());
  }
  return entries;
}

std::optional<MusicPlaylistFile::Entries> MusicPlaylistFile::read(const std::filesystem::path& file) {
  std::error_code error;
  auto size = std::filesystem::file_size(file, error);
  if (error || size > kMaxPlaylistBytes) return std::nullopt;
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text(size, '\0');
  in.read(text.data(), static_cast<std::streamsize>(size));
  // The file may have shrunk since its size was taken; only what was read is kept.
  text.resize(static_cast<size_t>(in.gcount()));
  if (in.bad()) return std::nullopt;
  return parse(text, file.parent_path());
}

}  // namespace media
