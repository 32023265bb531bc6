#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/graphics/Color.h"
#include "platform/graphics/Geometry.h"
#include "platform/graphics/ImageOrientation.h"

namespace foundation {
class Bundle;
}

class QImage;

namespace graphics {

class Image;
// The pixels as Qt holds them (a null QImage for a null image), for the drawing code that runs on
// Qt (QtImage.h); shared, never copied.
const QImage& qtImage(const Image& image);

// How views draw an image. A template image is a shape: its alpha is filled with the tint colour
// of the view that shows it and its colours are ignored. Automatic images draw as they are (image
// views and buttons treat them as originals).
enum class ImageRenderingMode { automatic, alwaysOriginal, alwaysTemplate };

// An immutable bitmap, cheap to copy (the pixels are shared), with the way views draw it.
// `size()` is in points: pixels divided by `scale()` (the screen scale the image was made for; 1
// for decoded files). Safe to use from any thread, also for one image on several threads at once;
// each operation returns a new image, in automatic rendering mode unless it says otherwise.
//
// Text needs a Qt application object for its fonts. When none exists at the first text call, one
// is made on Qt's "offscreen" platform (unless QT_QPA_PLATFORM names another) and kept for the
// life of the process; a program with a window must therefore make its own application object
// before it draws or measures text.
class Image {
 public:
  Image();  // a null image
  ~Image();
  Image(const Image&);
  Image& operator=(const Image&);

  bool isNull() const;

  // The most pixels a picture may declare and still be decoded: 2^28, a 16384 x 16384 square (268
  // megapixels, 1 GiB at 4 bytes a pixel), above the largest cameras' 100- to 200-megapixel photos.
  // A file that declares more is refused before anything of its size is allocated: a few bytes
  // with a forged header (a decompression bomb) would otherwise ask for gigabytes. Qt's readers are
  // let allocate what such a picture needs at 8 bytes a pixel (its 16-bit formats), and no more.
  static constexpr int64_t kMaxPixels = int64_t(1) << 28;
  // Whether a picture of `pixels` is above that bound.
  static bool exceedsMaxPixels(Size pixels);

  // PNG, JPEG, GIF, BMP, WebP, TIFF (whatever QtGui and its image-format plug-ins read); EXIF
  // orientation is applied. Absent when the bytes are not an image, when they declare more than
  // kMaxPixels, and for a JPEG whose data ends before its picture begins (a header alone).
  static std::optional<Image> decode(std::span<const uint8_t> bytes);
  // As `decode`, and HEIC/HEIF pictures besides (libheif, turned as the file says).
  static std::optional<Image> load(const std::filesystem::path& path);
  // As `load`, for a picture that is to be scaled down to `covering` pixels (or within it): a JPEG
  // is decoded at 1/2, 1/4 or 1/8 of its size, done by the decoder at a fraction of a full
  // decode's cost, when that still leaves both sides, turned either way, at least as long as the
  // longer side of `covering`; a HEIF file's own thumbnail is taken when it is that long, and a
  // HEIF picture longer than that comes scaled to it (its shorter side that length). Other files
  // are decoded whole. Colour JPEGs are decoded on the calling thread alone.
  static std::optional<Image> load(const std::filesystem::path& path, Size covering);
  // The size in pixels of the picture in the file as `load` shows it (turned as the file's
  // orientation says), read from its header by the decoder `load` uses, without decoding the
  // pixels where the header tells; absent when no decoder here reads the file.
  static std::optional<Size> peekFileSize(const std::filesystem::path& path);
  // The size in pixels that the bytes' header announces (before EXIF turning), read without
  // decoding the pixels; absent when the bytes are not an image.
  static std::optional<Size> peekPixelSize(std::span<const uint8_t> bytes);
  // Every frame of an animation (GIF and the like): a still image when there is one frame, an
  // animated one (`animated`) otherwise. Frames are read while they number at most `maxFrames` and
  // their pixels together at most `maxTotalPixels`; a first frame above that is refused (absent).
  // A frame without a delay of its own shows for 0.1 s.
  static std::optional<Image> decodeAnimation(std::span<const uint8_t> bytes, int maxFrames, int64_t maxTotalPixels);
  // An image resource of the main bundle: images/<name>@2x.png at scale 2 (its size in points that
  // of the scale-1 file) when there is one, else images/<name>.png, then the same for .jpg; a name
  // with its extension ("arrow.png") looks for that type only. Absent when missing or unreadable.
  // Found images are cached for the life of the process.
  static std::optional<Image> named(const std::string& name);
  // The same lookup in `bundle` (a framework's own bundle, foundation::Bundle::named).
  static std::optional<Image> named(const std::string& name, const foundation::Bundle& bundle);
  // Packed 8-bit RGBA rows (`stride` bytes apart), copied.
  static std::optional<Image> fromRGBA(int width, int height, std::span<const uint8_t> pixels, int stride);
  // A plain image of one colour; `sizeInPoints` times `scale` pixels.
  static Image solid(Size sizeInPoints, Color color, bool opaque, double scale = 1.0);
  // An image that animates through `frames` in `durationSeconds` (each frame an equal share).
  // Its own pixels, size and scale are the first frame's, so code that draws one picture draws
  // that; the operations below return still images made from it. Fewer than two frames give the
  // first frame itself (a null image for none).
  static Image animated(std::vector<Image> frames, double durationSeconds);

