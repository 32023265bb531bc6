#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace media {

// What a file is, judged by its name's extension the way the desktop's type registry does it
// (the contents are not looked at). Extensions are given without the dot and compared without
// regard to case. Pure functions; callable from any thread.
class FileTypes {
 public:
  enum class Kind { image, video, audio, other };

  // Movie containers count as video.
  static Kind kind(std::string_view extension);
  // The usual MIME type of the extension ("mov" -> "video/quicktime"); absent when it has none.
  static std::optional<std::string> preferredMimeType(std::string_view extension);
  // The MIME type of what a file holds, by the name of FFmpeg's demuxer that read it
  // ("matroska,webm", "avi"; see media::MediaInfo::container) and whether it has a video stream.
  // The extension only chooses among the formats one demuxer reads (WebM or Matroska, a QuickTime
  // movie, an MP4 or an M4A). Absent for a demuxer not known here.
  static std::optional<std::string> containerMimeType(std::string_view container, std::string_view extension,
                                                      bool hasVideo);
};

}  // namespace media
