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
};

}  // namespace media
