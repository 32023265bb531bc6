#include "platform/graphics/Image.h"

#include "platform/foundation/Bundle.h"
#include "platform/graphics/Font.h"
#include "platform/graphics/HeifReader.h"
#include "platform/graphics/JpegReader.h"
#include "platform/graphics/QtApp.h"
#include "platform/graphics/QtFont.h"
#include "platform/graphics/QtImage.h"

#include <QBuffer>
#include <QByteArray>
#include <QColor>
#include <QFile>
#include <QFont>
#include <QFontMetricsF>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QPainter>
#include <QRectF>
#include <QString>
#include <QTransform>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace graphics {

struct Image::Impl {
  Impl(QImage image, double scale) : image(std::move(image)), scale(scale) {}

  QImage image;
  double scale = 1.0;
  // An animated image's frames (the first of them is `image`) and the time one run takes.
  std::vector<Image> frames;
  double duration = 0;
};

namespace {

QImage readImage(QImageReader& reader) {
  reader.setAutoTransform(true);
  QImage image;
  if (!reader.read(&image)) return QImage();
  return image;
}

// Qt's readers may allocate what the largest picture let through needs at 8 bytes a pixel (16-bit
// PNG and TIFF are read as such), set once for the process before any of them reads: Qt's own
// default (128 MiB, a 33-megapixel photo) refuses what cameras take.
void setQtAllocationLimit() {
  static std::once_flag once;
  std::call_once(once, [] {
    constexpr int64_t kBytesPerPixel = 8;
    QImageReader::setAllocationLimit(int(Image::kMaxPixels * kBytesPerPixel / (1024 * 1024)));
  });
}

bool tooManyPixels(int64_t width, int64_t height) {
  return width * height > Image::kMaxPixels;
}

// What the reader decodes; absent when it cannot, or when the picture declares more pixels than
// the bound.
std::optional<QImage> readWithQt(QImageReader& reader) {
  setQtAllocationLimit();
  const QSize declared = reader.size();
  if (declared.isValid() && tooManyPixels(declared.width(), declared.height())) return std::nullopt;
  QImage image = readImage(reader);
  if (image.isNull()) return std::nullopt;
  return image;
}

double validScale(double scale) {
  return scale > 0 && std::isfinite(scale) ? scale : 1.0;
}

// Sizes that are no size draw at one point, as they always have; the face and weight are a Font's.
QFont resolveFont(const std::string& name, double size) {
  QFont font = qtFont(Font::named(name, size));
  font.setPointSizeF(size > 0 && std::isfinite(size) ? size : 1.0);
  return font;
}

QColor toQColor(Color color) {
  auto unit = [](double value) { return float(std::isfinite(value) ? std::clamp(value, 0.0, 1.0) : 0.0); };
  return QColor::fromRgbF(unit(color.red), unit(color.green), unit(color.blue), unit(color.alpha));
}

std::optional<std::vector<uint8_t>> encode(const QImage& image, const char* format, int quality) {
  if (image.isNull()) return std::nullopt;
  QByteArray bytes;
  QBuffer buffer(&bytes);
  if (!buffer.open(QIODevice::WriteOnly)) return std::nullopt;
  QImageWriter writer(&buffer, format);
  writer.setQuality(quality);
  if (!writer.write(image)) return std::nullopt;
  return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

}  // namespace

Image::Image() = default;
Image::~Image() = default;
Image::Image(const Image&) = default;
Image& Image::operator=(const Image&) = default;
Image::Image(std::shared_ptr<const Impl> impl) : impl_(std::move(impl)) {}

Image Image::make(Impl&& impl) {
  if (impl.image.isNull()) return Image();
  return Image(std::make_shared<const Impl>(std::move(impl)));
}

bool Image::isNull() const {
  return !impl_ || impl_->image.isNull();
}

std::optional<Image> Image::decode(std::span<const uint8_t> bytes) {
  if (bytes.empty()) return std::nullopt;
  // The bytes outlive the reader, so Qt may read them in place.
  QByteArray data = QByteArray::fromRawData(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size()));
  QBuffer buffer(&data);
  if (!buffer.open(QIODevice::ReadOnly)) return std::nullopt;
  QImageReader reader(&buffer);
  auto read = readWithQt(reader);
  if (!read) return std::nullopt;
  return make({std::move(*read), 1.0});
}

