#include "platform/media/PhotoMetadataCache.h"

#include <charconv>
#include <fstream>
#include <sstream>
#include <string_view>
#include <system_error>
#include <vector>

namespace media {

namespace {

constexpr std::string_view kHeader = "photo-metadata 1";

int64_t nanoseconds(PhotoDate date) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(date.time_since_epoch()).count();
}

PhotoDate fromNanoseconds(int64_t ns) {
  return PhotoDate(std::chrono::duration_cast<PhotoDate::duration>(std::chrono::nanoseconds(ns)));
}

std::vector<std::string_view> fields(std::string_view line) {
  std::vector<std::string_view> out;
  size_t start = 0;
  while (true) {
    size_t tab = line.find('\t', start);
    out.push_back(line.substr(start, tab == std::string_view::npos ? std::string_view::npos : tab - start));
    if (tab == std::string_view::npos) return out;
    start = tab + 1;
  }
}

template <typename T>
bool parse(std::string_view text, T& value) {
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size();
}

template <typename T>
std::string format(T value) {
  char buffer[64];
  auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
  return error == std::errc() ? std::string(buffer, end) : std::string("0");
}

}  // namespace

PhotoMetadataCache::PhotoMetadataCache(std::filesystem::path file) : file_(std::move(file)) {
  load();
}

void PhotoMetadataCache::load() {
  std::ifstream in(file_);
  std::string line;
  if (!in || !std::getline(in, line) || line != kHeader) return;
  while (std::getline(in, line)) {
    // id, size, modified, ok|bad, width, height, orientation, duration, created
    auto f = fields(line);
    if (f.size() != 9 || f[0].empty()) continue;
    Record record;
    if (!parse(f[1], record.size) || !parse(f[2], record.modifiedNs)) continue;
    if (f[3] == "ok") {
      PhotoAssetDetails details;
      int orientation = 0;
      int64_t created = 0;
      if (!parse(f[4], details.pixelWidth) || !parse(f[5], details.pixelHeight) || !parse(f[6], orientation) ||
          !parse(f[7], details.duration) || !parse(f[8], created) || orientation < 0 || orientation > 7) {
        continue;
      }
      details.orientation = static_cast<graphics::ImageOrientation>(orientation);
      details.creationDate = fromNanoseconds(created);
      record.details = details;
    } else if (f[3] != "bad") {
      continue;
    }
    records_[std::string(f[0])] = record;
  }
}

std::optional<PhotoMetadataCache::Entry> PhotoMetadataCache::lookup(const PhotoAsset& asset) const {
  std::lock_guard lock(mutex_);
  auto found = records_.find(asset.id);
  if (found == records_.end() || found->second.size != asset.fileSize ||
      found->second.modifiedNs != nanoseconds(asset.modificationDate)) {
    return std::nullopt;
  }
  return Entry{found->second.details};
}

void PhotoMetadataCache::store(const PhotoAsset& asset, std::optional<PhotoAssetDetails> details) {
  // The file is line- and tab-separated; such rare names are simply probed again next time.
  if (asset.id.find_first_of("\t\n\r") != std::string::npos) return;
  std::lock_guard lock(mutex_);
  records_[asset.id] = Record{asset.fileSize, nanoseconds(asset.modificationDate), std::move(details)};
  dirty_ = true;
}

void PhotoMetadataCache::retainOnly(const std::set<std::string>& ids) {
  std::lock_guard lock(mutex_);
  for (auto it = records_.begin(); it != records_.end();) {
    if (ids.count(it->first)) {
      ++it;
    } else {
      it = records_.erase(it);
      dirty_ = true;
    }
  }
}

bool PhotoMetadataCache::save() {
  std::lock_guard saving(saveMutex_);
  std::ostringstream out;
  {
    std::lock_guard lock(mutex_);
    if (!dirty_) return true;
    out << kHeader << '\n';
    for (const auto& [id, record] : records_) {
      out << id << '\t' << record.size << '\t' << record.modifiedNs << '\t';
      if (const auto& d = record.details) {
        out << "ok\t" << d->pixelWidth << '\t' << d->pixelHeight << '\t' << static_cast<int>(d->orientation) << '\t'
            << format(d->duration) << '\t' << nanoseconds(d->creationDate) << '\n';
      } else {
        out << "bad\t0\t0\t0\t0\t0\n";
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
    file << out.str();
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
