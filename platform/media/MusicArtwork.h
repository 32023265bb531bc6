#pragma once

#include "platform/graphics/Geometry.h"
#include "platform/graphics/Image.h"

#include <filesystem>
#include <optional>

namespace media {

// A song's cover picture, read from its file only when an image is asked for (a library holds
// thousands of songs; their decoded covers would not fit in memory).
class MusicArtwork {
 public:
  explicit MusicArtwork(std::filesystem::path file) : file_(std::move(file)) {}

  // The cover scaled to fit inside `size` (points, aspect ratio kept, larger or smaller than the
  // stored picture; sides above 4096 count as 4096). Absent for an empty size and when the file no longer holds a
  // picture that decodes. Reads the file synchronously on the calling thread; callable from any thread.
  std::optional<graphics::Image> imageWithSize(graphics::Size size) const;

 private:
  std::filesystem::path file_;
};

}  // namespace media