std::optional<Size> Image::peekPixelSize(std::span<const uint8_t> bytes) {
  if (bytes.empty()) return std::nullopt;
  QByteArray data = QByteArray::fromRawData(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size()));
  QBuffer buffer(&data);
  if (!buffer.open(QIODevice::ReadOnly)) return std::nullopt;
  QImageReader reader(&buffer);
  const QSize size = reader.size();
  if (!size.isValid() || size.isEmpty()) return std::nullopt;
  return Size{double(size.width()), double(size.height())};
}

std::optional<Image> Image::decodeAnimation(std::span<const uint8_t> bytes, int maxFrames, int64_t maxTotalPixels) {
  if (bytes.empty() || maxFrames < 1) return std::nullopt;
  setQtAllocationLimit();
  QByteArray data = QByteArray::fromRawData(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size()));
  QBuffer buffer(&data);
  if (!buffer.open(QIODevice::ReadOnly)) return std::nullopt;
  QImageReader reader(&buffer);
  // Refused before any pixels are allocated when the header already says too much.
  if (const QSize announced = reader.size();
      announced.isValid() && int64_t(announced.width()) * announced.height() > maxTotalPixels) {
    return std::nullopt;
  }
  constexpr double kDefaultFrameSeconds = 0.1;
  std::vector<Image> frames;
  double duration = 0;
  int64_t pixels = 0;
  while (int(frames.size()) < maxFrames) {
    QImage frame;
    if (!reader.read(&frame) || frame.isNull()) break;
    pixels += int64_t(frame.width()) * frame.height();
    if (pixels > maxTotalPixels) break;
    const int delay = reader.nextImageDelay();
    duration += delay > 0 ? delay / 1000.0 : kDefaultFrameSeconds;
    frames.push_back(make({std::move(frame), 1.0}));
    if (!reader.supportsAnimation()) break;
  }
  if (frames.empty()) return std::nullopt;
  return animated(std::move(frames), duration);
}

Image Image::animated(std::vector<Image> frames, double durationSeconds) {
  std::erase_if(frames, [](const Image& frame) { return frame.isNull(); });
  if (frames.empty()) return Image();
  if (frames.size() == 1) return frames.front();
  Impl impl(frames.front().impl_->image, frames.front().impl_->scale);
  for (Image& frame : frames) {
    // A frame is a still picture: the frames of an animated one stand for themselves.
    if (frame.isAnimated()) frame = make({frame.impl_->image, frame.impl_->scale});
  }
  impl.frames = std::move(frames);
  impl.duration = durationSeconds > 0 && std::isfinite(durationSeconds) ? durationSeconds : 0;
  return make(std::move(impl));
}

bool Image::isAnimated() const {
  return impl_ && impl_->frames.size() > 1;
}

std::vector<Image> Image::frames() const {
  return impl_ ? impl_->frames : std::vector<Image>{};
}

double Image::animationDuration() const {
  return isAnimated() ? impl_->duration : 0;
}

