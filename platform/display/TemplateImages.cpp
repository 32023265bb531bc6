#include "platform/display/TemplateImages.h"

#include "platform/display/QtConversions.h"
#include "platform/graphics/QtImage.h"

#include <QPainter>
#include <QRgba64>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <unordered_map>
#include <utility>

namespace display {

namespace {

// A screen shows a few dozen icons at most; the byte limit keeps a photo made a template from
// holding many copies.
constexpr std::size_t kMaxEntries = 96;
constexpr std::size_t kMaxBytes = std::size_t(32) << 20;

struct Key {
  qint64 pixels;   // QImage::cacheKey: the same for every image sharing these pixels
  quint64 colour;  // the tint as Qt paints it, 16 bits per channel
  bool operator==(const Key&) const = default;
};

struct KeyHash {
  std::size_t operator()(const Key& key) const {
    return std::hash<qint64>()(key.pixels) ^ (std::hash<quint64>()(key.colour) * 0x9E3779B97F4A7C15ull);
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

class TintedCache {
 public:
  const QImage& get(const QImage& source, const QColor& colour) {
    const Key key{source.cacheKey(), quint64(colour.rgba64())};
    if (auto found = index_.find(key); found != index_.end()) {
      entries_.splice(entries_.begin(), entries_, found->second);
      return found->second->second;
    }
    entries_.emplace_front(key, tinted(source, colour));
    index_.emplace(key, entries_.begin());
    bytes_ += std::size_t(entries_.front().second.sizeInBytes());
    // The newest entry stays even when it alone is over the limit: it is about to be painted.
    while (entries_.size() > 1 && (entries_.size() > kMaxEntries || bytes_ > kMaxBytes)) {
      bytes_ -= std::size_t(entries_.back().second.sizeInBytes());
      index_.erase(entries_.back().first);
      entries_.pop_back();
    }
    return entries_.front().second;
  }

 private:
  using Entries = std::list<std::pair<Key, QImage>>;
  Entries entries_;  // most recently painted first
  std::unordered_map<Key, Entries::iterator, KeyHash> index_;
  std::size_t bytes_ = 0;
};

}  // namespace

const QImage& pictureToPaint(const graphics::Image& image, const graphics::Color& tint) {
  const QImage& pixels = graphics::qtImage(image);
  if (image.renderingMode() != graphics::ImageRenderingMode::alwaysTemplate || pixels.isNull()) return pixels;
  static TintedCache cache;
  return cache.get(pixels, toQColor(tint));
}

}  // namespace display
