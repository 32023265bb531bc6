#pragma once

#include "platform/graphics/ImageOrientation.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>

namespace graphics::jpeg {

// Where decoded pixels go: 4 bytes each, blue, green, red and 0xff in memory order, rows
// `bytesPerLine` apart. A null `pixels` refuses the picture (too large, no memory).
struct Destination {
  uint8_t* pixels = nullptr;
  size_t bytesPerLine = 0;
};

enum class Decoded {
  whole,       // every row is in the destination
  other,       // not a JPEG this reader takes (grey, CMYK, not a JPEG at all): decode it another way
  unreadable,  // a colour JPEG whose picture is not there (its data ends before the first rows,
               // damaged past reading) or that was refused: no other reader does better
};

// Decodes a colour JPEG (YCbCr or RGB) from `file` with libjpeg, reduced by the decoder itself by
// the factor `reduction(storedWidth, storedHeight)` answers (1, 2, 4 or 8; 0 refuses the picture
// before anything of its size is allocated), into what `allocate(width, height)` provides, on the
// calling thread. `orientation` is its EXIF orientation. A stream that ends after its first rows is
// decoded as far as it goes (the decoder fills in the rest); one that ends before any row of the
// picture is unreadable.
Decoded decodeReduced(std::FILE* file, const std::function<int(int, int)>& reduction,
                      const std::function<Destination(int, int)>& allocate, ImageOrientation& orientation);

// The orientation an EXIF segment (the APP1 body after "Exif\0\0": a TIFF structure) gives in its
// first directory; `up` when it gives none or cannot be read.
ImageOrientation exifOrientation(const uint8_t* tiff, size_t size);

}  // namespace graphics::jpeg
