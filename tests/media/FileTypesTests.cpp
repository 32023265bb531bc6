/*
 * Pins down two ways of naming a media type: from a file's extension alone, and from the container
 * found inside the file, with the extension as a hint. Both tests are tables walked by one loop,
 * so a new format is one more row.
 */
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
  // Empty when no type is known, which is different from a type that is not media: pdf has one,
  // xyz has none.
  std::optional<std::string> mimeType;
};

TEST(FileTypesTest, ClassifiesExtensionsWithoutRegardToCase) {
  // Extensions come without the leading dot and must match whole: "jpgx" is not taken for "jpg",
  // nor "mp4." for "mp4". The upper-case rows expect the same answers as lower-case ones would.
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
    // Kind and type are asked separately, and the rows hold the two answers together: a video kind
    // goes with a video/ type.
    EXPECT_EQ(FileTypes::kind(c.extension), c.kind);
    EXPECT_EQ(FileTypes::preferredMimeType(c.extension), c.mimeType);
  }
}

// What a file holds names its type; its extension only chooses among the formats one demuxer
// reads. The demuxer names are FFmpeg's.
TEST(FileTypes, ContainerTypeFollowsWhatTheFileHolds) {
  struct Case {
    std::string container;
    std::string extension;
    // Chooses between the video and the audio type of containers that hold either: "matroska,webm"
    // with the extension webm is video/webm with a picture and audio/webm without.
    bool hasVideo;
    std::optional<std::string> mimeType;
  };
  // The demuxer's name is one string listing a whole family, and it is passed on as it is, not
  // split at the commas.
  const std::string mp4Family = "mov,mp4,m4a,3gp,3g2,mj2";
  // An m4v file is video/mp4 here, though its extension alone gives video/x-m4v in the table
  // above. In the last two rows the container is not a known media one, and then even the
  // extension mp4 yields no type.
  const Case cases[] = {
      {mp4Family, "mp4", true, "video/mp4"},
      {mp4Family, "m4v", true, "video/mp4"},
      {mp4Family, "MOV", true, "video/quicktime"},
      {mp4Family, "3gp", true, "video/3gpp"},
      {mp4Family, "m4a", false, "audio/mp4"},
      {mp4Family, "mkv", true, "video/mp4"},  // an MP4 named as Matroska is an MP4
      {"matroska,webm", "mkv", true, "video/x-matroska"},
      {"matroska,webm", "mp4", true, "video/x-matroska"},
      {"matroska,webm", "WEBM", true, "video/webm"},
      {"matroska,webm", "webm", false, "audio/webm"},
      {"matroska,webm", "mka", false, "audio/x-matroska"},
      {"avi", "avi", true, "video/x-msvideo"},
      {"mpegts", "ts", true, "video/mp2t"},
      {"mpeg", "mpg", true, "video/mpeg"},
      {"ogg", "ogg", false, "audio/ogg"},
      {"ogg", "opus", false, "audio/ogg"},
      {"ogg", "ogv", true, "video/ogg"},
      {"flac", "flac", false, "audio/flac"},
      {"wav", "wav", false, "audio/wav"},
      {"mp3", "mp3", false, "audio/mpeg"},
      {"mp3", "m4a", false, "audio/mpeg"},
      {"image2", "jpg", false, std::nullopt},
      {"", "mp4", true, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.container + " ." + c.extension);
    EXPECT_EQ(FileTypes::containerMimeType(c.container, c.extension, c.hasVideo), c.mimeType);
  }
}

}  // namespace