namespace {

constexpr int kReductionBandRows = 64;

// The decoder's own reductions that leave both sides, turned either way, at least `needed` long:
// the largest of 8, 4 and 2, else 1 (whole).
int reductionCovering(int width, int height, double needed) {
  if (!(needed > 0 && std::isfinite(needed))) return 1;
  for (const int reduction : {8, 4, 2}) {
    if (std::min(width, height) / reduction >= needed) return reduction;
  }
  return 1;
}

struct JpegRead {
  jpeg::Decoded outcome = jpeg::Decoded::other;
  QImage image;
};

// A colour JPEG read by libjpeg on the calling thread, reduced as `reductionCovering` says for
// `needed` (0: whole); `other` for any other file, which Qt's readers take. libjpeg writes the
// 32-bit rows directly: QImageReader is about a tenth slower, and spreads part of its work over a
// thread pool of its own, where threads that already decode side by side then wait for each other.
JpegRead readJpeg(const std::filesystem::path& path, double needed, ImageOrientation& orientation) {
  JpegRead read;
  std::FILE* file = std::fopen(path.c_str(), "rbe");  // e: not inherited by a started program
  if (!file) return read;
  unsigned char magic[2] = {};
  const bool jpeg = std::fread(magic, 1, 2, file) == 2 && magic[0] == 0xff && magic[1] == 0xd8;
  if (jpeg && std::fseek(file, 0, SEEK_SET) == 0) {
    read.outcome = jpeg::decodeReduced(
        file,
        [needed](int width, int height) {
          return tooManyPixels(width, height) ? 0 : reductionCovering(width, height, needed);
        },
        [&](int width, int height) -> jpeg::Destination {
          read.image = QImage(width, height, QImage::Format_RGB32);
          if (read.image.isNull()) return {};
          return {read.image.bits(), size_t(read.image.bytesPerLine())};
        },
        orientation);
  }
  std::fclose(file);
  if (read.outcome != jpeg::Decoded::whole) read.image = QImage();
  return read;
}

// Whether the file starts as a HEIF picture does (Qt has no reader for those here).
bool isHeifFile(const std::filesystem::path& path) {
  std::FILE* file = std::fopen(path.c_str(), "rbe");
  if (!file) return false;
  uint8_t head[12] = {};
  const bool heif = std::fread(head, 1, sizeof head, file) == sizeof head && heif::isHeif(head, sizeof head);
  std::fclose(file);
  return heif;
}

// A HEIF picture (HEIC from phones) read by libheif, or its thumbnail when that covers `needed`
// (0: the picture itself). A picture larger than `needed` is scaled straight from libheif's
// pixels, so that the whole picture is held once, not twice.
std::optional<QImage> readHeif(const std::filesystem::path& path, double needed) {
  heif::Refusal refusal = heif::Refusal::none;
  auto picture = heif::decode(path.c_str(), needed, Image::kMaxPixels, refusal);
  if (!picture) return std::nullopt;
  // Read in place: never kept, never converted (Qt frees a converted view's pixels as its own).
  const QImage view(picture->rows, picture->width, picture->height, qsizetype(picture->stride),
                    picture->alpha ? QImage::Format_RGBA8888 : QImage::Format_RGBX8888);
  if (view.isNull()) return std::nullopt;
  const double shorter = std::min(picture->width, picture->height);
  QImage image;
  if (needed > 0 && shorter > needed) {
    const double scale = needed / shorter;
    image = view.scaled(std::max(1, int(std::ceil(picture->width * scale))),
                        std::max(1, int(std::ceil(picture->height * scale))), Qt::IgnoreAspectRatio,
                        Qt::SmoothTransformation);
  } else {
    image = view.copy();
  }
  if (image.isNull()) return std::nullopt;
  return image;
}

}  // namespace

std::optional<Size> Image::peekFileSize(const std::filesystem::path& path) {
  if (isHeifFile(path)) {
    auto size = heif::pixelSize(path.c_str());
    if (!size) return std::nullopt;
    return Size{double(size->first), double(size->second)};
  }
  setQtAllocationLimit();
  QImageReader reader(QFile::decodeName(QByteArray(path.c_str())));
  QSize size = reader.size();
  if (!size.isValid() && reader.canRead()) {
    // A reader that cannot tell the size from the header: the picture itself does.
    reader.setAutoTransform(false);
    size = reader.read().size();
  }
  if (!size.isValid() || size.isEmpty()) return std::nullopt;
  // As `load` shows it: the file's own orientation turns a quarter either way.
  if (reader.transformation() & QImageIOHandler::TransformationRotate90) size.transpose();
  return Size{double(size.width()), double(size.height())};
}

bool Image::exceedsMaxPixels(Size pixels) {
  return !(pixels.width * pixels.height <= double(kMaxPixels));
}

std::optional<Image> Image::load(const std::filesystem::path& path) {
  return load(path, Size{});
}

