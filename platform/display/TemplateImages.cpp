#include "platform/display/TemplateImages.h"

#include "platform/display/QtConversions.h"
#include "platform/graphics/QtImage.h"

#include <QPainter>
#include <QRgba64>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <iterator>
#include <list>
#include <memory>
#include <unordered_map>
#include <utility>

namespace display {

namespace {

// A screen shows a few dozen icons at most; the byte limit keeps a photo made a template from
// holding many copies.
constexpr std::size_t kMaxTinted = 96;
constexpr std::size_t kMaxTintedBytes = std::size_t(32) << 20;
// A grid of photos shows a few dozen tiles; scrolling back finds the last few screens.
constexpr std::size_t kMaxScaled = 512;
constexpr std::size_t kMaxScaledBytes = std::size_t(96) << 20;

struct Key {
  qint64 pixels;   // QImage::cacheKey: the same for every image sharing these pixels
  quint64 detail;  // the tint (16 bits per channel), or the scaled size (width << 32 | height)
  bool operator==(const Key&) const = default;
};

struct KeyHash {
  std::size_t operator()(const Key& key) const {
    return std::hash<qint64>()(key.pixels) ^ (std::hash<quint64>()(key.detail) * 0x9E3779B97F4A7C15ull);
  }
};

QImage tinted(const QImage& source, const QColor& colour) {
  // The conversion shares the pixels when the format already fits; painting detaches the copy.
  QImage result = source.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  QPainter painter(&result);
  painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
  painter.fillRect(result.rect(), colour);
  return result;
}

// Pictures made from other pictures, the least recently painted dropped first beyond a count or
// a byte size. An entry keeps only what it made, never its source's pixels: those go as soon as
// the last image holding them does. A picture whose source is gone goes when the next one is made:
// no paint can ask for it again (pixels decoded or converted anew have a key of their own) -
// a playing video makes a new source for every frame, and its scaled frames would otherwise fill
// the cache and stay after the video.
class PictureCache {
 public:
  PictureCache(std::size_t maxEntries, std::size_t maxBytes) : maxEntries_(maxEntries), maxBytes_(maxBytes) {}

  const QImage& get(const graphics::Image& holder, const QImage& source, quint64 detail,
                    const std::function<QImage()>& make) {
    const Key key{source.cacheKey(), detail};
    if (auto found = index_.find(key); found != index_.end()) {
      // Another image sharing the same pixels (the same picture at another scale) may be the one
      // that holds them now.
      found->second->holder = graphics::pixelsHolder(holder);
      entries_.splice(entries_.begin(), entries_, found->second);
      return found->second->made;
    }
    dropOrphans();
    entries_.push_front({key, graphics::pixelsHolder(holder), make()});
    index_.emplace(key, entries_.begin());
    bytes_ += std::size_t(entries_.front().made.sizeInBytes());
    // The newest entry stays even when it alone is over the limit: it is about to be painted.
    while (entries_.size() > 1 && (entries_.size() > maxEntries_ || bytes_ > maxBytes_))
      drop(std::prev(entries_.end()));
    return entries_.front().made;
  }

 private:
  struct Entry {
    Key key;
    std::weak_ptr<const void> holder;  // of the source's pixels
    QImage made;
  };
  using Entries = std::list<Entry>;

  void drop(Entries::iterator entry) {
    bytes_ -= std::size_t(entry->made.sizeInBytes());
    index_.erase(entry->key);
    entries_.erase(entry);
  }
  void dropOrphans() {
    for (auto entry = entries_.begin(); entry != entries_.end();) {
      auto next = std::next(entry);
      if (entry->holder.expired()) drop(entry);
      entry = next;
    }
  }

  std::size_t maxEntries_;
  std::size_t maxBytes_;
  Entries entries_;  // most recently painted first
  std::unordered_map<Key, Entries::iterator, KeyHash> index_;
  std::size_t bytes_ = 0;
};

// Qt's smooth scaling shares a picture of a tile's size out among its GUI thread pool and waits
// for the pieces: on the main thread, on a busy machine, that wait costs far more than the
// scaling. Near its own size a bilinear draw on this thread looks the same; big reductions (a
// photo shown small) keep the area averaging that only the smooth scaling does.
QImage scaledPicture(const QImage& picture, QSize size) {
  const double sx = double(size.width()) / picture.width();
  const double sy = double(size.height()) / picture.height();
  if (!(sx >= 0.5 && sx <= 2 && sy >= 0.5 && sy <= 2)) {
    return picture.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  }
  QImage scaled(size, picture.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32);
  if (scaled.isNull()) return scaled;
  QPainter painter(&scaled);
  painter.setCompositionMode(QPainter::CompositionMode_Source);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  painter.drawImage(QRectF(QPointF(0, 0), QSizeF(size)), picture, QRectF(picture.rect()));
  return scaled;
}

}  // namespace

const QImage& pictureToPaint(const graphics::Image& image, const graphics::Color& tint) {
  const QImage& pixels = graphics::qtImage(image);
  if (image.renderingMode() != graphics::ImageRenderingMode::alwaysTemplate || pixels.isNull()) return pixels;
  static PictureCache cache(kMaxTinted, kMaxTintedBytes);
  const QColor colour = toQColor(tint);
  return cache.get(image, pixels, quint64(colour.rgba64()), [&] { return tinted(pixels, colour); });
}

const QImage& pictureAtSize(const graphics::Image& image, const QImage& picture, QSize size) {
  if (picture.isNull() || size == picture.size() || size.width() < 1 || size.height() < 1) return picture;
  static PictureCache cache(kMaxScaled, kMaxScaledBytes);
  const quint64 detail = quint64(quint32(size.width())) << 32 | quint32(size.height());
  return cache.get(image, picture, detail, [&] { return scaledPicture(picture, size); });
}

}  // namespace display
