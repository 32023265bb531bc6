#include "platform/media/FileTypes.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

using media::FileTypes;
using Kind = FileTypes::Kind;

struct TypeCase {
  std::string extension;
  Kind kind;
  std::optional<std::string> mimeType;
};

TEST(FileTypesTest, ClassifiesExtensionsWithoutRegardToCase) {
  const TypeCase cases[] = {
      {"jpg", Kind::image, "image/jpeg"},
      {"JPEG", Kind::image, "image/jpeg"},
      {"png", Kind::image, "image/png"},
      {"HEIC", Kind::image, "image/heic"},
      {"webp", Kind::image, "image/webp"},
      {"tiff", Kind::image, "image/tiff"},
      {"mp4", Kind::video, "video/mp4"},
      {"MOV", Kind::video, "video/quicktime"},
      {"m4v", Kind::video, "video/x-m4v"},
      {"mkv", Kind::video, "video/x-matroska"},
      {"ts", Kind::video, "video/mp2t"},
      {"m2ts", Kind::video, "video/mp2t"},
      {"3gp", Kind::video, "video/3gpp"},
      {"wmv", Kind::video, "video/x-ms-wmv"},
      {"mp3", Kind::audio, "audio/mpeg"},
      {"M4A", Kind::audio, "audio/mp4"},
      {"wav", Kind::audio, "audio/wav"},
      {"aif", Kind::audio, "audio/aiff"},
      {"flac", Kind::audio, "audio/flac"},
      {"opus", Kind::audio, "audio/ogg"},
      {"wma", Kind::audio, "audio/x-ms-wma"},
      // Not media: of kind other, with or without a type of its own.
      {"pdf", Kind::other, "application/pdf"},
      {"TXT", Kind::other, "text/plain"},
      {"xyz", Kind::other, std::nullopt},
      {"", Kind::other, std::nullopt},
      {"mp4.", Kind::other, std::nullopt},
      {"jpgx", Kind::other, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("extension \"" + c.extension + "\"");
    EXPECT_EQ(FileTypes::kind(c.extension), c.kind);
    EXPECT_EQ(FileTypes::preferredMimeType(c.extension), c.mimeType);
  }
}

}  // namespace
