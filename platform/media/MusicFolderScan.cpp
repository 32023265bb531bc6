/*
 * Turns a directory tree into songs and playlists. `run` has `walk` list the files, takes the tags
 * of unchanged ones from the cache, has `readTags` read the others and passes what has tags to
 * `makeSong`. Playlists come last, because their entries are looked up among the finished songs,
 * by device and inode instead of by path. The same pair keeps `walk` from taking a folder or file
 * twice. Helper threads do nothing but read tags, so `ScanLog` can count without a lock.
 */
#include "platform/media/MusicFolderScan.h"

#include "platform/foundation/Text.h"
#include "platform/media/FileTypes.h"
#include "platform/media/MusicPersistentId.h"
#include "platform/media/MusicPlaylistFile.h"
#include "platform/media/MusicTagCache.h"
#include "platform/media/MusicTags.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <map>
#include <optional>
#include <set>
#include <system_error>
#include <thread>
#include <utility>

#include <sys/stat.h>

namespace media {

namespace {

// Deeper than any real collection; stops a pathological tree (or a loop through bind mounts that
// show fresh inode numbers) from walking for ever.
constexpr int kMaxDepth = 32;
// A damaged folder of thousands of files must not flood the log on every scan.
constexpr int kMaxLogLines = 50;
// FFmpeg's reads are mostly waiting on the disk; a few at a time shorten a first scan without
// crowding the machine.
constexpr unsigned kMaxReaders = 4;

using FileId = std::pair<dev_t, ino_t>;

// The device belongs in the pair because inode numbers repeat from one file system to the next.
FileId fileId(const struct stat& info) {
  return {info.st_dev, info.st_ino};
}

// `info` dates from the walk and later serves as cache stamp and identity. If a file changes
// before its tags are read, they are stored under the older stamp, so the next scan sees a
// different one and reads the file again.
struct FoundFile {
  std::filesystem::path path;
  std::string relative;   // to the root, with "/" separators
  std::string extension;  // lower case, without the dot
  struct stat info {};
};

// Passes on the first kMaxLogLines lines and counts the rest for the destructor to report: of 53
// lines, 50 are passed on and "3 more files skipped" follows. It keeps a reference to the
// function, which must outlive it.
class ScanLog {
 public:
  explicit ScanLog(const MusicFolderScan::Log& log) : log_(log) {}
  ~ScanLog() {
    if (dropped_ > 0 && log_) log_(std::to_string(dropped_) + " more files skipped");
  }
  ScanLog(const ScanLog&) = delete;
  ScanLog& operator=(const ScanLog&) = delete;

  void operator()(const std::string& line) {
    if (!log_) return;
    if (lines_ >= kMaxLogLines) {
      ++dropped_;
      return;
    }
    ++lines_;
    log_(line);
  }

