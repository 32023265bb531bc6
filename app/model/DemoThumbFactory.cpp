/*
 * Produces thumbnails for the bundled demo files and for local audio and video files. The two demo
 * thumbnails are kept in members under one mutex, while the static functions they call take no
 * lock and hold no state. Cover art takes a longer path: the cache folder is tried first, then the
 * picture embedded in the file is decoded, saved as PNG and returned. The cache file's name is
 * derived from the audio file's path, size and modification time, except for the demo song, which
 * has a fixed name.
 */
#include "app/model/DemoThumbFactory.h"

#include "app/services/AdvancedLogger.h"
#include "platform/foundation/AppFolders.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Uuid.h"
#include "platform/media/MediaProbe.h"

#include <fmt/format.h>

#include <cstdint>
#include <fstream>
#include <system_error>

namespace fs = std::filesystem;

namespace {

constexpr const char* kResourceFolder = "media";
constexpr const char* kDemoAudioArtworkName = "local_demo_audio.png";
constexpr const char* kArtworkFolder = "artwork";

std::optional<fs::path> demoResource(const std::string& name, const std::string& type) {
  return foundation::Bundle::main().pathForResource(name, type, kResourceFolder);
}

std::optional<fs::path> localFile(const foundation::Url& url) {
  if (!url.isFileUrl()) return std::nullopt;
  return url.filePath();
}

// Asks the file system whether both paths lead to the same file, so a link to the demo song or
// another spelling of its path counts too. A file that cannot be examined gives false instead of
// an exception.
bool isDemoSong(const fs::path& file) {
  auto demo = demoResource("Demo Music", "mp3");
  if (!demo) return false;
  std::error_code error;
  return fs::equivalent(file, *demo, error);
}

// FNV-1a: a stable name for a cache file, not a secret.
uint64_t fnv1a(std::string_view text) {
  uint64_t hash = 0xcbf29ce484222325ULL;
  // Reading bytes as unsigned matters: a negative char would be sign-extended and change the upper
  // bits, so names with non-ASCII letters would hash differently between platforms. The
  // multiplication wraps at 64 bits, which unsigned arithmetic defines.
  for (unsigned char c : text) {
    hash ^= c;
    hash *= 0x100000001b3ULL;
  }
  return hash;
}

// Written under a temporary name and renamed, so that a reader never sees half a PNG.
bool writeAtomically(const fs::path& path, const std::vector<uint8_t>& bytes, std::string& error) {
  std::error_code code;
  // The result is not looked at here: if the folder is missing, opening the temporary file fails
  // and the check after the write reports it.
  fs::create_directories(path.parent_path(), code);
  // The temporary file sits in the target's own folder, so the rename stays on one volume. The
  // UUID keeps two threads that save the same cover from writing into each other's file.
  auto temporary = path;
  temporary += "." + foundation::makeUuid() + ".tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) {
      error = "cannot write " + temporary.string();
      fs::remove(temporary, code);
      return false;
    }
  }
  fs::rename(temporary, path, code);
  if (code) {
    error = code.message();
    fs::remove(temporary, code);
    return false;
  }
  return true;
}

}  // namespace

DemoThumbFactory& DemoThumbFactory::shared() {
  static DemoThumbFactory factory;
  return factory;
}

std::optional<graphics::Image> DemoThumbFactory::videoThumb() {
  std::lock_guard lock(mutex_);
  // An empty result is never treated as kept, so a failed read is tried again on the next call.
  if (videoThumb_) return videoThumb_;
  auto video = demoResource("Demo Video", "mp4");
  if (!video) return std::nullopt;
  videoThumb_ = videoFirstFrame(foundation::Url::fileUrl(*video));
  return videoThumb_;
}

std::optional<graphics::Image> DemoThumbFactory::audioThumb() {
  std::lock_guard lock(mutex_);
  if (audioThumb_) return audioThumb_;
  auto song = demoResource("Demo Music", "mp3");
  if (!song) return std::nullopt;
  // Runs with mutex_ held. This works because audioArtwork is static and does not lock; taking the
  // same mutex again there would deadlock.
  audioThumb_ = audioArtwork(foundation::Url::fileUrl(*song));
  return audioThumb_;
}

std::optional<graphics::Image> DemoThumbFactory::demoPhotoImage() {
  auto photo = demoResource("Demo Photo", "jpg");
  if (!photo) return std::nullopt;
  return graphics::Image::load(*photo);
}

std::optional<graphics::Image> DemoThumbFactory::videoFirstFrame(const foundation::Url& fileUrl) {
  auto file = localFile(fileUrl);
  if (!file) return std::nullopt;
  return media::videoFirstFrame(*file);
}

std::optional<graphics::Image> DemoThumbFactory::audioArtwork(const foundation::Url& fileUrl) {
  auto file = localFile(fileUrl);
  if (!file) return std::nullopt;
  auto cached = artworkCachePath(*file);
  std::error_code error;
  if (fs::exists(cached, error)) {
    if (auto image = graphics::Image::load(cached)) return image;
    // An unreadable cache file is made again below.
  }

  auto bytes = media::embeddedArtwork(*file);
  if (!bytes) return std::nullopt;
  auto image = graphics::Image::decode(*bytes);
  if (!image) return std::nullopt;

  auto png = image->pngData();
  // This text is logged only when encoding fails, since writeAtomically is then skipped; a failed
  // write replaces it with its own reason.
  std::string failure = "cannot encode PNG";
  if (!png || !writeAtomically(cached, *png, failure)) {
    // A failed save costs only the cache entry: the decoded image is still returned, and the next
    // call extracts it again.
    advancedLogger.error("audio thumbnail save failed {}", failure);
  }
  return image;
}

fs::path DemoThumbFactory::demoAudioArtworkPath() { return foundation::AppFolders::caches() / kDemoAudioArtworkName; }

fs::path DemoThumbFactory::artworkCachePath(const fs::path& file) {
  if (isDemoSong(file)) return demoAudioArtworkPath();
  std::error_code error;
  auto size = fs::file_size(file, error);
  // On failure file_size returns the largest possible value, so 0 stands in for it. A missing time
  // likewise becomes 0, and the path alone then tells files apart.
  if (error) size = 0;
  auto modified = fs::last_write_time(file, error);
  auto ticks = error ? 0 : modified.time_since_epoch().count();
  auto key = fmt::format("{}\n{}\n{}", fs::absolute(file, error).string(), size, ticks);
  // The hash is padded to 16 hex digits: 0x1a2b becomes "0000000000001a2b.png".
  return foundation::AppFolders::caches() / kArtworkFolder / fmt::format("{:016x}.png", fnv1a(key));
}
