/*
 * Answers from two constant tables: one keyed by file extension, the other by FFmpeg demuxer name.
 * Extension queries go through find, which lowers the case first. Container queries first settle
 * the two demuxers that read several formats, where the extension matters, and only then search
 * the second table. There is no mutable state, and an unknown name gives Kind::other or an absent
 * value rather than an error.
 */
#include "platform/media/FileTypes.h"

#include "platform/foundation/Text.h"

#include <algorithm>
#include <array>

namespace media {

namespace {

struct TypeRow {
  std::string_view extension;  // lower case
  FileTypes::Kind kind;
  std::string_view mimeType;
};

using Kind = FileTypes::Kind;

// Searched from the top, so the first row with an extension wins. Extensions here must be in lower
// case, because find lowers only its argument and a row with a capital would never match.
constexpr std::array kTypes{
    TypeRow{"jpg", Kind::image, "image/jpeg"},
    TypeRow{"jpeg", Kind::image, "image/jpeg"},
    TypeRow{"png", Kind::image, "image/png"},
    TypeRow{"gif", Kind::image, "image/gif"},
    TypeRow{"heic", Kind::image, "image/heic"},
    TypeRow{"heif", Kind::image, "image/heif"},
    TypeRow{"webp", Kind::image, "image/webp"},
    TypeRow{"bmp", Kind::image, "image/bmp"},
    TypeRow{"tif", Kind::image, "image/tiff"},
    TypeRow{"tiff", Kind::image, "image/tiff"},

    TypeRow{"mp4", Kind::video, "video/mp4"},
    TypeRow{"m4v", Kind::video, "video/x-m4v"},
    TypeRow{"mov", Kind::video, "video/quicktime"},
    TypeRow{"mkv", Kind::video, "video/x-matroska"},
    TypeRow{"webm", Kind::video, "video/webm"},
    TypeRow{"avi", Kind::video, "video/x-msvideo"},
    TypeRow{"mpg", Kind::video, "video/mpeg"},
    TypeRow{"mpeg", Kind::video, "video/mpeg"},
    TypeRow{"ts", Kind::video, "video/mp2t"},
    TypeRow{"m2ts", Kind::video, "video/mp2t"},
    TypeRow{"3gp", Kind::video, "video/3gpp"},
    TypeRow{"flv", Kind::video, "video/x-flv"},
    TypeRow{"wmv", Kind::video, "video/x-ms-wmv"},

    TypeRow{"mp3", Kind::audio, "audio/mpeg"},
    TypeRow{"m4a", Kind::audio, "audio/mp4"},
    TypeRow{"aac", Kind::audio, "audio/aac"},
    TypeRow{"wav", Kind::audio, "audio/wav"},
    TypeRow{"aif", Kind::audio, "audio/aiff"},
    TypeRow{"aiff", Kind::audio, "audio/aiff"},
    TypeRow{"flac", Kind::audio, "audio/flac"},
    TypeRow{"ogg", Kind::audio, "audio/ogg"},
    TypeRow{"opus", Kind::audio, "audio/ogg"},
    TypeRow{"wma", Kind::audio, "audio/x-ms-wma"},

    // Documents a user may pick too: served as they are, under their own type.
    TypeRow{"pdf", Kind::other, "application/pdf"},
    TypeRow{"txt", Kind::other, "text/plain"},
    TypeRow{"html", Kind::other, "text/html"},
    TypeRow{"json", Kind::other, "application/json"},
    TypeRow{"zip", Kind::other, "application/zip"},
};

// Null when no row matches. The pointer leads into the constant table, so it stays valid for the
// whole run.
const TypeRow* find(std::string_view extension) {
  const std::string lower = foundation::toLowerAscii(extension);
  auto row = std::find_if(kTypes.begin(), kTypes.end(), [&](const TypeRow& r) { return r.extension == lower; });
  return row == kTypes.end() ? nullptr : &*row;
}

// Demuxers that read one format each, with the types of its video and audio-only files.
struct ContainerRow {
  // Compared exactly, case included, with the demuxer name the caller passes.
  std::string_view container;
  std::string_view video;
  std::string_view audio;
};

// Where both columns are equal, hasVideo makes no difference: a "flac" file stays audio/flac even
// when it is said to have a video stream.
constexpr std::array kContainers{
    ContainerRow{"avi", "video/x-msvideo", "video/x-msvideo"},
    ContainerRow{"mpegts", "video/mp2t", "video/mp2t"},
    ContainerRow{"mpeg", "video/mpeg", "audio/mpeg"},
    ContainerRow{"ogg", "video/ogg", "audio/ogg"},
    ContainerRow{"flac", "audio/flac", "audio/flac"},
    ContainerRow{"wav", "audio/wav", "audio/wav"},
    ContainerRow{"mp3", "audio/mpeg", "audio/mpeg"},
    ContainerRow{"aac", "audio/aac", "audio/aac"},
    ContainerRow{"aiff", "audio/aiff", "audio/aiff"},
    ContainerRow{"flv", "video/x-flv", "video/x-flv"},
    ContainerRow{"asf", "video/x-ms-wmv", "audio/x-ms-wma"},
};

}  // namespace

FileTypes::Kind FileTypes::kind(std::string_view extension) {
  auto row = find(extension);
  // Kind::other covers both an unknown extension and a listed document such as "pdf";
  // preferredMimeType tells them apart, being absent only for the first.
  return row ? row->kind : Kind::other;
}

std::optional<std::string> FileTypes::preferredMimeType(std::string_view extension) {
  auto row = find(extension);
  if (!row) return std::nullopt;
  return std::string(row->mimeType);
}

std::optional<std::string> FileTypes::containerMimeType(std::string_view container, std::string_view extension,
                                                        bool hasVideo) {
  const std::string own = foundation::toLowerAscii(extension);
  // The whole comma-separated list is the name of one demuxer, so it is compared as a single
  // string. A "mov", "qt" or "3gp" extension decides before hasVideo is looked at, so a "mov" with
  // sound alone is still video/quicktime. Any other extension leaves it to the streams: "m4a" with
  // a video stream gives video/mp4, and "mp4" without one gives audio/mp4.
  if (container == "mov,mp4,m4a,3gp,3g2,mj2") {
    if (own == "mov" || own == "qt") return "video/quicktime";
    if (own == "3gp") return "video/3gpp";
    return hasVideo ? "video/mp4" : "audio/mp4";
  }
  if (container == "matroska,webm") {
    // WebM needs its extension to be recognised; a file under any other name is reported as
    // Matroska, which is the wider format.
    if (own == "webm") return hasVideo ? "video/webm" : "audio/webm";
    return hasVideo ? "video/x-matroska" : "audio/x-matroska";
  }
  for (const auto& row : kContainers) {
    if (row.container == container) return std::string(hasVideo ? row.video : row.audio);
  }
  return std::nullopt;
}

}  // namespace media