 private:
  const MusicFolderScan::Log& log_;
  int lines_ = 0;
  int dropped_ = 0;
};

std::string lowerExtension(const std::filesystem::path& path) {
  auto extension = path.extension().string();
  if (!extension.empty()) extension.erase(0, 1);
  return foundation::toLowerAscii(extension);
}

bool isPlaylistExtension(const std::string& extension) {
  return extension == "m3u" || extension == "m3u8";
}

struct WalkResult {
  std::vector<FoundFile> audio;
  std::vector<FoundFile> playlists;
};

// Goes depth first, with a list of pending folders in place of recursion. The files of a folder
// come before those of its subfolders.
WalkResult walk(const std::filesystem::path& root, ScanLog& log) {
  WalkResult found;
  struct stat rootInfo {};
  if (::stat(root.c_str(), &rootInfo) != 0 || !S_ISDIR(rootInfo.st_mode)) {
    log("folder " + root.string() + " is missing");
    return found;
  }
  // The root counts as read from the start, so that a link leading back to it is refused.
  std::set<FileId> folders{fileId(rootInfo)};
  std::set<FileId> files;
  std::vector<std::pair<std::filesystem::path, int>> pending{{root, 0}};
  while (!pending.empty()) {
    auto [folder, depth] = std::move(pending.back());
    pending.pop_back();

    std::vector<std::filesystem::path> names;
    std::error_code error;
    std::filesystem::directory_iterator entries(folder, std::filesystem::directory_options::skip_permission_denied,
                                                error);
    // A failed increment ends the loop; the names gathered until then are still used.
    for (; !error && entries != std::filesystem::directory_iterator(); entries.increment(error)) {
      auto name = entries->path().filename();
      if (!name.empty() && name.native().front() != '.') names.push_back(std::move(name));
    }
    if (error) {
      log("folder " + folder.lexically_relative(root).generic_string() + " not read whole: " + error.message());
    }
    // Sorted, so that which of two links to one file is kept does not depend on the file system.
    std::sort(names.begin(), names.end());

    std::vector<std::filesystem::path> subfolders;
    for (const auto& name : names) {
      FoundFile file;
      file.path = folder / name;
      file.relative = file.path.lexically_relative(root).generic_string();
      // Follows links: a dangling one, a loop of links or a file deleted meanwhile fails here.
      if (::stat(file.path.c_str(), &file.info) != 0) {
        log("skipped " + file.relative + ": " + std::error_code(errno, std::generic_category()).message());
        continue;
      }
      if (S_ISDIR(file.info.st_mode)) {
        // The root has depth 0, so a folder at depth 32 is still read and the folders inside it
        // are not.
        if (depth + 1 > kMaxDepth) {
          log("skipped " + file.relative + ": folders nested too deep");
        } else if (folders.insert(fileId(file.info)).second) {
          subfolders.push_back(std::move(file.path));
        } else {
          log("skipped " + file.relative + ": a link to a folder already read");
        }
        continue;
      }
      // Opening a named pipe could block the scan for ever, so only regular files go on.
      if (!S_ISREG(file.info.st_mode)) continue;
      file.extension = lowerExtension(name);
      bool audio = FileTypes::kind(file.extension) == FileTypes::Kind::audio;
      if (!audio && !isPlaylistExtension(file.extension)) continue;
      // Comes after the extension test, so that a link with an unsupported extension does not
      // claim the file and hide a later link with a supported one.
      if (!files.insert(fileId(file.info)).second) continue;  // another link to a file already found
      (audio ? found.audio : found.playlists).push_back(std::move(file));
    }
    // Folders are taken from the end of the list, so pushing in reverse has "A" and all below it
    // read before "B".
    for (auto sub = subfolders.rbegin(); sub != subfolders.rend(); ++sub) {
      pending.emplace_back(std::move(*sub), depth + 1);
    }
  }
  return found;
}

// The time is in nanoseconds: 1 s and 5 ns give 1000000005.
MusicTagCache::Stamp stampOf(const struct stat& info) {
  return {static_cast<uint64_t>(info.st_size),
          static_cast<int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec};
}

// Reads the files at `indexes` of `audio` with a few threads; results by index.
std::vector<std::optional<MusicTags>> readTags(const std::vector<FoundFile>& audio,
                                               const std::vector<size_t>& indexes) {
  std::vector<std::optional<MusicTags>> results(indexes.size());
  std::atomic<size_t> next{0};
  auto work = [&] {
    // The atomic counter gives out each index once, so no two threads write the same element and
    // the results need no lock.
    for (size_t i = next++; i < indexes.size(); i = next++) results[i] = MusicTags::read(audio[indexes[i]].path);
  };
  // The calling thread is one of the readers: 10 files on 8 cores give 4, so 3 threads are
  // started. An unknown core count (0) counts as 1, and with no files nothing is started.
  unsigned helpers = std::min<size_t>({kMaxReaders, std::max(1U, std::thread::hardware_concurrency()), indexes.size()});
  std::vector<std::jthread> threads;
  for (unsigned i = 1; i < helpers; ++i) threads.emplace_back(work);
  work();
  return results;
}

std::shared_ptr<const MusicSong> makeSong(const FoundFile& file, const MusicTags& tags, uint64_t persistentId) {
  auto song = std::make_shared<MusicSong>();
  song->persistentId = persistentId;
  song->file = file.path;
  // `MusicLibrary::fileForAssetUrl` finds the song again by this id; for id 42 of an mp3 the text
  // ends in "item.mp3?id=42".
  song->assetUrl = "ipod-library://item/item." + file.extension + "?id=" + std::to_string(persistentId);
  song->title = tags.title;
  // An untitled "01 Intro.flac" gets the title "01 Intro".
  if (!song->title) {
    auto stem = file.path.stem().string();
    if (!stem.empty()) song->title = stem;
  }
  song->albumTitle = tags.albumTitle;
  song->artist = tags.artist;
  song->albumArtist = tags.albumArtist;
  song->genre = tags.genre;
  song->playbackDuration = tags.duration;
  song->albumTrackNumber = tags.trackNumber;
  song->hasArtwork = tags.hasArtwork;
  return song;
}

}  // namespace

MusicFolderScan::Result MusicFolderScan::run(const std::filesystem::path& folder,
                                             const std::filesystem::path& cacheFile, const Log& logTo) {
  // Declared first and so destroyed last: its count of dropped lines follows every other line.
  ScanLog log(logTo);
  Result result;
  std::error_code error;
  auto root = std::filesystem::absolute(folder, error).lexically_normal();
  if (!root.has_filename()) root = root.parent_path();  // "/a/b/" names the same folder as "/a/b"
  auto found = walk(root, log);

  MusicTagCache cache(cacheFile);
  if (cache.damaged()) log("tag cache " + cacheFile.string() + " unreadable; reading every file again");
  std::vector<std::optional<MusicTags>> tags(found.audio.size());
  std::vector<size_t> unknown;
  for (size_t i = 0; i < found.audio.size(); ++i) {
    const auto& file = found.audio[i];
    // A hit may itself hold no tags, for a file found unreadable earlier; that file stays out
    // without a new attempt.
    if (auto cached = cache.find(file.path, stampOf(file.info))) {
      tags[i] = *cached;
    } else {
      unknown.push_back(i);
    }
  }
  auto read = readTags(found.audio, unknown);
  for (size_t k = 0; k < unknown.size(); ++k) {
    // `read` runs parallel to `unknown`, not to the audio list: with `unknown` {2, 5}, read[1]
    // belongs to audio[5].
    const auto& file = found.audio[unknown[k]];
    // A file left out is remembered as such too, so that it is not read (and logged) again.
    cache.store(file.path, stampOf(file.info), read[k]);
    if (!read[k]) log("skipped " + file.relative + ": no readable audio");
    tags[unknown[k]] = std::move(read[k]);
  }
  // A failed save costs time at the next scan but takes nothing from this result.
  if (!cache.save()) log("tag cache " + cacheFile.string() + " not written");

  std::map<FileId, std::shared_ptr<const MusicSong>> songsByFile;
  std::set<uint64_t> ids;
  for (size_t i = 0; i < found.audio.size(); ++i) {
    if (!tags[i]) continue;
    const auto& file = found.audio[i];
    // Hashing the path relative to the root keeps the ids when the whole music folder moves;
    // renaming a file inside it changes that file's id.
    uint64_t id = musicPersistentId(file.relative);
    // Songs are looked up by id, so ids must be unique; the first song in walk order keeps a
    // contested one.
    if (!ids.insert(id).second) {
      log("skipped " + file.relative + ": its id is taken by another song");
      continue;
    }
    auto song = makeSong(file, *tags[i], id);
    songsByFile[fileId(file.info)] = song;
    result.songs.push_back(std::move(song));
  }

  for (const auto& file : found.playlists) {
    auto entries = MusicPlaylistFile::read(file.path);
    if (!entries) {
      log("skipped playlist " + file.relative + ": unreadable or too large");
      continue;
    }
    auto playlist = std::make_shared<MusicCollection>();
    playlist->persistentId = musicPersistentId("playlist\n" + file.relative);
    playlist->grouping = MusicGrouping::playlist;
    playlist->name = file.path.stem().string();
    // Starts with the lines the parser refused: 1 of those and 2 missing files are logged as 3.
    size_t skipped = entries->skipped;
    for (const auto& path : entries->paths) {
      struct stat info {};
      // `stat` follows links, so an entry that names another link to a song's file, even one
      // `walk` passed over, still finds the song. A song listed twice is added twice.
      auto song = ::stat(path.c_str(), &info) == 0 ? songsByFile.find(fileId(info)) : songsByFile.end();
      if (song == songsByFile.end()) {
        ++skipped;  // missing, outside the folder, or no song
        continue;
      }
      playlist->items.push_back(song->second);
    }
    if (skipped > 0) {
      log("playlist " + file.relative + ": " + std::to_string(skipped) + " entries that name no song here skipped");
    }
    result.playlists.push_back(std::move(playlist));
  }
  return result;
}

}  // namespace media