std::optional<Image> Image::load(const std::filesystem::path& path, Size covering) {
  const double needed = std::max(covering.width, covering.height);
  ImageOrientation orientation = ImageOrientation::up;
  JpegRead jpeg = readJpeg(path, needed, orientation);
  if (jpeg.outcome == jpeg::Decoded::whole) return make({std::move(jpeg.image), 1.0}).oriented(orientation);
  // What the JPEG reader could not read, no other reader shows better: Qt's would show a header
  // without its data as a grey picture.
  if (jpeg.outcome == jpeg::Decoded::unreadable) return std::nullopt;
  if (isHeifFile(path)) {
    auto heif = readHeif(path, needed);
    if (!heif) return std::nullopt;
    return make({std::move(*heif), 1.0});
  }
  QImageReader reader(QFile::decodeName(QByteArray(path.c_str())));
  if (needed > 0 && reader.format() == "jpeg") {
    // The shorter stored side decides, so that the reduction covers the size whichever way the
    // EXIF orientation turns the picture. Exact divisions of the decoder's scales only: any other
    // size would be scaled once more by the reader.
    const QSize stored = reader.size();
    const int reduction = stored.isValid() ? reductionCovering(stored.width(), stored.height(), needed) : 1;
    if (reduction > 1) {
      reader.setScaledSize(
          QSize((stored.width() + reduction - 1) / reduction, (stored.height() + reduction - 1) / reduction));
    }
  }
  auto read = readWithQt(reader);
  if (!read) return std::nullopt;
  return make({std::move(*read), 1.0});
}

const QImage& qtImage(const Image& image) {
  static const QImage null;
  return image.impl_ ? image.impl_->image : null;
}

std::weak_ptr<const void> pixelsHolder(const Image& image) {
  return image.impl_;
}

std::optional<Image> Image::named(const std::string& name) {
  return named(name, foundation::Bundle::main());
}

std::optional<Image> Image::named(const std::string& name, const foundation::Bundle& bundle) {
  if (name.empty()) return std::nullopt;
  // Screens load the same few names over and over (a placeholder per tile shown); decoded images
  // are kept for the life of the process, keyed by file, so a changed bundle root finds its own
  // files, and a name once found is not looked for among the files again.
  static std::mutex mutex;
  static std::map<std::filesystem::path, Image> cache;
  static std::map<std::pair<std::filesystem::path, std::string>, Image> byName;
  auto nameKey = std::pair{bundle.root(), name};
  {
    std::lock_guard lock(mutex);
    if (auto known = byName.find(nameKey); known != byName.end()) return known->second;
  }
  // "arrow.png" names the file itself; a bare name may be either type.
  std::string base = name;
  std::vector<std::string> types = {"png", "jpg"};
  for (const std::string type : {"png", "jpg"}) {
    if (base.size() > type.size() + 1 && base.ends_with("." + type)) {
      base.resize(base.size() - type.size() - 1);
      types = {type};
      break;
    }
  }
  for (const std::string& type : types) {
    for (const auto& [suffix, scale] : {std::pair{"@2x", 2.0}, std::pair{"", 1.0}}) {
      const auto path = bundle.pathForResource(base + suffix, type, "images");
      if (!path) continue;
      {
        std::lock_guard lock(mutex);
        if (auto cached = cache.find(*path); cached != cache.end()) {
          return byName.try_emplace(std::move(nameKey), cached->second).first->second;
        }
      }
      // Decoded outside the lock: two threads may decode the same file once each, never wait on
      // each other's decoding.
      auto image = load(*path);
      if (!image) return std::nullopt;
      Image scaled = image->withScale(scale);
      std::lock_guard lock(mutex);
      const Image& kept = cache.try_emplace(*path, std::move(scaled)).first->second;
      return byName.try_emplace(std::move(nameKey), kept).first->second;
    }
  }
  return std::nullopt;
}

std::optional<Image> Image::fromRGBA(int width, int height, std::span<const uint8_t> pixels, int stride) {
  if (width <= 0 || height <= 0) return std::nullopt;
  const int64_t rowBytes = int64_t(width) * 4;
  if (stride < rowBytes) return std::nullopt;
  if (int64_t(pixels.size()) < int64_t(stride) * (height - 1) + rowBytes) return std::nullopt;
  QImage image(width, height, QImage::Format_RGBA8888);
  if (image.isNull()) return std::nullopt;
  for (int y = 0; y < height; ++y) {
    std::memcpy(image.scanLine(y), pixels.data() + int64_t(stride) * y, size_t(rowBytes));
  }
  return make({std::move(image), 1.0});
}

