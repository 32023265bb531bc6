/*
 * Publishes media items under one-time paths for the local HTTP server and works out the names,
 * headers and languages that go with them. Registering an item stores it with a copy of its option
 * under a fresh path, and a later lookup by that path returns both until the table is cleared. The
 * path's extension and the content type of audio and video both come from `mediaExtension` and the
 * item's `servedForm`, so they are chosen from the same option. The served table and the list of
 * timelapse ids share one mutex. The language and default picture helpers at the end stand apart
 * from that state.
 */
#include "app/model/URLHelper.h"

#include <algorithm>
#include <array>
#include <map>
#include <mutex>

#include "app/model/StreamRelayItem.h"
#include "app/services/AdvancedLogger.h"
#include "platform/foundation/Locale.h"
#include "platform/foundation/Text.h"
#include "platform/foundation/Uuid.h"

namespace {

std::mutex tableMutex;
// Callers hold `tableMutex`, since the map is handed out by reference. It is allocated and not
// deleted, so no static destructor can take it away from a thread still running at exit.
std::map<std::string, URLHelper::ServedEntry>& table() {
  static auto* entries = new std::map<std::string, URLHelper::ServedEntry>;  // lives for the process
  return *entries;
}

std::vector<std::string>& timelapseIds() {
  static auto* ids = new std::vector<std::string>;  // guarded by tableMutex
  return *ids;
}

constexpr const char* kServerHeader = "iOS/8.2 UPnP/1.0 Kelo-Mobile/1.0";
constexpr const char* kStreamingFeatures =
    "DLNA.ORG_OP=01;DLNA.ORG_CI=0;DLNA.ORG_FLAGS=01700000000000000000000000000000";
constexpr const char* kImageOperations = "DLNA.ORG_OP=01;DLNA.ORG_CI=0";

// Expects a lower-case extension and matches by substring, so "aif" also covers "aiff". An unknown
// or empty extension falls through to audio/mpeg.
std::string audioContentType(const std::string& extension) {
  auto has = [&](const char* part) { return extension.find(part) != std::string::npos; };
  if (has("mp4") || has("m4a")) return "audio/mp4";
  if (has("wav")) return "audio/L16";
  if (has("aif")) return "audio/x-aiff";
  return "audio/mpeg";
}

// Indexed by `URLHelper::webLanguage()`. Czech, European Portuguese and Swedish pages do not
// exist, so those indices show the US English ones.
constexpr std::array<const char*, 20> kWebLanguageCodes = {"enu", "deu", "ena", "eng", "enu", "esl", "esp",
                                                           "frc", "fra", "ita", "jpn", "kor", "nld", "plk",
                                                           "ptb", "enu", "rus", "enu", "chs", "cht"};
constexpr int kDefaultWebLanguage = 4;

}  // namespace

// Trailing slashes are ignored and only the last path component counts: "a.b/c.tar.gz/" gives
// "gz". A name without a dot, or with its only dot in front such as ".hidden", gives an empty
// string.
std::string filePathExtension(const std::string& name) {
  auto end = name.find_last_not_of('/');
  if (end == std::string::npos) return "";
  auto component = name.substr(0, end + 1);
  if (auto slash = component.rfind('/'); slash != std::string::npos) component = component.substr(slash + 1);
  auto dot = component.rfind('.');
  if (dot == std::string::npos || dot == 0) return "";
  return component.substr(dot + 1);
}

// Each call makes a new path, even for the same item, and the entry keeps the item alive until
// `clearServedItems`. The path and the option copy are made before locking, so the item's own code
// does not run under the mutex.
std::string URLHelper::registerServedItem(const BAMediaItemPtr& item, const PreviewOption& option) {
  auto path = "/" + foundation::makeUuid() + "." + mediaExtension(option, *item);
  auto copy = option.copy(option.isAlbumArt);
  std::lock_guard lock(tableMutex);
  table().insert_or_assign(path, ServedEntry{item, copy});
  return path;
}

std::optional<std::string> URLHelper::servedUrl(const BAMediaItemPtr& item, const PreviewOption& option,
                                                const foundation::Url& localBaseUrl) {
  auto path = registerServedItem(item, option);
  auto url = localBaseUrl.resolve(path);
  if (!url) {
    advancedLogger.error("no URL for served path {}", path);
    return std::nullopt;
  }
  return url->absoluteString();
}

// Returns a copy of the entry, so the caller's item stays alive even if the table is cleared
// meanwhile.
std::optional<URLHelper::ServedEntry> URLHelper::servedItem(const std::string& path) {
  std::lock_guard lock(tableMutex);
  auto found = table().find(path);
  if (found == table().end()) return std::nullopt;
  return found->second;
}

