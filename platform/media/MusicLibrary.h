#pragma once

#include "platform/media/MusicCollection.h"
#include "platform/media/MusicSong.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace media {

// Raw values as the app stores and compares them.
enum class MusicAuthorizationStatus { notDetermined = 0, denied = 1, restricted = 2, authorized = 3 };

// The user's music library: the audio files (mp3, m4a, aac, flac, ogg, opus, wav, ...) under the
// music folder with their tags and covers, grouped into albums, artists and genres, and the M3U
// playlists kept there.
//
// The folder is the one given to `setFolder`, else the user-defaults text "MusicLibraryFolder",
// else the desktop's music folder (XDG_MUSIC_DIR of user-dirs.dirs), else ~/Music.
//
// Queries answer from the last scan; the first query scans, `reload` scans again, and so does a
// query after the folder changed. A scan reads only the files that are new or changed since the
// last scan of any run (the rest comes from a cache file in the caches folder), so rescanning a
// large library takes a walk over its folders. Songs without an album, artist or genre tag form
// one collection of each grouping whose `name` is absent. Files that cannot be used are skipped
// with a line to the platform log (under "media").
//
// Thread-safe. Every call runs on the calling thread, and one that scans blocks it (long for a
// large library seen for the first time): call from a background queue. Scans run one at a time;
// during a `reload` queries answer from the previous scan, and a query that needs a scan waits for
// the one running.
class MusicLibrary {
 public:
  using SongRef = std::shared_ptr<const MusicSong>;
  using CollectionRef = std::shared_ptr<const MusicCollection>;
  static constexpr std::string_view kFolderKey = "MusicLibraryFolder";

  MusicLibrary();
  ~MusicLibrary();
  MusicLibrary(const MusicLibrary&) = delete;
  MusicLibrary& operator=(const MusicLibrary&) = delete;

  // The app's library; made on first use, never destroyed.
  static MusicLibrary& shared();

  std::filesystem::path folder() const;
  // An empty path goes back to the user-defaults text and the desktop's folder.
  void setFolder(std::filesystem::path folder);
  // XDG_MUSIC_DIR of $XDG_CONFIG_HOME/user-dirs.dirs ("$HOME/..." or absolute), else ~/Music.
  static std::filesystem::path desktopMusicFolder();

  // Authorized while the folder exists, denied otherwise. Nothing is asked of the user: the
  // handler runs on the calling thread before `requestAuthorization` returns.
  MusicAuthorizationStatus authorizationStatus() const;
  void requestAuthorization(const std::function<void(MusicAuthorizationStatus)>& handler) const;

  // All songs, by title (then path). Empty when the folder is missing.
  std::vector<SongRef> songs();
  // Albums by title, artists and genres by name, the collection without the tag last; playlists
  // by name. An album is one title by one album artist (the artist when the album artist tag is
  // missing).
  std::vector<CollectionRef> collections(MusicGrouping grouping);
  // Null when no song of the last scan has that id.
  SongRef song(uint64_t persistentId);
  // Whether `text` names a song the way `MusicSong::assetUrl` does (its scheme, in any case).
  static bool isAssetUrl(std::string_view text);
  // The file of a song's `assetUrl`; absent when the text is not such a URL or no song of the
  // last scan has its id. The file itself may have gone since.
  std::optional<std::filesystem::path> fileForAssetUrl(std::string_view assetUrl);

  void reload();

 private:
  struct Snapshot;
  std::shared_ptr<const Snapshot> current();
  std::shared_ptr<const Snapshot> scan(const std::filesystem::path& folder);

  mutable std::mutex mutex_;  // guards folder_ and snapshot_
  std::optional<std::filesystem::path> folder_;
  std::shared_ptr<const Snapshot> snapshot_;
  std::mutex scanMutex_;  // one scan at a time
};

}  // namespace media
