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

const TypeRow* find(std::string_view extension) {
  const std::string lower = foundation::toLowerAscii(extension);
  auto row = std::find_if(kTypes.begin(), kTypes.end(), [&](const TypeRow& r) { return r.extension == lower; });
  return row == kTypes.end() ? nullptr : &*row;
}

}  // namespace

FileTypes::Kind FileTypes::kind(std::string_view extension) {
  auto row = find(extension);
  return row ? row->kind : Kind::other;
}

std::optional<std::string> FileTypes::preferredMimeType(std::string_view extension) {
  auto row = find(extension);
  if (!row) return std::nullopt;
  return std::string(row->mimeType);
}

}  // namespace media
