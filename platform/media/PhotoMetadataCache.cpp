#include "platform/media/PhotoMetadataCache.h"

#include "platform/dispatch/WorkerThread.h"
#include "platform/foundation/FileDescriptor.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <string_view>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace media {

namespace {

// Raised when the readers take files they refused before (2: HEIC, and pictures judged by the
// decoder that shows them): a cache of another number counts as empty, so that files recorded as
// damaged are read again.
constexpr std::string_view kHeader = "photo-metadata 2";

int64_t nanoseconds(PhotoDate date) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(date.time_since_epoch()).count();
}

PhotoDate fromNanoseconds(int64_t ns) {
  return PhotoDate(std::chrono::duration_cast<PhotoDate::duration>(std::chrono::nanoseconds(ns)));
}

constexpr size_t kFields = 9;
// Room reserved for a record's line: an id of a few folders and a name, the numbers.
constexpr size_t kTypicalLine = 128;
// The piece of the file read at a time when it is loaded.
constexpr size_t kLoadPiece = 64 * 1024;

// The tab-separated fields of a line; false unless there are exactly kFields.
bool fields(std::string_view line, std::string_view (&out)[kFields]) {
  size_t count = 0;
  size_t start = 0;
  while (true) {
    size_t tab = line.find('\t', start);
    if (count == kFields) return false;
    out[count++] = line.substr(start, tab == std::string_view::npos ? std::string_view::npos : tab - start);
    if (tab == std::string_view::npos) return count == kFields;
    start = tab + 1;
  }
}

template <typename T>
bool parse(std::string_view text, T& value) {
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size();
}

// Appends the shortest text that reads back as `value`.
template <typename T>
void append(std::string& out, T value) {
  char buffer[64];
  auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
  if (error == std::errc()) {
    out.append(buffer, end);
  } else {
    out.push_back('0');
  }
}

}  // namespace

PhotoMetadataCache::PhotoMetadataCache(std::filesystem::path file) : file_(std::move(file)) {
  // A large library's cache takes a while to read: the library walks its folders meanwhile. The
  // quit waits for the read, which touches this object: a cache that lives as long as the process
  // is never destroyed, and nothing else would wait for it.
  auto done = std::make_shared<std::promise<void>>();
  loaded_ = done->get_future().share();
  const bool started = dispatch::startWorkerThread("photo metadata", [this, done] {
    load();
    done->set_value();
  });
  if (!started) {
    load();
    done->set_value();
  }
}

PhotoMetadataCache::~PhotoMetadataCache() {
  waitForLoad();
}

void PhotoMetadataCache::waitForLoad() const {
  loaded_.wait();
}

