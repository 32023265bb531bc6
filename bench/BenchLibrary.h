#pragma once

// Generated photo and video folders for the benchmarks that open a large library: copies of one
// small file made by ffmpeg, each copy with its own modification time (one minute apart), so that
// every file is a version of its own and the library spreads over a few days.

#include "tests/support/MediaFixtures.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

namespace benchlibrary {

constexpr int kFilesPerFolder = 100;

// Copies of `source` as <root>/<folder NN>/<prefix>NNNN<extension>, `kFilesPerFolder` to a
// folder, the i-th file `first + i * step` minutes after a year ago. False on a disk error.
inline bool copyTree(const std::filesystem::path& source, const std::filesystem::path& root, int files,
                     const char* folderName, const char* prefix, const char* extension, int first = 0, int step = 1) {
  namespace fs = std::filesystem;
  const auto base = fs::file_time_type::clock::now() - std::chrono::hours(24 * 365);
  for (int i = 0; i < files; ++i) {
    char folder[64];
    char name[64];
    std::snprintf(folder, sizeof folder, "%s %02d", folderName, i / kFilesPerFolder);
    std::snprintf(name, sizeof name, "%s%04d%s", prefix, i % kFilesPerFolder, extension);
    const auto file = root / folder / name;
    std::error_code error;
    fs::create_directories(file.parent_path(), error);
    fs::copy_file(source, file, fs::copy_options::overwrite_existing, error);
    if (error) return false;
    fs::last_write_time(file, base + std::chrono::minutes(first + i * step), error);
  }
  return true;
}

// <pictures>/Roll NN/IMG_NNNN.JPG: a JPEG of `size` pixels.
inline bool makePhotoTree(const std::filesystem::path& pictures, int files, const std::string& size = "320x240") {
  const auto source = pictures.parent_path() / "source.jpg";
  if (!testsupport::runFfmpeg({"-f", "lavfi", "-i", "testsrc=size=" + size, "-frames:v", "1", source.string()})) {
    return false;
  }
  const bool made = copyTree(source, pictures, files, "Roll", "IMG_", ".JPG");
  std::filesystem::remove(source);
  return made;
}

// <videos>/Clips NN/MOV_NNNN.mp4: a two-second 320x240 H.264 clip with sound, one every
// `stepMinutes` from the photos' start, so that the days mix photos and videos.
inline bool makeVideoTree(const std::filesystem::path& videos, int files, int stepMinutes) {
  const auto source = videos.parent_path() / "source.mp4";
  if (!testsupport::runFfmpeg({"-f", "lavfi", "-i", "testsrc=size=320x240:rate=25:duration=2", "-f", "lavfi", "-i",
                               "sine=frequency=440:duration=2", "-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac",
                               "-shortest", source.string()})) {
    return false;
  }
  const bool made = copyTree(source, videos, files, "Clips", "MOV_", ".mp4", stepMinutes / 2, stepMinutes);
  std::filesystem::remove(source);
  return made;
}

}  // namespace benchlibrary