Image Image::solid(Size sizeInPoints, Color color, bool opaque, double scale) {
  scale = validScale(scale);
  const double width = std::round(sizeInPoints.width * scale);
  const double height = std::round(sizeInPoints.height * scale);
  if (!(width >= 1 && height >= 1 && width <= INT32_MAX && height <= INT32_MAX)) return Image();
  QImage image(int(width), int(height), opaque ? QImage::Format_RGB32 : QImage::Format_ARGB32_Premultiplied);
  if (image.isNull()) return Image();
  image.fill(toQColor(color));
  return make({std::move(image), scale});
}

Size Image::size() const {
  Size pixels = pixelSize();
  return {pixels.width / scale(), pixels.height / scale()};
}

Size Image::pixelSize() const {
  if (isNull()) return {};
  return {double(impl_->image.width()), double(impl_->image.height())};
}

double Image::scale() const {
  return impl_ ? impl_->scale : 1.0;
}

bool Image::hasAlpha() const {
  return !isNull() && impl_->image.hasAlphaChannel();
}

std::optional<std::vector<uint8_t>> Image::jpegData(double quality) const {
  if (isNull()) return std::nullopt;
  const double unit = std::isfinite(quality) ? std::clamp(quality, 0.0, 1.0) : 0.0;
  return encode(impl_->image, "jpeg", int(std::lround(unit * 100)));
}

std::optional<std::vector<uint8_t>> Image::pngData() const {
  if (isNull()) return std::nullopt;
  return encode(impl_->image, "png", -1);
}

std::vector<uint8_t> Image::rgbaData() const {
  if (isNull()) return {};
  const QImage image = impl_->image.convertToFormat(QImage::Format_RGBA8888);
  const size_t rowBytes = size_t(image.width()) * 4;
  std::vector<uint8_t> pixels(rowBytes * size_t(image.height()));
  for (int y = 0; y < image.height(); ++y) {
    std::memcpy(pixels.data() + rowBytes * size_t(y), image.constScanLine(y), rowBytes);
  }
  return pixels;
}

Image Image::scaledTo(Size pixels) const {
  if (isNull()) return Image();
  const double width = std::round(pixels.width);
  const double height = std::round(pixels.height);
  if (!(width >= 1 && height >= 1 && width <= INT32_MAX && height <= INT32_MAX)) return Image();
  if (int(width) == impl_->image.width() && int(height) == impl_->image.height()) return *this;
  return make(
      {impl_->image.scaled(int(width), int(height), Qt::IgnoreAspectRatio, Qt::SmoothTransformation), impl_->scale});
}

Image Image::reducedTo(Size pixels) const {
  if (isNull()) return Image();
  const QImage& source = impl_->image;
  const double width = std::round(pixels.width);
  const double height = std::round(pixels.height);
  // Bilinear sampling reads every pixel only while less than half is left to go.
  const bool lessThanHalf = width >= 1 && height >= 1 && width <= source.width() && height <= source.height() &&
                            width * 2 > source.width() && height * 2 > source.height();
  if (!lessThanHalf || source.hasAlphaChannel()) return scaledTo(pixels);
  if (int(width) == source.width() && int(height) == source.height()) return *this;
  QImage reduced(int(width), int(height), QImage::Format_RGB32);
  if (reduced.isNull()) return Image();
  QPainter painter(&reduced);
  painter.setCompositionMode(QPainter::CompositionMode_Source);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  // Drawn in bands: QtGui hands a fill of more than 95 rows to a thread pool of its own and waits
  // for it, three times the work in all, and several such threads then wait on each other. The
  // bands meet exactly, so the pixels are those of one fill.
  for (int top = 0; top < reduced.height(); top += kReductionBandRows) {
    painter.setClipRect(0, top, reduced.width(), kReductionBandRows);
    painter.drawImage(QRectF(0, 0, width, height), source);
  }
  painter.end();
  return make({std::move(reduced), impl_->scale});
}

