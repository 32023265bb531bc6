#pragma once

#include "platform/graphics/JpegReader.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <utility>

namespace graphics::heif {

// Whether `head` (the first bytes of a file, 12 or more) starts a HEIF picture: an "ftyp" box
// whose main brand is one of HEIC's or the generic HEIF one. Looked at before libheif is loaded,
// so that other pictures never load it.
bool isHeif(const uint8_t* head, size_t size);

// The size in pixels of the file's primary picture as it shows (turned and cut as the file says),
// read without decoding it; absent when libheif cannot read the file.
std::optional<std::pair<int, int>> pixelSize(const char* path);

// Decodes the primary picture of the HEIF file at `path` with libheif (its own turning and cutting
// applied, HDR brought down to 8 bits) into what `allocate(width, height, hasAlpha)` provides: 4
// bytes a pixel, red, green, blue and alpha in memory order (alpha 0xff when the picture has
// none). `allocate` is called before the pixels are decoded; a null destination refuses the
// picture. False when the file cannot be decoded. Any thread.
bool decode(const char* path, const std::function<jpeg::Destination(int, int, bool)>& allocate);

}  // namespace graphics::heif
