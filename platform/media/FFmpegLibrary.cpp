#include "platform/media/FFmpegLibrary.h"

#include "platform/foundation/LoadedLibrary.h"
#include "platform/foundation/Log.h"

extern "C" {
#include <libavcodec/version.h>
#include <libavformat/version.h>
#include <libavutil/version.h>
#include <libswresample/version.h>
#include <libswscale/version.h>
}

#include <dlfcn.h>
#include <link.h>

#include <system_error>
#include <utility>

namespace media {

namespace {

struct PartInfo {
  const char* name;
  // The function every FFmpeg library has that tells its version (LIBxxx_VERSION_INT).
  const char* versionFunction;
  unsigned major;
};

constexpr std::array<PartInfo, FFmpegLibrary::kParts> kPartInfo = {{
    {"libavutil", "avutil_version", LIBAVUTIL_VERSION_MAJOR},
    {"libswresample", "swresample_version", LIBSWRESAMPLE_VERSION_MAJOR},
    {"libswscale", "swscale_version", LIBSWSCALE_VERSION_MAJOR},
    {"libavcodec", "avcodec_version", LIBAVCODEC_VERSION_MAJOR},
    {"libavformat", "avformat_version", LIBAVFORMAT_VERSION_MAJOR},
}};

// `name` as `handle`'s own object defines it: dlsym also finds it in the libraries that one needs
// (libavcodec answers for avutil_version), which would take one part for another.
void* ownSymbol(void* handle, const char* name) {
  void* address = dlsym(handle, name);
  link_map* own = nullptr;
  link_map* definer = nullptr;
  Dl_info info{};
  if (!address || dlinfo(handle, RTLD_DI_LINKMAP, &own) != 0 ||
      !dladdr1(address, &info, reinterpret_cast<void**>(&definer), RTLD_DL_LINKMAP) || definer != own) {
    return nullptr;
  }
  return address;
}

}  // namespace

FFmpegLibrary::Paths FFmpegLibrary::defaultPaths() {
  return {BMA_FFMPEG_AVUTIL, BMA_FFMPEG_SWRESAMPLE, BMA_FFMPEG_SWSCALE, BMA_FFMPEG_AVCODEC, BMA_FFMPEG_AVFORMAT};
}

FFmpegLibrary& FFmpegLibrary::shared() {
  // Never destroyed: FFmpeg's threads and the forwarding functions may use it until the very end.
  static FFmpegLibrary* const library = new FFmpegLibrary(defaultPaths());
  return *library;
}

FFmpegLibrary::FFmpegLibrary(Paths paths) : paths_(std::move(paths)) {}

bool FFmpegLibrary::usePaths(Paths paths) {
  std::lock_guard lock(pathsMutex_);
  if (began_) return false;
  paths_ = std::move(paths);
  return true;
}

bool FFmpegLibrary::load() {
  std::call_once(once_, [this] { open(); });
  return loaded_.load(std::memory_order_acquire);
}

void FFmpegLibrary::open() {
  {
    std::lock_guard lock(pathsMutex_);
    began_ = true;
  }
  std::string why;
  for (std::size_t index = 0; index < kParts && why.empty(); ++index) {
    const auto& path = paths_[index];
    const PartInfo& part = kPartInfo[index];
    void* handle = foundation::openLibraryFile(path, why);
    if (handle) {
      // Kept open even when it is not the right library: what it did while loading stays, and
      // nothing of it is used.
      handles_[index] = handle;
      auto version = reinterpret_cast<unsigned (*)()>(ownSymbol(handle, part.versionFunction));
      if (!version) {
        why = std::string("not ") + part.name;
      } else if (const unsigned major = version() >> 16; major != part.major) {
        why = std::string(part.name) + " " + std::to_string(major) + ", built for " + std::to_string(part.major);
      }
    }
    if (!why.empty()) why = path.string() + ": " + why;
  }
  if (why.empty()) {
    loaded_.store(true, std::memory_order_release);
    return;
  }
  error_ = why;
  foundation::writeLog(foundation::LogLevel::error, "media",
                       "audio and video cannot be read: FFmpeg did not load (" + error_ + ")");
}

void* FFmpegLibrary::function(Part part, const char* name) {
  if (!load()) return nullptr;
  void* address = dlsym(handles_[static_cast<std::size_t>(part)], name);
  if (address) return address;
  std::lock_guard lock(missingMutex_);
  if (missing_.insert(name).second) {
    foundation::writeLog(foundation::LogLevel::error, "media",
                         std::string(kPartInfo[static_cast<std::size_t>(part)].name) + " has no " + name);
  }
  return nullptr;
}

}  // namespace media
