#pragma once

namespace graphics {

// How an image's pixels are turned for display; the raw values are the ones stored and exchanged
// with the photo libraries (EXIF orientations map onto them).
enum class ImageOrientation : int {
  up = 0,
  down = 1,   // turned 180 degrees
  left = 2,   // turned 90 degrees counter-clockwise
  right = 3,  // turned 90 degrees clockwise
  upMirrored = 4,
  downMirrored = 5,
  leftMirrored = 6,
  rightMirrored = 7,
};

}  // namespace graphics

namespace graphics {

// The orientation an EXIF orientation value (1 to 8) stands for; `up` for any other value.
inline ImageOrientation imageOrientationFromExif(int value) {
  switch (value) {
    case 2:
      return ImageOrientation::upMirrored;
    case 3:
      return ImageOrientation::down;
    case 4:
      return ImageOrientation::downMirrored;
    case 5:
      return ImageOrientation::leftMirrored;
    case 6:
      return ImageOrientation::right;
    case 7:
      return ImageOrientation::rightMirrored;
    case 8:
      return ImageOrientation::left;
    default:
      return ImageOrientation::up;  // 1, and values no camera writes
  }
}

}  // namespace graphics
