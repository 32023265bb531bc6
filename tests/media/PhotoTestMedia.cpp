/*
 * Builds the pictures, videos and times that the media tests work with. JPEG bytes gain an EXIF
 * segment assembled field by field, so a test chooses its byte order, tags and layout. Files from
 * ffmpeg stay in one shared folder and are handed out by path or copied to where a test wants
 * them. localTime reads the process's time zone, so its results are the same on every machine only
 * while a FixedTimeZone is alive.
 */
#include "tests/media/PhotoTestMedia.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <mutex>

#include <fcntl.h>
#include <sys/stat.h>

namespace phototest {

namespace {

// Appends TIFF fields in the chosen byte order: 0x0112 becomes 01 12 in big-endian and 12 01 in
// little-endian. TIFF offsets count from the first byte of the block, so the size of `bytes` is
// also the offset of whatever is appended next.
class TiffWriter {
 public:
  explicit TiffWriter(bool bigEndian) : bigEndian_(bigEndian) {}
  void u16(uint16_t v) {
    if (bigEndian_)
      bytes += {char(v >> 8), char(v & 0xFF)};
    else
      bytes += {char(v & 0xFF), char(v >> 8)};
  }
  void u32(uint32_t v) {
    if (bigEndian_)
      bytes += {char(v >> 24), char(v >> 16 & 0xFF), char(v >> 8 & 0xFF), char(v & 0xFF)};
    else
      bytes += {char(v & 0xFF), char(v >> 8 & 0xFF), char(v >> 16 & 0xFF), char(v >> 24)};
  }
  // One directory entry takes 12 bytes (2 + 2 + 4 + 4), which the offset sums in withExif count
  // on. Data longer than four bytes does not fit in the entry, so `value` is then its offset.
  void entry(uint16_t tag, uint16_t type, uint32_t count, uint32_t value) {
    u16(tag);
    u16(type);
    u32(count);
    if (type == 3) {  // SHORT, left-justified in the value field
      // In big-endian, 6 must come out as 00 06 00 00; u32 would write 00 00 00 06, whose first
      // two bytes read as 0.
      u16(uint16_t(value));
      u16(0);
    } else {
      u32(value);
    }
  }
  std::string bytes;

