#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>

namespace graphics::heif {

// Whether `head` (the first bytes of a file, 12 or more) starts a HEIF picture: an "ftyp" box
// whose main brand is one of HEIC's or the generic HEIF one. Looked at before libheif is loaded,
// so that other pictures never load it.
bool isHeif(const uint8_t* head, size_t size);

// The longest side libheif is let read: its own check, before any box of a picture's size is
// believed. Each picture's pixels are bounded by the caller besides.
inline constexpr int kMaxSide = 32768;

// The size in pixels of the file's primary picture as it shows (turned and cut as the file says),
// read without decoding it; absent when libheif cannot read the file.
std::optional<std::pair<int, int>> pixelSize(const char* path);

// A picture libheif decoded, in its own memory: 4 bytes a pixel, red, green, blue and alpha in
// memory order (alpha 0xff when the picture has none), rows `stride` bytes apart, kept while
// `owner` (or a copy of it) lives.
struct Picture {
  int width = 0;
  int height = 0;
  bool alpha = false;
  const uint8_t* rows = nullptr;
  size_t stride = 0;
  std::shared_ptr<const void> owner;
};

enum class Refusal { none, unreadable, tooLarge };

// Decodes the primary picture of the HEIF file at `path` with libheif (its own turning and cutting
// applied, HDR brought down to 8 bits). With `needed` above 0, a thumbnail of the picture that the
// file holds (a phone stores one of a few hundred pixels) is decoded instead when both its sides
// are at least `needed` long: a tile then costs a fraction of the picture's decode. A primary
// picture that declares more than `maxPixels` is refused before any of it is decoded. Absent with
// the reason in `refusal` when there is no picture. Any thread.
std::optional<Picture> decode(const char* path, double needed, int64_t maxPixels, Refusal& refusal);

}  // namespace graphics::heif
