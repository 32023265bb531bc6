/*
 * Answers queries from an immutable snapshot of the last scan. Song and collection queries go
 * through `current`, which returns the stored snapshot if it was made for the folder now in force
 * and scans otherwise; `reload` scans regardless. `scan` runs MusicFolderScan, sorts the songs and
 * has `group` build albums, artists and genres. Scans run under `scanMutex_`, while `mutex_` is
 * held just to read or swap members, so queries can go on meanwhile. Where both are needed
 * `scanMutex_` is taken first; the reverse order could deadlock.
 */
#include "platform/media/MusicLibrary.h"

#include "platform/foundation/AppFolders.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Text.h"
#include "platform/foundation/Url.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/foundation/UserFolders.h"
#include "platform/media/MusicFolderScan.h"
#include "platform/media/MusicPersistentId.h"

#include <algorithm>
#include <charconv>
#include <map>
#include <system_error>
#include <tuple>
#include <unordered_map>

namespace media {

namespace {

constexpr const char* kCacheFileName = "music-library-tags.json";

// Files the scan skips and a tag cache it cannot use: the platform log, under "media".
void logLine(const std::string& line) {
  foundation::writeLog(foundation::LogLevel::warning, "media", "music library: " + line);
}

// Must stay the scheme that MusicFolderScan writes into `assetUrl`.
constexpr std::string_view kAssetScheme = "ipod-library";

// Takes the first `id` parameter that is a whole decimal number: "?x=1&id=42#a" gives 42. A sign,
// trailing text, an empty value or a number beyond 64 bits does not count, and the search goes on
// with the next parameter.
std::optional<uint64_t> assetId(std::string_view url) {
  if (!foundation::hasScheme(url, kAssetScheme)) return std::nullopt;
  auto query = url.find('?');
  if (query == std::string_view::npos) return std::nullopt;
  auto parameters = url.substr(query + 1);
  parameters = parameters.substr(0, parameters.find('#'));
  while (!parameters.empty()) {
    auto end = parameters.find('&');
    auto parameter = parameters.substr(0, end);
    // Cut off before the test, so that `continue` moves on as well.
    parameters.remove_prefix(end == std::string_view::npos ? parameters.size() : end + 1);
    if (!parameter.starts_with("id=")) continue;
    parameter.remove_prefix(3);
    uint64_t id = 0;
    auto [last, error] = std::from_chars(parameter.data(), parameter.data() + parameter.size(), id);
    if (error == std::errc() && last == parameter.data() + parameter.size()) return id;
  }
  return std::nullopt;
}

// Groupings and orders ignore ASCII case: "The Band" and "the band" are one artist.
std::string folded(const std::optional<std::string>& text) {
  // An absent tag and an empty one fold alike, so both land in the same artist or genre group.
  if (!text) return {};
  return foundation::toLowerAscii(*text);
}

using SongRef = MusicLibrary::SongRef;
using CollectionRef = MusicLibrary::CollectionRef;

// Numbered tracks first, in number order; then by title.
auto trackOrder(const SongRef& song) {
  // False sorts before true, so tracks 3, 10 and 0 (no number) come in that order. The path
  // settles ties, which keeps the order the same from scan to scan.
  return std::make_tuple(song->albumTrackNumber == 0, song->albumTrackNumber, folded(song->title), song->file);
}

bool albumOrder(const SongRef& a, const SongRef& b) {
  return trackOrder(a) < trackOrder(b);
}

// Songs without an album title come after those that have one.
bool artistOrder(const SongRef& a, const SongRef& b) {
  return std::make_tuple(!a->albumTitle, folded(a->albumTitle), trackOrder(a)) <
         std::make_tuple(!b->albumTitle, folded(b->albumTitle), trackOrder(b));
}

// The result refers into `song`, which must outlive its use.
const std::optional<std::string>& groupValue(const MusicSong& song, MusicGrouping grouping) {
  switch (grouping) {
    case MusicGrouping::artist:
      return song.artist;
    case MusicGrouping::genre:
      return song.genre;
    default:
      return song.albumTitle;
  }
}

// Empty for the songs without the tag.
std::string groupKey(const MusicSong& song, MusicGrouping grouping) {
  // "Hits" by two album artists gives two keys and so two albums. The separator also keeps the key
  // of a titled album from being empty, which would mark it as lacking the tag.
  if (grouping != MusicGrouping::album || !song.albumTitle) return folded(groupValue(song, grouping));
  return folded(song.albumTitle) + '\x1f' + folded(song.albumArtist ? song.albumArtist : song.artist);
}

std::vector<CollectionRef> group(const std::vector<SongRef>& songs, MusicGrouping grouping) {
  // Indexed by the enum's value, so the order must follow MusicGrouping; `playlist` has no entry
  // and must not be passed.
  static constexpr std::string_view kPrefixes[] = {"album\n", "artist\n", "genre\n"};
  std::map<std::string, std::vector<SongRef>> groups;
  for (const auto& song : songs) groups[groupKey(*song, grouping)].push_back(song);

  std::vector<std::pair<std::string, std::shared_ptr<MusicCollection>>> made;
  for (auto& [key, items] : groups) {
    std::sort(items.begin(), items.end(), grouping == MusicGrouping::album ? albumOrder : artistOrder);
    auto collection = std::make_shared<MusicCollection>();
    // The key is in lower case, so retagging "Jazz" as "jazz" keeps the id. The prefix keeps an
    // artist and a genre of one name from hashing the same text.
    collection->persistentId = musicPersistentId(std::string(kPrefixes[static_cast<int>(grouping)]) + key);
    collection->grouping = grouping;
    // Must come before `items` is moved away. The sort above decides which song is first and so
    // whose spelling is shown.
    if (!key.empty()) collection->name = groupValue(*items.front(), grouping);
    collection->items = std::move(items);
    made.emplace_back(key, std::move(collection));
  }
  // The map has the empty key first; this puts it last. The key also orders albums that share a
  // title.
  std::sort(made.begin(), made.end(), [](const auto& a, const auto& b) {
    return std::make_tuple(a.first.empty(), folded(a.second->name), a.first) <
           std::make_tuple(b.first.empty(), folded(b.second->name), b.first);
  });
  std::vector<CollectionRef> collections;
  for (auto& entry : made) collections.push_back(std::move(entry.second));
  return collections;
}

}  // namespace

// Not changed once `scan` has returned it, so threads read it without a lock. `folder` is the path
// as asked for, because `current` compares it with the folder wanted.
struct MusicLibrary::Snapshot {
  std::filesystem::path folder;
  std::vector<SongRef> songs;
  std::unordered_map<uint64_t, SongRef> songsById;
  std::vector<CollectionRef> albums;
  std::vector<CollectionRef> artists;
  std::vector<CollectionRef> genres;
  std::vector<CollectionRef> playlists;
};

MusicLibrary::MusicLibrary() = default;
MusicLibrary::~MusicLibrary() = default;

MusicLibrary& MusicLibrary::shared() {
  static auto* library = new MusicLibrary;  // scans may still run on worker threads at exit
  return *library;
}

// Looked up afresh at each call, so a changed user-defaults text brings a new scan at the next
// query. It locks `mutex_`, so a caller must not hold that.
std::filesystem::path MusicLibrary::folder() const {
  {
    std::lock_guard lock(mutex_);
    if (folder_) return *folder_;
  }
  auto configured = foundation::UserDefaults::standard().stringForKey(std::string(kFolderKey));
  if (configured && !configured->empty()) return *configured;
  return desktopMusicFolder();
}

// Starts no scan; the next query notices that the snapshot belongs to another folder.
void MusicLibrary::setFolder(std::filesystem::path folder) {
  std::lock_guard lock(mutex_);
  if (folder.empty()) {
    folder_.reset();
  } else {
    folder_ = std::move(folder);
  }
}

std::filesystem::path MusicLibrary::desktopMusicFolder() {
  return foundation::UserFolders::directory("MUSIC", "Music");
}

MusicAuthorizationStatus MusicLibrary::authorizationStatus() const {
  std::error_code error;
  return std::filesystem::is_directory(folder(), error) ? MusicAuthorizationStatus::authorized
                                                        : MusicAuthorizationStatus::denied;
}

void MusicLibrary::requestAuthorization(const std::function<void(MusicAuthorizationStatus)>& handler) const {
  if (handler) handler(authorizationStatus());
}

// Copies the list but shares the songs, which stay valid for the caller after a reload.
std::vector<SongRef> MusicLibrary::songs() {
  return current()->songs;
}

std::vector<CollectionRef> MusicLibrary::collections(MusicGrouping grouping) {
  auto snapshot = current();
  switch (grouping) {
    case MusicGrouping::album:
      return snapshot->albums;
    case MusicGrouping::artist:
      return snapshot->artists;
    case MusicGrouping::genre:
      return snapshot->genres;
    case MusicGrouping::playlist:
      return snapshot->playlists;
  }
  return {};
}

SongRef MusicLibrary::song(uint64_t persistentId) {
  auto snapshot = current();
  auto found = snapshot->songsById.find(persistentId);
  return found == snapshot->songsById.end() ? nullptr : found->second;
}

bool MusicLibrary::isAssetUrl(std::string_view text) {
  return foundation::hasScheme(text, kAssetScheme);
}

std::optional<std::filesystem::path> MusicLibrary::fileForAssetUrl(std::string_view assetUrl) {
  // A text without a usable id is turned away before `song`, which may have to scan.
  auto id = assetId(assetUrl);
  if (!id) return std::nullopt;
  auto found = song(*id);
  if (!found) return std::nullopt;
  return found->file;
}

void MusicLibrary::reload() {
  std::lock_guard scanning(scanMutex_);
  auto fresh = scan(folder());
  std::lock_guard lock(mutex_);
  snapshot_ = std::move(fresh);
}

std::shared_ptr<const MusicLibrary::Snapshot> MusicLibrary::current() {
  // Fixed here for the whole call: if `setFolder` runs during the scan, this caller still gets the
  // folder it began with, and the next query scans again.
  auto wanted = folder();
  {
    std::lock_guard lock(mutex_);
    if (snapshot_ && snapshot_->folder == wanted) return snapshot_;
  }
  // Threads that arrive together queue here; the first scans and the others then find its
  // snapshot.
  std::lock_guard scanning(scanMutex_);
  {
    std::lock_guard lock(mutex_);
    if (snapshot_ && snapshot_->folder == wanted) return snapshot_;  // scanned while we waited
  }
  auto fresh = scan(wanted);
  std::lock_guard lock(mutex_);
  snapshot_ = fresh;
  return fresh;
}

// Touches no member and so needs no `mutex_`, but callers hold `scanMutex_`, since scans share one
// cache file.
std::shared_ptr<const MusicLibrary::Snapshot> MusicLibrary::scan(const std::filesystem::path& folder) {
  auto found = MusicFolderScan::run(folder, foundation::AppFolders::caches() / kCacheFileName, logLine);
  auto snapshot = std::make_shared<Snapshot>();
  snapshot->folder = folder;
  snapshot->songs = std::move(found.songs);
  std::sort(snapshot->songs.begin(), snapshot->songs.end(), [](const SongRef& a, const SongRef& b) {
    return std::make_tuple(folded(a->title), a->file) < std::make_tuple(folded(b->title), b->file);
  });
  for (const auto& song : snapshot->songs) snapshot->songsById.emplace(song->persistentId, song);
  snapshot->albums = group(snapshot->songs, MusicGrouping::album);
  snapshot->artists = group(snapshot->songs, MusicGrouping::artist);
  snapshot->genres = group(snapshot->songs, MusicGrouping::genre);
  snapshot->playlists = std::move(found.playlists);
  // Stable, so playlists of one name from different subfolders keep their walk order.
  std::stable_sort(snapshot->playlists.begin(), snapshot->playlists.end(),
                   [](const CollectionRef& a, const CollectionRef& b) { return folded(a->name) < folded(b->name); });
  return snapshot;
}

}  // namespace media