 private:
  bool bigEndian_;
};

}  // namespace

std::string withExif(const std::string& jpeg, bool bigEndian, int orientation, const std::string& dateOriginal,
                     const std::string& offset, size_t gap, size_t thumbnail) {
  TiffWriter t(bigEndian);
  t.bytes += bigEndian ? "MM" : "II";
  t.u16(42);
  t.u32(8);
  // IFD0: orientation and the pointer to the EXIF IFD.
  const uint32_t exifIfd = uint32_t(8 + 2 + 2 * 12 + 4 + gap);
  t.u16(2);
  t.entry(0x0112, 3, 1, uint32_t(orientation));
  t.entry(0x8769, 4, 1, exifIfd);
  t.u32(0);
  for (size_t i = 0; i < gap; ++i) t.bytes.push_back(char(i % 253));
  // EXIF IFD: dates as ASCII with their terminating zero, stored after the directory.
  uint16_t count = uint16_t(!dateOriginal.empty()) + uint16_t(!offset.empty());
  // With no gap the EXIF directory starts at 38, and two entries put the values at 38 + 2 + 24 + 4
  // = 68. A 19-character date takes 20 bytes with its zero, so the zone offset's text starts at
  // 88.
  uint32_t data = exifIfd + 2 + count * 12 + 4;
  std::string values;
  t.u16(count);
  if (!dateOriginal.empty()) {
    t.entry(0x9003, 2, uint32_t(dateOriginal.size() + 1), data);
    values += dateOriginal + '\0';
  }
  if (!offset.empty()) {
    t.entry(0x9011, 2, uint32_t(offset.size() + 1), data + uint32_t(values.size()));
    values += offset + '\0';
  }
  t.u32(0);
  t.bytes += values;
  for (size_t i = 0; i < thumbnail; ++i) t.bytes.push_back(char(i % 247));

  std::string body = std::string("Exif\0\0", 6) + t.bytes;
  // The length counts its own two bytes but not the marker, and must fit in 16 bits, so `body` may
  // hold at most 65533 bytes. A 65000-byte thumbnail with both values and no gap gives 65103.
  size_t length = body.size() + 2;
  std::string segment = {char(0xFF), char(0xE1), char(length >> 8), char(length & 0xFF)};
  return jpeg.substr(0, 2) + segment + body + jpeg.substr(2);
}

const fs::path& testFile(const std::string& name) {
  static std::mutex mutex;
  static auto* folder = [] {
    auto* m = new testsupport::MediaFolder;
    m->add("photo.jpg", [](const fs::path& f) { testsupport::makePicture(f, "64x48"); });
    m->add("photo.png", [](const fs::path& f) { testsupport::makePicture(f, "32x16"); });
    m->add("anim.gif", [](const fs::path& f) { testsupport::makePicture(f, "40x30"); });
    m->add("clip.mp4", [](const fs::path& f) {
      EXPECT_TRUE(testsupport::runFfmpeg({"-f", "lavfi", "-i", "testsrc=size=64x48:rate=10:duration=1", "-pix_fmt",
                                          "yuv420p", "-metadata", "creation_time=2021-03-05T10:00:00Z", f.string()}));
    });
    m->add("turned.mp4", [m](const fs::path& f) {
      // Asks the folder itself for the clip: testFile holds its mutex while this runs, and locking
      // it again would deadlock.
      EXPECT_TRUE(testsupport::runFfmpeg({"-i", (*m)("clip.mp4").string(), "-c", "copy", "-metadata:s:v:0", "rotate=90",
                                          "-metadata", "creation_time=2021-03-05T10:00:00Z", f.string()}));
    });
    return m;
  }();
  static std::map<std::string, fs::path> made;
  // Held while a file is made, so a second thread asking for the same name waits for the finished
  // file. The returned reference outlives the lock because map entries do not move when others are
  // added.
  std::lock_guard lock(mutex);
  auto [it, added] = made.try_emplace(name);
  if (added) it->second = (*folder)(name);
  return it->second;
}

fs::path put(const std::string& name, const fs::path& to) {
  fs::create_directories(to.parent_path());
  fs::copy_file(testFile(name), to, fs::copy_options::overwrite_existing);
  return to;
}

fs::path putBytes(const std::string& bytes, const fs::path& to) {
  fs::create_directories(to.parent_path());
  testsupport::writeFile(to, bytes);
  return to;
}

void touch(const fs::path& file, std::chrono::system_clock::time_point when) {
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(when.time_since_epoch()).count();
  // The first time is the access time and the second the modification time; both are set alike.
  timespec times[2] = {{ns / 1000000000, ns % 1000000000}, {ns / 1000000000, ns % 1000000000}};
  ASSERT_EQ(utimensat(AT_FDCWD, file.c_str(), times, 0), 0) << file;
}

std::chrono::system_clock::time_point localTime(int year, int month, int day, int hour, int minute, int second) {
  std::tm fields{};
  fields.tm_year = year - 1900;
  fields.tm_mon = month - 1;
  fields.tm_mday = day;
  fields.tm_hour = hour;
  fields.tm_min = minute;
  fields.tm_sec = second;
  // Lets mktime find out whether daylight saving applies on that date.
  fields.tm_isdst = -1;
  return std::chrono::system_clock::from_time_t(std::mktime(&fields));
}

std::chrono::system_clock::time_point utcTime(int year, int month, int day, int hour, int minute, int second) {
  std::tm fields{};
  fields.tm_year = year - 1900;
  fields.tm_mon = month - 1;
  fields.tm_mday = day;
  fields.tm_hour = hour;
  fields.tm_min = minute;
  fields.tm_sec = second;
  return std::chrono::system_clock::from_time_t(timegm(&fields));
}

FixedTimeZone::FixedTimeZone() {
  // Copied before setenv can invalidate the pointer; an empty optional records that TZ was not set
  // at all.
  if (const char* tz = std::getenv("TZ")) previous_ = tz;
  // POSIX counts offsets westward, so -3 lies east of UTC: 14:22:10 local is 11:22:10 UTC.
  setenv("TZ", "UTC-3", 1);
  tzset();
}

FixedTimeZone::~FixedTimeZone() {
  if (previous_)
    setenv("TZ", previous_->c_str(), 1);
  else
    unsetenv("TZ");
  tzset();
}

}  // namespace phototest
