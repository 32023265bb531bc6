/*
 * Keeps the results of tag reading between runs, as JSON entries keyed by a hash of each file's
 * path. The constructor fills the map, `find` answers from it, `store` adds what had to be read
 * anew, and `save` writes the result back. Both `find` and `store` mark an entry as used, and
 * `save` leaves out the unmarked ones, so it belongs after a whole scan: called earlier, it would
 * drop files not looked up yet.
 */
#include "platform/media/MusicTagCache.h"

#include "platform/media/MusicPersistentId.h"

#include <nlohmann/json.hpp>

#include <cinttypes>
#include <cstdio>
#include <fstream>
#include <system_error>

#include <unistd.h>

namespace media {

namespace {

// Raised when the stored shape changes, or what a stored value means (2: an MP3 without a frame
// count has its length counted, not estimated); an older file is then read as empty.
constexpr int kFormatVersion = 2;

using Json = nlohmann::json;

// Sixteen digits and the terminator fill the 17 bytes exactly: key 255 becomes "00000000000000ff",
// which the constructor turns back with base 16.
std::string keyText(uint64_t key) {
  char text[17];
  std::snprintf(text, sizeof text, "%016" PRIx64, key);
  return text;
}

// A missing name and a value of another type both read as absent, so a text field alone never
// makes the load fail.
std::optional<std::string> optionalText(const Json& object, const char* name) {
  auto found = object.find(name);
  if (found == object.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

void putText(Json& object, const char* name, const std::optional<std::string>& value) {
  if (value) object[name] = *value;
}

Json toJson(const MusicTags& tags) {
  Json json = Json::object();
  putText(json, "title", tags.title);
  putText(json, "album", tags.albumTitle);
  putText(json, "artist", tags.artist);
  putText(json, "albumArtist", tags.albumArtist);
  putText(json, "genre", tags.genre);
  json["track"] = tags.trackNumber;
  json["duration"] = tags.duration;
  json["artwork"] = tags.hasArtwork;
  return json;
}

MusicTags tagsFromJson(const Json& json) {
  MusicTags tags;
  tags.title = optionalText(json, "title");
  tags.albumTitle = optionalText(json, "album");
  tags.artist = optionalText(json, "artist");
  tags.albumArtist = optionalText(json, "albumArtist");
  tags.genre = optionalText(json, "genre");
  // Unlike the texts, these three must be there: `at` throws on a missing name, and the
  // constructor then discards the whole cache.
  tags.trackNumber = json.at("track").get<int>();
  tags.duration = json.at("duration").get<double>();
  tags.hasArtwork = json.at("artwork").get<bool>();
  return tags;
}

uint64_t keyOf(const std::filesystem::path& file) {
  return musicPersistentId(file.native());
}

}  // namespace

MusicTagCache::MusicTagCache(std::filesystem::path file) : file_(std::move(file)) {
  std::ifstream in(file_, std::ios::binary);
  if (!in) return;
  try {
    auto json = Json::parse(in);
    if (json.at("version").get<int>() != kFormatVersion) {
      // Makes the next `save` replace the older file even when nothing was stored; `damaged_`
      // stays false, as an older format is no damage.
      changed_ = true;
      return;
    }
    for (const auto& [key, value] : json.at("files").items()) {
      Entry entry;
      entry.stamp.size = value.at("size").get<uint64_t>();
      entry.stamp.modified = value.at("modified").get<int64_t>();
      const auto& tags = value.at("tags");
      // Null stands for a file that was read and is no song. Its entry is kept, so that `find` can
      // say so without another read.
      if (!tags.is_null()) entry.tags = tagsFromJson(tags);
      entries_[std::stoull(key, nullptr, 16)] = std::move(entry);
    }
  } catch (const std::exception&) {
    // Entries taken in before the failure go too, so the cache is never half loaded.
    entries_.clear();
    damaged_ = true;
    changed_ = true;
  }
}

const std::optional<MusicTags>* MusicTagCache::find(const std::filesystem::path& file, Stamp stamp) {
  auto found = entries_.find(keyOf(file));
  // An entry with an outdated stamp stays unmarked, so `save` drops it unless `store` replaces it
  // first.
  if (found == entries_.end() || found->second.stamp != stamp) return nullptr;
  found->second.used = true;
  return &found->second.tags;
}

void MusicTagCache::store(const std::filesystem::path& file, Stamp stamp, std::optional<MusicTags> tags) {
  entries_[keyOf(file)] = Entry{stamp, std::move(tags), true};
  changed_ = true;
}

bool MusicTagCache::save() {
  Json files = Json::object();
  for (const auto& [key, entry] : entries_) {
    if (!entry.used) {
      // Leaving an entry out is a change in itself: with ten loaded and nine found, the file is
      // rewritten with nine.
      changed_ = true;
      continue;
    }
    files[keyText(key)] = {{"size", entry.stamp.size},
                           {"modified", entry.stamp.modified},
                           {"tags", entry.tags ? toJson(*entry.tags) : Json(nullptr)}};
  }
  if (!changed_) return true;
  Json json = {{"version", kFormatVersion}, {"files", std::move(files)}};
  // Tags are UTF-8 already; a stray invalid byte must not lose the whole cache.
  auto text = json.dump(-1, ' ', false, Json::error_handler_t::replace);

  // The error is not looked at here; without the folder, opening the temporary file fails below
  // and `save` returns false.
  std::error_code error;
  std::filesystem::create_directories(file_.parent_path(), error);
  // Unique per writer: two libraries (or two processes) may save at the same moment; the last
  // rename wins whole.
  auto temporary = file_;
  temporary += ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(reinterpret_cast<uintptr_t>(this));
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << text;
    // Pushes buffered bytes out before the check, so that a full disk is noticed while the old
    // cache file is still in place.
    out.flush();
    if (!out) {
      std::filesystem::remove(temporary, error);
      return false;
    }
  }
  std::filesystem::rename(temporary, file_, error);
  if (error) {
    std::filesystem::remove(temporary, error);
    return false;
  }
  // Cleared only after the rename, so that a later `save` tries again after a failure.
  changed_ = false;
  return true;
}

}  // namespace media
