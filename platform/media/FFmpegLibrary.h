#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>

namespace media {

// FFmpeg's libraries, loaded when this layer first calls into FFmpeg rather than with the program.
// Debian's FFmpeg brings a hundred codec, hardware and network libraries; a window or a server that
// reads no media then never maps them, and starts sooner in less memory. This layer's sources call
// FFmpeg as its headers declare it; FFmpegFunctions.cpp defines each function they call so that it
// forwards to the loaded library, so nothing links FFmpeg itself.
//
// Only the files of the FFmpeg the layer was built against, by absolute path: never a library found
// through the current folder or an environment variable (the libraries those files need are found
// as the program's own are). Loaded libraries stay for the whole run (FFmpeg keeps threads and
// global state, and the forwarding functions keep their addresses).
//
// Any thread: the first load runs once, and callers that come meanwhile wait for it.
class FFmpegLibrary {
 public:
  // FFmpeg's libraries in the order they are loaded: each needs only those before it.
  enum class Part { avutil, swresample, swscale, avcodec, avformat };
  static constexpr std::size_t kParts = 5;
  using Paths = std::array<std::filesystem::path, kParts>;

  // The libraries whose ABI this layer's FFmpeg headers describe (the same major versions), where
  // the build found them.
  static Paths defaultPaths();
  // The process's FFmpeg, from defaultPaths(): the one the forwarding functions call.
  static FFmpegLibrary& shared();

  explicit FFmpegLibrary(Paths paths);
  FFmpegLibrary(const FFmpegLibrary&) = delete;
  FFmpegLibrary& operator=(const FFmpegLibrary&) = delete;

  // Loads from `paths` instead: a test of a process without FFmpeg. Only before the first load();
  // false, with nothing changed, once that has begun.
  bool usePaths(Paths paths);

  // Loads every library on the first call, each checked to be the part and major version it is
  // taken for. True when all loaded; otherwise none is used, and one error line says why for the
  // whole run (media then fails to open as a file no codec can read does).
  bool load();
  // The address of FFmpeg's function `name` in `part`, loading first; null when FFmpeg did not load
  // or has no such function (logged once per name).
  void* function(Part part, const char* name);
  // Why load() failed; empty before the first load() returns and after a load.
  const std::string& error() const { return error_; }

 private:
  void open();

  std::mutex pathsMutex_;
  Paths paths_;         // guarded by pathsMutex_ until the load begins, fixed after
  bool began_ = false;  // guarded by pathsMutex_
  std::once_flag once_;
  std::array<void*, kParts> handles_{};
  std::atomic<bool> loaded_ = false;
  std::string error_;
  std::mutex missingMutex_;
  std::set<std::string> missing_;  // bounded by the number of functions the layer calls
};

}  // namespace media