void URLHelper::clearServedItems() {
  // Must be declared before the lock: locals are destroyed in reverse order, so the mutex is
  // released first and item destructors may use this table again without deadlock.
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
  // A form the item declares itself wins over the rules by type below; `httpHeaders` asks for the
  // same form to choose the content type.
  if (auto form = item.servedForm(option)) return form->extension;
  auto own = [&] { return filePathExtension(item.title()); };
  switch (item.type()) {
    case BAItemType::videoItem:
      if (option.transcoding == Transcoding::on || dynamic_cast<const StreamRelayItem*>(&item)) return "mp4";
      return own();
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

// Both sides must fit, and the profiles run from small to large, so the first match is the
// tightest. 800 x 600 gives JPEG_MED, but 768 x 1024 gives JPEG_LRG because its height exceeds
// 768. A side above 4096 gives none.
std::optional<std::string> URLHelper::jpegProfile(graphics::Size pixels) {
  struct Profile {
    double width;
    double height;
    const char* name;
  };
  static constexpr Profile kProfiles[] = {{640, 480, "JPEG_SM"}, {1024, 768, "JPEG_MED"}, {4096, 4096, "JPEG_LRG"}};
  for (const auto& profile : kProfiles) {
    if (pixels.width <= profile.width && pixels.height <= profile.height) return profile.name;
  }
  return std::nullopt;
}

std::map<std::string, std::string> URLHelper::httpHeaders(const PreviewOption& option, const BAMediaItem& item,
                                                          std::optional<graphics::Size> pictureSize) {
  std::map<std::string, std::string> headers{{"SERVER", kServerHeader}};
  auto type = item.type();
  if (type == BAItemType::audioItem || type == BAItemType::videoItem) {
    // Lower-cased because the extension may come straight from a title such as "Song.WAV", while
    // the tests below look for lower-case text.
    auto extension = foundation::toLowerAscii(mediaExtension(option, item));
    headers["CONTENTFEATURES.DLNA.ORG"] = kStreamingFeatures;
    headers["TRANSFERMODE.DLNA.ORG"] = "Streaming";
    auto form = item.servedForm(option);
    if (form) {
      headers["CONTENT-TYPE"] = form->contentType;
    } else if (type == BAItemType::audioItem) {
      headers["CONTENT-TYPE"] = audioContentType(extension);
    } else {
      headers["CONTENT-TYPE"] = extension.find("mov") != std::string::npos ? "video/quicktime" : "video/mp4";
    }
  } else {
    // A TV checks the profile against what it decodes: one that names a smaller picture than it
    // gets may refuse it, one that names none lets it decide by the picture.
    const auto profile = pictureSize ? jpegProfile(*pictureSize) : std::optional<std::string>("JPEG_LRG");
    headers["CONTENTFEATURES.DLNA.ORG"] =
        (profile ? "DLNA.ORG_PN=" + *profile + ";" : std::string()) + kImageOperations;
    headers["TRANSFERMODE.DLNA.ORG"] = "Interactive";
    headers["CONTENT-TYPE"] = "image/jpeg";
  }
  return headers;
}

void URLHelper::setTimelapseAssetIds(std::vector<std::string> ids) {
  std::lock_guard lock(tableMutex);
  // The old list ends up in the parameter, which is destroyed after the lock is released.
  timelapseIds().swap(ids);
}

std::vector<std::string> URLHelper::timelapseAssetIds() {
  std::lock_guard lock(tableMutex);
  return timelapseIds();
}

bool URLHelper::isTimelapse(const BAMediaItem& item) {
  // Read before locking, so that the item's code runs without the mutex held.
  auto id = item.id();
  std::lock_guard lock(tableMutex);
  const auto& ids = timelapseIds();
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

// Returns an index into `kWebLanguageCodes`, from the first preferred language only. The region
// comes from the locale, not from the language tag: "en-US" with region GB gives 3. Chinese needs
// a script in its tag; a bare "zh" gets the default.
int URLHelper::webLanguage() {
  auto languages = foundation::Locale::preferredLanguages();
  if (languages.empty()) return kDefaultWebLanguage;
  auto language = foundation::toLowerAscii(languages.front());
  auto region = foundation::toLowerAscii(foundation::Locale::regionCode().value_or(""));
  auto is = [&](const char* prefix) { return language.starts_with(prefix); };
  if (is("cs")) return 0;
  if (is("de")) return 1;
  if (is("en")) return region == "au" ? 2 : region == "gb" ? 3 : 4;
  if (is("es")) return 6;
  if (is("fr")) return 8;
  if (is("it")) return 9;
  if (is("ja")) return 10;
  if (is("ko")) return 11;
  if (is("nl")) return 12;
  if (is("pl")) return 13;
  if (is("pt")) return region == "pt" ? 15 : 14;
  if (is("ru")) return 16;
  if (is("sv")) return 17;
  if (is("zh-hans")) return 18;
  if (is("zh-hant")) return 19;
  return kDefaultWebLanguage;
}

std::string URLHelper::webLanguageCode() {
  // The index is not checked here, so every value `webLanguage` returns must stay within the
  // table's 20 entries.
  return kWebLanguageCodes[static_cast<size_t>(webLanguage())];
}

std::optional<graphics::Image> URLHelper::defaultAlbumImage() {
  // Looked up on the first call only; later calls return that same result, even if no picture was
  // found.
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