  bool isAnimated() const;
  // The frames of an animated image; empty for a still one.
  std::vector<Image> frames() const;
  // Seconds for one run through the frames; 0 for a still image.
  double animationDuration() const;

  Size size() const;       // points
  Size pixelSize() const;  // pixels
  double scale() const;
  bool hasAlpha() const;

  std::optional<std::vector<uint8_t>> jpegData(double quality) const;  // quality 0...1
  std::optional<std::vector<uint8_t>> pngData() const;
  // The pixels as packed 8-bit RGBA rows (width * 4 bytes each, not premultiplied); empty for a
  // null image.
  std::vector<uint8_t> rgbaData() const;

  // Copies scaled to `pixels` (smooth), turned, cut to a rectangle in pixels (clamped to the
  // image), mirrored; and the same image with another scale.
  Image scaledTo(Size pixels) const;
  // As `scaledTo`, for the last step of a reduction the decoder mostly made (less than half left
  // to go, no transparency): sampled bilinearly on the calling thread, for threads that already
  // run side by side. Any other size is `scaledTo`'s.
  Image reducedTo(Size pixels) const;
  Image oriented(ImageOrientation orientation) const;  // draws the pixels the way the orientation says
  Image cropped(Rect pixels) const;
  Image withScale(double scale) const;  // keeps the rendering mode

  // The same pixels (shared, not copied) drawn the given way; automatic unless set.
  Image withRenderingMode(ImageRenderingMode mode) const;
  ImageRenderingMode renderingMode() const { return renderingMode_; }

  // A copy with `text` drawn in `color` with the font of that full name (Font::named: "Helvetica
  // Light" draws as the light face of the app's font) of `fontSize` points, its top-left corner at
  // `origin` (points).
  Image drawingText(const std::string& text, const std::string& fontName, double fontSize, Color color,
                    Point origin) const;
  // The size the text takes in that font (points).
  static Size measureText(const std::string& text, const std::string& fontName, double fontSize);

 private:
  friend const QImage& qtImage(const Image& image);
  friend std::weak_ptr<const void> pixelsHolder(const Image& image);
  struct Impl;
  explicit Image(std::shared_ptr<const Impl> impl);
  static Image make(Impl&& impl);  // a null image when the pixels are null
  std::shared_ptr<const Impl> impl_;
  ImageRenderingMode renderingMode_ = ImageRenderingMode::automatic;
};

}  // namespace graphics