void PhotoMetadataCache::load() {
  // Read a piece at a time into one buffer: a large library's file runs to megabytes, and memory
  // of that size, fresh for each library, costs more to come by than the records made from it.
  const foundation::FileDescriptor file(::open(file_.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.get() < 0) return;
  std::string buffer(kLoadPiece, '\0');
  size_t filled = 0;  // bytes in the buffer, the last of them a line not read to its end yet
  bool atEnd = false;
  bool headerSeen = false;
  std::string_view f[kFields];
  auto take = [&](std::string_view line) {
    // id, size, modified, ok|bad, width, height, orientation, duration, created
    if (!fields(line, f) || f[0].empty()) return;
    Record record;
    if (!parse(f[1], record.size) || !parse(f[2], record.modifiedNs)) return;
    if (f[3] == "ok") {
      PhotoAssetDetails details;
      int orientation = 0;
      int64_t created = 0;
      if (!parse(f[4], details.pixelWidth) || !parse(f[5], details.pixelHeight) || !parse(f[6], orientation) ||
          !parse(f[7], details.duration) || !parse(f[8], created) || orientation < 0 || orientation > 7) {
        return;
      }
      details.orientation = static_cast<graphics::ImageOrientation>(orientation);
      details.creationDate = fromNanoseconds(created);
      record.details = details;
    } else if (f[3] != "bad") {
      return;
    } else {
      ++damagedCount_;
    }
    // Written in id order: each record goes at the end.
    records_.insert_or_assign(records_.end(), std::string(f[0]), record);
  };
  while (!atEnd) {
    // A line longer than the buffer (no record's is) grows it.
    if (filled == buffer.size()) buffer.resize(buffer.size() * 2);
    const ssize_t got = ::read(file.get(), buffer.data() + filled, buffer.size() - filled);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return;
    atEnd = got == 0;
    filled += static_cast<size_t>(got);
    std::string_view rest(buffer.data(), filled);
    while (!rest.empty()) {
      const size_t end = rest.find('\n');
      if (end == std::string_view::npos && !atEnd) break;
      const std::string_view line = rest.substr(0, end);
      rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
      if (!headerSeen) {
        if (line != kHeader) return;
        headerSeen = true;
        continue;
      }
      take(line);
    }
    // The unfinished line moves to the front, and the next piece goes after it. (A last line
    // without its line end leaves nothing, and no buffer to move from.)
    if (!rest.empty()) std::memmove(buffer.data(), rest.data(), rest.size());
    filled = rest.size();
  }
}

std::optional<PhotoMetadataCache::Entry> PhotoMetadataCache::lookup(const PhotoAsset& asset) const {
  waitForLoad();
  std::lock_guard lock(mutex_);
  if (!asset.version) return std::nullopt;
  auto found = records_.find(asset.id);
  if (found == records_.end() || found->second.size != asset.version->size ||
      found->second.modifiedNs != nanoseconds(asset.version->modified)) {
    return std::nullopt;
  }
  return Entry{found->second.details};
}

std::vector<std::optional<PhotoMetadataCache::Recorded>> PhotoMetadataCache::lookupAll(
    const std::vector<std::string_view>& sortedIds) const {
  waitForLoad();
  std::vector<std::optional<Recorded>> entries(sortedIds.size());
  std::lock_guard lock(mutex_);
  auto record = records_.end();
  for (size_t i = 0; i < sortedIds.size(); ++i) {
    const std::string_view id = sortedIds[i];
    // The record after the last one found is usually this id's or a later one; a search is
    // needed only past records of files no longer listed (or when the ids are not in order).
    if (record == records_.end() || record->first < id || (i > 0 && id < sortedIds[i - 1])) {
      record = records_.lower_bound(id);
    }
    if (record == records_.end() || record->first != id) continue;
    entries[i] = Recorded{FileVersion{record->second.size, fromNanoseconds(record->second.modifiedNs)},
                          Entry{record->second.details}};
    ++record;
  }
  return entries;
}

PhotoMetadataCache::Records::iterator PhotoMetadataCache::storeLocked(Records::iterator at, std::string_view id,
                                                                      const FileVersion& version,
                                                                      std::optional<PhotoAssetDetails> details) {
  // The file is line- and tab-separated; such rare names are simply probed again next time.
  if (id.find_first_of("\t\n\r") != std::string_view::npos) return at;
  if (at != records_.end() && at->first == id) {
    if (!at->second.details) --damagedCount_;
  } else {
    at = records_.emplace_hint(at, std::string(id), Record{});
  }
  if (!details) ++damagedCount_;
  at->second = Record{version.size, nanoseconds(version.modified), std::move(details)};
  dirty_ = true;
  return std::next(at);
}

void PhotoMetadataCache::store(const PhotoAsset& asset, std::optional<PhotoAssetDetails> details) {
  // Without a version nothing could tell a rewritten file from this one.
  if (!asset.version) return;
  waitForLoad();
  std::lock_guard lock(mutex_);
  storeLocked(records_.lower_bound(asset.id), asset.id, *asset.version, std::move(details));
}

void PhotoMetadataCache::storeAll(const std::vector<Stored>& sortedEntries) {
  if (sortedEntries.empty()) return;
  waitForLoad();
  std::lock_guard lock(mutex_);
  // Every record before `next` comes before the previous entry's id: it is this entry's place
  // unless records of other files lie between (or the entries are not in order).
  auto next = records_.lower_bound(sortedEntries.front().id);
  std::string_view previous = sortedEntries.front().id;
  for (const auto& entry : sortedEntries) {
    if (entry.id < previous || (next != records_.end() && next->first < entry.id)) {
      next = records_.lower_bound(entry.id);
    }
    previous = entry.id;
    next = storeLocked(next, entry.id, entry.version, entry.details);
  }
}

bool PhotoMetadataCache::empty() const {
  waitForLoad();
  std::lock_guard lock(mutex_);
  return records_.empty();
}

void PhotoMetadataCache::retainOnly(const std::vector<std::string_view>& sortedIds) {
  waitForLoad();
  std::lock_guard lock(mutex_);
  auto id = sortedIds.begin();
  for (auto it = records_.begin(); it != records_.end();) {
    while (id != sortedIds.end() && *id < it->first) ++id;
    if (id != sortedIds.end() && *id == it->first) {
      ++it;
    } else {
      if (!it->second.details) --damagedCount_;
      it = records_.erase(it);
      dirty_ = true;
    }
  }
}

std::vector<std::pair<std::string, std::pair<uint64_t, int64_t>>> PhotoMetadataCache::damaged() const {
  waitForLoad();
  std::vector<std::pair<std::string, std::pair<uint64_t, int64_t>>> out;
  std::lock_guard lock(mutex_);
  if (damagedCount_ == 0) return out;
  for (const auto& [id, record] : records_) {
    if (!record.details) out.push_back({id, {record.size, record.modifiedNs}});
  }
  return out;
}

bool PhotoMetadataCache::save() {
  waitForLoad();
  std::lock_guard saving(saveMutex_);
  // Put together in one piece (a large library's file runs to megabytes, written at once).
  std::string out;
  {
    std::lock_guard lock(mutex_);
    if (!dirty_) return true;
    out.reserve(kHeader.size() + 1 + records_.size() * kTypicalLine);
    out.append(kHeader).push_back('\n');
    for (const auto& [id, record] : records_) {
      out.append(id).push_back('\t');
      append(out, record.size);
      out.push_back('\t');
      append(out, record.modifiedNs);
      if (const auto& d = record.details) {
        out.append("\tok\t");
        for (int value : {d->pixelWidth, d->pixelHeight, static_cast<int>(d->orientation)}) {
          append(out, value);
          out.push_back('\t');
        }
        append(out, d->duration);
        out.push_back('\t');
        append(out, nanoseconds(d->creationDate));
        out.push_back('\n');
      } else {
        out.append("\tbad\t0\t0\t0\t0\t0\n");
      }
    }
    dirty_ = false;
  }
  std::error_code error;
  std::filesystem::create_directories(file_.parent_path(), error);
  auto temporary = file_;
  temporary += ".tmp";
  {
    std::ofstream file(temporary, std::ios::trunc);
    file.write(out.data(), static_cast<std::streamsize>(out.size()));
    file.flush();
    if (!file) {
      std::lock_guard lock(mutex_);
      dirty_ = true;
      return false;
    }
  }
  std::filesystem::rename(temporary, file_, error);
  if (error) {
    std::filesystem::remove(temporary, error);
    std::lock_guard lock(mutex_);
    dirty_ = true;
    return false;
  }
  return true;
}

}  // namespace media
