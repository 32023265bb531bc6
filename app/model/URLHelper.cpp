#include "app/model/URLHelper.h"

#include <map>
#include <mutex>

#include "platform/foundation/Uuid.h"

namespace {

std::mutex tableMutex;
std::map<std::string, URLHelper::ServedEntry>& table() {
  static auto* entries = new std::map<std::string, URLHelper::ServedEntry>;  // lives for the process
  return *entries;
}

}  // namespace

std::string filePathExtension(const std::string& name) {
  auto end = name.find_last_not_of('/');
  if (end == std::string::npos) return "";
  auto component = name.substr(0, end + 1);
  if (auto slash = component.rfind('/'); slash != std::string::npos) component = component.substr(slash + 1);
  auto dot = component.rfind('.');
  if (dot == std::string::npos || dot == 0) return "";
  return component.substr(dot + 1);
}

std::string URLHelper::registerServedItem(const BAMediaItemPtr& item, const PreviewOption& option) {
  auto path = "/" + foundation::makeUuid() + "." + mediaExtension(option, *item);
  auto copy = option.copy(option.isAlbumArt);
  std::lock_guard lock(tableMutex);
  table().insert_or_assign(path, ServedEntry{item, copy});
  return path;
}

std::optional<URLHelper::ServedEntry> URLHelper::servedItem(const std::string& path) {
  std::lock_guard lock(tableMutex);
  auto found = table().find(path);
  if (found == table().end()) return std::nullopt;
  return found->second;
}

void URLHelper::clearServedItems() {
  std::map<std::string, ServedEntry> dropped;  // items are released outside the lock
  std::lock_guard lock(tableMutex);
  dropped.swap(table());
}

size_t URLHelper::servedItemCount() {
  std::lock_guard lock(tableMutex);
  return table().size();
}

std::string URLHelper::mediaExtension(const PreviewOption& option, const BAMediaItem& item) {
  if (option.isAlbumArt) return "jpg";
  auto own = [&] { return filePathExtension(item.title()); };
  switch (item.type()) {
    case BAItemType::videoItem:
      return option.transcoding == Transcoding::on ? "mp4" : own();
    case BAItemType::audioItem:
      return option.transcoding == Transcoding::off ? own() : "mp3";
    case BAItemType::imageItem:
      return option.transcoding == Transcoding::off ? own() : "jpg";
    case BAItemType::container:
    case BAItemType::item:
      return "";
  }
  return "";
}

std::optional<graphics::Image> URLHelper::defaultAlbumImage() {
  static const auto image = graphics::Image::named("albumIcon");
  return image;
}

std::optional<graphics::Image> URLHelper::defaultMusicImage() {
  static const auto image = graphics::Image::named("Thumb_Music_Default");
  return image;
}

std::optional<graphics::Image> URLHelper::defaultFolderImage() {
  static const auto image = graphics::Image::named("Thumb_Folder");
  return image;
}
