#pragma once

namespace graphics {

// How an image's pixels are turned for display; the raw values are the ones stored and exchanged
// with the photo libraries (EXIF orientations map onto them).
enum class ImageOrientation : int {
  up = 0,
  down = 1,           // turned 180 degrees
  left = 2,           // turned 90 degrees counter-clockwise
  right = 3,          // turned 90 degrees clockwise
  upMirrored = 4,
  downMirrored = 5,
  leftMirrored = 6,
  rightMirrored = 7,
};

}  // namespace graphics
