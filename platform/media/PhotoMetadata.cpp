#include "platform/media/PhotoMetadata.h"

#include "platform/foundation/FileDescriptor.h"
#include "platform/graphics/Image.h"
#include "platform/media/FFmpegHandles.h"
#include "platform/media/FFmpegHelpers.h"
#include "platform/media/FFmpegLog.h"

extern "C" {
#include <libavformat/avformat.h>
}

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <memory>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace media {

namespace {

using ffmpeg::Input;

using graphics::ImageOrientation;

// An APP1 segment cannot be longer; anything claiming more is damaged.
constexpr size_t kMaxSegmentLength = 65535;
// Bounds the walk through a damaged header whose segments never reach the frame.
constexpr int kMaxJpegSegments = 256;
constexpr int kMaxIfdEntries = 1024;
// Read first, with one pread: a page, which holds the whole header of most pictures, and of a
// camera's the EXIF directories (its thumbnail, up to 64 KiB, follows them and is skipped: the frame
// header after it is read where it lies).
constexpr size_t kHeadBytes = 4 * 1024;
// Read at a time past the head: enough for a few segment headers, or the frame header.
constexpr size_t kMoreBytes = 4 * 1024;

constexpr uint16_t kTagOrientation = 0x0112;
constexpr uint16_t kTagExifIfd = 0x8769;
constexpr uint16_t kTagDateTimeOriginal = 0x9003;
constexpr uint16_t kTagDateTimeDigitized = 0x9004;
constexpr uint16_t kTagOffsetTimeOriginal = 0x9011;

bool isQuarterTurned(ImageOrientation orientation) {
  switch (orientation) {
    case ImageOrientation::left:
    case ImageOrientation::right:
    case ImageOrientation::leftMirrored:
    case ImageOrientation::rightMirrored:
      return true;
    default:
      return false;
  }
}

std::optional<int> digits(std::string_view text, size_t at, size_t count) {
  if (at + count > text.size()) return std::nullopt;
  int value = 0;
  for (size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

// "+01:00", "-0530", "Z": seconds east of UTC.
std::optional<long> zoneOffset(std::string_view text) {
  if (text == "Z" || text == "z") return 0;
  if (text.size() < 3 || (text[0] != '+' && text[0] != '-')) return std::nullopt;
  auto hours = digits(text, 1, 2);
  std::optional<int> minutes = 0;
  if (text.size() >= 6 && text[3] == ':')
    minutes = digits(text, 4, 2);
  else if (text.size() >= 5)
    minutes = digits(text, 3, 2);
  if (!hours || !minutes || *hours > 14 || *minutes > 59) return std::nullopt;
  long seconds = *hours * 3600L + *minutes * 60L;
  return text[0] == '-' ? -seconds : seconds;
}

// Date and time fields at fixed places ("YYYY?MM?DD?HH?MM?SS", any separators); with a zone offset
// they are that zone's wall clock, without one the local wall clock (as cameras write them).
std::optional<PhotoDate> dateFromFields(std::string_view text, std::optional<long> offsetSeconds) {
  auto year = digits(text, 0, 4), month = digits(text, 5, 2), day = digits(text, 8, 2);
  auto hour = digits(text, 11, 2), minute = digits(text, 14, 2), second = digits(text, 17, 2);
  if (!year || !month || !day || !hour || !minute || !second) return std::nullopt;
  // Cameras without a set clock write zeros.
  if (*year < 1900 || *month < 1 || *month > 12 || *day < 1 || *day > 31 || *hour > 23 || *minute > 59 ||
      *second > 60) {
    return std::nullopt;
  }
  std::tm fields{};
  fields.tm_year = *year - 1900;
  fields.tm_mon = *month - 1;
  fields.tm_mday = *day;
  fields.tm_hour = *hour;
  fields.tm_min = *minute;
  fields.tm_sec = *second;
  std::time_t seconds;
  if (offsetSeconds) {
    seconds = timegm(&fields) - *offsetSeconds;
  } else {
    fields.tm_isdst = -1;
    seconds = std::mktime(&fields);
  }
  if (seconds == static_cast<std::time_t>(-1)) return std::nullopt;
  return std::chrono::system_clock::from_time_t(seconds);
}

// ISO 8601 as containers store it: "2021-03-05T14:22:10.000000Z", "2021-03-05T14:22:10+0100".
std::optional<PhotoDate> isoDate(std::string_view text) {
  if (text.size() < 19 || text[4] != '-' || text[7] != '-') return std::nullopt;
  size_t zone = 19;
  while (zone < text.size() && (text[zone] == '.' || (text[zone] >= '0' && text[zone] <= '9'))) ++zone;
  std::optional<long> offset = 0;  // a time without a zone is UTC in these containers
  if (zone < text.size()) offset = zoneOffset(text.substr(zone));
  if (!offset) return std::nullopt;
  return dateFromFields(text, offset);
}

// A window on an open file: its head, read with one pread when made; a look beyond the window
// reads there instead (a header that reaches past the head), so skipped segments are never read.
// The bytes live in a buffer kept by the thread, so that a library's worth of files costs no
// allocation each; one window per thread at a time.
class FileHead {
 public:
  FileHead(int fd, uint64_t fileSize, size_t headBytes) : fd_(fd), fileSize_(fileSize) { load(0, headBytes); }
  FileHead(const FileHead&) = delete;
  FileHead& operator=(const FileHead&) = delete;

  // `count` bytes at `offset`; empty when the file ends before them or cannot be read. Valid until
  // the next call.
  std::optional<std::string_view> bytes(uint64_t offset, size_t count) {
    if (offset > fileSize_ || count > fileSize_ - offset) return std::nullopt;
    if (offset < start_ || offset + count > start_ + loaded_) {
      if (!load(offset, std::max(count, kMoreBytes))) return std::nullopt;
      if (count > loaded_) return std::nullopt;
    }
    return std::string_view(buffer_.bytes.get() + (offset - start_), count);
  }

  std::optional<uint8_t> byte(uint64_t offset) {
    auto one = bytes(offset, 1);
    if (!one) return std::nullopt;
    return static_cast<uint8_t>((*one)[0]);
  }

 private:
  bool load(uint64_t offset, size_t count) {
    count = static_cast<size_t>(std::min<uint64_t>(count, fileSize_ - offset));
    if (count > buffer_.capacity) {
      buffer_.bytes = std::make_unique_for_overwrite<char[]>(count);
      buffer_.capacity = count;
    }
    start_ = offset;
    loaded_ = 0;
    while (loaded_ < count) {
      auto n = ::pread(fd_, buffer_.bytes.get() + loaded_, count - loaded_, off_t(offset + loaded_));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;  // an error, or the file shrank since it was measured
      loaded_ += size_t(n);
    }
    return loaded_ == count;
  }

  int fd_;
  uint64_t fileSize_;
  struct Buffer {
    std::unique_ptr<char[]> bytes;
    size_t capacity = 0;
  };
  static Buffer& threadBuffer() {
    static thread_local Buffer buffer;
    return buffer;
  }

  Buffer& buffer_ = threadBuffer();
  uint64_t start_ = 0;
  size_t loaded_ = 0;
};

// --- TIFF structure inside an EXIF segment; every read is bounds-checked. ---
// Read where its parts lie: the directories and the few values wanted sit near the start of the
// segment, a camera's embedded thumbnail after them is never read.
class TiffReader {
 public:
  // The TIFF data: `size` bytes at `offset` of the file.
  TiffReader(FileHead& head, uint64_t offset, size_t size) : head_(head), offset_(offset), size_(size) {}

  bool readHeader(uint32_t& firstIfd) {
    auto order = size_ < 8 ? std::nullopt : head_.bytes(offset_, 2);
    if (!order) return false;
    if (*order == "II")
      bigEndian_ = false;
    else if (*order == "MM")
      bigEndian_ = true;
    else
      return false;
    if (u16(2) != 42) return false;
    firstIfd = u32(4);
    return true;
  }

  struct Entry {
    uint16_t tag;
    uint16_t type;
    uint32_t count;
    size_t valueAt;  // where the value (or the offset to it) lies
  };

  std::vector<Entry> entries(uint32_t ifd) const {
    std::vector<Entry> out;
    if (size_t(ifd) + 2 > size_) return out;
    int count = u16(ifd);
    if (count > kMaxIfdEntries) return out;
    for (int i = 0; i < count; ++i) {
      size_t at = size_t(ifd) + 2 + size_t(i) * 12;
      if (at + 12 > size_) break;
      out.push_back({u16(at), u16(at + 2), u32(at + 4), at + 8});
    }
    return out;
  }

  std::optional<uint32_t> number(const Entry& entry) const {
    if (entry.count < 1) return std::nullopt;
    if (entry.type == 3) return u16(entry.valueAt);  // SHORT
    if (entry.type == 4) return u32(entry.valueAt);  // LONG
    return std::nullopt;
  }

  // Up to its first zero, and at most kMaxText bytes (more than any date or zone written there).
  std::optional<std::string> text(const Entry& entry) const {
    if (entry.type != 2 || entry.count == 0) return std::nullopt;  // ASCII
    size_t at = entry.count <= 4 ? entry.valueAt : u32(entry.valueAt);
    if (at >= size_ || entry.count > size_ - at) return std::nullopt;
    auto bytes = head_.bytes(offset_ + at, std::min<size_t>(entry.count, kMaxText));
    if (!bytes) return std::nullopt;
    std::string_view value = *bytes;
    if (auto end = value.find('\0'); end != std::string_view::npos) value = value.substr(0, end);
    return std::string(value);
  }

 private:
  static constexpr size_t kMaxText = 64;

  const unsigned char* at(size_t at, size_t count) const {
    if (at + count > size_) return nullptr;
    auto bytes = head_.bytes(offset_ + at, count);
    return bytes ? reinterpret_cast<const unsigned char*>(bytes->data()) : nullptr;
  }
  uint16_t u16(size_t offset) const {
    auto b = at(offset, 2);
    if (!b) return 0;
    return bigEndian_ ? uint16_t(b[0] << 8 | b[1]) : uint16_t(b[1] << 8 | b[0]);
  }
  uint32_t u32(size_t offset) const {
    auto b = at(offset, 4);
    if (!b) return 0;
    return bigEndian_ ? uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3]
                      : uint32_t(b[3]) << 24 | uint32_t(b[2]) << 16 | uint32_t(b[1]) << 8 | b[0];
  }

  FileHead& head_;
  uint64_t offset_;
  size_t size_;
  bool bigEndian_ = false;
};

struct ExifFields {
  ImageOrientation orientation = ImageOrientation::up;
  std::optional<PhotoDate> created;
};

ExifFields readExif(FileHead& head, uint64_t offset, size_t size) {
  ExifFields fields;
  TiffReader reader(head, offset, size);
  uint32_t ifd0 = 0;
  if (!reader.readHeader(ifd0)) return fields;
  std::optional<uint32_t> exifIfd;
  for (const auto& entry : reader.entries(ifd0)) {
    if (entry.tag == kTagOrientation) {
      if (auto value = reader.number(entry)) fields.orientation = graphics::imageOrientationFromExif(int(*value));
    } else if (entry.tag == kTagExifIfd) {
      exifIfd = reader.number(entry);
    }
  }
  if (!exifIfd || *exifIfd == ifd0) return fields;
  std::optional<std::string> original, digitized, offsetText;
  for (const auto& entry : reader.entries(*exifIfd)) {
    if (entry.tag == kTagDateTimeOriginal)
      original = reader.text(entry);
    else if (entry.tag == kTagDateTimeDigitized)
      digitized = reader.text(entry);
    else if (entry.tag == kTagOffsetTimeOriginal)
      offsetText = reader.text(entry);
  }
  std::optional<long> offsetSeconds = offsetText ? zoneOffset(*offsetText) : std::nullopt;
  if (original) fields.created = dateFromFields(*original, offsetSeconds);
  if (!fields.created && digitized) fields.created = dateFromFields(*digitized, std::nullopt);
  return fields;
}

// Walks the JPEG segments up to the frame header: EXIF comes before it, the pixels after it.
std::optional<PhotoAssetDetails> readJpeg(FileHead& head, PhotoDate modified) {
  ExifFields exif;
  uint64_t at = 2;  // after the start-of-image marker
  for (int segment = 0; segment < kMaxJpegSegments; ++segment) {
    if (head.byte(at++) != 0xFF) return std::nullopt;
    std::optional<uint8_t> marker;
    do marker = head.byte(at++);
    while (marker == 0xFF);  // fill bytes
    if (!marker) return std::nullopt;
    if (*marker == 0x01 || (*marker >= 0xD0 && *marker <= 0xD7)) continue;  // no length follows
    if (*marker == 0xD9 || *marker == 0xDA) return std::nullopt;            // image ended or pixels began: no frame
    auto lengthBytes = head.bytes(at, 2);
    if (!lengthBytes) return std::nullopt;
    at += 2;
    size_t length = size_t(uint8_t((*lengthBytes)[0])) << 8 | uint8_t((*lengthBytes)[1]);
    if (length < 2) return std::nullopt;
    size_t body = length - 2;
    bool isFrame = *marker >= 0xC0 && *marker <= 0xCF && *marker != 0xC4 && *marker != 0xC8 && *marker != 0xCC;
    if (isFrame) {
      auto frameBytes = body < 5 ? std::nullopt : head.bytes(at, 5);
      if (!frameBytes) return std::nullopt;
      auto frame = reinterpret_cast<const unsigned char*>(frameBytes->data());
      int height = frame[1] << 8 | frame[2];
      int width = frame[3] << 8 | frame[4];
      if (width == 0 || height == 0) return std::nullopt;
      PhotoAssetDetails details;
      bool swap = isQuarterTurned(exif.orientation);
      details.pixelWidth = swap ? height : width;
      details.pixelHeight = swap ? width : height;
      details.orientation = exif.orientation;
      details.creationDate = exif.created.value_or(modified);
      return details;
    }
    if (*marker == 0xE1 && body >= 6 && body <= kMaxSegmentLength) {
      auto magic = head.bytes(at, 6);
      if (!magic) return std::nullopt;
      if (*magic == std::string_view("Exif\0\0", 6)) exif = readExif(head, at + 6, body - 6);
    }
    at += body;
  }
  return std::nullopt;
}

std::optional<PhotoAssetDetails> readPng(FileHead& head, PhotoDate modified) {
  // Signature (8), IHDR length and type (8), then width and height.
  auto bytes = head.bytes(0, 24);
  if (!bytes) return std::nullopt;
  auto header = reinterpret_cast<const unsigned char*>(bytes->data());
  if (std::memcmp(header + 12, "IHDR", 4) != 0) return std::nullopt;
  auto be32 = [&](size_t at) {
    return uint32_t(header[at]) << 24 | uint32_t(header[at + 1]) << 16 | uint32_t(header[at + 2]) << 8 | header[at + 3];
  };
  uint32_t width = be32(16), height = be32(20);
  if (width == 0 || height == 0 || width > INT32_MAX || height > INT32_MAX) return std::nullopt;
  PhotoAssetDetails details;
  details.pixelWidth = int(width);
  details.pixelHeight = int(height);
  details.creationDate = modified;
  return details;
}

std::optional<PhotoDate> creationTimeOf(const AVDictionary* metadata) {
  // QuickTime files from phones carry the local time with its zone; prefer it.
  for (const char* key : {"com.apple.quicktime.creationdate", "creation_time"}) {
    if (const AVDictionaryEntry* entry = av_dict_get(metadata, key, nullptr, 0); entry && entry->value) {
      if (auto date = isoDate(entry->value)) return date;
    }
  }
  return std::nullopt;
}

ImageOrientation orientationOfRotation(int clockwise) {
  switch (clockwise) {
    case 90:
      return ImageOrientation::right;
    case 180:
      return ImageOrientation::down;
    case 270:
      return ImageOrientation::left;
    default:
      return ImageOrientation::up;
  }
}

const AVStream* firstVideoStream(const AVFormatContext* input) {
  for (unsigned i = 0; i < input->nb_streams; ++i) {
    const AVStream* stream = input->streams[i];
    if (stream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && !(stream->disposition & AV_DISPOSITION_ATTACHED_PIC)) {
      return stream;
    }
  }
  return nullptr;
}

// The container header usually holds sizes, duration and dates; only when it does not is the start
// of the streams decoded.
std::optional<PhotoAssetDetails> readVideo(const std::filesystem::path& path, PhotoDate modified) {
  FFmpegLog::install();
  const auto url = ffmpeg::fileUrl(path);
  AVFormatContext* raw = nullptr;
  if (avformat_open_input(&raw, url.c_str(), nullptr, nullptr) < 0) return std::nullopt;
  Input input(raw);
  if (raw->nb_streams == 0 || raw->duration == AV_NOPTS_VALUE || !firstVideoStream(raw)) {
    if (avformat_find_stream_info(raw, nullptr) < 0) return std::nullopt;
  }
  if (raw->nb_streams == 0) return std::nullopt;
  const AVStream* video = firstVideoStream(raw);
  PhotoAssetDetails details;
  details.creationDate = modified;
  if (video && video->codecpar->width > 0 && video->codecpar->height > 0) {
    details.orientation = orientationOfRotation(ffmpeg::clockwiseRotation(video));
    bool swap = isQuarterTurned(details.orientation);
    details.pixelWidth = swap ? video->codecpar->height : video->codecpar->width;
    details.pixelHeight = swap ? video->codecpar->width : video->codecpar->height;
  }
  if (raw->duration != AV_NOPTS_VALUE && raw->duration > 0) {
    details.duration = double(raw->duration) / AV_TIME_BASE;
  }
  auto created = creationTimeOf(raw->metadata);
  if (!created && video) created = creationTimeOf(video->metadata);
  if (created) details.creationDate = *created;
  return details;
}

// Any other picture (WebP, TIFF, GIF, HEIC, ...) is asked of the decoder that shows it: a picture
// it cannot read is no photo of the library, whatever another reader would make of it.
std::optional<PhotoAssetDetails> readPicture(const std::filesystem::path& path, PhotoDate modified) {
  auto size = graphics::Image::peekFileSize(path);
  if (!size) return std::nullopt;
  PhotoAssetDetails details;
  details.pixelWidth = int(size->width);
  details.pixelHeight = int(size->height);
  details.creationDate = modified;
  return details;
}

// Non-blocking, so that a FIFO or device named like a photo cannot hold the open; it is turned
// away by its type right after.
constexpr int kOpenFlags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

// The details of the file open as `file`; `path` names it for FFmpeg.
template <typename Path>
std::optional<PhotoAssetDetails> readOpened(foundation::FileDescriptor file, const Path& path, PhotoAssetKind kind,
                                            std::optional<PhotoDate> knownModificationDate,
                                            std::optional<FileVersion>* version) {
  if (file.get() < 0) return std::nullopt;
  struct stat info {};
  if (::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  const auto since = std::chrono::seconds(info.st_mtim.tv_sec) + std::chrono::nanoseconds(info.st_mtim.tv_nsec);
  const PhotoDate fileTime(std::chrono::duration_cast<PhotoDate::duration>(since));
  if (version) *version = FileVersion{uint64_t(info.st_size), fileTime};
  const PhotoDate modificationDate = knownModificationDate.value_or(fileTime);
  if (kind == PhotoAssetKind::image) {
    FileHead head(file.get(), uint64_t(info.st_size), kHeadBytes);
    auto magicBytes = head.bytes(0, 8);
    if (!magicBytes) return std::nullopt;
    auto magic = reinterpret_cast<const unsigned char*>(magicBytes->data());
    if (magic[0] == 0xFF && magic[1] == 0xD8) return readJpeg(head, modificationDate);
    if (std::memcmp(magic, "\x89PNG\r\n\x1a\n", 8) == 0) return readPng(head, modificationDate);
    file.close();
    return readPicture(path(), modificationDate);
  }
  file.close();
  return readVideo(path(), modificationDate);
}

}  // namespace

std::optional<PhotoAssetDetails> PhotoMetadata::read(const std::filesystem::path& path, PhotoAssetKind kind,
                                                     std::optional<PhotoDate> knownModificationDate,
                                                     std::optional<FileVersion>* version) {
  return readOpened(
      foundation::FileDescriptor(::open(path.c_str(), kOpenFlags)),
      [&path]() -> const std::filesystem::path& { return path; }, kind, knownModificationDate, version);
}

std::optional<PhotoAssetDetails> PhotoMetadata::readAt(int folderFd, std::string_view folder, const char* name,
                                                       PhotoAssetKind kind,
                                                       std::optional<PhotoDate> knownModificationDate,
                                                       std::optional<FileVersion>* version) {
  return readOpened(
      foundation::FileDescriptor(::openat(folderFd, name, kOpenFlags)),
      [&] {
        std::string path(folder);
        path.append(1, '/').append(name);
        return std::filesystem::path(std::move(path));
      },
      kind, knownModificationDate, version);
}

}  // namespace media
