#pragma once

#include "tests/support/MediaFixtures.h"

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>

// Media shared by the photo-library tests: made once per test program, copied into each test's
// own library folders.
namespace phototest {

namespace fs = std::filesystem;

// A JPEG with an EXIF block (APP1) put right after its start marker, the way cameras write it.
// An empty date leaves DateTimeOriginal out; an empty offset leaves OffsetTimeOriginal out.
// `gap` bytes lie between the first directory and the EXIF directory with its values, and
// `thumbnail` bytes after them (where a camera puts its embedded thumbnail).
std::string withExif(const std::string& jpeg, bool bigEndian, int orientation, const std::string& dateOriginal,
                     const std::string& offset = {}, size_t gap = 0, size_t thumbnail = 0);

// Files made with ffmpeg on first use: "photo.jpg" (64x48), "photo.png" (32x16), "anim.gif"
// (40x30), "clip.mp4" (64x48, 1 s, created 2021-03-05T10:00:00Z), "turned.mp4" (clip.mp4 with ffmpeg's
// rotate tag 90, which shows the picture turned a quarter counter-clockwise).
const fs::path& testFile(const std::string& name);

// Copies a shared medium to `to` (parents made); returns `to`.
fs::path put(const std::string& name, const fs::path& to);
fs::path putBytes(const std::string& bytes, const fs::path& to);

// Sets the file's modification time.
void touch(const fs::path& file, std::chrono::system_clock::time_point when);

// Wall-clock fields read in the process's time zone.
std::chrono::system_clock::time_point localTime(int year, int month, int day, int hour, int minute, int second);
std::chrono::system_clock::time_point utcTime(int year, int month, int day, int hour, int minute, int second);

// Puts the process in a fixed time zone without daylight saving (three hours east of UTC) for the
// life of the object, so that local days and EXIF wall clocks are the same on every machine.
class FixedTimeZone {
 public:
  FixedTimeZone();
  ~FixedTimeZone();

 private:
  std::optional<std::string> previous_;
};

}  // namespace phototest