Image Image::oriented(ImageOrientation orientation) const {
  if (isNull()) return Image();
  const QImage& source = impl_->image;
  // QTransform's angles turn clockwise on screen (y grows downwards); multiples of 90 degrees are
  // exact and copy pixels without resampling.
  const QTransform clockwise = QTransform().rotate(90);
  QImage turned;
  switch (orientation) {
    case ImageOrientation::up:
      return *this;
    case ImageOrientation::down:
      turned = source.mirrored(true, true);
      break;
    case ImageOrientation::left:
      turned = source.transformed(QTransform().rotate(-90));
      break;
    case ImageOrientation::right:
      turned = source.transformed(clockwise);
      break;
    case ImageOrientation::upMirrored:
      turned = source.mirrored(true, false);
      break;
    case ImageOrientation::downMirrored:
      turned = source.mirrored(false, true);
      break;
    case ImageOrientation::leftMirrored:  // transposed: the top-left corner stays in place
      turned = source.transformed(clockwise).mirrored(true, false);
      break;
    case ImageOrientation::rightMirrored:  // transversed: the top-left corner goes bottom-right
      turned = source.transformed(clockwise).mirrored(false, true);
      break;
    default:
      return *this;
  }
  return make({std::move(turned), impl_->scale});
}

Image Image::cropped(Rect pixels) const {
  if (isNull()) return Image();
  const double width = impl_->image.width();
  const double height = impl_->image.height();
  // Partly covered pixels are kept, as an integral rectangle around the given one.
  auto clamp = [](double value, double limit) { return std::isfinite(value) ? std::clamp(value, 0.0, limit) : 0.0; };
  const double left = clamp(std::floor(pixels.origin.x), width);
  const double top = clamp(std::floor(pixels.origin.y), height);
  const double right = clamp(std::ceil(pixels.origin.x + pixels.size.width), width);
  const double bottom = clamp(std::ceil(pixels.origin.y + pixels.size.height), height);
  if (!(right > left && bottom > top)) return Image();
  return make({impl_->image.copy(int(left), int(top), int(right - left), int(bottom - top)), impl_->scale});
}

Image Image::withScale(double scale) const {
  if (isNull()) return Image();
  Image scaled = make({impl_->image, validScale(scale)});
  scaled.renderingMode_ = renderingMode_;
  return scaled;
}

Image Image::withRenderingMode(ImageRenderingMode mode) const {
  Image copy = *this;
  copy.renderingMode_ = mode;
  return copy;
}

Image Image::drawingText(const std::string& text, const std::string& fontName, double fontSize, Color color,
                         Point origin) const {
  if (isNull() || text.empty()) return *this;
  ensureQtApplication();
  const QImage& source = impl_->image;
  QImage canvas =
      source.convertToFormat(source.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32);
  canvas.setDotsPerMeterX(kDotsPerMeterAt72Dpi);
  canvas.setDotsPerMeterY(kDotsPerMeterAt72Dpi);
  {
    QPainter painter(&canvas);
    if (!painter.isActive()) return *this;
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.scale(impl_->scale, impl_->scale);
    const QFont font = resolveFont(fontName, fontSize);
    painter.setFont(font);
    painter.setPen(toQColor(color));
    const QFontMetricsF metrics(font, &textReferenceDevice());
    painter.drawText(QPointF(origin.x, origin.y + metrics.ascent()), QString::fromStdString(text));
  }
  canvas.setDotsPerMeterX(source.dotsPerMeterX());
  canvas.setDotsPerMeterY(source.dotsPerMeterY());
  return make({std::move(canvas), impl_->scale});
}

Size Image::measureText(const std::string& text, const std::string& fontName, double fontSize) {
  ensureQtApplication();
  const QFontMetricsF metrics(resolveFont(fontName, fontSize), &textReferenceDevice());
  return {metrics.horizontalAdvance(QString::fromStdString(text)), metrics.height()};
}

}  // namespace graphics
